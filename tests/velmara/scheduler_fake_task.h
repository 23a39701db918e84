#pragma once

// A task kind for the scheduler tests whose result and duration a test sets

#include "tasks/base_task.h"
#include "sync/sync_check.h"

#include "database/connect.h"

#include <QMap>
#include <QMutex>
#include <QSqlQuery>
#include <QThread>

#include <atomic>
#include <functional>

namespace schedtest {

// What a fake task does when it runs
struct Script
{
    task::RetInfo result {task::RetInfo::Success};
    bool hold = {false};          // runs until released or stopped
    bool longStatement = {false}; // runs a statement that only a cancel ends
    // Runs on the task's thread in place of the above; its result is the task's
    std::function<task::RetInfo(task::BaseTaskThread*)> body;
};

class Scripts
{
public:
    void set(const QUuidEx& id, const Script& s)
    {
        QMutexLocker locker {&_lock};
        _scripts[id] = s;
    }
    Script get(const QUuidEx& id) const
    {
        QMutexLocker locker {&_lock};
        return _scripts.value(id);
    }
    void clear()
    {
        QMutexLocker locker {&_lock};
        _scripts.clear();
        release = false;
        statementStarted = 0;
    }
    std::atomic<bool> release = {false};
    std::atomic<int> statementStarted = {0};

private:
    mutable QMutex _lock;
    QMap<QUuidEx, Script> _scripts;
};

inline Scripts& scripts()
{
    static Scripts s;
    return s;
}

// Runs for minutes unless cancelled
constexpr const char* longStatement =
    "EXECUTE BLOCK AS "
    "DECLARE I BIGINT = 0; "
    "BEGIN "
    "  WHILE (I < 10000000000) DO I = I + 1; "
    "END";

class FakeTask : public task::BaseTaskThread
{
public:
    FakeTask(communication::TaskType type, const QUuidEx& id, const QUuidEx& userId)
        : task::BaseTaskThread(type, id, userId)
    {}
    ~FakeTask() override { wait(); }

    using task::BaseTask::initPeriod;
    bool baseInit() const { return _baseInit; }
    void setPeriod(const QDateTime& begin, const QDateTime& end)
    {
        _period.begin = begin;
        _period.end = end;
    }

protected:
    void run() override
    {
        storeThreadId();
        _retInfo = task::RetInfo(task::RetInfo::Undef);
        const Script s = scripts().get(id());
        if (s.body)
        {
            _retInfo = s.body(this);
            return;
        }
        if (s.longStatement)
        {
            QSqlQuery q {db::firebird::createResult(dbpool().connect())};
            ++scripts().statementStarted;
            const bool ok = q.exec(longStatement);
            _retInfo = ok ? task::RetInfo(task::RetInfo::Success)
                          : task::RetInfo(threadStop() ? task::RetInfo::Interrupt
                                                       : task::RetInfo::Sql);
            return;
        }
        while (s.hold && !threadStop() && !scripts().release)
            QThread::msleep(2);
        _retInfo = threadStop() ? task::RetInfo(task::RetInfo::Interrupt) : s.result;
    }
};

} // namespace schedtest
