/*
 * Fills the scheduler's hooks: the scheduler's defaults, with task creation, the sync list and the
 * planner's entry, wake-up and interrupt routed to the task factory and the planner singleton.
 */
#include "task_hooks.h"
#include "task_factory.h"

#include "sync/sync_plan.h"

namespace service {

SyncPlanEntry syncPlanEntry()
{
    SyncPlanEntry entry;
    entry.taskId = task::syncPlan().taskId();
    entry.isPeriodic = task::syncPlan().isPeriodic();
    // A non-system plan reports Undefined, for which createTask builds no task.
    entry.taskType = task::syncPlan().isSystem() ? communication::TaskType::SyncData
                                                 : communication::TaskType::Undefined;
    return entry;
}

task::Scheduler::Hooks schedulerHooks()
{
    task::Scheduler::Hooks h = task::Scheduler::defaultHooks();
    h.createTask = &task::createTask;
    h.syncList = [] { return task::SyncPlan::syncList(); };
    h.syncPlanEntry = &syncPlanEntry;
    h.syncPlanAwake = [] { task::syncPlan().awake(); };
    h.syncPlanInterrupt = [] { task::syncPlan().interrupt(); };
    return h;
}

} // namespace service
