#pragma once

// Thread that removes data nobody can reach any more: users marked invalid
// whose last logon is more than three months old with everything they owned,
// old event-log lines, archived or orphaned models and scores, reports of
// missing users and report data without a report. One run is one pass.

#include "shared/qt/thread/qthreadex.h"

#include <sys/types.h>

#include <atomic>

class GarbageCollector : public QThreadEx
{
public:
    GarbageCollector() = default;

protected:
    void run() override;

    // Cancels the statement that the pass is running
    void threadStopEstablished() override;

private:
    // True when every step succeeded; a failed step ends the pass
    bool collect();

    // Kernel thread id of the running (or last) pass
    std::atomic<pid_t> _threadId = {0};
};

GarbageCollector& garbageCollector();
