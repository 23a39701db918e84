#pragma once

// The task record shared by all task kinds, and the task that is also a thread

#include "ret_info.h"

#include "commands/task.h"
#include "commands/time_range.h"

#include "shared/clife_base.h"
#include "shared/clife_ptr.h"
#include "shared/defmac.h"
#include "shared/list.h"
#include "shared/qt/quuidex.h"
#include "shared/qt/thread/qthreadex.h"

#include <sys/types.h>
#include <QMutex>
#include <atomic>

namespace task {

class BaseTask : public clife_base
{
public:
    typedef clife_ptr<BaseTask> Ptr;

    ~BaseTask() override = default;
    DISABLE_DEFAULT_COPY(BaseTask)

    communication::TaskType type() const { return _type; }
    const QUuidEx& id() const { return _id; }
    const QUuidEx& userId() const { return _userId; }

    // Shared copy of the result; other threads read it only once the task
    // has finished
    RetInfo retInfo() const { return _retInfo; }
    qint32 retCode() const { return _retInfo.code(); }

    bool skipSync() const { return _skipSync; }
    bool isPeriodic() const { return _isPeriodic; }
    const communication::data::TimeRange& period() const { return _period; }
    bool interrupted() const { return _interrupted; }

    // A copy of the progress record refreshed from the counters, made under
    // the lock (the task thread and the scheduler's readers refresh it)
    communication::data::TaskProgress progress() const;

    virtual const QUuidEx& contentId() const;

    virtual void interrupt() = 0;
    virtual bool taskIsRunning() = 0;
    virtual bool taskIsFinished() = 0;
    virtual void taskStart() = 0;
    virtual bool taskStop(unsigned long timeout) = 0;
    virtual void taskTerminate() = 0;

    // Compares a task with a task id or a task type
    struct Find
    {
        int operator() (const QUuidEx* id, const BaseTask* item, void*) const
        {
            return id->compare(item->id());
        }
        int operator() (const communication::TaskType* type, const BaseTask* item, void*) const
        {
            return LIST_COMPARE_ITEM(*type, item->type());
        }
    };

    // A list entry holds one reference
    struct Allocator
    {
        static void destroy(BaseTask* x)
        {
            if (x)
                x->release();
        }
    };

protected:
    // Reads SKIP_SYNC and IS_PERIODIC of the row; clears _baseInit when it cannot
    BaseTask(communication::TaskType type, const QUuidEx& id, const QUuidEx& userId);

    // Period of the row; for a periodic task the current month and
    // _relPeriodDuration whole months before it
    virtual RetInfo initPeriod();

    // Removes the partial results of a failed or interrupted run
    virtual void sanitize() {}

    bool _baseInit = {true};
    std::atomic<bool> _interrupted = {false};
    RetInfo _retInfo = {RetInfo::Undef}; // written by the task's own thread
    communication::data::TimeRange _period;
    qint16 _relPeriodDuration = {0};
    std::atomic<qint32> _progressCurrent = {-1};
    std::atomic<qint32> _progressTotal = {-1};

private:
    const communication::TaskType _type;
    const QUuidEx _id;
    const QUuidEx _userId;
    bool _skipSync = {false};
    bool _isPeriodic = {false};

    mutable communication::data::TaskProgress _progress;
    mutable QMutex _progressLock;
};

class BaseTaskThread : public QThreadEx,
                       public BaseTask
{
public:
    void interrupt() override;
    bool taskIsRunning() override;
    bool taskIsFinished() override;
    void taskStart() override;
    bool taskStop(unsigned long timeout) override;
    void taskTerminate() override;

    pid_t threadId() const { return _threadId; }

    // Public for the checks that poll it
    using QThreadEx::threadStop;

protected:
    BaseTaskThread(communication::TaskType type, const QUuidEx& id, const QUuidEx& userId);

    // Event lines of a failed statement
    static constexpr const char* sqlPrepareError = u8"Ошибка подготовки SQL запроса";
    static constexpr const char* sqlExecError = u8"Ошибка выполнения SQL запроса";

    // Cancels the statement running on the task thread's connection
    void threadStopEstablished() override;

    // The first step of run(): stores the kernel thread id
    void storeThreadId();

    std::atomic<pid_t> _threadId = {0};
};

} // namespace task
