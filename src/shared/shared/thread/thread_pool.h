#pragma once

#include "shared/defmac.h"
#include "shared/safe_singleton.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace trd {

// Pool of detached worker threads that run functions. An idle worker ends
// after its time-out; its object stays in the pool for reuse.
class ThreadPool
{
public:
    typedef std::function<void()> Func;

    class Item
    {
    public:
        // Waits until the worker's current function has finished
        void join();

    private:
        Item() = default;
        DISABLE_DEFAULT_COPY(Item)

        void run();

        Func _func;
        std::thread _thread;
        ThreadPool* _pool = {nullptr};
        int _timeout = {15};
        std::atomic<bool> _working {false};
        std::atomic<bool> _sleeps {false};
        std::atomic<bool> _finished {false};

        std::mutex _workMutex;
        std::condition_variable _workCond;
        std::mutex _sleepMutex;
        std::condition_variable _sleepCond;

        friend class ThreadPool;
    };

    ~ThreadPool();
    DISABLE_DEFAULT_COPY(ThreadPool)

    void start() { _stopped = false; }
    void stop();
    bool stopped() const { return _stopped; }

    // Idle time in seconds after which a worker ends
    int timeout() const { return _timeout; }

    // Takes effect only while the pool is stopped
    void setTimeout(int seconds);

    // Hands func to a worker; on a stopped pool runs it in the calling thread
    // and returns null. Functions must not throw.
    Item* run(Func func);

private:
    ThreadPool() = default;

    std::atomic<bool> _stopped {false};
    std::atomic<int> _timeout {15};
    std::vector<Item*> _threads;
    std::mutex _threadsLock;

    template<typename T, int>
    friend T& ::safe_singleton();
};

ThreadPool& threadPool();

} // namespace trd
