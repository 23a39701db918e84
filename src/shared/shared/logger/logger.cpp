/*
 * Runs the process-wide logger. Line destructors queue Messages under a spin lock. run(), on the
 * worker thread, swaps the queue out, formats record prefixes (splitting large batches across
 * threads), writes each batch to the stdout and stderr savers at once, and collects the records
 * for the named savers until a time limit, a size limit, a flush request or a stop is reached. The
 * logger's level is recomputed from the active savers after every saver change. Saver changes swap
 * references under _saversLock and detach the old savers once the lock is released.
 */
#include "shared/logger/logger.h"
#include "shared/safe_singleton.h"

#include <chrono>
#include <exception>
#include <thread>
#include <vector>

namespace alog {

Logger& logger()
{
    return safe_singleton<Logger, 0>();
}

Logger::Logger()
{}

Logger::~Logger()
{
    // Drains pending records before the worker is stopped.
    flush();
    waitingFlush();
    stop(true);

    // Savers and queued records are swapped into locals under their locks and released at scope
    // end, after the locks are dropped.
    SaverPtr out, err;
    SaverList savers;
    {
        SpinLocker locker {_saversLock};
        out.attach(_saverOut.detach());
        err.attach(_saverErr.detach());
        _savers.swap(savers);
    }
    MessageList messages;
    {
        SpinLocker locker {_messagesLock};
        _messages.swap(messages);
    }
}

Line Logger::error(const char* file, const char* func, int32_t line, const char* module)
{
    return Line(this, Error, file, func, line, module);
}

Line Logger::warn(const char* file, const char* func, int32_t line, const char* module)
{
    return Line(this, Warning, file, func, line, module);
}

Line Logger::info(const char* file, const char* func, int32_t line, const char* module)
{
    return Line(this, Info, file, func, line, module);
}

Line Logger::verbose(const char* file, const char* func, int32_t line, const char* module)
{
    return Line(this, Verbose, file, func, line, module);
}

Line Logger::debug(const char* file, const char* func, int32_t line, const char* module)
{
    return Line(this, Debug, file, func, line, module);
}

Line Logger::debug2(const char* file, const char* func, int32_t line, const char* module)
{
    return Line(this, Debug2, file, func, line, module);
}

void Logger::waitingFlush()
{
    static const std::chrono::milliseconds sleepThread {20};
    // Polls every 20 ms while a forced flush is pending, and stops waiting once the worker is
    // stopping.
    while (forceFlush() && !threadStop())
        std::this_thread::sleep_for(sleepThread);
}

void Logger::redefineLevel()
{
    SaverPtr out, err;
    {
        SpinLocker locker {_saversLock};
        out = _saverOut;
        err = _saverErr;
    }
    // Starts at None and rises to the highest level among the active savers; Line drops records
    // above the result.
    Level level = None;
    auto raise = [&level](const Saver* saver) {
        if (saver && saver->active() && saver->level() > level)
            level = saver->level();
    };
    raise(out.get());
    raise(err.get());
    SaverList savers = this->savers();
    for (Saver* saver : savers)
        raise(saver);

    _level = level;
}

void Logger::addMessage(MessagePtr&& message)
{
    // Takes ownership out of the pointer before locking, so the lock is held only for the add.
    Message* m = message.release();
    SpinLocker locker {_messagesLock};
    _messages.add(m);
}

namespace {

// Formats the prefixes of records [begin, end)
void formatRange(const MessageList& messages, int32_t begin, int32_t end, Level loggerLevel)
{
    char dateBuff[30] = {0};
    time_t lastSeconds = 0;
    const bool micro = (loggerLevel == Debug2);
    for (int32_t i = begin; i < end; ++i)
    {
        Message* m = messages.item(i);
        prefixFormatter(*m, lastSeconds, dateBuff);
        if (micro)
            prefixFormatter2(*m);
        prefixFormatter3(*m);
    }
}

void formatPrefixes(const MessageList& messages, const Logger& logger)
{
    const int32_t n = messages.count();
    // Up to 50000 records are formatted on this thread. Larger batches are split: 80000 gives 2
    // parts of 40000, and 120000 gives 3 parts of 40000.
    if (n <= 50000)
    {
        formatRange(messages, 0, n, logger.level());
        return;
    }
    const int32_t parts = (n <= 100000) ? 2 : ((n <= 150000) ? 3 : 4);
    const int32_t step = n / parts;

    std::vector<std::thread> threads;
    threads.reserve(size_t(parts - 1));
    for (int32_t k = 0; k < parts - 1; ++k)
        threads.emplace_back([&messages, &logger, k, step]() {
            formatRange(messages, k * step, (k + 1) * step, logger.level());
        });

    // The calling thread formats the last part, including the remainder: for n = 100001, parts =
    // 3, step = 33333, so it covers 66666 to 100001.
    formatRange(messages, (parts - 1) * step, n, logger.level());
    for (std::thread& t : threads)
        t.join();
}

} // namespace

void Logger::flushToSaver(const SaverPtr& saver, const MessageList& messages)
{
    // Empty batches, inactive savers and savers at level None are skipped.
    if (messages.empty() || !saver->active() || (saver->level() == None))
        return;
    try
    {
        saver->flushImpl(messages);
    }
    catch (std::exception& e)
    {
        // Saver exceptions are reported through loggerPanic() and not propagated, so the worker
        // and the other savers keep running.
        loggerPanic(saver->name().c_str(), e.what());
    }
    catch (...)
    {
        loggerPanic(saver->name().c_str(), "unknown error");
    }
}

void Logger::run()
{
    static const std::chrono::milliseconds sleepThread {20};

    MessageList messages; // accumulated for the named savers
    MessageList batch;    // keeps its slot array between passes
    std::chrono::steady_clock::time_point timer = std::chrono::steady_clock::now();
    bool stopSeen = false;

    while (true)
    {
        int32_t count;
        {
            SpinLocker locker {_messagesLock};
            count = _messages.count();
        }
        // Sleeps only when the queue is empty and no stop is pending.
        if (count == 0 && !threadStop())
            std::this_thread::sleep_for(sleepThread);

        // Requests made before the exchange cover only records in this batch
        const uint64_t flushRequest = _flushRequest.load();
        {
            SpinLocker locker {_messagesLock};
            _messages.swap(batch);
        }

        const bool stop = threadStop();
        if (!stop && batch.empty() && messages.empty())
        {
            // Idle pass: every request read before the swap is marked done and the message pool is
            // trimmed.
            _flushDone = flushRequest;
            _messagePool.trim();
            continue;
        }

        if (!batch.empty())
        {
            formatPrefixes(batch, *this);

            SaverPtr out, err;
            {
                SpinLocker locker {_saversLock};
                out = _saverOut;
                err = _saverErr;
            }
            // The console savers get each batch immediately; the named savers get the accumulated
            // list later.
            if (out)
                flushToSaver(out, batch);
            if (err)
                flushToSaver(err, batch);

            if (messages.empty())
            {
                // When nothing is accumulated yet the batch is swapped in. Otherwise its records
                // are moved across one by one, without compacting the batch, and the batch is then
                // cleared.
                messages.swap(batch);
            }
            else
            {
                messages.setCapacity(messages.count() + batch.count());
                for (int32_t i = 0; i < batch.count(); ++i)
                    messages.add(batch.release(i, lst::CompressList::No));
                batch.clear();
            }
        }

        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - timer)
                                 .count();
        const bool force = (flushRequest != _flushDone.load());
        // stopSeen comes from the previous pass, so one more pass runs after the stop is seen,
        // draining records queued before it, and then returns.
        if (stopSeen || force || (elapsed > _flushTime) || (messages.count() > _flushSize))
        {
            timer = std::chrono::steady_clock::now();
            if (!messages.empty())
            {
                SaverList savers = this->savers();
                for (Saver* saver : savers)
                    flushToSaver(SaverPtr(saver), messages);
            }
            // Answers only the requests read before this pass's swap; later requests wait for the
            // next flush.
            _flushDone = flushRequest;
            _messagePool.recycle(messages);
            if (stopSeen)
                return;
        }
        stopSeen = threadStop();
    }
}

