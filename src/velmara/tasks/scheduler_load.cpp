// Due tasks, the snapshot of a row and the next run of a periodic task

#include "scheduler.h"

#include "tasks/task_table.h"
#include "clock.h"

#include "common/functions.h"
#include "database/connect.h"
#include "database/sql_func.h"

#include <QSqlQuery>
#include <QVector>

using namespace communication;

namespace task {

namespace {

// Rows without a due time get their run time as one, so the NEXT_DATETIME comparisons of selectDue
// can match them.
const char* updateNullNextRun =
    "UPDATE TASK SET NEXT_DATETIME = RUN_DATETIME WHERE NEXT_DATETIME IS NULL";

// Tasks whose USER_ID names no row of USERS are removed before the due rows are read.
const char* deleteVanishedUsers =
    "DELETE FROM TASK WHERE USER_ID IS NOT NULL"
    " AND USER_ID <> char_to_uuid('00000000-0000-0000-0000-000000000000')"
    " AND NOT EXISTS (SELECT U.ID FROM USERS U WHERE U.ID = TASK.USER_ID)";

// WaitSync rows without a SYNC_PLANNING entry return to NotRun, so they are started again as
// ordinary due rows.
const char* releaseWaiting =
    "UPDATE TASK SET EXEC_STATUS = ? WHERE EXEC_STATUS = ?"
    " AND NOT EXISTS (SELECT S.TASK_ID FROM SYNC_PLANNING S WHERE S.TASK_ID = TASK.ID)";

// Each branch of selectDue gets its own set of placeholder names, told apart by the suffix N;
// bindStartable binds the same five statuses for each suffix.
#define STARTABLE(N)                                                         \
    " T.EXEC_STATUS IN (:EXEC_STATUS_NOT_RUN" #N ", :EXEC_STATUS_SUCCESS" #N \
    ", :EXEC_STATUS_FAILED" #N ", :EXEC_STATUS_INTERRUPTED" #N ", :EXEC_STATUS_DEFFERED" #N ")"

// A row is due when it is enabled and matches one of five cases: a one-time or periodic row whose
// due time has come, a forced periodic row at any time, a WaitSync row whose planning entry is
// complete, or an Attempt row once ATTEMPT_INTERVAL minutes have passed since RUN_DATETIME. The
// first three cases also need a startable status and IS_COMPLETE = 0.
const char* selectDue =
    "SELECT T.ID, T.TASK_TYPE, T.USER_ID FROM TASK T"
    " LEFT JOIN SYNC_PLANNING S ON S.TASK_ID = T.ID"
    " WHERE T.IS_ENABLED = 1 AND ("
    " (T.IS_PERIODIC = 0 AND T.NEXT_DATETIME <= :NEXT_DATETIME1 AND T.IS_COMPLETE = 0 AND"
    STARTABLE(1) ")"
    " OR (T.IS_PERIODIC = 1 AND T.NEXT_DATETIME <= :NEXT_DATETIME2 AND T.IS_COMPLETE = 0 AND"
    STARTABLE(2) ")"
    " OR (T.IS_PERIODIC = 1 AND T.FORCED = 1 AND T.IS_COMPLETE = 0 AND"
    STARTABLE(3) ")"
    " OR (T.EXEC_STATUS = :EXEC_STATUS_WAITSYNC4 AND S.IS_COMPLETE = 1)"
    " OR (T.EXEC_STATUS = :EXEC_STATUS_ATTEMPT5"
    " AND DATEADD(MINUTE, T.ATTEMPT_INTERVAL, T.RUN_DATETIME) <= :NOW_DATETIME5))";

#undef STARTABLE


// Read by fillTaskInfo, on which nextRunTime and recordOutcome depend.
const char* selectInfo =
    "SELECT ID, USER_ID, TASK_TYPE, NAME, DESCRIPTION, CREATE_DATE, RUN_DATETIME,"
    " REGULARITY_DAY, REGULARITY_HOUR, REGULARITY_MONTH, NEXT_DATETIME,"
    " ATTEMPT_LIMIT, ATTEMPT_COUNTER, ATTEMPT_INTERVAL, FORCED FROM TASK WHERE ID = ?";

// A list holds more than this many task objects: further due rows are deferred
const int taskLimit = 20;

void bindStartable(QSqlQuery& q, int n)
{
    const QString s = QString::number(n);
    sql::bindValue(q, ":EXEC_STATUS_NOT_RUN" + s, TaskExecStatus::NotRun);
    sql::bindValue(q, ":EXEC_STATUS_SUCCESS" + s, TaskExecStatus::Success);
    sql::bindValue(q, ":EXEC_STATUS_FAILED" + s, TaskExecStatus::Failed);
    sql::bindValue(q, ":EXEC_STATUS_INTERRUPTED" + s, TaskExecStatus::Interrupted);
    sql::bindValue(q, ":EXEC_STATUS_DEFFERED" + s, TaskExecStatus::Deffered);
}

// The kinds that become task objects; the planner and the score sender are
// threads of their own
bool isTaskKind(TaskType type)
{
    switch (type)
    {
        case TaskType::SyncData:
        case TaskType::LearnModel:
        case TaskType::ScoreCalc:
        case TaskType::CreateReport:
        case TaskType::CreateReportFed:
        case TaskType::ReportFed:
        case TaskType::SyncNsi:
            return true;
        default:
            return false;
    }
}

// The data and reference-data synchronisation and the federal-report
// trigger run for nobody
QUuidEx taskUser(TaskType type, const QUuidEx& rowUser)
{
    switch (type)
    {
        case TaskType::SyncData:
        case TaskType::SyncNsi:
        case TaskType::ReportFed:
            return QUuidEx();
        default:
            return rowUser;
    }
}

// One due row copied out of selectDue, so the query can be finished before the loop reuses it.
struct DueRow
{
    QUuidEx id;
    QUuidEx userId;
    TaskType type = {TaskType::Undefined};
};

} // namespace

void Scheduler::loadTasks()
{
    // The same now is bound to both due-time comparisons.
    const QDateTime now = currentDateTime();
    QSqlQuery q {db::firebird::createResult(dbpool().connect())};

    // The three maintenance statements run first, in this order; a failure of any of them ends the
    // load before any task is created.
    if (!sql::exec(q, updateNullNextRun))
        return;
    if (!sql::exec(q, deleteVanishedUsers))
        return;
    if (!sql::exec(q, releaseWaiting, TaskExecStatus::NotRun, TaskExecStatus::WaitSync))
        return;

    if (!q.prepare(selectDue))
        return;
    // Suffixes 1 to 3 match the three STARTABLE branches of selectDue.
    for (int n = 1; n <= 3; ++n)
        bindStartable(q, n);
    sql::bindValue(q, ":EXEC_STATUS_WAITSYNC4", TaskExecStatus::WaitSync);
    sql::bindValue(q, ":EXEC_STATUS_ATTEMPT5", TaskExecStatus::Attempt);
    sql::bindValue(q, ":NEXT_DATETIME1", now);
    sql::bindValue(q, ":NEXT_DATETIME2", now);
    sql::bindValue(q, ":NOW_DATETIME5", currentDateTime());
    if (!q.exec())
        return;

    QVector<DueRow> rows;
    while (q.next())
    {
        DueRow row;
        const QSqlRecord r = q.record();
        sql::assignValue(row.id, r, "ID");
        sql::assignValue(row.userId, r, "USER_ID");
        assignTaskT(row.type, r);
        rows.append(row);
    }
    // A fetch error drops all the rows read so far.
    if (sql::fetchFailed(q))
        return;
    // Releases the select's result before q runs the deferral updates in the loop below.
    q.finish();

    for (const DueRow& row : rows)
    {
        // A row whose task object is running is left alone, whatever its status in the table.
        if (BaseTask* task = findTask(row.id))
            if (task->taskIsRunning())
                continue;

        // Deffered is one of the startable statuses, so a deferred row is picked up again by a
        // later load.
        if (_tasks.count() > taskLimit)
        {
            sql::exec(q, updateTaskStatus, TaskExecStatus::Deffered, row.id);
            continue;
        }

        // Kinds without a task object are skipped, and their row is not changed.
        if (!isTaskKind(row.type))
            continue;

        BaseTask::Ptr task;
        // When the createTask hook is missing or returns an empty pointer, the row is skipped.
        if (_hooks.createTask)
            task = _hooks.createTask(row.type, row.id, taskUser(row.type, row.userId));
        if (task.empty())
            continue;

        _tasks.add(task.detach());
        _passTimer = true;
    }
}

// Returns false when the statement fails or no row has the id; otherwise every listed column is
// read into info.
bool fillTaskInfo(const QUuidEx& id, Scheduler::TaskInfo& info)
{
    QSqlQuery q {db::firebird::createResult(dbpool().connect())};
    if (!sql::exec(q, selectInfo, id) || !q.first())
        return false;

    const QSqlRecord r = q.record();
    sql::assignValue(info.id, r, "ID");
    sql::assignValue(info.userId, r, "USER_ID");
    assignTaskT(info.taskType, r);
    sql::assignValue(info.name, r, "NAME");
    sql::assignValue(info.description, r, "DESCRIPTION");
    sql::assignValue(info.created, r, "CREATE_DATE");
    sql::assignValue(info.runDateTime, r, "RUN_DATETIME");
    sql::assignValue(info.regularityDay, r, "REGULARITY_DAY");
    sql::assignValue(info.regularityHour, r, "REGULARITY_HOUR");
    sql::assignValue(info.regularityMonth, r, "REGULARITY_MONTH");
    sql::assignValue(info.nextDateTime, r, "NEXT_DATETIME");
    sql::assignValue(info.attempt_limit, r, "ATTEMPT_LIMIT");
    sql::assignValue(info.attempt_counter, r, "ATTEMPT_COUNTER");
    sql::assignValue(info.attempt_interval, r, "ATTEMPT_INTERVAL");
    sql::assignValue(info.forced, r, "FORCED");
    return true;
}

// Gives the first due time after now, or an invalid time when the row has no regularity; a due
// time still in the future is returned as it is. Hour steps win over day steps, and day steps win
// over month steps.
QDateTime nextRunTime(const Scheduler::TaskInfo& info, const QDateTime& now)
{
    // A row without a due time steps from its run time
    QDateTime base = info.nextDateTime.isValid() ? info.nextDateTime : info.runDateTime;

    if (base.isValid() && now < base)
        return base;

    if (info.regularityHour <= 0 && info.regularityDay <= 0 && info.regularityMonth <= 0)
        return QDateTime();

    // Neither time: the first step is taken from now
    if (!base.isValid())
        base = now;

    // Whole steps passed plus one. With base 10:00, 3 hours and now 15:30: 19800 / 10800 = 1, plus
    // 1 gives 2 steps, so 16:00. A base equal to now gives one step after now.
    if (info.regularityHour > 0)
    {
        const qint64 step = qint64(info.regularityHour) * 3600;
        const qint64 steps = base.secsTo(now) / step + 1;
        return base.addSecs(steps * step);
    }
    if (info.regularityDay > 0)
    {
        // Base day 1 at 10:00, every 2 days, now day 6 at 09:00. daysTo is 5, rounded down to 4 it
        // gives day 5 at 10:00, which is not after now, so one more step gives day 7 at 10:00.
        const qint64 step = info.regularityDay;
        // daysTo counts calendar days: at most one more step is needed
        QDateTime next = base.addDays(base.daysTo(now) / step * step);
        while (next.isValid() && next <= now)
            next = next.addDays(step);
        return next;
    }

    // Months are added one step at a time, each clamped to the length of its
    // month; the count of steps is bounded by the months between base and now
    const int step = info.regularityMonth;
    QDateTime next = base;
    // Base January 31, monthly: the next step is February 28 or 29, and the clamped day carries on
    // from there, so the step after is March 28.
    while (next.isValid() && next <= now)
        next = next.addMonths(step);
    return next;
}

// False only when the row cannot be read; a row without regularity returns true and leaves nextRun
// untouched.
bool calcNextRun(const QUuidEx& id, QDateTime& nextRun)
{
    Scheduler::TaskInfo info;
    if (!fillTaskInfo(id, info))
        return false;

    const QDateTime next = nextRunTime(info, currentDateTime());
    if (next.isValid())
        nextRun = next;
    return true;
}

} // namespace task
