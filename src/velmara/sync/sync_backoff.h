#pragma once

// Pauses of the planning rows whose synchronisation failed: a row is served
// again only after its pause (the first one short, doubling with every
// further failure up to a cap), while the other rows go on. A success, a
// reset, or a change of the row (its period or its progress) forgets the
// row's failures.

#include "shared/qt/quuidex.h"

#include <QHash>
#include <QMutex>
#include <QString>

#include <chrono>
#include <functional>

namespace task {

class SyncBackoff
{
public:
    typedef std::chrono::steady_clock::time_point TimePoint;
    typedef std::function<TimePoint()> Clock;

    // Clock: "now" (the steady clock when empty)
    explicit SyncBackoff(Clock clock = {});

    // The first pause and the cap (both at least 1 ms)
    void setPauses(std::chrono::milliseconds first, std::chrono::milliseconds max);

    // Pause after the n-th failure in a row
    std::chrono::milliseconds pause(int failures) const;

    // True when the row may be served now. A row whose state differs from
    // the one of its last failure is forgotten first.
    bool due(const QUuidEx& row, const QString& state);

    // Time until the earliest pausing row is due (zero when none pauses)
    std::chrono::milliseconds untilNext() const;

    // Records a failure of the row in the given state; the pause that follows
    std::chrono::milliseconds failed(const QUuidEx& row, const QString& state);

    // Failures of the row in a row (0 when none)
    int failures(const QUuidEx& row) const;

    void succeeded(const QUuidEx& row);

    // Forgets every row (a user asked to synchronise now)
    void reset();

    // Forgets the rows that are no longer planned
    void retain(const QList<QUuidEx>& rows);

private:
    struct Entry
    {
        int failures = {0};
        TimePoint next;
        QString state;
    };

    TimePoint now() const;
    std::chrono::milliseconds pauseOf(int failures) const; // under _lock

    Clock _clock;
    std::chrono::milliseconds _first {5000};
    std::chrono::milliseconds _max {300000};
    mutable QMutex _lock;
    QHash<QUuidEx, Entry> _rows;
};

} // namespace task
