/*
 * Makes start() return only after the thread's started() signal has cleared _waitThreadStart, or
 * once the thread has finished or failed to start. stop() raises _threadStop, calls
 * threadStopEstablished() and waits with a time limit. Start and stop are serialised by
 * _startStopLock, and stop first waits out a pending start.
 */
#include "shared/qt/thread/qthreadex.h"

#include <QElapsedTimer>

#include <unistd.h>

QThreadEx::QThreadEx() : QThread()
{
    init();
}

QThreadEx::QThreadEx(QObject* parent) : QThread(parent)
{
    init();
}

QThreadEx::~QThreadEx()
{
    // isFinished() holds already while the ending thread is about to emit
    // finished(); let it do so while onFinished() still has its object
    if (isFinished())
        wait();
}

void QThreadEx::init()
{
    chk_connect_d(this, &QThread::started, this, &QThreadEx::onStarted);
    chk_connect_d(this, &QThread::finished, this, &QThreadEx::onFinished);
}

void QThreadEx::start(QThread::Priority priority)
{
    startImpl(priority);
}

bool QThreadEx::stop(unsigned long timeout)
{
    return stopImpl(timeout);
}

void QThreadEx::startImpl(QThread::Priority priority)
{
    QMutexLocker locker {&_startStopLock};
    if (isRunning())
        return;

    _threadStop = false;
    _waitThreadStart = true;
    QThread::start(priority);

    // Without this, a thread that failed to start would leave the loop below spinning forever.
    if (!isRunning())
        _waitThreadStart = false;

    while (_waitThreadStart)
    {
        usleep(100);
        if (isFinished())
            _waitThreadStart = false;
    }
}

bool QThreadEx::stopImpl(unsigned long timeout)
{
    QMutexLocker locker {&_startStopLock};
    while (_waitThreadStart)
        usleep(100);

    _threadStop = true;
    threadStopEstablished();

    bool result = true;
    // A timeout of 0 only raises the flag and returns true without waiting.
    if (timeout != 0 && isRunning())
        result = QThread::wait(timeout);
    return result;
}

void QThreadEx::sleep(unsigned long seconds)
{
    QElapsedTimer timer;
    timer.start();
    // Seconds become milliseconds and the flag is checked every 200 ms; for example, 3 seconds
    // gives a 3000 ms limit and about 15 naps.
    const qint64 limit = qint64(seconds) * 1000;
    while (timer.elapsed() < limit && !_threadStop)
        QThread::msleep(200);
}

void QThreadEx::onStarted()
{
    _waitThreadStart = false;
}

void QThreadEx::onFinished()
{
    _threadStop = true;
}
