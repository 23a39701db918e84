/*
 * Runs functions on detached worker threads and keeps their Item objects for reuse. run() gives a
 * function to a sleeping worker under that worker's sleep mutex, or restarts a finished Item, or
 * creates a new one. Item::run executes the function, clears _working under _workMutex so join()
 * wakes, then sleeps up to its time-out waiting for more work. stop() sets _stopped, wakes the
 * sleepers, polls until every Item has set _finished and then deletes them all. While stopped,
 * run() executes functions in the calling thread; start() clears the flag.
 */
#include "shared/thread/thread_pool.h"

#include <chrono>

namespace trd {

void ThreadPool::Item::join()
{
    // Unlocked fast path: nothing is running, so there is nothing to wait for.
    if (!_working)
        return;
    std::unique_lock<std::mutex> locker {_workMutex};
    // The predicate covers a function that ended between the check above and taking the lock.
    _workCond.wait(locker, [this] { return !_working; });
}

void ThreadPool::Item::run()
{
    // A function handed over is always run, also when the pool is being
    // stopped meanwhile
    for (;;)
    {
        if (_func)
        {
            _func();
            // Drops the function's captured state so it does not live on while the worker sleeps.
            _func = nullptr;
        }
        {
            // Clearing under _workMutex means a join() that saw _working true is either already
            // waiting or will see false, so the notification is not lost.
            std::lock_guard<std::mutex> locker {_workMutex};
            _working = false;
            _workCond.notify_all();
        }
        // After a stop the worker ends without sleeping; stop() waits for _finished.
        if (_pool->_stopped)
            break;
        {
            std::unique_lock<std::mutex> locker {_sleepMutex};
            // run() in the pool hands over work only to an item with _sleeps set, and it checks
            // under _sleepMutex, which it can take only while this thread is blocked inside
            // wait_for.
            _sleeps = true;
            // Returns on new work, on a stop, or after _timeout seconds (15 by default) with
            // neither.
            _sleepCond.wait_for(locker, std::chrono::seconds(_timeout),
                                [this] { return _working || _pool->_stopped; });
            _sleeps = false;
        }
        // Idle time-out, or a stop without new work
        if (!_working)
            break;
    }
    // The only sign of the end of the detached thread; from here on the Item may be reused by
    // run() or deleted by stop().
    _finished = true;
}

ThreadPool::~ThreadPool()
{
    if (!_stopped)
        stop();
}

void ThreadPool::stop()
{
    // Set before taking _threadsLock so that workers finishing a function exit and later run()
    // calls execute inline.
    _stopped = true;

    std::lock_guard<std::mutex> locker {_threadsLock};
    for (Item* item : _threads)
    {
        // Holding the sleep mutex guarantees a worker with _sleeps set is already waiting, so the
        // notify reaches it.
        std::lock_guard<std::mutex> sleepLocker {item->_sleepMutex};
        if (item->_sleeps)
            item->_sleepCond.notify_all();
    }
    // Polls every 5 ms with no limit: a long function delays stop() until it returns.
    for (Item* item : _threads)
        while (!item->_finished)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));

    // Items are deleted only after every thread has finished.
    for (Item* item : _threads)
        delete item;
    _threads.clear();
}

void ThreadPool::setTimeout(int seconds)
{
    // Each worker copies the value when its thread starts, so a change while running is ignored.
    if (_stopped)
        _timeout = seconds;
}

ThreadPool::Item* ThreadPool::run(Func func)
{
    if (!func)
        return nullptr;

    if (_stopped)
    {
        func();
        return nullptr;
    }

    std::lock_guard<std::mutex> locker {_threadsLock};
    Item* worker = nullptr;
    // A sleeping worker found before the first finished Item gets the function; the first finished
    // Item ends the scan.
    for (Item* item : _threads)
    {
        if (item->_working)
            continue;
        if (item->_finished)
        {
            worker = item;
            break;
        }
        std::lock_guard<std::mutex> sleepLocker {item->_sleepMutex};
        if (item->_sleeps)
        {
            // Function and flag are set under the sleep mutex before the notify, so the wait
            // predicate sees _working true.
            item->_func = std::move(func);
            item->_working = true;
            item->_sleepCond.notify_all();
            return item;
        }
    }
    if (worker == nullptr)
    {
        worker = new Item;
        _threads.push_back(worker);
    }

    // A reused Item still holds the values of its last run, so every field is set again.
    worker->_pool = this;
    worker->_timeout = _timeout;
    worker->_working = true;
    worker->_sleeps = false;
    worker->_finished = false;
    worker->_func = std::move(func);
    // Detached: completion is reported only through _finished and join().
    worker->_thread = std::thread(&Item::run, worker);
    worker->_thread.detach();
    return worker;
}

ThreadPool& threadPool()
{
    return safe_singleton<ThreadPool, 0>();
}

} // namespace trd
