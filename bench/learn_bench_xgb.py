#!/usr/bin/python3
# Side of learn_bench: trains on the matrices learn_bench exported, with the
# same parameters and rounds, and writes the boosting time and the check
# predictions. Run by learn_bench (python3-xgboost, Debian 1.7).
#
#   learn_bench_xgb.py <dir>   (dir holds train.bin, train_labels.bin,
#                               check.bin, params.json; writes python.json,
#                               python_pred.bin)
import json
import sys
import time

import numpy as np
import xgboost as xgb

d = sys.argv[1]
with open(d + "/params.json") as f:
    meta = json.load(f)
cols = meta["columns"]
train = np.fromfile(d + "/train.bin", dtype=np.float32).reshape(-1, cols)
labels = np.fromfile(d + "/train_labels.bin", dtype=np.float32)
check = np.fromfile(d + "/check.bin", dtype=np.float32).reshape(-1, cols)
nthread = int(meta["params"].get("nthread", "0"))

dtrain = xgb.DMatrix(train, label=labels, missing=np.nan, nthread=nthread)
dcheck = xgb.DMatrix(check, missing=np.nan, nthread=nthread)
booster = xgb.Booster(meta["params"], [dtrain])
start = time.perf_counter()
for i in range(meta["rounds"]):
    booster.update(dtrain, i)
    booster.predict(dcheck)
elapsed = time.perf_counter() - start
pred = booster.predict(dcheck).astype(np.float32)
pred.tofile(d + "/python_pred.bin")
with open(d + "/python.json", "w") as f:
    json.dump({"seconds": elapsed}, f)
