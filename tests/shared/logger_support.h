/*
 * Gives the logger tests a saver that keeps, under a mutex, each message of a flushed batch at or
 * below its level as a Captured record, with the line rebuilt from the prefixes. Tests drain
 * records with take and read the count of flushImpl calls with batches, while flushImpl may run on
 * the logger's thread.
 */
#pragma once

// Helpers of the logger tests: a saver that keeps what it receives.

#include "shared/logger/logger.h"

#include <mutex>
#include <string>
#include <vector>

namespace test {

struct Captured
{
    alog::Level level;
    std::string module;
    std::string text;
    std::string line;  // as a file saver at the saver's level writes it
    bool hasSomething;
};

class CaptureSaver : public alog::Saver
{
public:
    CaptureSaver(const std::string& name, alog::Level level) : alog::Saver(name, level) {}

    // Swapping hands over all records so far and leaves the list empty, so each record is returned
    // only once.
    std::vector<Captured> take()
    {
        std::lock_guard<std::mutex> locker {_lock};
        std::vector<Captured> res;
        res.swap(_items);
        return res;
    }
    int batches()
    {
        std::lock_guard<std::mutex> locker {_lock};
        return _batches;
    }

protected:
    void flushImpl(const alog::MessageList& messages) override
    {
        std::lock_guard<std::mutex> locker {_lock};
        ++_batches;
        for (alog::Message* m : messages)
        {
            // The batch may hold records above this saver's level; they are skipped, as the real
            // savers do.
            if (m->level > level())
                continue;
            std::string line = m->prefix;
            if (level() == alog::Debug2)
                line += m->prefix2;
            line += m->prefix3;
            line += m->str;
            _items.push_back({m->level, m->module, m->str, line, bool(m->something)});
        }
    }

private:
    std::mutex _lock;
    std::vector<Captured> _items;
    int _batches = {0};
};

// Texts of captured records
inline std::vector<std::string> texts(const std::vector<Captured>& items)
{
    std::vector<std::string> res;
    for (const Captured& c : items)
        res.push_back(c.text);
    return res;
}

} // namespace test
