#!/usr/bin/env bash
# Fails when an #include "..." in src/velmara points from a lower folder to a
# higher one, or when two folders include each other (directly or round a
# circle). The folders, lowest first:
#
#   database    the Firebird driver, the connection pool, settings
#   common      client connections, user rights, the event log, SQL helpers
#   tasks       the task framework: scheduler, base task, task table, clock
#   sync        synchronisation with the fund server and its tasks
#   reports     analytic and federal reports and their tasks
#   xgb         XGBoost glue with the learning and scoring tasks
#   monitoring  the observer, notification, mail, the HTTP endpoint
#   service     start-up and stop, the application object, routing, the
#               collector, the task factory
#   handlers    the command handlers of the application object
#
# A file includes its own folder or any folder below it. The top level holds
# only the folders, CMakeLists.txt and velmara.cpp (main, which may include
# anything).
#
#   scripts/check-includes.sh           check src/velmara
#   scripts/check-includes.sh DIR       check a copy of it elsewhere
set -euo pipefail
cd "$(dirname "$0")/.."

exec python3 - "${1:-src/velmara}" <<'PY'
import os
import re
import sys

ORDER = ["database", "common", "tasks", "sync", "reports", "xgb", "monitoring", "service",
         "handlers"]
TOP_FILES = {"CMakeLists.txt", "velmara.cpp"}
rank = {name: i for i, name in enumerate(ORDER)}
root = sys.argv[1]
include = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
faults = []

files = []
for entry in sorted(os.listdir(root)):
    path = os.path.join(root, entry)
    if os.path.isdir(path):
        if entry not in rank:
            faults.append(f"{path}: folder not in the order ({' < '.join(ORDER)})")
    elif entry not in TOP_FILES:
        faults.append(f"{path}: only folders, CMakeLists.txt and velmara.cpp belong at the top")
for dirpath, _, names in os.walk(root):
    for name in sorted(names):
        if name.endswith((".cpp", ".h")):
            files.append(os.path.relpath(os.path.join(dirpath, name), root))

def folder(rel):
    parts = rel.split(os.sep)
    return parts[0] if len(parts) > 1 else ""

edges = {}  # (from folder, to folder) -> ["file:line -> include", ...]
for rel in sorted(files):
    own = os.path.dirname(rel)
    with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            m = include.match(line)
            if not m:
                continue
            name = m.group(1)
            target = None
            for candidate in (os.path.normpath(os.path.join(own, name)), os.path.normpath(name)):
                if os.path.isfile(os.path.join(root, candidate)):
                    target = candidate
                    break
            if target is None:
                continue  # a header of another library
            a, b = folder(rel), folder(target)
            if a == b or a == "":
                continue
            edges.setdefault((a, b), []).append(f"{root}/{rel}:{number}: {name}")

for (a, b), where in sorted(edges.items()):
    if a in rank and b in rank and rank[a] < rank[b]:
        for w in where:
            faults.append(f"{w}: {a}/ includes the higher {b}/")

# Circles between folders, whatever the order says
graph = {}
for a, b in edges:
    graph.setdefault(a, set()).add(b)
index, low, stack, on_stack, counter = {}, {}, [], set(), [0]

def connect(v):
    index[v] = low[v] = counter[0]
    counter[0] += 1
    stack.append(v)
    on_stack.add(v)
    for w in sorted(graph.get(v, ())):
        if w not in index:
            connect(w)
            low[v] = min(low[v], low[w])
        elif w in on_stack:
            low[v] = min(low[v], index[w])
    if low[v] == index[v]:
        component = []
        while True:
            w = stack.pop()
            on_stack.discard(w)
            component.append(w)
            if w == v:
                break
        if len(component) > 1:
            members = sorted(component)
            faults.append("circle between " + ", ".join(f"{m}/" for m in members)
                          + " (closed by the includes above)")

for v in sorted(graph):
    if v not in index:
        connect(v)

if faults:
    print("\n".join(faults))
    print(f"check-includes: {len(faults)} fault(s)", file=sys.stderr)
    sys.exit(1)
print(f"check-includes: {len(files)} files, folders in order: {' < '.join(ORDER)}")
PY
