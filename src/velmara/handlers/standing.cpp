// The standing tasks (data and reference-data synchronisation,
// the federal-report trigger): start, stop, settings

#include "task_command_support.h"

#include "tasks/scheduler.h"

#include "database/connect.h"
#include "database/settings.h"
#include "database/sql_func.h"

#include "commands/dorn.h"
#include "commands/error.h"
#include "commands/report_fed.h"
#include "commands/sync_data.h"

#include "shared/qt/config/config.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlQuery>

#include <type_traits>

using namespace communication;

namespace task {

namespace {

// Used by passOnSyncData to find the row of the data synchronisation task, whose ID becomes the
// task id of the request passed on.
const char* selectTaskId = "SELECT ID FROM TASK WHERE TASK_TYPE = ?";
// Sets FORCED on every row of the type; forceNow treats zero affected rows as a missing task.
const char* forceTask = "UPDATE TASK SET FORCED = 1 WHERE TASK_TYPE = ?";

// Columns match the names read by readSettings; REL_PERIOD_DURATION is read only for
// TaskSyncDataInfoA, so only this data statement selects it.
const char* selectSyncData =
    "SELECT ID, RUN_DATETIME, NEXT_DATETIME, ATTEMPT_LIMIT, ATTEMPT_INTERVAL, EXEC_STATUS,"
    " IS_ENABLED, REL_PERIOD_DURATION FROM TASK WHERE TASK_TYPE = ?";
const char* selectSyncNsi =
    "SELECT ID, RUN_DATETIME, NEXT_DATETIME, ATTEMPT_LIMIT, ATTEMPT_INTERVAL, EXEC_STATUS,"
    " IS_ENABLED FROM TASK WHERE TASK_TYPE = ?";
// FIRST 1 keeps a single periodic score task; with no ORDER BY, the statement does not fix which
// row is picked when there are several.
const char* selectPeriodicScore =
    "SELECT FIRST 1 ID, NAME FROM TASK WHERE TASK_TYPE = ? AND IS_PERIODIC = 1";
const char* selectReportFed =
    "SELECT ID, RUN_DATETIME, NEXT_DATETIME, IS_ENABLED FROM TASK WHERE TASK_TYPE = ?";

// Named placeholders bound by syncEdit; :REL_PERIOD_DURATION is bound only for TaskSyncDataEdit,
// the one type paired with this statement.
const char* updateSyncData =
    "UPDATE TASK SET REGULARITY_MONTH = :REGULARITY_MONTH, REGULARITY_DAY = :REGULARITY_DAY,"
    " REGULARITY_HOUR = :REGULARITY_HOUR, RUN_DATETIME = :RUN_DATETIME,"
    " NEXT_DATETIME = :NEXT_DATETIME, ATTEMPT_LIMIT = :ATTEMPT_LIMIT,"
    " ATTEMPT_INTERVAL = :ATTEMPT_INTERVAL, IS_ENABLED = :IS_ENABLED,"
    " REL_PERIOD_DURATION = :REL_PERIOD_DURATION WHERE TASK_TYPE = :TASK_TYPE";
const char* updateSyncNsi =
    "UPDATE TASK SET REGULARITY_MONTH = :REGULARITY_MONTH, REGULARITY_DAY = :REGULARITY_DAY,"
    " REGULARITY_HOUR = :REGULARITY_HOUR, RUN_DATETIME = :RUN_DATETIME,"
    " NEXT_DATETIME = :NEXT_DATETIME, ATTEMPT_LIMIT = :ATTEMPT_LIMIT,"
    " ATTEMPT_INTERVAL = :ATTEMPT_INTERVAL, IS_ENABLED = :IS_ENABLED WHERE TASK_TYPE = :TASK_TYPE";
// The regularity is fixed (month 1, day 0, hour 0); the four positional values are bound in the
// order run time, next time, enabled, task type.
const char* updateReportFed =
    "UPDATE TASK SET REGULARITY_MONTH = 1, REGULARITY_DAY = 0, REGULARITY_HOUR = 0,"
    " RUN_DATETIME = ?, NEXT_DATETIME = ?, IS_ENABLED = ? WHERE TASK_TYPE = ?";

// Key of the database setting read and written by taskReportFedInfo and taskReportFedEdit;
// defaultStoreDir is answered when the setting does not replace it.
const char* storeDirSetting = "dorn.report_fed.store_dir";
const char* defaultStoreDir = "/var/opt/velmara/reportfed";
// Answered when the "dorn.code" configuration value does not replace it.
const char* defaultDornCode = "01";

const char* badAttempts = u8"Количество попыток и интервал между ними не могут быть отрицательными";
const char* badStoreDir =
    u8"Каталог для федеральных отчетов должен быть существующим абсолютным путем без '..'";

// Each call builds a query on a connection taken from the pool.
QSqlQuery newQuery()
{
    return QSqlQuery(db::firebird::createResult(dbpool().connect()));
}

// Settings of the standing tasks are changed and forced by an administrator only
bool adminOnly(const cmd::Env& env, const Message::Ptr& message)
{
    // On refusal the answer is already sent, so callers only return.
    if (cmd::acting(message).isAdmin)
        return true;
    cmd::answerError(env, message, error::admin_privileges);
    return false;
}

// Passes a start or a stop of the data synchronisation on as a request of
// the same user. The standing task is periodic, so only an administrator may
// start or stop it: checked here, so that the refusal answers this request
// (the answer to the request passed on goes to nobody)
template<typename T>
bool passOnSyncData(const cmd::Env& env, const Message::Ptr& message)
{
    // The admin check comes first, so a non-admin request never reaches the database.
    if (!adminOnly(env, message))
        return false;

    QSqlQuery q = newQuery();
    if (!sql::exec(q, selectTaskId, getTaskString(TaskType::SyncData)))
    {
        cmd::answerError(env, message, error::select_sql_statement);
        return false;
    }
    // No row is either a fetch failure (select_sql_statement) or a missing task, answered as
    // failed with task_not_found rather than as an error.
    if (!q.first())
    {
        if (sql::fetchFailed(q))
            cmd::answerError(env, message, error::select_sql_statement);
        else
            cmd::answerFailed(env, message, error::task_not_found);
        return false;
    }
    T request;
    sql::assignValue(request.taskId, q.record(), "ID");
    // The result is released before the message is posted, since only the ID is needed from it.
    q.finish();

    Message::Ptr m = createMessage(request);
    // The new message carries the first tag of the original one, which makes it a request of the
    // same user.
    m->setTag(message->tag(0));
    cmd::post(env, m);
    // The original request is answered empty once the new one is posted; true tells the caller
    // both steps happened.
    cmd::answerEmpty(env, message);
    return true;
}

void forceNow(const cmd::Env& env, const Message::Ptr& message, TaskType type,
              const error::Entry& notFound)
{
    if (!adminOnly(env, message))
        return;

    // A running held task is refused before anything is written, so FORCED is never set while the
    // task runs.
    BaseTask* task = env.scheduler->heldTask(type);
    if (task && task->taskIsRunning())
    {
        cmd::answerFailed(env, message, error::task_already_running);
        return;
    }

    QSqlQuery q = newQuery();
    if (!sql::exec(q, forceTask, getTaskString(type)))
    {
        cmd::answerError(env, message, error::update_sql_statement);
        return;
    }
    // No affected row means there is no task row of this type, answered with the notFound entry
    // given by the caller.
    if (q.numRowsAffected() <= 0)
    {
        cmd::answerError(env, message, notFound);
        return;
    }
    // The scheduler is woken only after the flag was stored on an existing row.
    env.scheduler->awake();
    cmd::answerEmpty(env, message);
}

// Selects the row of the task type; false after the answer
// (select_sql_statement, notFound)
bool selectTaskRow(const cmd::Env& env, const Message::Ptr& message, QSqlQuery& q,
                   const char* select, TaskType type, const error::Entry& notFound)
{
    // On success q stays on the first row, so the caller reads q.record() straight away.
    if (!sql::exec(q, select, getTaskString(type)))
    {
        cmd::answerError(env, message, error::select_sql_statement);
        return false;
    }
    if (!q.first())
    {
        if (sql::fetchFailed(q))
            cmd::answerError(env, message, error::select_sql_statement);
        else
            cmd::answerError(env, message, notFound);
        return false;
    }
    return true;
}

// The settings of a synchronisation, with the period of the data one
template<typename T>
void readSettings(const QSqlRecord& r, T& t)
{
    sql::assignValue(t.taskId, r, "ID");
    sql::assignValue(t.runDateTime, r, "RUN_DATETIME");
    sql::assignValue(t.nextDateTime, r, "NEXT_DATETIME");
    sql::assignValue(t.attemptLimit, r, "ATTEMPT_LIMIT");
    sql::assignValue(t.attemptInterval, r, "ATTEMPT_INTERVAL");
    sql::assignValue(t.taskExecStatus, r, "EXEC_STATUS");
    sql::assignValue(t.isEnabled, r, "IS_ENABLED");
    // Resolved at compile time: the NSI type has no relPeriodDuration member, and this line is
    // compiled only for the data type.
    if constexpr (std::is_same<T, data::TaskSyncDataInfoA>::value)
        sql::assignValue(t.relPeriodDuration, r, "REL_PERIOD_DURATION");
}

// Reads the single task row of the type into a fresh answer T and sends it back; a failed select
// has already been answered by selectTaskRow.
template<typename T>
void syncInfo(const cmd::Env& env, const Message::Ptr& message, const char* select, TaskType type,
              const error::Entry& notFound)
{
    QSqlQuery q = newQuery();
    if (!selectTaskRow(env, message, q, select, type, notFound))
        return;
    T info;
    readSettings(q.record(), info);
    cmd::answerWith(env, message, info);
}

// A change of a synchronisation's settings by an administrator: `update`
// with the regularity given (every month or every day) and the settings
// of the request
template<typename T>
void syncEdit(const cmd::Env& env, const Message::Ptr& message, const char* update, qint16 month,
              qint16 day, TaskType type, const error::Entry& notFound)
{
    T edit;
    // The content is read before the admin check, so bad content is answered first even for a
    // non-admin.
    if (!cmd::readContent(env, message, edit))
        return;
    if (!adminOnly(env, message))
        return;
    // Either value below zero refuses the whole change, e.g. attemptLimit -1 with interval 10;
    // zero is accepted.
    if (edit.attemptLimit < 0 || edit.attemptInterval < 0)
    {
        cmd::answerBadContent(env, message, badAttempts);
        return;
    }

    QSqlQuery q = newQuery();
    if (!q.prepare(update))
    {
        cmd::answerError(env, message, error::update_sql_statement);
        return;
    }
    sql::bindValue(q, ":REGULARITY_MONTH", month);
    sql::bindValue(q, ":REGULARITY_DAY", day);
    // The hour of the regularity is always set to 0.
    sql::bindValue(q, ":REGULARITY_HOUR", qint16(0));
    if constexpr (std::is_same<T, data::TaskSyncDataEdit>::value)
        sql::bindValue(q, ":REL_PERIOD_DURATION", edit.relPeriodDuration);
    // Both the run time and the next time take the requested next time.
    sql::bindValue(q, ":RUN_DATETIME", edit.nextDateTime);
    sql::bindValue(q, ":NEXT_DATETIME", edit.nextDateTime);
    sql::bindValue(q, ":ATTEMPT_LIMIT", edit.attemptLimit);
    sql::bindValue(q, ":ATTEMPT_INTERVAL", edit.attemptInterval);
    sql::bindValue(q, ":IS_ENABLED", edit.isEnabled);
    sql::bindValue(q, ":TASK_TYPE", getTaskString(type));
    if (!q.exec())
    {
        cmd::answerError(env, message, error::update_sql_statement);
        return;
    }
    if (q.numRowsAffected() <= 0)
    {
        cmd::answerError(env, message, notFound);
        return;
    }
    cmd::answerEmpty(env, message);
}

// The reports are written there by the service: an absolute path of an
// existing directory, without a ".." step
bool validStoreDir(const QString& dir)
{
    // A relative path such as "reports" fails here.
    if (!QDir::isAbsolutePath(dir))
        return false;
    // "/var/opt/../etc" splits into a ".." part and fails, even though it is absolute.
    for (const QString& part : dir.split('/'))
        if (part == "..")
            return false;
    // Only an existing directory passes; a missing path or a plain file gives false.
    return QFileInfo(dir).isDir();
}

} // namespace

namespace cmd {

void taskSyncDataNow(const Env& env, const Message::Ptr& message)
{
    // Rows pausing after a failure are tried again at once too
    if (passOnSyncData<data::TaskStartNow>(env, message) && env.syncPlanRetryNow)
        env.syncPlanRetryNow();
}

void taskSyncDataStop(const Env& env, const Message::Ptr& message)
{
    passOnSyncData<data::TaskInterrupt>(env, message);
}

void taskSyncNsiNow(const Env& env, const Message::Ptr& message)
{
    // The NSI synchronisation and the federal-report trigger are started by setting FORCED and
    // waking the scheduler, not by passing a message on.
    forceNow(env, message, TaskType::SyncNsi, error::syncnsi_task_not_found);
}

void taskReportFedNow(const Env& env, const Message::Ptr& message)
{
    forceNow(env, message, TaskType::ReportFed, error::reportfed_task_not_found);
}

void taskSyncDataInfo(const Env& env, const Message::Ptr& message)
{
    syncInfo<data::TaskSyncDataInfoA>(env, message, selectSyncData, TaskType::SyncData,
                                      error::syncdata_task_not_found);
}

void taskSyncNsiInfo(const Env& env, const Message::Ptr& message)
{
    syncInfo<data::TaskSyncNsiInfoA>(env, message, selectSyncNsi, TaskType::SyncNsi,
                                     error::syncnsi_task_not_found);
}

void taskReportFedInfo(const Env& env, const Message::Ptr& message)
{
    data::TaskReportFedInfoA info;

    QSqlQuery q = newQuery();
    // Two selects in turn on one query; the first failure answers with its own not-found entry and
    // stops.
    if (!selectTaskRow(env, message, q, selectPeriodicScore, TaskType::ScoreCalc,
                       error::scorecalc_task_not_found))
        return;
    sql::assignValue(info.parentId, q.record(), "ID");
    sql::assignValue(info.parentName, q.record(), "NAME");
    // The first result is released before the same query runs the second select.
    q.finish();

    if (!selectTaskRow(env, message, q, selectReportFed, TaskType::ReportFed,
                       error::reportfed_task_not_found))
        return;
    sql::assignValue(info.runDateTime, q.record(), "RUN_DATETIME");
    sql::assignValue(info.nextDateTime, q.record(), "NEXT_DATETIME");
    sql::assignValue(info.isEnabled, q.record(), "IS_ENABLED");
    q.finish();

    info.dornCode = defaultDornCode;
    config::base().getValue("dorn.code", info.dornCode);
    info.storeDir = defaultStoreDir;
    db::settings::getValue(storeDirSetting, info.storeDir);
    answerWith(env, message, info);
}

// Month 0 with day 1 is the regularity passed for the data synchronisation.
void taskSyncDataEdit(const Env& env, const Message::Ptr& message)
{
    // Every day
    syncEdit<data::TaskSyncDataEdit>(env, message, updateSyncData, 0, 1, TaskType::SyncData,
                                     error::syncdata_task_not_found);
}

// Month 1 with day 0 is the regularity passed for the NSI synchronisation.
void taskSyncNsiEdit(const Env& env, const Message::Ptr& message)
{
    // Every month
    syncEdit<data::TaskSyncNsiEdit>(env, message, updateSyncNsi, 1, 0, TaskType::SyncNsi,
                                    error::syncnsi_task_not_found);
}

void taskReportFedEdit(const Env& env, const Message::Ptr& message)
{
    data::TaskReportFedEdit edit;
    if (!readContent(env, message, edit))
        return;
    if (!adminOnly(env, message))
        return;

    // No directory given: the setting stays
    if (!edit.storeDir.isEmpty() && !validStoreDir(edit.storeDir))
    {
        answerBadContent(env, message, badStoreDir);
        return;
    }

    QSqlQuery q = newQuery();
    // The requested next time is bound twice, as run time and as next time.
    if (!sql::exec(q, updateReportFed, edit.nextDateTime, edit.nextDateTime, edit.isEnabled,
                   getTaskString(TaskType::ReportFed)))
    {
        answerError(env, message, error::update_sql_statement);
        return;
    }
    if (q.numRowsAffected() <= 0)
    {
        answerError(env, message, error::reportfed_task_not_found);
        return;
    }
    // The setting is written only after the task row was updated, and only when a directory was
    // given.
    if (!edit.storeDir.isEmpty())
        db::settings::setValue(storeDirSetting, edit.storeDir);
    answerEmpty(env, message);
}

} // namespace cmd
} // namespace task