//-------------------------------- Saver management ----------------------------

void Logger::addSaverStdOut(Level level, bool shortMessages)
{
    setConsoleSaver(_saverOut, SaverPtr {new SaverStdOut("stdout", level, shortMessages)});
}

void Logger::addSaverStdErr(Level level, bool shortMessages)
{
    setConsoleSaver(_saverErr, SaverPtr {new SaverStdErr("stderr", level, shortMessages)});
}

void Logger::removeSaverStdOut()
{
    setConsoleSaver(_saverOut, SaverPtr());
}

void Logger::removeSaverStdErr()
{
    setConsoleSaver(_saverErr, SaverPtr());
}

void Logger::setConsoleSaver(SaverPtr& slot, SaverPtr saver)
{
    // Waits for a pending flush before the swap. The old console saver is detached from the logger
    // only after the lock is released.
    waitingFlush();
    if (saver)
        saver->setLogger(this);
    {
        SpinLocker locker {_saversLock};
        std::swap(slot, saver);
    }
    if (saver)
        saver->setLogger(nullptr);
    saver.reset();
    redefineLevel();
}

void Logger::addSaver(SaverPtr saver)
{
    if (!saver)
        return;

    SaverPtr old;
    saver->setLogger(this);
    {
        SpinLocker locker {_saversLock};
        // A saver with the same name is replaced; its reference moves into 'old' and is released
        // below.
        lst::FindResult fr = _savers.findRef(saver->name());
        if (fr.success())
            old.attach(_savers.release(fr.index()));
        // The list holds its own reference, released by AllocatorItem when the entry is removed.
        saver->add_ref();
        _savers.add(saver.get());
    }
    // Re-adding the very same saver object must not detach it from the logger.
    if (old && old != saver)
        old->setLogger(nullptr);
    old.reset();
    redefineLevel();
}

