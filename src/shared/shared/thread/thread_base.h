#pragma once

#include "shared/defmac.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace trd {

// Thread object on a standard thread: start, a stop flag that run() polls,
// and a stop that waits for the thread without a time limit
class ThreadBase
{
public:
    virtual ~ThreadBase();

    void start() { startImpl(); }
    void stop(bool wait = true) { stopImpl(wait); }

    // A stop was requested or the thread is not running
    bool threadStop() const { return _threadStop; }

    // The thread function is running
    bool threadRun() const { return _threadRun; }

    std::thread::native_handle_type nativeHandle() { return _thread.native_handle(); }

protected:
    ThreadBase() = default;
    DISABLE_DEFAULT_COPY(ThreadBase)

    virtual void startImpl();
    virtual void stopImpl(bool wait);
    virtual void run() = 0;

private:
    void runHandler();
    void waitStart();

private:
    std::thread _thread;
    std::atomic<bool> _threadRun {false};
    std::atomic<bool> _threadStop {true};
    std::atomic<bool> _waitThreadStart {false};
    std::mutex _startStopLock;
};

} // namespace trd
