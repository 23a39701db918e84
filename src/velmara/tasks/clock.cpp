/*
 * Keeps an optional fixed time under a mutex, so tests can pin the "now" that any thread reads.
 */
#include "clock.h"

#include "shared/safe_singleton.h"

namespace task {

QDateTime Clock::now() const
{
    QMutexLocker locker {&_lock};
    return _fixed.isNull() ? QDateTime::currentDateTime() : _fixed;
}

void Clock::set(const QDateTime& dt)
{
    QMutexLocker locker {&_lock};
    _fixed = dt;
}

Clock& taskClock()
{
    return safe_singleton<Clock>();
}

} // namespace task
