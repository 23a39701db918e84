#include "scheduler.h"

namespace task {

// The task and report command handlers (command_TaskStartNow and the others)
// register here with _funcInvoker.registration(command::X, &Scheduler::command_X, this)
void Scheduler::registerHandlers()
{}

} // namespace task
