#pragma once

// The checks tasks run before they work on a period of claim data

#include "tasks/base_task.h"

namespace task {

// None: go on; NeedSync: wait for the fund data of the period (the planning
// row is filed); Sql: a statement failed
RetInfo syncCheck(const BaseTask* task);

// None: go on (thin months and an unusual balance are only warned about);
// NoData: no claim in the period; Sql: a statement failed; Interrupt: the
// task's thread was asked to stop. fmt: the month warning, %1 kind, %2
// month, %3 labelled rows
RetInfo dataIsPresent(const BaseTaskThread* task, const char* fmt);

} // namespace task
