#pragma once

// Reuse of log records: the logger thread hands written records back, the
// threads that log take them again, so that a log statement needs no memory
// allocation in the steady state.

#include "shared/logger/message.h"

#include <atomic>
#include <vector>

namespace alog {

class MessagePool
{
public:
    MessagePool() = default;
    ~MessagePool();

    MessagePool(const MessagePool&) = delete;
    MessagePool& operator= (const MessagePool&) = delete;

    // A clean record: from the calling thread's cache, refilled from the pool
    Message* take();

    // Takes every record out of the list, cleans it and keeps it for reuse
    void recycle(MessageList& messages);

    // Deletes the records beyond the pool's capacity; called while the
    // logger is idle, so that a burst of lines costs no frees while it lasts
    void trim();

private:
    void takeBatch(std::vector<Message*>& to);

    std::vector<Message*> _free;
    std::atomic_flag _freeLock = ATOMIC_FLAG_INIT;
};

} // namespace alog
