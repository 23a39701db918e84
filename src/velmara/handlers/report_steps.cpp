/*
 * Holds the non-template report steps. deleteReport does all of its reads and deletes inside one
 * HandlerWrite transaction. The select must come first because its task, owner and status decide
 * whether anything is deleted. The warnings write one event line for each bound that was moved.
 */
#include "report_steps.h"

#include "common/event_log.h"
#include "tasks/scheduler.h"

#include "shared/logger/logger.h"
#include "shared/qt/logger/logger_operators.h"

#define log_warn_m alog::logger().warn(alog_line_location, "Scheduler")

using namespace communication;

namespace task {
namespace cmd {

namespace {

const char* deleteTask = "DELETE FROM TASK WHERE ID = ?";

} // namespace

bool deleteReport(const Env& env, const Message::Ptr& message, const QUuidEx& reportId,
                  const char* selectDeleted, qint32 creating,
                  std::initializer_list<const char*> deletes)
{
    const Acting acting = cmd::acting(message);
    HandlerWrite write {message, env.send};
    if (!write.begin())
        return false;
    // The query belongs to the write's transaction, so the select and every delete commit or roll
    // back together.
    QSqlQuery q = write.query();

    if (!sql::exec(q, selectDeleted, reportId))
    {
        write.fail(error::select_sql_statement);
        return false;
    }
    if (q.first())
    {
        QUuidEx taskId;
        QUuidEx ownerId;
        qint32 status = 0;
        sql::assignValue(taskId, q.record(), "TASK_ID");
        sql::assignValue(status, q.record(), "EXEC_STATUS");
        sql::assignValue(ownerId, q.record(), "USER_ID");
        // The row is finished before the same query runs the deletes.
        q.finish();

        // Another user's report counts as not there for a user
        if (!acting.isAdmin && !acting.owns(ownerId))
        {
            write.fail(error::report_not_found);
            return false;
        }

        // A task that the scheduler holds counts as running, as does a report whose status equals
        // `creating`.
        if (env.scheduler->heldTask(taskId) || status == creating)
        {
            // A refusal, not a failure: the guard rolls the select back
            answerFailed(env, message, error::report_task_running);
            return false;
        }
        // The task row goes first. Because of `&&`, the first failure skips every later statement:
        // if the task delete fails, none of `deletes` runs.
        bool deleted = sql::exec(q, deleteTask, taskId);
        for (const char* statement : deletes)
            deleted = deleted && sql::exec(q, statement, reportId);
        if (!deleted)
        {
            write.fail(error::delete_sql_statement);
            return false;
        }
    }
    else if (sql::fetchFailed(q))
    {
        write.fail(error::select_sql_statement);
        return false;
    }
    return write.commit();
}

void logDeleted(const QUuidEx& reportId, const QUuidEx& userId)
{
    // The report id fills %1, and the event is credited to userId.
    log_warn_m << EventLog(u8"Отчет '%1' удален", reportId) << EventUser(userId);
}

void warnClamped(const Clamped& clamped, const char* lower, const char* upper,
                 const QString& orderName, const data::TimeRange& period, quint64 hashId)
{
    // Each moved bound gets its own line, carrying the bound's new value.
    if (clamped.begin)
        log_warn_m << EventLog(lower, orderName, period.begin) << EventUser(hashId);
    if (clamped.end)
        log_warn_m << EventLog(upper, orderName, period.end) << EventUser(hashId);
}

} // namespace cmd
} // namespace task
