/*
 * A counter under a mutex whose wait condition wakes all waiters when the count falls to zero.
 */
#include "worker_count.h"

void WorkerCount::add()
{
    QMutexLocker locker {&_lock};
    ++_count;
}

void WorkerCount::done()
{
    QMutexLocker locker {&_lock};
    if (--_count == 0)
        _none.wakeAll();
}

int WorkerCount::count() const
{
    QMutexLocker locker {&_lock};
    return _count;
}

bool WorkerCount::waitNone(unsigned long timeoutMs)
{
    QMutexLocker locker {&_lock};
    // Loops over spurious wake-ups; after a timeout the count is read once more.
    while (_count > 0)
        if (!_none.wait(&_lock, timeoutMs))
            return _count == 0;
    return true;
}
