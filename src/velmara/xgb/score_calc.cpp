/*
 * Runs a scoring task in steps: the task row supplies the period and the model, and periodic tasks
 * swap that model for the newest complete model of the oldest periodic learning task. The model is
 * then applied once per expertise kind, MEE first and EKMP second, and one SCORE row is stored.
 * Rows written and removed here share `_scoreId`, which is made once per object. `_period` and
 * `_baseModelId`, filled by `initPeriod`, are what `insertScore` writes. `sanitize` only deletes
 * the SCORE_DATA rows of that id.
 */
#include "score_calc.h"
#include "sync/sync_check.h"
#include "tasks/utils.h"

#include "common/event_log.h"
#include "database/connect.h"
#include "database/sql_func.h"

#include "commands/score.h"

#include "shared/logger/logger.h"
#include "shared/qt/communication/functions.h"
#include "shared/qt/config/config.h"
#include "shared/qt/logger/logger_operators.h"

#include <QThread>

#include <exception>

// Tags every line of this unit with the module name, so its log lines can be picked out from those
// of other tasks.
#define log_error_m alog::logger().error(alog_line_location, "ScoreCalc")
#define log_info_m  alog::logger().info(alog_line_location, "ScoreCalc")

using namespace communication;

namespace task {

namespace {

// Title handed to the `StepTask` base in the constructor.
const char* scoreTitle = u8"Применение";

// Reads the single task row by its id; `initPeriod` takes the period, the model and the relative
// duration from it.
const char* selectScorePeriod =
    "SELECT PERIOD_BEGIN, PERIOD_END, MODEL_ID, PARENT_ID, REL_PERIOD_DURATION"
    " FROM TASK WHERE ID = ?";

// Gives the oldest periodic task of the bound type, so with several periodic learning tasks the
// earliest created one is used.
const char* selectLearnTask =
    "SELECT FIRST 1 ID FROM TASK WHERE TASK_TYPE = ? AND IS_PERIODIC = 1"
    " ORDER BY CREATE_DATE ASC";

// The newest model of the task that is not archived and has both kinds
const char* selectNewestModel =
    "SELECT FIRST 1 M.ID FROM MODEL M WHERE M.TASK_ID = ? AND COALESCE(M.IS_ARCHIVE, 0) = 0"
    " AND (SELECT COUNT(*) FROM MODEL_DATA D WHERE D.ID = M.ID AND D.KIND IN (0, 1)"
    " AND D.RAW_DATA IS NOT NULL) = 2"
    " ORDER BY M.CREATE_DATE DESC";

// The count is checked against zero because a model can be deleted between `initPeriod` and the
// insert.
const char* countModel = "SELECT COUNT(*) FROM MODEL WHERE ID = ?";

// Column list of the SCORE row handed to `insertResult`; USER_ID, MODEL_ID and SEND_STATUS are
// bound by the lambda in `insertScore`.
const char* scoreFields =
    "ID, TASK_ID, USER_ID, MODEL_ID, NAME, DESCRIPTION, CREATE_DATE, PERIOD_BEGIN,"
    " PERIOD_END, IS_PUBLIC, OUTDATED_ROWS, SEND_STATUS";

const char* deleteScoreData = "DELETE FROM SCORE_DATA WHERE SCORE_ID = ?";

} // namespace

// A fresh id is made per object, so each run writes, and on cleanup deletes, only its own score
// rows.
ScoreCalc::ScoreCalc(const QUuidEx& taskId, const QUuidEx& userId)
    : StepTask(TaskType::ScoreCalc, taskId, userId, scoreTitle, "ScoreCalc"),
      _scoreId(QUuid::createUuid())
{}

void ScoreCalc::readSettings()
{
    // The flag is reset before the read; the `common.binary_dump` value of the base config can
    // then turn it on.
    _binaryDump = false;
    config::base().getValue("common.binary_dump", _binaryDump);
}

bool ScoreCalc::runSteps()
{
    // Both kinds must apply before anything is stored, so a failure in either leaves no SCORE row.
    if (!stepCheck(makeApply(ScoreType::MEE), u8"Ошибка применения МЭЭ"))
        return false;
    if (!stepCheck(makeApply(ScoreType::EKMP), u8"Ошибка применения ЭКМП"))
        return false;

    // An interrupt seen after the commit keeps the stored score whole
    const RetInfo stored = insertScore();
    if (!stored.isSuccess())
    {
        // The failure goes through `stepCheck` for its message and logging; false is returned
        // whatever `stepCheck` gives back.
        stepCheck(stored, u8"Ошибка сохранения оценок");
        return false;
    }
    return true;
}

RetInfo ScoreCalc::initPeriod()
{
    // One query object serves all three statements, each `exec` reusing it in turn.
    QSqlQuery q {db::firebird::createResult(dbpool().connect())};
    if (!sql::exec(q, selectScorePeriod, id()))
        return failStep(sqlExecError, RetInfo::Sql);
    // No first row means either a fetch error or no task with this id; `fetchFailed` tells the two
    // apart, so each gets its own message.
    if (!q.first())
        return failStep(sql::fetchFailed(q) ? sqlExecError : sqlEmptyError, RetInfo::Sql);
    sql::assignValue(_period.begin, q.record(), "PERIOD_BEGIN");
    sql::assignValue(_period.end, q.record(), "PERIOD_END");
    sql::assignValue(_baseModelId, q.record(), "MODEL_ID");
    sql::assignValue(_relPeriodDuration, q.record(), "REL_PERIOD_DURATION");

    // A one-off task keeps the MODEL_ID of its own row; only periodic tasks look up a model below.
    if (!isPeriodic())
        return RetInfo(RetInfo::Success);

    // Runs after the row is read, so `initScorePeriod` sees the stored period and relative
    // duration.
    initScorePeriod(_period);

    if (!sql::exec(q, selectLearnTask, QString("learn_model")))
        return failStep(sqlExecError, RetInfo::Sql);
    if (!q.first())
    {
        if (sql::fetchFailed(q))
            return failStep(sqlExecError, RetInfo::Sql);
        return failStep(u8"Отсутствует регулярная задача обучения", RetInfo::General);
    }
    sql::assignValue(_baseTaskId, q.record(), "ID");

    // The chosen model must be non-archived and hold non-null RAW_DATA for KIND 0 and 1, the
    // numbers of MEE and EKMP in `ScoreType`. A model with only one kind is skipped.
    if (!sql::exec(q, selectNewestModel, _baseTaskId))
        return failStep(sqlExecError, RetInfo::Sql);
    if (!q.first())
    {
        if (sql::fetchFailed(q))
            return failStep(sqlExecError, RetInfo::Sql);
        // A missing model is logged and answered with `NoModel` instead of `failStep`, so the
        // caller can treat it apart from SQL and general errors.
        log_error_m << EventLog(u8"Отсутствуют модели, созданные задачей '%1'", _baseTaskId)
                    << EventTask(id(), retCode(), 1) << EventUser(userId());
        return RetInfo(RetInfo::NoModel);
    }
    // Replaces the MODEL_ID read from the task row with the newest model found.
    sql::assignValue(_baseModelId, q.record(), "ID");
    return RetInfo(RetInfo::Success);
}

RetInfo ScoreCalc::insertScore()
{
    // Pre-insert check: fails on an exec error, a fetch error, no row, or a count of 0. Only a
    // positive count lets the insert go on.
    auto modelExists = [this](QSqlQuery& cnt) {
        if (!sql::exec(cnt, countModel, _baseModelId))
            return failStep(sqlExecError, RetInfo::Sql);
        const bool row = cnt.first();
        if (!row && sql::fetchFailed(cnt))
            return failStep(sqlExecError, RetInfo::Sql);
        if (!row || cnt.value(0).toLongLong() == 0)
            return failStep(u8"Запрос не вернул данные", RetInfo::Sql);
        return RetInfo(RetInfo::Success);
    };
    // Periodic scores start out marked for sending; one-off scores are only marked created.
    const SendScoreStatus status = isPeriodic() ? SendScoreStatus::NeedSend
                                                : SendScoreStatus::Created;
    return insertResult("SCORE", scoreFields, _scoreId, _period, modelExists,
                        [this, status](QSqlQuery& ins, const TaskRow&) {
                            sql::bindValues(ins, ":USER_ID", userId(), ":MODEL_ID", _baseModelId,
                                            ":SEND_STATUS", status);
                        });
}

void ScoreCalc::sanitize()
{
    QSqlQuery q {db::firebird::createResult(dbpool().connect())};
    // A failed delete is only logged, since nothing is returned to the caller.
    if (!sql::exec(q, deleteScoreData, _scoreId))
        log_error_m << EventLog(sqlExecError) << EventTask(id(), retCode(), 1)
                    << EventUser(userId());
}

} // namespace task
