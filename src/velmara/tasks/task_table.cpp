/*
 * Writes and deletes TASK rows on a query the caller supplies, so the statements run in the
 * caller's transaction. mainTaskSqlQuery builds an update-or-insert keyed on ID. Its column list
 * depends on whether the row is new and on which times the record carries, and it fills those
 * times into the record as it goes. taskDelete removes one learning or scoring row, and only the
 * caller's own rows unless the caller is an administrator.
 */
#include "task_table.h"
#include "clock.h"
#include "utils.h"

#include "database/sql_func.h"

using namespace communication;

namespace task {

namespace {

const char* taskFields =
    "ID, USER_ID, PARENT_ID, NAME, DESCRIPTION, REGULARITY_MONTH, REGULARITY_DAY,"
    " REGULARITY_HOUR, ATTEMPT_LIMIT, ATTEMPT_INTERVAL, IS_ENABLED, IS_PUBLIC,"
    " PERIOD_BEGIN, PERIOD_END, REL_PERIOD_DURATION, MODEL_ID, RUN_CHILD_TASK, SKIP_SYNC";

const char* deleteTask = "DELETE FROM TASK WHERE ID = ? AND TASK_TYPE = ?";
const char* deleteOwnTask = "DELETE FROM TASK WHERE ID = ? AND TASK_TYPE = ? AND USER_ID = ?";

} // namespace

bool mainTaskSqlQuery(QSqlQuery& q, bool createTask, TaskType taskType, data::Task& task)
{
    QString fields = taskFields;
    // A new row gets the creation time now and, when the record has no run time, that same time as
    // its run time.
    if (createTask)
    {
        fields += ", TASK_TYPE, CREATE_DATE";
        task.createDate = currentDateTime();
        if (task.runDateTime.isNull())
            task.runDateTime = task.createDate;
    }
    // A given due time also becomes the run time, so both columns are written with the same value.
    if (!task.nextDateTime.isNull())
    {
        task.runDateTime = task.nextDateTime;
        fields += ", NEXT_DATETIME";
    }
    // Without a run time the column is left out, so an update keeps the stored RUN_DATETIME.
    if (!task.runDateTime.isNull())
        fields += ", RUN_DATETIME";

    if (!q.prepare(sql::updateOrInsertStatement("TASK", fields, "ID")))
        return false;

    sql::bindValue(q, ":ID", task.id);
    sql::bindValue(q, ":USER_ID", task.userId);
    sql::bindValue(q, ":PARENT_ID", task.parentId);
    sql::bindValue(q, ":NAME", task.name);
    sql::bindValue(q, ":DESCRIPTION", task.description);
    sql::bindValue(q, ":REGULARITY_MONTH", task.regularityMonth);
    sql::bindValue(q, ":REGULARITY_DAY", task.regularityDay);
    sql::bindValue(q, ":REGULARITY_HOUR", task.regularityHour);
    sql::bindValue(q, ":ATTEMPT_LIMIT", task.attemptLimit);
    sql::bindValue(q, ":ATTEMPT_INTERVAL", task.attemptInterval);
    sql::bindValue(q, ":IS_ENABLED", task.isEnabled);
    sql::bindValue(q, ":IS_PUBLIC", task.isPublic);
    sql::bindValue(q, ":PERIOD_BEGIN", task.period.begin);
    sql::bindValue(q, ":PERIOD_END", task.period.end);
    sql::bindValue(q, ":REL_PERIOD_DURATION", task.relPeriodDuration);
    sql::bindValue(q, ":MODEL_ID", task.modelId);
    sql::bindValue(q, ":RUN_CHILD_TASK", task.runChildTask);
    sql::bindValue(q, ":SKIP_SYNC", task.skipSync);
    if (createTask)
    {
        sql::bindValue(q, ":TASK_TYPE", getTaskString(taskType));
        sql::bindValue(q, ":CREATE_DATE", task.createDate);
    }
    if (!task.nextDateTime.isNull())
        sql::bindValue(q, ":NEXT_DATETIME", task.nextDateTime);
    if (!task.runDateTime.isNull())
        sql::bindValue(q, ":RUN_DATETIME", task.runDateTime);

    // The row keeps the period the record carried; the caller gets the
    // recomputed one
    if (task.isPeriodic())
    {
        if (taskType == TaskType::LearnModel)
            initLearnPeriod(task.period, task.relPeriodDuration);
        else if (taskType == TaskType::ScoreCalc)
            initScorePeriod(task.period);
    }
    return q.exec();
}

bool taskDelete(QSqlQuery& q, TaskType taskType, const QUuidEx& taskId, const QUuidEx& userId,
                bool isAdmin)
{
    // Any kind other than LearnModel is treated as ScoreCalc, so a row of a third kind never
    // matches.
    const QString type = getTaskString((taskType == TaskType::LearnModel) ? TaskType::LearnModel
                                                                          : TaskType::ScoreCalc);
    if (!q.prepare(isAdmin ? deleteTask : deleteOwnTask))
        return false;
    // Bound in the order of the ? marks: id and type, then the owner for a non-administrator.
    sql::addBindValue(q, taskId, type);
    if (!isAdmin)
        sql::addBindValue(q, userId);
    return q.exec();
}

} // namespace task
