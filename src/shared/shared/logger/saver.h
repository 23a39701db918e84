#pragma once

// Outputs of the logger: the base class, console savers and the file saver.
// A subsystem adds its own output by deriving from Saver and implementing
// flushImpl; it is called only on the logger thread with a non-empty batch.

#include "shared/clife_base.h"
#include "shared/clife_ptr.h"
#include "shared/list.h"
#include "shared/spin_locker.h"
#include "shared/logger/filter.h"
#include "shared/logger/find_item.h"
#include "shared/logger/message.h"

#include <atomic>
#include <cstdint>
#include <ostream>
#include <string>

namespace alog {

class Logger;

class Saver : public clife_base
{
public:
    ~Saver() override = default;

    const std::string& name() const { return _name; }
    bool active() const { return _active; }
    Level level() const { return _level; }
    int maxLineSize() const { return _maxLineSize; }
    Logger* logger() const { return _logger; }

    // Recomputes the logger level when the saver is attached
    void setActive(bool val);
    void setLevel(Level val) { _level = val; }
    void setMaxLineSize(int val) { _maxLineSize = val; }
    void setLogger(Logger* logger) { _logger = logger; }

    // Writes the batch when the saver is active and its level is not None
    void flush(const MessageList& messages);

    // Snapshot of the filters (one more reference to each)
    FilterList filters() const;

    // Replaces a filter of the same name; the filter gets locked
    void addFilter(FilterPtr filter);
    void removeFilter(const std::string& name);
    void clearFilters();

protected:
    Saver(const std::string& name, Level level);

    // True when the record is to be left out
    static bool skipMessage(const Message& message, const FilterList& filters);

    void removeIdsTimeoutThreads();

    virtual void flushImpl(const MessageList&) = 0;

    // Text of the record as the savers write it (see Something::modifyMessage)
    static const std::string& messageText(const Message& message, std::string& buff);

private:
    friend class Logger;

    std::string _name;
    std::atomic_bool _active = {true};
    std::atomic<Level> _level;
    std::atomic_int _maxLineSize = {5000};
    FilterList _filters;
    mutable std::atomic_flag _filtersLock = ATOMIC_FLAG_INIT;
    std::atomic<Logger*> _logger = {nullptr};
};
typedef clife_ptr<Saver> SaverPtr;

// Savers by reference; found by name
class SaverList : public lst::List<Saver, FindItem<Saver>, AllocatorItem<Saver>>
{
public:
    SaverList() = default;
    SaverList(SaverList&& other) noexcept : SaverList() { swap(other); }
    SaverList& operator= (SaverList&& other) noexcept
    {
        swap(other);
        return *this;
    }
};

class SaverStdOut : public Saver
{
public:
    SaverStdOut(const std::string& name, Level level = Info, bool shortMessages = true);

protected:
    void flushImpl(const MessageList&) override;

    std::ostream* _out;
    bool _shortMessages;
};

class SaverStdErr : public SaverStdOut
{
public:
    SaverStdErr(const std::string& name, Level level = Info, bool shortMessages = true);
};

class SaverFile : public Saver
{
public:
    // With isContinue false the file is emptied now;
    // throws std::logic_error "Could not open file: <path>" on failure
    SaverFile(const std::string& name, const std::string& filePath, Level level = Info,
              bool isContinue = true);

    const std::string& filePath() const { return _filePath; }
    bool isContinue() const { return _isContinue; }

protected:
    void flushImpl(const MessageList&) override;

private:
    std::string _filePath;
    bool _isContinue;
};

} // namespace alog
