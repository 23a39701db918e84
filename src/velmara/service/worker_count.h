#pragma once

// Count of the detached worker threads of the handlers: the main thread
// counts a worker before starting it, the worker signs off when it ends,
// and the stop waits until none is left. It outlives the application object.

#include <QMutex>
#include <QWaitCondition>

class WorkerCount
{
public:
    // Before a worker is started
    void add();

    // At the very end of a worker
    void done();

    int count() const;

    // Waits until no worker is left; false when the time ran out first
    bool waitNone(unsigned long timeoutMs);

private:
    mutable QMutex _lock;
    QWaitCondition _none;
    int _count = {0};
};
