#pragma once

// XGBoost parameter sets: the configured defaults per kind (sections
// xgboost.mee and xgboost.ekmp), their rows in MODEL_XGB (ID NULL), the
// copy into a new model's rows, and their application to a booster.

#include "score_type.h"
#include "tasks/ret_info.h"

#include "shared/config/yaml_config.h"
#include "shared/qt/quuidex.h"

#include <QMap>
#include <QSqlQuery>
#include <QString>

#include <xgboost/c_api.h>

namespace xgb {

// Parameter name -> value text, walked in the order of the names
typedef QMap<QString, QString> ParamSet;

// Writes the configured defaults of both kinds into MODEL_XGB; false when a
// row could not be written. Also routes XGBoost's messages into the log.
bool init();

// The parameters of a configuration section; "nthread" capped (capThreads)
ParamSet readSection(YamlConfig&, const std::string& section);

// "nthread": at most processors - 2, and at least 1
QString capThreads(const QString& value, int processors);

// Upsert of the rows of a set for a model (nil: the defaults) and kind on
// the query; false at the first failed row
bool writeRows(QSqlQuery&, const QUuidEx& modelId, task::ScoreType, const ParamSet&);

// The enabled default rows of a kind, read on the query
bool readDefaults(QSqlQuery&, task::ScoreType, ParamSet&);

// Every row of a model and kind, enabled or not
bool readModelRows(QSqlQuery&, const QUuidEx& modelId, task::ScoreType, ParamSet&);

// Sets every parameter; a refused one is logged and skipped, the result is
// then Xgboost (critical)
task::RetInfo applyOptions(BoosterHandle, const ParamSet&);

} // namespace xgb
