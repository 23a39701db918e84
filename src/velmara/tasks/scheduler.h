#pragma once

// The scheduler thread: runs the task and report commands one at a time,
// loads the due TASK rows, starts each task in a thread of its own and
// records its outcome

#include "base_task.h"

#include "commands/task.h"

#include "shared/defmac.h"
#include "shared/list.h"
#include "shared/qt/communication/func_invoker.h"
#include "shared/qt/communication/message.h"
#include "shared/qt/quuidex.h"
#include "shared/qt/thread/qthreadex.h"

#include <QDateTime>
#include <QList>
#include <QMutex>
#include <QVector>
#include <QWaitCondition>

#include <atomic>
#include <deque>
#include <functional>

namespace service {

// The waiting-list entry that the synchronisation planner works on now
struct SyncPlanEntry
{
    QUuidEx taskId; // nil when none
    bool isPeriodic = {false};
    communication::TaskType taskType = {communication::TaskType::Undefined};
};

} // namespace service

namespace task {

class Scheduler : public QThreadEx
{
    Q_OBJECT
public:
    // Snapshot of one TASK row
    struct TaskInfo
    {
        QUuidEx id;
        QUuidEx userId;
        communication::TaskType taskType = {communication::TaskType::Undefined};
        QString name;
        QString description;
        QDateTime runDateTime;
        QDateTime nextDateTime;
        QDateTime created;
        qint16 regularityDay = {0};
        qint16 regularityHour = {0};
        qint16 regularityMonth = {0};
        qint16 attempt_limit = {0};
        qint16 attempt_counter = {0};
        qint16 attempt_interval = {0};
        bool forced = {false};

        bool isPeriodic() const
        {
            return regularityDay != 0 || regularityHour != 0 || regularityMonth != 0;
        }
    };

    // What the scheduler reaches outside itself: the task factory, the seams
    // of the synchronisation planner and the web connection. The scheduler
    // knows no task kind; start-up hands it the factory
    struct Hooks
    {
        std::function<BaseTask::Ptr(communication::TaskType, const QUuidEx& id,
                                    const QUuidEx& userId)>
            createTask;
        std::function<QList<communication::data::SyncInfo>()> syncList;
        std::function<service::SyncPlanEntry()> syncPlanEntry;
        std::function<void()> syncPlanAwake;
        std::function<void()> syncPlanInterrupt;
        std::function<void(const communication::Message::Ptr&)> sendEvent;
    };
    // The web connection only
    static Hooks defaultHooks();

    Scheduler();
    explicit Scheduler(const Hooks&);
    ~Scheduler() override;
    DISABLE_DEFAULT_COPY(Scheduler)

    // Replaces the hooks; before the thread starts
    void setHooks(const Hooks& hooks) { _hooks = hooks; }

    // Start-up recovery, the standing tasks and the default group; on the
    // calling thread before the scheduler thread starts
    bool init();

    // Reload due tasks at the end of the next pass
    void awake();

    // Enters the handler of a command (before the thread starts)
    template<typename T>
    void registration(const QUuidEx& command, void (T::*func)(const communication::Message::Ptr&),
                      T* instance)
    {
        _funcInvoker.registration(command, func, instance);
    }

    // Tasks of one type selected by the filter, with their live progress;
    // scheduler thread only
    bool taskList(communication::TaskType, const communication::data::TaskFilter&,
                  QVector<communication::data::Task>& list) const;

    // Steps of the loop; they belong to the scheduler thread, and tests run
    // them directly while the thread is not started
    void loadTasks();
    void taskPass();
    void stopTasks();

    // Number of task objects held; scheduler thread only
    int taskCount() const { return _tasks.count(); }

    // Task and report commands: the held task object with the id, or the
    // first one of the type; null when none. Scheduler thread only
    BaseTask* heldTask(const QUuidEx& id) const { return findTask(id); }
    BaseTask* heldTask(communication::TaskType type) const
    {
        for (int i = 0; i < _tasks.count(); ++i)
            if (_tasks.item(i)->type() == type)
                return _tasks.item(i);
        return nullptr;
    }

public slots:
    // Queues a command that has a handler here; from any thread
    void message(const communication::Message::Ptr&);

protected:
    void run() override;
    void threadStopEstablished() override;

private:
    bool initSingleTasks();
    void recordOutcome(BaseTask* task);
    void sendProgress(const TaskInfo&, communication::TaskExecStatus);
    void wakeSyncPlan(bool taskIsPeriodic);
    BaseTask* findTask(const QUuidEx& id) const;

private:
    Hooks _hooks;

    std::deque<communication::Message::Ptr> _messages;
    communication::FunctionInvoker _funcInvoker;
    lst::List<BaseTask, BaseTask::Find, BaseTask::Allocator> _tasks;

    QMutex _threadLock;
    QWaitCondition _threadCond;
    std::atomic<bool> _passTimer = {false};
};

Scheduler& scheduler();

// A command posted inside the service (a start of a dependent task, of a
// report task) carries this mark; it lives only in the process and never
// travels. Only such a command skips the administrator check.
void markInternal(const communication::Message::Ptr&);
bool isInternal(const communication::Message::Ptr&);

// Reads the row into the snapshot; false when the statement fails or finds
// no row
bool fillTaskInfo(const QUuidEx& id, Scheduler::TaskInfo& info);

// Next due time of the row into nextRun (given null); false when the row
// cannot be read
bool calcNextRun(const QUuidEx& id, QDateTime& nextRun);

// The stepping of calcNextRun on a snapshot, at the time now
QDateTime nextRunTime(const Scheduler::TaskInfo& info, const QDateTime& now);

} // namespace task
