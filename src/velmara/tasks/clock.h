#pragma once

// The time the scheduler and the task code take as "now". It follows the
// system clock unless a fixed time is set (tests).

#include "shared/defmac.h"

#include <QDateTime>
#include <QMutex>

namespace task {

class Clock
{
public:
    Clock() = default;
    DISABLE_DEFAULT_COPY(Clock)

    // The current local date-time, or the fixed one
    QDateTime now() const;

    // Fixes "now"; a null date-time returns to the system clock
    void set(const QDateTime&);

private:
    mutable QMutex _lock;
    QDateTime _fixed;
};

Clock& taskClock();

// Shorthand of taskClock().now()
inline QDateTime currentDateTime()
{
    return taskClock().now();
}

} // namespace task
