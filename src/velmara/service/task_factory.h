#pragma once

// The one place where the task object of a due TASK row is built

#include "tasks/base_task.h"

namespace task {

// A new task object of the kind (not started), or null for a kind that
// never becomes a task object ("sync_plan", "send_score", unknown)
BaseTask::Ptr createTask(communication::TaskType, const QUuidEx& id, const QUuidEx& userId);

} // namespace task
