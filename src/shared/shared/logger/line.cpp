/*
 * Turns streamed log lines into records. A Line takes a record buffer (Impl) from a small
 * per-thread cache, collects text through the operator<< overloads, and in its destructor moves
 * that text into a Message stamped with time, kernel thread id and source location before handing
 * it to the logger. Error records also trigger a logger flush. Buffers go back to the cache, at
 * most 4 per thread, and the cached thread id is cleared in a forked child.
 */
#include "shared/logger/logger.h"
#include "shared/thread/thread_utils.h"

#include <pthread.h>
#include <sys/time.h>
#include <algorithm>
#include <cstdio>
#include <cstring>

namespace alog {

namespace {

// Kernel thread id, asked once per thread; a forked child asks again
thread_local pid_t cachedTid = 0;

// Registered as the pthread_atfork child handler: the forked child runs on a new kernel thread, so
// the cached id must be asked for again.
void resetTidAfterFork()
{
    cachedTid = 0;
}

struct AtForkInit
{
    AtForkInit() { pthread_atfork(nullptr, nullptr, resetTidAfterFork); }
};
const AtForkInit atForkInit;

inline pid_t currentTid()
{
    if (cachedTid == 0)
        cachedTid = trd::gettid();
    return cachedTid;
}

// Per-thread cache of line records
struct ImplCache
{
    static constexpr int Size = 4;
    Line::Impl* items[Size] = {nullptr};
    int count = {0};
    ~ImplCache();
};
thread_local ImplCache implCache;
// Set by the cache's destructor at thread exit. From then on create() and destroy() bypass the
// dead cache and use plain new and delete.
thread_local bool implCacheDead = false;

ImplCache::~ImplCache()
{
    implCacheDead = true;
    for (int i = 0; i < count; ++i)
        delete items[i];
    count = 0;
}

} // namespace

//-------------------------------------- Line ----------------------------------

Line::Impl* Line::ImplAllocator::create()
{
    // Reuses the most recently returned buffer, taken from the top of the cache.
    if (!implCacheDead && implCache.count)
        return implCache.items[--implCache.count];
    return new Impl;
}

void Line::ImplAllocator::destroy(Impl* impl)
{
    if (!impl)
        return;
    // When the cache is full or already destroyed, the buffer is freed instead of kept.
    if (implCacheDead || implCache.count >= ImplCache::Size)
    {
        delete impl;
        return;
    }
    // Clears the text, attachment and pointers, so a reused buffer carries nothing over from its
    // previous line.
    impl->something.reset();
    impl->buff.reset();
    impl->logger = nullptr;
    impl->file = nullptr;
    impl->func = nullptr;
    impl->module = nullptr;
    implCache.items[implCache.count++] = impl;
}

Line::Line(Logger* logger, Level level, const char* file, const char* func, int32_t line,
           const char* module)
    : impl(ImplAllocator::create())
{
    impl->logger = logger;
    impl->level = level;
    impl->file = file;
    impl->func = func;
    impl->line = line;
    impl->module = module;
}

Line::~Line()
{
    if (!impl)
        return;

    Logger* logger = impl->logger;
    // The line is dropped, with its collected text, while the logger is stopping or off, or when
    // its level is above the logger's level.
    if (logger->threadStop() || !logger->isOn() || (impl->level > logger->level()))
        return;

    MessagePtr message {logger->createMessage()};
    message->level = impl->level;
    // Moves the text into the record without copying it.
    impl->buff.take(message->str);
    gettimeofday(&message->timeVal, nullptr);
    message->threadId = currentTid();
    message->something = std::move(impl->something);
    if (impl->file)
    {
        // Keeps only the base name, so "src/net/socket.cpp" becomes "socket.cpp".
        const char* s = strrchr(impl->file, '/');
        message->file = s ? (s + 1) : impl->file;
    }
    if (impl->func)
        message->func = impl->func;
    message->line = impl->line;
    if (impl->module)
        message->module = impl->module;

    const Level level = message->level;
    logger->addMessage(std::move(message));
    // Error records are flushed at once rather than waiting for the flush timer.
    if (level == Error)
        logger->flush();
}

//------------------------------------ Printers --------------------------------

Line& operator<< (Line& line, bool b)
{
    if (line.toLogger())
    {
        if (b)
            line.impl->buff.append("true", 4);
        else
            line.impl->buff.append("false", 5);
    }
    return line;
}

Line& operator<< (Line& line, const char* p)
{
    if (line.toLogger())
    {
        if (p)
            line.impl->buff.append(p, strlen(p));
        else
            line.impl->buff.setstate(std::ios_base::badbit);
    }
    return line;
}

Line& operator<< (Line& line, const std::string& s)
{
    if (line.toLogger())
        line.impl->buff.append(s.data(), s.size());
    return line;
}

Line& operator<< (Line& line, const void* p)
{
    if (line.toLogger())
        line.impl->buff << p;
    return line;
}

Line& operator<< (Line& line, const timeval& tv)
{
    if (line.toLogger())
    {
        char buff[48];
        // Prints microseconds divided by 100, giving 4 decimal places: 12 s and 345678 us become
        // "12.3456".
        snprintf(buff, sizeof(buff), "%ld.%04ld", long(tv.tv_sec), long(tv.tv_usec) / 100);
        line.impl->buff << buff;
    }
    return line;
}

} // namespace alog