void Logger::removeSaver(const std::string& name)
{
    waitingFlush();
    SaverPtr saver;
    {
        SpinLocker locker {_saversLock};
        lst::FindResult fr = _savers.findRef(name);
        if (fr.success())
            saver.attach(_savers.release(fr.index()));
    }
    if (saver)
        saver->setLogger(nullptr);
    saver.reset();
    redefineLevel();
}

SaverPtr Logger::findSaver(const std::string& name)
{
    // Searches a snapshot taken under the lock, not the live list.
    SaverList savers = this->savers();
    lst::FindResult fr = savers.findRef(name);
    if (fr.failed())
        return SaverPtr();
    return SaverPtr(savers.item(fr.index()));
}

void Logger::clearSavers(bool clearStd)
{
    SaverPtr out, err;
    SaverList savers;
    {
        SpinLocker locker {_saversLock};
        if (clearStd)
        {
            out.attach(_saverOut.detach());
            err.attach(_saverErr.detach());
        }
        _savers.swap(savers);
    }
    if (out)
        out->setLogger(nullptr);
    if (err)
        err->setLogger(nullptr);
    for (Saver* saver : savers)
        saver->setLogger(nullptr);

    out.reset();
    err.reset();
    savers.clear();
    redefineLevel();
}

SaverList Logger::savers()
{
    SaverList savers;
    SpinLocker locker {_saversLock};
    // The snapshot takes its own reference to each saver, so callers can iterate without the lock
    // while savers are added or removed.
    savers.setCapacity(_savers.count());
    for (Saver* saver : _savers)
    {
        saver->add_ref();
        savers.add(saver);
    }
    return savers;
}

} // namespace alog
