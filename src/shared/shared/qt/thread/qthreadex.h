#pragma once

#include "shared/defmac.h"
#include "shared/logger/logger.h"

#include <QMutex>
#include <QThread>

#include <atomic>
#include <climits>

// Leaves the loop of run() when a stop was requested
#define CHECK_QTHREADEX_STOP                           \
    if (threadStop())                                  \
    {                                                  \
        log_debug_m << "Thread stop command received"; \
        break;                                         \
    }

// Qt thread with a start that returns once the thread runs, a stop flag that
// the loop of run() polls and a stop with a time limit
class QThreadEx : public QThread
{
    Q_OBJECT

public:
    QThreadEx();
    explicit QThreadEx(QObject* parent);
    ~QThreadEx() override;

    DISABLE_DEFAULT_COPY(QThreadEx)

    // A stop was requested or the thread is not running
    bool threadStop() const { return _threadStop; }

public slots:
    void start(QThread::Priority priority = QThread::InheritPriority);

    // Timeout in milliseconds, ULONG_MAX waits without limit; false only
    // when the wait timed out
    bool stop(unsigned long timeout = ULONG_MAX);

protected:
    virtual void startImpl(QThread::Priority priority);
    virtual bool stopImpl(unsigned long timeout);

    // Called by stopImpl right after the stop flag is set, in the thread
    // that asked for the stop; wakes or cancels what run() is blocked in
    virtual void threadStopEstablished() {}

    // Sleeps up to 'seconds', returning within 200 ms of a stop request
    void sleep(unsigned long seconds);

private slots:
    void onStarted();
    void onFinished();

private:
    void init();

    std::atomic<bool> _threadStop {true};
    std::atomic<bool> _waitThreadStart {false};
    QMutex _startStopLock;
};
