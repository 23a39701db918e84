/*
 * Runs the scheduler thread's loop. The loop drains the command queue that message() fills from
 * other threads and runs each handler through the function invoker. It then makes a task pass and,
 * when woken or once the load interval has passed, reloads the due tasks. Tasks live in _tasks,
 * one reference per entry; a pass starts idle tasks, skips running ones, and records and drops
 * finished ones. When the loop stops, running tasks are stopped, and those that do not end in time
 * are terminated.
 */
#include "scheduler.h"

#include "tasks/task_table.h"

#include "common/connections.h"
#include "database/connect.h"
#include "database/sql_func.h"

#include "shared/logger/logger.h"
#include "shared/qt/communication/commands_pool.h"
#include "shared/qt/communication/logger_operators.h"
#include "shared/safe_singleton.h"

#include <QElapsedTimer>
#include <QSqlQuery>
#include <malloc.h>

#define log_error_m  alog::logger().error(alog_line_location, "Scheduler")
#define log_info_m   alog::logger().info(alog_line_location, "Scheduler")
#define log_debug_m  alog::logger().debug(alog_line_location, "Scheduler")
#define log_debug2_m alog::logger().debug2(alog_line_location, "Scheduler")

using namespace communication;
using namespace communication::transport;

namespace task {

namespace {


// Commands go first; with none the pass runs once a second
const unsigned long passWait = 1000;

// Due tasks are reloaded at least this often, ms
const qint64 loadInterval = 59999;

// Time in ms that stopTasks waits for each task before it falls back to terminate.
const unsigned long taskStopTimeout = 30000;

// Value of Message::auxiliary() that marks a command posted inside the service
const qint64 internalMark = 0x56454C4D494E54LL;

} // namespace

Scheduler::Hooks Scheduler::defaultHooks()
{
    Hooks h;
    // The default hooks only send events over the web connection; the task factory and the sync
    // planner hooks stay empty until setHooks is called.
    h.sendEvent = [](const Message::Ptr& message) { webCon().send(message); };
    return h;
}

Scheduler::Scheduler() : Scheduler(defaultHooks())
{}

Scheduler::Scheduler(const Hooks& hooks) : QThreadEx(), _hooks(hooks)
{}

Scheduler::~Scheduler() = default;

void Scheduler::message(const Message::Ptr& message)
{
    // A message already marked processed by another receiver is skipped.
    if (message->processed())
        return;

    // From the listener only the authorized web server is heard; messages
    // posted inside the service have no socket
    if (message->socketDescriptor() != -1)
    {
        // Messages from any other connection, or from the web server before it is authorized, are
        // dropped silently.
        if (message->socketDescriptor() != webCon().socketDescriptor() || !webCon().isAuthorized())
            return;
    }

    // Only commands with a handler registered here are queued.
    if (!_funcInvoker.containsCommand(message->command()))
        return;

    // A multiproc command is left unmarked, so other receivers still handle it.
    if (!command::pool().commandIsMultiproc(message->command()))
        message->markAsProcessed();

    QMutexLocker locker {&_threadLock};
    _messages.push_back(message);
    _threadCond.wakeAll();
}

void Scheduler::awake()
{
    // The flag is set before the lock is taken; the loop reads it after its wait, so one call both
    // ends the wait and forces a reload.
    _passTimer = true;
    QMutexLocker locker {&_threadLock};
    _threadCond.wakeAll();
}

void Scheduler::threadStopEstablished()
{
    QMutexLocker locker {&_threadLock};
    // Wakes the loop, so a stop does not have to sit out the pass wait.
    _threadCond.wakeAll();
}

BaseTask* Scheduler::findTask(const QUuidEx& id) const
{
    // A brute-force search by id, compared through BaseTask::Find.
    const lst::FindResult fr = _tasks.findRef(id, lst::FindExtParams(lst::BruteForce::Yes));
    return fr.success() ? _tasks.item(fr.index()) : nullptr;
}

void Scheduler::run()
{
    log_info_m << "Started";

    QElapsedTimer timer;
    timer.start();
    // Starts true, so the first pass loads the due tasks at once.
    _passTimer = true;

    while (true)
    {
        if (threadStop())
        {
            log_debug_m << "Thread stop command received";
            break;
        }

        std::deque<Message::Ptr> messages;
        {
            QMutexLocker locker {&_threadLock};
            // The queue is swapped out under the lock, so handlers run without holding it and
            // message() can keep queueing meanwhile.
            messages.swap(_messages);
        }
        for (const Message::Ptr& message : messages)
        {
            if (threadStop())
                break;
            log_debug2_m << "Before func invoker"
                         << ". Message id: " << message->id()
                         << ". Command: " << CommandNameLog(message->command());
            _funcInvoker.call(message);
            log_debug2_m << "After func invoker"
                         << ". Message id: " << message->id()
                         << ". Command: " << CommandNameLog(message->command());
        }
        messages.clear();

        if (threadStop())
        {
            log_debug_m << "Thread stop command received";
            break;
        }

        {
            QMutexLocker locker {&_threadLock};
            // New commands take priority: a task pass runs only when the queue is empty.
            if (!_messages.empty())
                continue;
            // A pending awake() skips the wait; otherwise the loop sleeps up to passWait and goes
            // back to the commands if any arrived.
            if (!_passTimer)
            {
                _threadCond.wait(&_threadLock, passWait);
                if (!_messages.empty())
                    continue;
            }
        }

        if (threadStop())
        {
            log_debug_m << "Thread stop command received";
            break;
        }

        taskPass();

        // Without an awake, loadTasks runs on the first pass after loadInterval (about 60 s) has
        // elapsed since the last load.
        if (_passTimer || timer.elapsed() > loadInterval)
        {
            timer.restart();
            _passTimer = false;
            loadTasks();
        }
    }

    stopTasks();
}

void Scheduler::taskPass()
{
    bool released = false;
    int i = 0;
    while (i < _tasks.count())
    {
        BaseTask* task = _tasks.item(i);
        // A running task is left alone, and the index moves on.
        if (task->taskIsRunning())
        {
            ++i;
            continue;
        }
        if (task->taskIsFinished())
        {
            // The outcome is recorded before removal, because removing the entry releases the
            // list's reference to the task.
            recordOutcome(task);
            _tasks.remove(i);
            released = true;
            // The index stays the same, since the next task shifts into this slot.
            continue;
        }
        // A task that is neither running nor finished has not been started yet: its row is set to
        // Running before its thread starts.
        QSqlQuery q {db::firebird::createResult(dbpool().connect())};
        sql::exec(q, updateTaskStatus, TaskExecStatus::Running, task->id());
        task->taskStart();
        ++i;
    }

    // Every task runs on a thread of its own, and the allocator keeps what
    // that thread freed in the thread's arena: give it back to the system
    if (released)
        malloc_trim(0);
}

void Scheduler::stopTasks()
{
    log_info_m << "Try stop tasks...";
    for (BaseTask* task : _tasks)
    {
        if (!task->taskIsRunning())
            continue;
        log_info_m << "Stop task id : " << task->id();
        // A task that does not stop within taskStopTimeout is terminated.
        if (!task->taskStop(taskStopTimeout))
        {
            log_info_m << "Terminate task id : " << task->id();
            task->taskTerminate();
        }
    }
    log_info_m << "Stopped";
}

Scheduler& scheduler()
{
    return safe_singleton<Scheduler>();
}

void markInternal(const Message::Ptr& message)
{
    message->setAuxiliary(internalMark);
}

bool isInternal(const Message::Ptr& message)
{
    // A message read from a connection always has its socket
    return message->auxiliary() == internalMark && message->socketDescriptor() == -1;
}

} // namespace task
