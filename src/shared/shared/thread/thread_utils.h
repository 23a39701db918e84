#pragma once

#include "shared/defmac.h"

#include <sys/types.h>
#include <atomic>
#include <functional>
#include <vector>

namespace trd {

// Kernel thread id of the calling thread
pid_t gettid();

// True when a thread with the id exists (signal 0 through tkill)
bool threadExists(int tid);

// Ids of an owner's detached worker threads that are still alive
class ThreadIdList
{
public:
    ThreadIdList() = default;
    DISABLE_DEFAULT_COPY(ThreadIdList)

    bool empty() const;

    // Runs func on the id vector under the list's spin flag; func must be short
    void lock(const std::function<void(std::vector<int>&)>& func);

private:
    mutable std::atomic_flag _tidsLock = ATOMIC_FLAG_INIT;
    std::vector<int> _tids;

    friend class ThreadIdLock;
};

// Registers the calling thread in a ThreadIdList for the guard's lifetime
class ThreadIdLock
{
public:
    explicit ThreadIdLock(ThreadIdList* list);
    ~ThreadIdLock();

    DISABLE_DEFAULT_CONSTRUCT(ThreadIdLock)

private:
    ThreadIdList* _list;
};

} // namespace trd
