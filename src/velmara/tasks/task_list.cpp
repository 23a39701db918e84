// Task list of the learning and scoring task commands

#include "scheduler.h"
#include "utils.h"

#include "common/user_rights.h"
#include "database/connect.h"
#include "database/sql_func.h"

#include <QSqlQuery>

using namespace communication;

namespace task {

namespace {

// Parent and model names come from left joins, so a task without a parent or model still appears.
const char* selectTasks =
    "SELECT T.ID, T.USER_ID, T.PARENT_ID, T.TASK_TYPE, T.NAME, T.DESCRIPTION, T.CREATE_DATE,"
    " T.RUN_DATETIME, T.NEXT_DATETIME, T.REGULARITY_MONTH, T.REGULARITY_DAY,"
    " T.REGULARITY_HOUR, T.ATTEMPT_LIMIT, T.ATTEMPT_COUNTER, T.ATTEMPT_INTERVAL,"
    " T.EXEC_STATUS, T.IS_ENABLED, T.IS_PUBLIC, T.PERIOD_BEGIN, T.PERIOD_END,"
    " T.REL_PERIOD_DURATION, T.MODEL_ID, T.RUN_CHILD_TASK, T.SKIP_SYNC, T.IS_PERIODIC,"
    " P.NAME AS PARENT_NAME, M.NAME AS MODEL_NAME"
    " FROM TASK T"
    " LEFT JOIN TASK P ON P.ID = T.PARENT_ID"
    " LEFT JOIN MODEL M ON M.ID = T.MODEL_ID"
    " WHERE T.TASK_TYPE = :TASK_TYPE";

// Periodic tasks come first, then one-time tasks, each newest first.
const char* orderTasks = " ORDER BY T.IS_PERIODIC DESC, T.CREATE_DATE DESC";

// NEXT_DATETIME fills both nextRunTime and nextDateTime. IS_PERIODIC and the period columns are
// read by taskList instead, which needs them to choose the period.
void readTask(const QSqlRecord& r, data::Task& t)
{
    sql::assignValue(t.id, r, "ID");
    sql::assignValue(t.userId, r, "USER_ID");
    sql::assignValue(t.parentId, r, "PARENT_ID");
    sql::assignValue(t.name, r, "NAME");
    sql::assignValue(t.description, r, "DESCRIPTION");
    sql::assignValue(t.createDate, r, "CREATE_DATE");
    sql::assignValue(t.runDateTime, r, "RUN_DATETIME");
    sql::assignValue(t.nextRunTime, r, "NEXT_DATETIME");
    sql::assignValue(t.nextDateTime, r, "NEXT_DATETIME");
    sql::assignValue(t.regularityMonth, r, "REGULARITY_MONTH");
    sql::assignValue(t.regularityDay, r, "REGULARITY_DAY");
    sql::assignValue(t.regularityHour, r, "REGULARITY_HOUR");
    sql::assignValue(t.attemptLimit, r, "ATTEMPT_LIMIT");
    sql::assignValue(t.attemptCounter, r, "ATTEMPT_COUNTER");
    sql::assignValue(t.attemptInterval, r, "ATTEMPT_INTERVAL");
    sql::assignValue(t.execStatus, r, "EXEC_STATUS");
    sql::assignValue(t.isEnabled, r, "IS_ENABLED");
    sql::assignValue(t.isPublic, r, "IS_PUBLIC");
    sql::assignValue(t.relPeriodDuration, r, "REL_PERIOD_DURATION");
    sql::assignValue(t.modelId, r, "MODEL_ID");
    sql::assignValue(t.runChildTask, r, "RUN_CHILD_TASK");
    sql::assignValue(t.skipSync, r, "SKIP_SYNC");
    sql::assignValue(t.parentName, r, "PARENT_NAME");
    sql::assignValue(t.modelName, r, "MODEL_NAME");
}

} // namespace

// Builds the filter into the SQL and binds only the placeholders it added. Returns false for an
// All-mode filter without a user, or when the statement fails.
bool Scheduler::taskList(TaskType taskType, const data::TaskFilter& filter,
                         QVector<data::Task>& list) const
{
    QString sql = selectTasks;
    if (!filter.id.isNull())
        sql += " AND T.ID = :ID";

    bool bindUser = false;
    switch (filter.mode)
    {
        // For OneTime and Periodic, a user narrows the list only when one is given.
        case TaskMode::OneTime:
        case TaskMode::Periodic:
            if (!filter.userId.isNull())
            {
                sql += " AND T.USER_ID = :USER_ID";
                bindUser = true;
            }
            sql += (filter.mode == TaskMode::OneTime) ? " AND T.IS_PERIODIC = 0"
                                                      : " AND T.IS_PERIODIC = 1";
            break;
        case TaskMode::All:
        default:
            // All mode needs a user, because both the rights check and the own-task condition use
            // it.
            if (filter.userId.isNull())
                return false;
            // An administrator asking for other users' tasks gets every row of the type; anyone
            // else gets all periodic tasks plus their own one-time tasks.
            if (filter.showOtherUsers && uright().isAdmin(filter.userId))
            {
                // every user's tasks
            }
            else
            {
                sql += " AND (T.IS_PERIODIC = 1 OR (T.IS_PERIODIC = 0 AND T.USER_ID = :USER_ID))";
                bindUser = true;
            }
            break;
    }
    if (!filter.modelId.isNull())
        sql += " AND T.MODEL_ID = :MODEL_ID";
    if (!filter.parentId.isNull())
        sql += " AND T.PARENT_ID = :PARENT_ID";
    sql += orderTasks;

    QSqlQuery q {db::firebird::createResult(dbpool().connect())};
    if (!q.prepare(sql))
        return false;
    sql::bindValue(q, ":TASK_TYPE", getTaskString(taskType));
    if (!filter.id.isNull())
        sql::bindValue(q, ":ID", filter.id);
    if (bindUser)
        sql::bindValue(q, ":USER_ID", filter.userId);
    if (!filter.modelId.isNull())
        sql::bindValue(q, ":MODEL_ID", filter.modelId);
    if (!filter.parentId.isNull())
        sql::bindValue(q, ":PARENT_ID", filter.parentId);
    if (!q.exec())
        return false;

    // Read once, before the rows, and matched against each row by task id.
    QList<data::SyncInfo> waiting;
    if (_hooks.syncList)
        waiting = _hooks.syncList();

    while (q.next())
    {
        const QSqlRecord r = q.record();
        data::Task t;
        readTask(r, t);

        bool periodic = false;
        sql::assignValue(periodic, r, "IS_PERIODIC");
        // A periodic task shows a period computed for now, from REL_PERIOD_DURATION for learning;
        // a one-time task shows its stored period. Periodic tasks of other kinds get no period
        // here.
        if (periodic)
        {
            if (taskType == TaskType::LearnModel)
                initLearnPeriod(t.period, t.relPeriodDuration);
            else if (taskType == TaskType::ScoreCalc)
                initScorePeriod(t.period);
        }
        else
        {
            sql::assignValue(t.period.begin, r, "PERIOD_BEGIN");
            sql::assignValue(t.period.end, r, "PERIOD_END");
        }

        // A task object in memory gives its live progress.
        if (BaseTask* task = findTask(t.id))
        {
            const data::TaskProgress progress = task->progress();
            t.progressCurrent = progress.current;
            t.progressTotal = progress.total;
        }
        // A place in the synchronisation wait list replaces that progress with the list's counts.
        for (int i = 0; i < waiting.count(); ++i)
        {
            if (waiting[i].taskId == t.id)
            {
                t.waitPosition = i;
                t.progressCurrent = waiting[i].current;
                t.progressTotal = waiting[i].total;
                break;
            }
        }
        list.append(t);
    }
    // Rows read before a fetch error stay in list even when false is returned.
    return !sql::fetchFailed(q);
}

} // namespace task
