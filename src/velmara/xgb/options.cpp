/*
 * Loads XGBoost parameter sets from YAML sections and stores them in MODEL_XGB as the default rows
 * of each kind. It reads those rows back, either the enabled defaults or all rows of one model,
 * into a ParamSet and sets them on a booster. init() is the entry point: it routes XGBoost's
 * messages into the log once and writes both kinds' configured defaults. The per-kind statement
 * arrays are indexed by kindNumber(kind), so each array must keep one entry per kind in the same
 * order.
 */
#include "options.h"

#include "common/event_log.h"
#include "database/connect.h"
#include "database/sql_func.h"

#include "shared/logger/logger.h"
#include "shared/qt/config/config.h"
#include "shared/qt/logger/logger_operators.h"

#include <QThread>

#include <algorithm>
#include <mutex>

// All messages from this file carry the "XGB" tag; XGBoost's own messages reach the log only
// through log_debug_m.
#define log_error_m alog::logger().error(alog_line_location, "XGB")
#define log_warn_m  alog::logger().warn(alog_line_location, "XGB")
#define log_debug_m alog::logger().debug(alog_line_location, "XGB")

namespace xgb {

namespace {

// UPDATE OR INSERT ... MATCHING (ID, KIND, NAME) makes a rerun of init() overwrite CONTENT and set
// ENABLED back to 1 rather than add duplicates. A name dropped from the config keeps its old row.
const char* upsertRow =
    "UPDATE OR INSERT INTO MODEL_XGB (ID, KIND, NAME, CONTENT, ENABLED)"
    " VALUES (?, ?, ?, ?, ?) MATCHING (ID, KIND, NAME)";

// The kind goes into the text as a literal
const char* selectDefaults[] = {
    "SELECT NAME, CONTENT FROM MODEL_XGB WHERE ID IS NULL AND ENABLED = 1 AND KIND = 0",
    "SELECT NAME, CONTENT FROM MODEL_XGB WHERE ID IS NULL AND ENABLED = 1 AND KIND = 1"};

// Unlike selectDefaults, these statements do not filter on ENABLED, so a model's disabled rows are
// read as well.
const char* selectModelRows[] = {"SELECT NAME, CONTENT FROM MODEL_XGB WHERE ID = ? AND KIND = 0",
                                 "SELECT NAME, CONTENT FROM MODEL_XGB WHERE ID = ? AND KIND = 1"};

// Registered once as XGBoost's log callback, so every library message goes to the debug level.
void xgboostMessage(const char* text)
{
    log_debug_m << "XGBoost: " << text;
}

// A later row with the same NAME overwrites an earlier one, and entries already in options that
// the query does not return are kept. The result is false when fetching failed, even though the
// rows read before the failure are already stored.
bool readRows(QSqlQuery& q, ParamSet& options)
{
    while (q.next())
    {
        QString name, content;
        sql::assignValue(name, q.record(), "NAME");
        sql::assignValue(content, q.record(), "CONTENT");
        options[name] = content;
    }
    return !sql::fetchFailed(q);
}

} // namespace

// Examples with processors 8 (limit 6): "16" gives 6; "4" gives 4; "abc", "0" or "-3" fall to 0 or
// below and give 6. With processors 2 the limit is 0, so any value gives 1.
QString capThreads(const QString& value, int processors)
{
    bool ok = false;
    int v = value.trimmed().toInt(&ok);
    if (!ok)
        v = 0;
    int n = std::min(v, processors - 2);
    if (n <= 0)
        n = (processors - 2 > 0) ? processors - 2 : 1;
    return QString::number(n);
}

ParamSet readSection(YamlConfig& config, const std::string& section)
{
    ParamSet options;
    // A section that is not a map yields an empty set. Keys that are not scalars, and values that
    // come back empty, are skipped.
    config.getValue(section, [&options](YamlConfig* conf, YAML::Node& node, bool logWarn) {
        if (!node.IsMap())
            return true;
        for (auto it = node.begin(); it != node.end(); ++it)
        {
            const std::string key = it->first.IsScalar() ? it->first.Scalar() : std::string();
            if (key.empty())
                continue;

            std::string value;
            conf->getValue(node, key, value, logWarn);
            if (value.empty())
                continue;

            // Values are decoded as UTF-8, while keys are taken as Latin-1 below.
            QString text = QString::fromUtf8(value.c_str(), int(value.size()));
            // Only "nthread" is rewritten; other values are stored exactly as read.
            if (key == "nthread")
            {
                text = capThreads(text, QThread::idealThreadCount());
                log_debug_m << "Param 'nthread' set to " << text;
            }
            options[QString::fromLatin1(key.c_str(), int(key.size()))] = text;
        }
        return true;
    });
    return options;
}

// Every row is written as enabled (1) under the numeric kind. The loop stops at the first failed
// row, and the rows written before it remain on q.
bool writeRows(QSqlQuery& q, const QUuidEx& modelId, task::ScoreType kind, const ParamSet& options)
{
    for (auto it = options.constBegin(); it != options.constEnd(); ++it)
        if (!sql::exec(q, upsertRow, modelId, qint32(kind), it.key(), it.value(), qint16(1)))
            return false;
    return true;
}

bool readDefaults(QSqlQuery& q, task::ScoreType kind, ParamSet& options)
{
    // kindNumber(kind) picks the statement, because the kind is part of the SQL text and is not
    // bound.
    if (!sql::exec(q, selectDefaults[task::kindNumber(kind)]))
        return false;
    return readRows(q, options);
}

bool readModelRows(QSqlQuery& q, const QUuidEx& modelId, task::ScoreType kind, ParamSet& options)
{
    if (!sql::exec(q, selectModelRows[task::kindNumber(kind)], modelId))
        return false;
    return readRows(q, options);
}

bool init()
{
    // call_once keeps the callback from being registered again when init() runs more than once or
    // from several threads.
    static std::once_flag logRoute;
    std::call_once(logRoute, [] { XGBRegisterLogCallback(&xgboostMessage); });

    QSqlQuery q {db::firebird::createResult(dbpool().connect())};

    // A nil model id writes the set as the kind's defaults. If the EKMP rows fail, the MEE section
    // is not read or written.
    ParamSet options = readSection(config::base(), "xgboost.ekmp");
    if (!writeRows(q, QUuidEx(), task::ScoreType::EKMP, options))
        return false;

    options = readSection(config::base(), "xgboost.mee");
    return writeRows(q, QUuidEx(), task::ScoreType::MEE, options);
}

// Every parameter is attempted even after a refusal, so a single call logs all refused keys. The
// result only records that some key failed.
task::RetInfo applyOptions(BoosterHandle booster, const ParamSet& options)
{
    task::RetInfo ret {task::RetInfo::Success};
    for (auto it = options.constBegin(); it != options.constEnd(); ++it)
    {
        // toLatin1() replaces characters outside Latin-1 with '?', so such names or values reach
        // XGBoost altered.
        const QByteArray name = it.key().toLatin1();
        const QByteArray value = it.value().toLatin1();
        if (XGBoosterSetParam(booster, name.constData(), value.constData()) != 0)
        {
            log_error_m << EventLog(u8"Ошибка вызова функции XGBoosterSetParam(). Key '%1'",
                                    it.key());
            ret = task::RetInfo(task::RetInfo::Xgboost, task::RetInfo::Yes);
        }
    }
    return ret;
}

} // namespace xgb
