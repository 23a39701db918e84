/*
 * Cleans up after learning and scoring runs that a service restart cut short. removeBrokenRuns
 * first asks whether any learning task is still marked running. Only then does it collect the
 * models of those tasks that lack trained bytes and an F-measure for both kinds, delete each
 * through removeModelRows, and sweep model rows whose MODEL row is gone. A second count, of
 * running scoring tasks, gates the sweep of SCORE_DATA rows that have no SCORE row. All statements
 * share one query on a pooled connection, and a failure only clears the result flag, so the later
 * statements still run.
 */
#include "learn_recovery.h"

#include "database/connect.h"
#include "database/sql_func.h"

#include "commands/task.h"

#include "shared/logger/logger.h"
#include "shared/qt/logger/logger_operators.h"

#include <QList>

// Both macros log under the LearnModel module name, so the recovery lines sit with those of the
// learning task.
#define log_error_m alog::logger().error(alog_line_location, "LearnModel")
#define log_info_m  alog::logger().info(alog_line_location, "LearnModel")

using namespace communication;

namespace task {

namespace {

// Everything a learning run writes for its model; the MODEL row goes last
const char* modelSteps[] = {
    "DELETE FROM MODEL_DATA WHERE ID = ?",
    "DELETE FROM MODEL_XGB WHERE ID = ?",
    "DELETE FROM MODEL_DICTIONARY WHERE MODEL_ID = ?",
    "DELETE FROM MODEL_DICTIONARY_MOST_FREQ WHERE MODEL_ID = ?",
    "DELETE FROM MODEL_AGGR WHERE MODEL_ID = ?",
    "DELETE FROM MODEL WHERE ID = ?",
};

// Bound positionally by anyRunning: the running status first, then the task type string.
const char* countRunning = "SELECT COUNT(*) FROM TASK WHERE EXEC_STATUS = ? AND TASK_TYPE = ?";

// Models of the learning tasks left running without both kinds finished
const char* selectIncomplete =
    "SELECT M.ID FROM MODEL M JOIN TASK T ON T.ID = M.TASK_ID"
    " WHERE T.EXEC_STATUS = ? AND T.TASK_TYPE = ?"
    " AND (SELECT COUNT(*) FROM MODEL_DATA D WHERE D.ID = M.ID AND D.KIND IN (0, 1)"
    " AND D.RAW_DATA IS NOT NULL AND D.F1_MEASURE IS NOT NULL) < 2";

// Rows a run writes before its MODEL row; the default parameters have no id
const char* modelOrphans[] = {
    "DELETE FROM MODEL_DATA D WHERE NOT EXISTS (SELECT 1 FROM MODEL M WHERE M.ID = D.ID)",
    "DELETE FROM MODEL_XGB X WHERE X.ID IS NOT NULL"
    " AND NOT EXISTS (SELECT 1 FROM MODEL M WHERE M.ID = X.ID)",
    "DELETE FROM MODEL_DICTIONARY D"
    " WHERE NOT EXISTS (SELECT 1 FROM MODEL M WHERE M.ID = D.MODEL_ID)",
    "DELETE FROM MODEL_DICTIONARY_MOST_FREQ D"
    " WHERE NOT EXISTS (SELECT 1 FROM MODEL M WHERE M.ID = D.MODEL_ID)",
    "DELETE FROM MODEL_AGGR D WHERE NOT EXISTS (SELECT 1 FROM MODEL M WHERE M.ID = D.MODEL_ID)",
};

// A score writes its data before its SCORE row, so any SCORE_DATA row without one belongs to a run
// that never reached its end.
const char* scoreOrphans =
    "DELETE FROM SCORE_DATA D WHERE NOT EXISTS (SELECT 1 FROM SCORE S WHERE S.ID = D.SCORE_ID)";

// Sets running only on success. When the count fails or yields no row, it returns false and leaves
// running as the caller set it.
bool anyRunning(QSqlQuery& q, TaskType type, bool& running)
{
    if (!sql::exec(q, countRunning, TaskExecStatus::Running, getTaskString(type)) || !q.first())
        return false;
    running = q.value(0).toLongLong() > 0;
    return true;
}

} // namespace

// Runs all six statements of modelSteps in order, even after one fails, and logs each failure, so
// as many rows as possible go. The MODEL row is deleted last.
bool removeModelRows(QSqlQuery& q, const QUuidEx& modelId)
{
    bool ok = true;
    for (const char* statement : modelSteps)
        if (!sql::exec(q, statement, modelId))
        {
            log_error_m << "Failed to remove rows of model " << modelId << ": " << statement;
            ok = false;
        }
    return ok;
}

bool removeBrokenRuns()
{
    // One query on a pooled connection serves every statement below. Each sql::exec reuses it, so
    // a result set must be read out before the next statement runs.
    QSqlQuery q {db::firebird::createResult(dbpool().connect())};
    bool ok = true;

    bool learning = false;
    // A failed count leaves learning false, so the model clean-up is skipped and only the returned
    // flag tells of it.
    if (!anyRunning(q, TaskType::LearnModel, learning))
        ok = false;
    if (learning)
    {
        // The ids are collected first because removeModelRows reuses the same query, which would
        // drop the rest of this result set.
        QList<QUuidEx> models;
        if (!sql::exec(q, selectIncomplete, TaskExecStatus::Running,
                       getTaskString(TaskType::LearnModel)))
            ok = false;
        while (q.next())
        {
            QUuidEx id;
            sql::assignValue(id, q.record(), "ID");
            models.append(id);
        }
        // fetchFailed tells a row-reading error apart from a normal end of rows. The models
        // already read are still removed.
        if (sql::fetchFailed(q))
            ok = false;
        for (const QUuidEx& id : models)
        {
            log_info_m << "Removing model " << id << " of a learning run cut short by a restart";
            // Written as call && ok so that removeModelRows runs for every model, even after an
            // earlier one failed.
            ok = removeModelRows(q, id) && ok;
        }
        // The orphan sweep catches rows written before their MODEL row existed. MODEL_XGB rows
        // with a null id are the default parameters and are kept.
        for (const char* statement : modelOrphans)
            if (!sql::exec(q, statement))
            {
                log_error_m << "Failed to remove model rows without a model: " << statement;
                ok = false;
            }
            else if (q.numRowsAffected() > 0)
                log_info_m << "Removed " << q.numRowsAffected()
                           << " rows of models cut short by a restart: " << statement;
    }

    bool scoring = false;
    // Scoring is checked independently of learning, and a failed count again skips its sweep.
    if (!anyRunning(q, TaskType::ScoreCalc, scoring))
        ok = false;
    if (scoring)
    {
        if (!sql::exec(q, scoreOrphans))
        {
            log_error_m << "Failed to remove score rows without a score";
            ok = false;
        }
        else if (q.numRowsAffected() > 0)
            log_info_m << "Removed " << q.numRowsAffected()
                       << " score rows of a scoring run cut short by a restart";
    }
    return ok;
}

} // namespace task
