/*
 * Tracks pauses for planning rows whose synchronisation failed. State is a hash from row id to
 * failure count, the state at the last failure and the time the row is next due, all guarded by
 * one mutex. A caller asks due() before serving a row and then reports failed() or succeeded().
 * untilNext() tells how long to sleep until the earliest paused row is due. Each public method
 * takes the lock once, and pauseOf() assumes it is already held, so the lock is never taken twice.
 * Time comes from the given clock when one is set, otherwise from the steady clock.
 */
#include "sync_backoff.h"

#include <algorithm>

namespace task {

using std::chrono::milliseconds;

SyncBackoff::SyncBackoff(Clock clock) : _clock(std::move(clock))
{}

SyncBackoff::TimePoint SyncBackoff::now() const
{
    return _clock ? _clock() : std::chrono::steady_clock::now();
}

void SyncBackoff::setPauses(milliseconds first, milliseconds max)
{
    QMutexLocker locker {&_lock};
    // A first pause of zero would stay zero however often it doubles, so it is raised to 1 ms. The
    // cap is then raised to at least the first pause.
    _first = std::max(first, milliseconds(1));
    _max = std::max(max, _first);
}

milliseconds SyncBackoff::pause(int failures) const
{
    QMutexLocker locker {&_lock};
    return pauseOf(failures);
}

milliseconds SyncBackoff::pauseOf(int failures) const
{
    // Doubles failures - 1 times, stopping early once the cap is reached, which also keeps large
    // counts from overflowing. With 5000 ms and 300000 ms: failure 1 gives 5000, failure 2 gives
    // 10000, and failure 7 gives 320000, which is clipped to 300000. A count of 0 or less gives
    // the first pause.
    milliseconds value = _first;
    for (int i = 1; i < failures && value < _max; ++i)
        value *= 2;
    return std::min(value, _max);
}

bool SyncBackoff::due(const QUuidEx& row, const QString& state)
{
    QMutexLocker locker {&_lock};
    auto it = _rows.find(row);
    if (it == _rows.end())
        return true;
    // The row changed since it failed (another period or progress), so its count is dropped and it
    // is served at once.
    if (it->state != state)
    {
        _rows.erase(it);
        return true;
    }
    return it->next <= now();
}

milliseconds SyncBackoff::untilNext() const
{
    QMutexLocker locker {&_lock};
    // Zero means both "nothing pauses" and "some row is already due".
    if (_rows.isEmpty())
        return milliseconds(0);
    TimePoint earliest = TimePoint::max();
    for (const Entry& entry : _rows)
        earliest = std::min(earliest, entry.next);
    const TimePoint current = now();
    if (earliest <= current)
        return milliseconds(0);
    // Rounded up: waking before the row is due would find nothing to do
    return std::chrono::ceil<milliseconds>(earliest - current);
}

milliseconds SyncBackoff::failed(const QUuidEx& row, const QString& state)
{
    QMutexLocker locker {&_lock};
    // operator[] creates a default entry (0 failures, empty state) for a row not seen before.
    Entry& entry = _rows[row];
    // A new state restarts the count, so the first failure after a change gets the first pause
    // again.
    if (entry.state != state)
        entry.failures = 0;
    ++entry.failures;
    entry.state = state;
    const milliseconds value = pauseOf(entry.failures);
    entry.next = now() + value;
    return value;
}

int SyncBackoff::failures(const QUuidEx& row) const
{
    QMutexLocker locker {&_lock};
    // value() yields a default Entry for an unknown row, hence 0.
    return _rows.value(row).failures;
}

void SyncBackoff::succeeded(const QUuidEx& row)
{
    QMutexLocker locker {&_lock};
    _rows.remove(row);
}

void SyncBackoff::reset()
{
    QMutexLocker locker {&_lock};
    _rows.clear();
}

void SyncBackoff::retain(const QList<QUuidEx>& rows)
{
    QMutexLocker locker {&_lock};
    // Erases each stored row not in the list; contains() scans the list once per stored row.
    for (auto it = _rows.begin(); it != _rows.end();)
        it = rows.contains(it.key()) ? std::next(it) : _rows.erase(it);
}

} // namespace task
