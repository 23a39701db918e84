/*
 * Shared run frame of the step-based learning and scoring tasks. run() checks initialisation,
 * reads the settings, and runs initPeriod, the synchronisation check and then the subclass's
 * runSteps. Step results pass through stepCheck, which stores the result, calls sanitize and
 * writes the interrupted or failed event lines. Only when everything succeeds does run() announce
 * the new content, call afterSuccess and log the success, and any std::exception from the steps is
 * caught and logged as a general error. The helpers give the steps one way to fail (failStep),
 * read the task row and a stored model, predict with it, run period queries, and write a result
 * row in the same transaction that drops the task's planning row.
 */
#include "learn_step_task.h"

#include "tasks/task_table.h"
#include "sync/sync_check.h"

#include "common/event_log.h"
#include "database/connect.h"
#include "database/sql_func.h"
#include "xgb/predict.h"

#include "shared/logger/logger.h"
#include "shared/qt/communication/functions.h"
#include "shared/qt/logger/logger_operators.h"

#include <QThread>

#include <exception>

// _module is the name given to the constructor, so each subclass logs under its own module.
#define log_error_m alog::logger().error(alog_line_location, _module)
#define log_info_m  alog::logger().info(alog_line_location, _module)

using namespace communication;

namespace task {

namespace {

// readTaskRow reads back only USER_ID, NAME, DESCRIPTION and IS_PUBLIC, although the statement
// selects more columns.
const char* selectStepTask =
    "SELECT ID, USER_ID, PARENT_ID, TASK_TYPE, NAME, DESCRIPTION, RUN_DATETIME,"
    " REGULARITY_MONTH, REGULARITY_DAY, REGULARITY_HOUR, ATTEMPT_LIMIT, ATTEMPT_COUNTER,"
    " ATTEMPT_INTERVAL, IS_ENABLED, IS_PUBLIC, PERIOD_BEGIN, PERIOD_END,"
    " REL_PERIOD_DURATION, MODEL_ID FROM TASK WHERE ID = :ID";

// KIND is the kind number of the score type, as readModel binds it.
const char* selectModel = "SELECT RAW_DATA FROM MODEL_DATA WHERE ID = :ID AND KIND = :KIND";

} // namespace

// title and module are kept as raw pointers, so they must stay valid for the whole lifetime of the
// task.
StepTask::StepTask(TaskType type, const QUuidEx& taskId, const QUuidEx& userId, const char* title,
                   const char* module)
    : BaseTaskThread(type, taskId, userId), _title(title), _module(module)
{}

void StepTask::sendProgress()
{
    _sendEvent(createMessage(progress()));
}

void StepTask::setProgress(qint32 value)
{
    _progressCurrent = value;
    sendProgress();
}

// Advances by one but never past cap. For example, 44 with cap 45 becomes 45 and then stays 45 on
// later calls; a value already above cap drops to cap.
void StepTask::stepProgress(qint32 cap)
{
    const qint32 v = _progressCurrent;
    _progressCurrent = (v < cap) ? v + 1 : cap;
    sendProgress();
}

// Logs the text with the task id and the user, then returns a fresh result built from code and
// critical; critical defaults to Yes.
RetInfo StepTask::failStep(const QString& text, RetInfo::Error code, RetInfo::Critical critical)
{
    log_error_m << EventLog(text.toUtf8().constData()) << EventTask(id(), retCode(), 1)
                << EventUser(userId());
    return RetInfo(code, critical);
}

// Maps the prediction's fault to a result. No fault is success, and a refused option returns
// Xgboost without an event line. The other two log their details and then an event line naming the
// failed call, which is the predict call by default for a count mismatch.
RetInfo StepTask::predictionFail(const xgb::Prediction& p)
{
    const char* call = "XGBoosterPredict()";
    switch (p.fault())
    {
        case xgb::Prediction::NoFault:
            return RetInfo(RetInfo::Success);
        case xgb::Prediction::OptionRefused:
            return RetInfo(RetInfo::Xgboost, RetInfo::Yes);
        case xgb::Prediction::CallFailed:
            // The XGBoost message is read right after the failing call, before another call could
            // replace it.
            log_error_m << "XGBoost: " << XGBGetLastError();
            call = p.failedCall();
            break;
        case xgb::Prediction::CountRefused:
            log_error_m << "Prediction count " << p.count() << " differs from the row count "
                        << p.expectedRows();
            break;
    }
    return failStep(QString::fromUtf8(u8"Ошибка вызова функции %1").arg(call), RetInfo::Xgboost);
}

// Logs at debug level each time it answers true. The loops call it once per row and break on true.
bool StepTask::stopLogged() const
{
    if (!stopRequested())
        return false;
    alog::logger().debug(alog_line_location, _module) << "Thread stop command received";
    return true;
}

// Only :PERIOD_BEGIN and :PERIOD_END are bound, taken from _period as it stands at the call. A
// caller that shifts _period for a while therefore queries the shifted range.
RetInfo StepTask::execPeriod(QSqlQuery& q, const char* statement)
{
    if (!q.prepare(statement))
        return failStep(QString::fromUtf8(sqlPrepareError), RetInfo::Sql);
    sql::bindValue(q, ":PERIOD_BEGIN", _period.begin);
    sql::bindValue(q, ":PERIOD_END", _period.end);
    if (!q.exec())
        return failStep(QString::fromUtf8(sqlExecError), RetInfo::Sql);
    return RetInfo(RetInfo::Success);
}

RetInfo StepTask::readTaskRow(const db::firebird::Transaction::Ptr& transact, TaskRow& row)
{
    auto fail = [this](const char* text) {
        return failStep(QString::fromUtf8(text), RetInfo::Sql);
    };

    QSqlQuery q {db::firebird::createResult(transact)};
    if (!q.prepare(selectStepTask))
        return fail(sqlPrepareError);
    sql::bindValue(q, ":ID", id());
    if (!q.exec())
        return fail(sqlExecError);
    // When no row comes back, a fetch error is reported as an exec error and an empty result (the
    // task row is gone) as the empty-set error.
    if (!q.first())
        return fail(sql::fetchFailed(q) ? sqlExecError : sqlEmptyError);

    sql::assignValue(row.owner, q.record(), "USER_ID");
    sql::assignValue(row.name, q.record(), "NAME");
    sql::assignValue(row.description, q.record(), "DESCRIPTION");
    sql::assignValue(row.isPublic, q.record(), "IS_PUBLIC");
    return RetInfo(RetInfo::Success);
}

// The transaction and its rollback guard are stored in read before anything else can fail, so on
// any failure the guard held there undoes the work when the struct is destroyed. On success the
// transaction stays open for the caller.
RetInfo StepTask::readModel(const QUuidEx& modelId, ScoreType type, ModelRead& read)
{
    read.transact = dbpool().connect()->createTransact();
    if (!read.transact->begin())
        return failStep(QString::fromUtf8(u8"Ошибка старта SQL транзакции"), RetInfo::Sql);
    read.rollback.reset(new db::firebird::AutoRollbackTransact(read.transact));

    QSqlQuery q {db::firebird::createResult(read.transact)};
    if (!q.prepare(selectModel))
        return failStep(QString::fromUtf8(sqlPrepareError), RetInfo::Sql);
    sql::bindValue(q, ":ID", modelId);
    sql::bindValue(q, ":KIND", qint32(kindNumber(type)));
    if (!q.exec())
        return failStep(QString::fromUtf8(sqlExecError), RetInfo::Sql);
    const bool row = q.first();
    if (!row && sql::fetchFailed(q))
        return failStep(QString::fromUtf8(sqlExecError), RetInfo::Sql);
    // A missing row and a row whose RAW_DATA is null both end as NoModel, for example a kind whose
    // training never stored its bytes.
    if (!row || q.isNull(0))
        return failStep(QString::fromUtf8(u8"Модель для обучения не найдена"), RetInfo::NoModel);
    read.raw = q.value(0).toByteArray();
    return RetInfo(RetInfo::Success);
}

RetInfo StepTask::predictStored(const QUuidEx& modelId, ScoreType type, const FillMatrix& fill,
                                qint32 filled, const LoadOptions& loadOptions,
                                StoredPrediction& stored)
{
    // The model is read before the matrix is filled, so a missing model fails before the fill
    // runs.
    RetInfo ret = readModel(modelId, type, stored.model);
    if (!ret.isSuccess())
        return ret;

    Ret2DArray data;
    qint64 rows = 0;
    ret = fill(data, rows);
    if (!ret.isSuccess())
        return ret;
    // Progress jumps to filled after the fill, whatever the fill reported along the way.
    setProgress(filled);

    xgb::ParamSet options;
    if (loadOptions)
    {
        ret = loadOptions(options);
        if (!ret.isSuccess())
            return ret;
    }
    xgb::Prediction& p = stored.prediction;
    // Options are passed only when loadOptions was given; otherwise applyModel gets a null
    // pointer.
    if (!p.applyModel(stored.model.raw, data, rows, loadOptions ? &options : nullptr))
        return predictionFail(p);
    return RetInfo(RetInfo::Success);
}

// Progress moves only after a successful commit, so a failed commit leaves it where the step left
// it.
RetInfo StepTask::commitStep(const db::firebird::Transaction::Ptr& transact, qint32 done)
{
    if (!transact->commit())
        return failStep(QString::fromUtf8(u8"Ошибка подтверждения SQL транзакции"), RetInfo::Sql);
    setProgress(done);
    return RetInfo(RetInfo::Success);
}

RetInfo StepTask::insertResult(const char* table, const char* fields, const QUuidEx& rowId,
                               const data::TimeRange& period,
                               const std::function<RetInfo(QSqlQuery&)>& check,
                               const std::function<void(QSqlQuery&, const TaskRow&)>& bindOwn)
{
    auto fail = [this](const char* text) { return failStep(text, RetInfo::Sql); };

    db::firebird::Transaction::Ptr transact = dbpool().connect()->createTransact();
    if (!transact->begin())
        return fail(u8"Ошибка старта SQL транзакции");
    // The guard undoes everything written here if any later step returns early.
    db::firebird::AutoRollbackTransact rollback {transact};

    TaskRow row;
    // The task row is read inside the same transaction, so the new row takes the name, description
    // and visibility current at the time of the write.
    const RetInfo read = readTaskRow(transact, row);
    if (!read.isSuccess())
        return read;
    // check gets its own query on the transaction, and a non-success result ends the write before
    // the insert.
    if (check)
    {
        QSqlQuery q {db::firebird::createResult(transact)};
        const RetInfo checked = check(q);
        if (!checked.isSuccess())
            return checked;
    }

    QSqlQuery ins {db::firebird::createResult(transact)};
    if (!ins.prepare(sql::insertIntoStatement(table, fields)))
        return fail(sqlPrepareError);
    // OUTDATED_ROWS always starts at zero and CREATE_DATE is the local time of the write. bindOwn
    // then binds the table's own columns.
    sql::bindValues(ins, ":ID", rowId, ":TASK_ID", id(), ":NAME", row.name, ":DESCRIPTION",
                    row.description, ":CREATE_DATE", QDateTime::currentDateTime(), ":PERIOD_BEGIN",
                    period.begin, ":PERIOD_END", period.end, ":IS_PUBLIC", row.isPublic,
                    ":OUTDATED_ROWS", qint32(0));
    bindOwn(ins, row);
    if (!ins.exec())
        return fail(sqlExecError);

    QSqlQuery del {db::firebird::createResult(transact)};
    // The task's planning row is dropped in the same transaction, so the new result and the
    // dropped plan commit or roll back together.
    if (!sql::exec(del, deletePlanning, id()))
        return fail(sqlExecError);

    if (!transact->commit())
        return fail(u8"Ошибка подтверждения SQL транзакции");
    return RetInfo(RetInfo::Success);
}

// Logged at error level because it closes only failed runs: run() and stepCheck call it after a
// failure, and a successful run ends with its own line instead.
void StepTask::endLine()
{
    QThread::msleep(1);
    log_error_m << EventLog(u8"Задача '%1' завершена", _title) << EventTask(id(), retCode(), 0)
                << EventUser(userId());
}

// Stores ret as the task result first. An interruption, signalled by the step's result or by the
// user flag, is handled before the failure check: it sanitises and logs without endLine. A failure
// logs errorText, with arg as its %1 when arg is given, then sanitises and writes the end line.
// Returns true only for a success with no interruption.
bool StepTask::stepCheck(const RetInfo& ret, const char* errorText, const QString& arg)
{
    _retInfo = ret;
    if (ret.correspond(RetInfo::Interrupt) || _interrupted)
    {
        sanitize();
        QThread::msleep(1);
        if (_interrupted)
            log_info_m << EventLog(u8"Выполнение задачи '%1' прервано пользователем", _title)
                       << EventTask(id(), retCode(), 0) << EventUser(userId());
        else
            log_error_m << EventLog(u8"Выполнение задачи '%1' прервано", _title)
                        << EventTask(id(), retCode(), 0) << EventUser(userId());
        return false;
    }
    if (!ret.isSuccess())
    {
        if (arg.isEmpty())
            log_error_m << EventLog(errorText) << EventTask(id(), retCode(), 1)
                        << EventUser(userId());
        else
            log_error_m << EventLog(errorText, arg) << EventTask(id(), retCode(), 1)
                        << EventUser(userId());
        sanitize();
        endLine();
        return false;
    }
    return true;
}

void StepTask::run()
{
    storeThreadId();
    // The result and the interrupt flag are reset on each run, so a restarted thread does not see
    // the values of the previous run.
    _retInfo = RetInfo(RetInfo::Undef);
    _interrupted = false;

    log_info_m << EventLog(u8"Старт задачи '%1'", _title) << EventTask(id(), retCode(), 1)
               << EventUser(userId());

    // When base initialisation failed, no step runs and the result is Init.
    if (!_baseInit)
    {
        _retInfo = RetInfo(RetInfo::Init);
        log_error_m << EventLog(u8"Ошибка инициализации задачи") << EventTask(id(), retCode(), 1)
                    << EventUser(userId());
        sanitize();
        endLine();
        return;
    }

    // Progress runs on a 0 to 100 scale, and the steps move it by their own marks.
    _progressTotal = 100;
    setProgress(0);
    // readSettings runs outside the try block, so the guard below does not catch a throw from it.
    readSettings();

    try
    {
        if (!stepCheck(initPeriod(), u8"Ошибка инициализации задачи"))
            return;

        const RetInfo sync = syncCheck(this);
        _retInfo = sync;
        // A needed synchronisation pauses the task: it sanitises and logs the pause without
        // writing the end line.
        if (sync.correspond(RetInfo::NeedSync))
        {
            sanitize();
            QThread::msleep(1);
            log_info_m << EventLog(u8"Задача '%1' приостановлена (требуется синхронизация)", _title)
                       << EventTask(id(), retCode(), 0) << EventUser(userId());
            return;
        }
        if (!sync.isSuccess())
        {
            log_error_m << EventLog(u8"Ошибка синхронизации данных для задачи")
                        << EventTask(id(), retCode(), 1) << EventUser(userId());
            sanitize();
            endLine();
            return;
        }

        // runSteps returns false only after stepCheck has already logged and sanitised, so nothing
        // more is written here.
        if (!runSteps())
            return;
    }
    catch (std::exception& e)
    {
        // Only std::exception is caught; any other thrown type leaves run().
        _retInfo = RetInfo(RetInfo::General);
        log_error_m << EventLog(u8"Необработанная ошибка в задаче %1. Детали: %2", _title,
                                QString::fromUtf8(e.what()))
                    << EventTask(id(), retCode(), 1) << EventUser(userId());
        sanitize();
        endLine();
        return;
    }

    // The event carries contentId() of the subclass, which for the learning task is its new model
    // id.
    data::TaskContentCreate content;
    content.taskType = type();
    content.taskId = id();
    content.userId = userId();
    content.contentId = contentId();
    content.isPeriodic = isPeriodic();
    _sendEvent(createMessage(content));

    // afterSuccess runs before _retInfo is set to Success, so it still sees the result of the last
    // step.
    afterSuccess();

    _retInfo = RetInfo(RetInfo::Success);
    QThread::msleep(1);
    log_info_m << EventLog(u8"Задача '%1' завершена успешно", _title)
               << EventTask(id(), retCode(), 0) << EventUser(userId());
}

} // namespace task
