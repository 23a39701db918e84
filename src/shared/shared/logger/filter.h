/*
 * Declares the saver filters: a reference-counted base and the concrete kinds that differ only in
 * what checkImpl() compares. The base keeps the common settings (name, mode, error filtering,
 * thread-context following) and a mutable table of thread ids with the time each was marked, which
 * the const check() updates. Every setter works only until lock(). FilterList keeps filters
 * ordered by name through FindItem and releases one reference per removed entry through
 * AllocatorItem. FilterLevel extends FilterModule, reusing its module set and no-name flag.
 */
#pragma once

// Filters that narrow what one saver writes

#include "shared/clife_base.h"
#include "shared/clife_ptr.h"
#include "shared/list.h"
#include "shared/logger/find_item.h"
#include "shared/logger/message.h"

#include <sys/time.h>
#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace alog {

class Filter : public clife_base
{
public:
    // Include lets matching records through, and Exclude lets through the records that do not
    // match.
    enum class Mode : int32_t
    {
        Include = 0,
        Exclude = 1
    };
    // NoLock comes back for a filter that is not yet locked, and MessError for an Error record
    // when error filtering is off.
    enum class Check : int32_t
    {
        NoLock = -1,
        Fail = 0,
        Success = 1,
        MessError = 2
    };

    ~Filter() override = default;

    const std::string& name() const { return _name; }
    Mode mode() const { return _mode; }
    bool filteringErrors() const { return _filteringErrors; }
    // Virtual: FilterThread's override reports false whatever setFollowThreadContext() stored.
    virtual bool followThreadContext() const { return _followThreadContext; }
    bool locked() const { return _locked; }

    void setName(const std::string& name);
    void setMode(Mode mode);
    void setFilteringErrors(bool val);
    void setFollowThreadContext(bool val);

    // Fixes the settings; called when a saver takes the filter
    void lock() { _locked = true; }

    // Decision for one record; changes only the thread-context table
    Check check(const Message& message) const;

    // Forgets thread contexts older than 3 seconds
    void removeIdsTimeoutThreads();

protected:
    Filter() = default;
    virtual bool checkImpl(const Message& message) const = 0;

private:
    std::string _name;
    Mode _mode = {Mode::Include};
    bool _locked = {false};
    bool _filteringErrors = {false};
    bool _followThreadContext = {false};
    // Mutable so that the const check() can mark threads; the value is the time of the record that
    // marked the thread.
    mutable std::map<int32_t, timeval> _threadContextIds;
};
typedef clife_ptr<Filter> FilterPtr;

// Filters by reference; found by name
class FilterList : public lst::List<Filter, FindItem<Filter>, AllocatorItem<Filter>>
{
public:
    FilterList() = default;
    // Moves by swapping contents. On assignment, 'other' receives this list's former entries, and
    // their references are released when 'other' is cleared or destroyed.
    FilterList(FilterList&& other) noexcept : FilterList() { swap(other); }
    FilterList& operator= (FilterList&& other) noexcept
    {
        swap(other);
        return *this;
    }
};

// Filter is a virtual base, so a class deriving from several filter kinds holds a single set of
// common settings.
class FilterModule : public virtual Filter
{
public:
    FilterModule() = default;

    const std::set<std::string>& modules() const { return _modules; }
    void addModule(const std::string& name);

    bool filteringNoNameModules() const { return _filteringNoNameModules; }
    void setFilteringNoNameModules(bool val);

protected:
    bool checkImpl(const Message& message) const override;

    // Protected so that FilterLevel's checkImpl() can test module membership itself.
    std::set<std::string> _modules;
    // While false, records with an empty module name always pass checkImpl().
    bool _filteringNoNameModules = {false};
};

class FilterLevel : public FilterModule
{
public:
    FilterLevel() = default;

    Level leve() const { return _level; }
    void setLevel(Level level);

protected:
    bool checkImpl(const Message& message) const override;

private:
    // With the default Info level, a locked FilterLevel rejects records above Info for the modules
    // in its scope.
    Level _level = {Info};
};

class FilterFile : public virtual Filter
{
public:
    FilterFile() = default;

    const std::set<std::string>& files() const { return _files; }
    void addFile(const std::string& name);

protected:
    bool checkImpl(const Message& message) const override;

private:
    std::set<std::string> _files;
};

class FilterFunc : public virtual Filter
{
public:
    FilterFunc() = default;

    const std::set<std::string>& funcs() const { return _funcs; }
    void addFunc(const std::string& name);

protected:
    bool checkImpl(const Message& message) const override;

private:
    std::set<std::string> _funcs;
};

class FilterThread : public virtual Filter
{
public:
    FilterThread() = default;

    bool followThreadContext() const override { return false; }

    const std::set<int32_t>& threads() const { return _threads; }
    void addThread(long id);

protected:
    bool checkImpl(const Message& message) const override;

private:
    // Compared with Message::threadId, the kernel thread id that Line stamps on each record.
    std::set<int32_t> _threads;
};

} // namespace alog
