// Recording the outcome of a finished task in its TASK row

#include "scheduler.h"

#include "tasks/task_table.h"
#include "clock.h"

#include "database/connect.h"
#include "database/sql_func.h"

#include "shared/logger/logger.h"
#include "shared/qt/communication/functions.h"

#include <QSqlQuery>

#define log_warn_m alog::logger().warn(alog_line_location, "Scheduler")

using namespace communication;

namespace task {

namespace {

// Used on every failure path, so a failed run clears FORCED as it sets the status.
const char* updateStatusForced = "UPDATE TASK SET EXEC_STATUS = ?, FORCED = 0 WHERE ID = ?";
const char* updateTaskComplete = "UPDATE TASK SET IS_COMPLETE = 1 WHERE ID = ?";
const char* updateUnforce = "UPDATE TASK SET FORCED = 0 WHERE ID = ?";
const char* updateCounter = "UPDATE TASK SET ATTEMPT_COUNTER = ? WHERE ID = ?";
const char* resetCounter = "UPDATE TASK SET ATTEMPT_COUNTER = 0 WHERE ID = ?";
const char* updateRunTime = "UPDATE TASK SET RUN_DATETIME = ? WHERE ID = ?";

} // namespace

// The branch comes from the task's return code: a sync request, a success or interruption, a
// failed forced run, a retry while attempts remain, or exhausted attempts. Each branch writes the
// status it chose, and every branch ends with sendProgress.
void Scheduler::recordOutcome(BaseTask* task)
{
    TaskInfo info;
    // Without the task's row nothing is written or sent.
    if (!fillTaskInfo(task->id(), info))
        return;

    const QUuidEx& id = task->id();
    QSqlQuery q {db::firebird::createResult(dbpool().connect())};

    TaskExecStatus status = task->interrupted() ? TaskExecStatus::Interrupted
                                                : TaskExecStatus::Success;
    const RetInfo ret = task->retInfo();

    // Each write is tried; a failed one leaves its column as it was
    auto nextRun = [&]() {
        QDateTime next;
        calcNextRun(id, next);
        sql::exec(q, updateNextRun, next, id);
    };

    // selectDue picks up a WaitSync row again once its planning entry is complete; progress is
    // sent here and again at the end.
    if (ret == RetInfo(RetInfo::NeedSync))
    {
        status = TaskExecStatus::WaitSync;
        sql::exec(q, updateTaskStatus, status, id);
        sendProgress(info, status);
        wakeSyncPlan(task->isPeriodic());
    }
    else if (ret.code() <= 0 || task->interrupted())
    {
        // A one-time row is marked complete, so selectDue no longer picks it; a periodic one loses
        // FORCED and gets a new due time.
        sql::exec(q, updateTaskStatus, status, id);
        if (!info.isPeriodic())
        {
            sql::exec(q, updateTaskComplete, id);
        }
        else
        {
            if (info.forced)
                sql::exec(q, updateUnforce, id);
            nextRun();
        }
    }
    else if (info.forced)
    {
        status = TaskExecStatus::Failed;
        sql::exec(q, deletePlanning, id);
        sql::exec(q, updateStatusForced, status, id);
    }
    else if (info.attempt_limit != 0 && info.attempt_counter + 1 < info.attempt_limit)
    {
        status = TaskExecStatus::Attempt;
        const qint16 counter = info.attempt_counter + 1;
        log_warn_m << u8"Неудачная попытка для задачи: " << id << u8" Попытка № " << counter;
        sql::exec(q, updateCounter, counter, id);
        // selectDue restarts an Attempt row ATTEMPT_INTERVAL minutes after RUN_DATETIME, so the
        // interval counts from this failure.
        sql::exec(q, updateRunTime, currentDateTime(), id);
        sql::exec(q, deletePlanning, id);
        sql::exec(q, updateStatusForced, status, id);
    }
    else
    {
        status = TaskExecStatus::Failed;
        // The counter is reset, so a periodic task starts its next run with a full set of
        // attempts.
        sql::exec(q, resetCounter, id);
        nextRun();
        // The attempts of a one-time task are used up: it stays failed until
        // it is started anew, instead of a new series at the next load
        if (!info.isPeriodic())
            sql::exec(q, updateTaskComplete, id);
        log_warn_m << u8"Количество попыток для задачи: " << id << u8" исчерпано";
        sql::exec(q, deletePlanning, id);
        sql::exec(q, updateStatusForced, status, id);
    }

    sendProgress(info, status);
}

void Scheduler::sendProgress(const TaskInfo& info, TaskExecStatus status)
{
    data::TaskProgress progress;
    progress.taskType = info.taskType;
    progress.taskId = info.id;
    progress.taskName = info.name;
    progress.taskDescript = info.description;
    progress.taskCreateDate = info.created;
    progress.taskExecStatus = status;
    progress.userId = info.userId;
    progress.isPeriodic = info.isPeriodic();

    if (_hooks.syncList)
    {
        const QList<data::SyncInfo> waiting = _hooks.syncList();
        for (int i = 0; i < waiting.count(); ++i)
        {
            // The wait position is the index in the list the syncList hook returns; the first
            // match wins.
            if (waiting[i].taskId == info.id)
            {
                progress.waitPosition = i;
                progress.current = waiting[i].current;
                progress.total = waiting[i].total;
                break;
            }
        }
    }

    if (_hooks.sendEvent)
        _hooks.sendEvent(createMessage(progress));
}

// For a periodic task the running plan is interrupted only when its entry is a data
// synchronisation, and for a one-time task only when the entry is periodic; otherwise the planner
// is only woken. Each hook is called only when it is set.
void Scheduler::wakeSyncPlan(bool taskIsPeriodic)
{
    service::SyncPlanEntry entry;
    if (_hooks.syncPlanEntry)
        entry = _hooks.syncPlanEntry();

    const bool interrupt = taskIsPeriodic ? (entry.taskType == TaskType::SyncData)
                                          : entry.isPeriodic;
    if (interrupt)
    {
        if (_hooks.syncPlanInterrupt)
            _hooks.syncPlanInterrupt();
    }
    else if (_hooks.syncPlanAwake)
    {
        _hooks.syncPlanAwake();
    }
}

} // namespace task
