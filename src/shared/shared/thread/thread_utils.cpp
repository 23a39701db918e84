/*
 * Kernel thread ids and a spin-locked list of them: each ThreadIdLock adds the calling thread's id
 * on construction and removes it on destruction, so the list holds the ids of threads still inside
 * such a guard.
 */
#include "shared/thread/thread_utils.h"
#include "shared/spin_locker.h"

#include <sys/syscall.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace trd {

pid_t gettid()
{
    return pid_t(syscall(SYS_gettid));
}

bool threadExists(int tid)
{
    // Signal 0 only checks the target; any error other than ESRCH (such as EPERM) means the thread
    // exists.
    if (syscall(SYS_tkill, tid, 0) == 0)
        return true;
    return (errno != ESRCH);
}

bool ThreadIdList::empty() const
{
    SpinLocker locker {_tidsLock};
    return _tids.empty();
}

void ThreadIdList::lock(const std::function<void(std::vector<int>&)>& func)
{
    SpinLocker locker {_tidsLock};
    func(_tids);
}

ThreadIdLock::ThreadIdLock(ThreadIdList* list) : _list(list)
{
    const int tid = int(trd::gettid());
    SpinLocker locker {_list->_tidsLock};
    _list->_tids.push_back(tid);
}

ThreadIdLock::~ThreadIdLock()
{
    const int tid = int(trd::gettid());
    SpinLocker locker {_list->_tidsLock};
    auto& tids = _list->_tids;
    // Erase-remove drops every entry equal to this thread's id.
    tids.erase(std::remove(tids.begin(), tids.end(), tid), tids.end());
}

} // namespace trd
