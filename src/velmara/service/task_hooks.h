#pragma once

// What the scheduler and the task commands reach outside the task framework:
// the task factory and the synchronisation planner

#include "tasks/scheduler.h"

namespace service {

// The planner's current entry (a copy made under the planner's own lock)
SyncPlanEntry syncPlanEntry();

// The hooks of the service's scheduler
task::Scheduler::Hooks schedulerHooks();

} // namespace service
