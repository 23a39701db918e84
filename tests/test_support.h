#pragma once

// Helpers shared by the test programs.

#include "deadline.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QString>
#include <QThread>
#include <QUuid>

#include <functional>
#include <ostream>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QByteArray& b, std::ostream* os)
{
    *os << '"' << b.toStdString() << '"';
}
inline void PrintTo(const QUuid& u, std::ostream* os)
{
    *os << u.toString().toStdString();
}
QT_END_NAMESPACE

namespace test {

// Runs the event loop until the predicate holds or the time limit passes.
inline bool waitFor(const std::function<bool()>& pred, int timeoutMs = deadlineMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!pred())
    {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

// Waits for at least `count` emissions recorded by the spy.
inline bool waitForSignal(QSignalSpy& spy, int count = 1, int timeoutMs = deadlineMs)
{
    return waitFor([&] { return spy.count() >= count; }, timeoutMs);
}

} // namespace test
