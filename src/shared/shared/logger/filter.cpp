/*
 * Implements the filter settings and the per-record decision that narrow what a saver writes.
 * Setters change a filter only before lock(), and check() answers NoLock until the filter is
 * locked. check() asks the subclass's checkImpl() whether a record matches. When thread-context
 * following is on, check() also records thread ids in a table, so later records of the same thread
 * are let through (Include) or held back (Exclude) even when they do not match.
 * removeIdsTimeoutThreads() drops table entries older than 3 seconds, and the subclasses match on
 * module, module plus level, file, function or thread id.
 */
#include "shared/logger/filter.h"

#include <sys/time.h>

namespace alog {

namespace {

// Thread contexts live this many seconds after their last entry
const time_t threadContextTimeout = 3;

} // namespace

void Filter::setName(const std::string& name)
{
    if (!_locked)
        _name = name;
}

void Filter::setMode(Mode mode)
{
    if (!_locked)
        _mode = mode;
}

void Filter::setFilteringErrors(bool val)
{
    if (!_locked)
        _filteringErrors = val;
}

void Filter::setFollowThreadContext(bool val)
{
    if (!_locked)
        _followThreadContext = val;
}

Filter::Check Filter::check(const Message& message) const
{
    if (!_locked)
        return Check::NoLock;

    // Error records skip all matching and get MessError unless setFilteringErrors(true) was
    // called.
    if ((message.level == Error) && !_filteringErrors)
        return Check::MessError;

    if (checkImpl(message))
    {
        if (_followThreadContext)
        {
            // Include: a matching record marks its thread and refreshes the entry's time, so later
            // non-matching records of that thread still pass at the check below.
            if (_mode == Mode::Include)
            {
                _threadContextIds[message.threadId] = message.timeVal;
                return Check::Success;
            }
            // Exclude: a record that would pass is still rejected if an earlier rejected record of
            // its thread marked that thread.
            if (_threadContextIds.count(message.threadId))
                return Check::Fail;
        }
        return Check::Success;
    }

    if (_followThreadContext)
    {
        // Exclude: a rejected record marks its thread, so that thread's next passing records are
        // rejected too, until the entry times out.
        if (_mode == Mode::Exclude)
        {
            _threadContextIds[message.threadId] = message.timeVal;
            return Check::Fail;
        }
        // Include: a non-matching record passes when a recent matching record of the same thread
        // marked that thread.
        if (_threadContextIds.count(message.threadId))
            return Check::Success;
    }
    return Check::Fail;
}

void Filter::removeIdsTimeoutThreads()
{
    if (_threadContextIds.empty())
        return;

    timeval now;
    gettimeofday(&now, nullptr);
    // Erases while iterating by taking the iterator that erase() returns.
    for (auto it = _threadContextIds.begin(); it != _threadContextIds.end();)
    {
        // Age = now - entry time; an entry exactly 3 seconds old stays
        time_t sec = now.tv_sec - it->second.tv_sec;
        long usec = long(now.tv_usec) - long(it->second.tv_usec);
        // Borrows a second when the microseconds go negative. For example, now 10.2 s and entry
        // 7.5 s give sec 3, usec -300000, which becomes sec 2, usec 700000, so the entry is kept.
        // An entry at 6.9 s gives sec 3, usec 300000 and is erased.
        if (usec < 0)
        {
            --sec;
            usec += 1000000;
        }
        if ((sec > threadContextTimeout) || ((sec == threadContextTimeout) && (usec > 0)))
            it = _threadContextIds.erase(it);
        else
            ++it;
    }
}

//---------------------------------- FilterModule ------------------------------

void FilterModule::addModule(const std::string& name)
{
    if (!locked())
        _modules.insert(name);
}

void FilterModule::setFilteringNoNameModules(bool val)
{
    if (!locked())
        _filteringNoNameModules = val;
}

bool FilterModule::checkImpl(const Message& message) const
{
    // Records with no module pass unless no-name filtering is on. With it on, the empty name is
    // looked up in the set like any other name.
    if (message.module.empty() && !_filteringNoNameModules)
        return true;

    const bool found = (_modules.count(message.module) != 0);
    // Include passes only the listed modules, and Exclude passes only the unlisted ones.
    return (mode() == Mode::Include) ? found : !found;
}

//---------------------------------- FilterLevel -------------------------------

void FilterLevel::setLevel(Level level)
{
    if (!locked())
        _level = level;
}

bool FilterLevel::checkImpl(const Message& message) const
{
    if (message.module.empty() && !_filteringNoNameModules)
        return true;

    // Level None turns the level limit off, so every record passes.
    if (_level == None)
        return true;

    const bool found = (_modules.count(message.module) != 0);
    // Modules outside the filter's scope pass at any level: unlisted ones in Include mode and
    // listed ones in Exclude mode. Only modules in scope are held to records at or below _level.
    if ((mode() == Mode::Include) && !found)
        return true;
    if ((mode() == Mode::Exclude) && found)
        return true;

    return (message.level <= _level);
}

//----------------------------------- FilterFile -------------------------------

void FilterFile::addFile(const std::string& name)
{
    if (!locked())
        _files.insert(name);
}

bool FilterFile::checkImpl(const Message& message) const
{
    const bool found = (_files.count(message.file) != 0);
    return (mode() == Mode::Include) ? found : !found;
}

//----------------------------------- FilterFunc -------------------------------

void FilterFunc::addFunc(const std::string& name)
{
    if (!locked())
        _funcs.insert(name);
}

bool FilterFunc::checkImpl(const Message& message) const
{
    const bool found = (_funcs.count(message.func) != 0);
    return (mode() == Mode::Include) ? found : !found;
}

//---------------------------------- FilterThread ------------------------------

void FilterThread::addThread(long id)
{
    if (!locked())
        _threads.insert(int32_t(id));
}

bool FilterThread::checkImpl(const Message& message) const
{
    const bool found = (_threads.count(message.threadId) != 0);
    return (mode() == Mode::Include) ? found : !found;
}

} // namespace alog
