/*
 * Recycles log records between threads: a logging thread takes records from its own thread-local
 * cache, which is refilled in batches of up to 64 from a shared free list under a spin lock. The
 * logger thread hands written records back through recycle, and trim caps the shared list at 8192
 * records.
 */
#include "shared/logger/message_pool.h"
#include "shared/spin_locker.h"

#include <algorithm>
#include <cstring>

namespace alog {

namespace {

// Records kept by the pool and by each thread's cache
const size_t poolCapacity = 8192;
const size_t cacheBatch = 64;

// Text capacity a reused record may keep
const size_t keepTextCapacity = 512;

struct MessageCache
{
    std::vector<Message*> items;
    ~MessageCache();
};
thread_local MessageCache messageCache;
// Set by the cache's destructor, so that take() during thread teardown allocates a fresh record
// instead of touching the destroyed cache.
thread_local bool messageCacheDead = false;

MessageCache::~MessageCache()
{
    messageCacheDead = true;
    // Records still cached by an exiting thread are freed here and do not go back to the shared
    // list.
    for (Message* m : items)
        delete m;
    items.clear();
}

void cleanText(std::string& s)
{
    // Frees a buffer grown past 512 bytes by swapping it with an empty string; smaller buffers
    // keep their storage for reuse.
    if (s.capacity() > keepTextCapacity)
        std::string().swap(s);
    else
        s.clear();
}

void cleanMessage(Message* m)
{
    m->level = None;
    cleanText(m->str);
    cleanText(m->module);
    cleanText(m->file);
    cleanText(m->func);
    // The prefixes are NUL-terminated texts: empty them
    m->prefix[0] = '\0';
    m->prefix2[0] = '\0';
    m->prefix3[0] = '\0';
    m->line = 0;
    m->timeVal = {0, 0};
    m->threadId = 0;
    m->something.reset();
}

} // namespace

MessagePool::~MessagePool()
{
    for (Message* m : _free)
        delete m;
}

void MessagePool::takeBatch(std::vector<Message*>& to)
{
    SpinLocker locker {_freeLock};
    const size_t n = std::min(_free.size(), cacheBatch);
    // Takes from the back, so shrinking the vector afterwards needs no shifting.
    to.insert(to.end(), _free.end() - std::ptrdiff_t(n), _free.end());
    _free.resize(_free.size() - n);
}

Message* MessagePool::take()
{
    if (!messageCacheDead)
    {
        std::vector<Message*>& items = messageCache.items;
        if (items.empty())
        {
            items.reserve(cacheBatch);
            takeBatch(items);
        }
        if (!items.empty())
        {
            Message* m = items.back();
            items.pop_back();
            return m;
        }
    }
    // The shared list is empty or this thread's cache is gone: allocate.
    return new Message;
}

void MessagePool::recycle(MessageList& messages)
{
    const int32_t count = messages.count();
    // Cleaning runs before the lock is taken, which keeps the spin lock's critical section short.
    for (int32_t i = 0; i < count; ++i)
        if (Message* m = messages.item(i))
            cleanMessage(m);

    {
        SpinLocker locker {_freeLock};
        _free.reserve(_free.size() + size_t(count));
        for (int32_t i = 0; i < count; ++i)
            if (Message* m = messages.item(i))
                _free.push_back(m);
    }
    // The records now belong to the pool
    for (int32_t i = 0; i < count; ++i)
        messages.release(i, lst::CompressList::No);
    messages.clear();
}

void MessagePool::trim()
{
    std::vector<Message*> extra;
    {
        SpinLocker locker {_freeLock};
        if (_free.size() <= poolCapacity)
            return;
        // The surplus records are deleted only after the lock is released.
        extra.assign(_free.begin() + std::ptrdiff_t(poolCapacity), _free.end());
        _free.resize(poolCapacity);
    }
    for (Message* m : extra)
        delete m;
}

} // namespace alog
