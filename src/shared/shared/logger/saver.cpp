/*
 * Implements the Saver base and the console savers that write to std::cout or std::cerr. flush
 * decides whether the batch goes to flushImpl, which each subclass implements. The base also keeps
 * a named, reference-counted filter list behind a spin lock and hands out snapshots of it.
 */
#include "shared/logger/saver.h"
#include "shared/logger/logger.h"

#include <iostream>

namespace alog {

Saver::Saver(const std::string& name, Level level) : _name(name), _level(level)
{}

void Saver::setActive(bool val)
{
    _active = val;
    // Changing activity can change the most detailed active level, so an attached logger
    // recomputes its own level.
    if (Logger* logger = _logger.load())
        logger->redefineLevel();
}

void Saver::flush(const MessageList& messages)
{
    if (active() && (level() != None))
        flushImpl(messages);
}

FilterList Saver::filters() const
{
    FilterList filters;
    SpinLocker locker {_filtersLock};
    filters.setCapacity(_filters.count());
    // Each filter gains a reference under the lock, so the caller can iterate the copy without
    // holding the lock.
    for (Filter* filter : _filters)
    {
        filter->add_ref();
        filters.add(filter);
    }
    return filters;
}

void Saver::addFilter(FilterPtr filter)
{
    if (!filter)
        return;

    FilterPtr old;
    filter->lock();
    {
        SpinLocker locker {_filtersLock};
        lst::FindResult fr = _filters.findRef(filter->name());
        // A filter with the same name is detached into old, whose reference drops when the
        // function returns, after the lock is released.
        if (fr.success())
            old.attach(_filters.release(fr.index()));
        filter->add_ref();
        _filters.add(filter.get());
    }
}

void Saver::removeFilter(const std::string& name)
{
    // Declared before the locker, so the removed filter is released only after the lock is freed.
    FilterPtr old;
    SpinLocker locker {_filtersLock};
    lst::FindResult fr = _filters.findRef(name);
    if (fr.success())
        old.attach(_filters.release(fr.index()));
}

void Saver::clearFilters()
{
    // For the same reason, the swapped-out filters are destroyed after unlocking.
    FilterList filters;
    SpinLocker locker {_filtersLock};
    _filters.swap(filters);
}

bool Saver::skipMessage(const Message& message, const FilterList& filters)
{
    for (Filter* filter : filters)
    {
        // The first decisive filter wins: MessError keeps the record, Fail drops it, and any other
        // result passes to the next filter. With no verdict the record is kept.
        switch (filter->check(message))
        {
            case Filter::Check::MessError:
                return false;
            case Filter::Check::Fail:
                return true;
            default:
                break;
        }
    }
    return false;
}

void Saver::removeIdsTimeoutThreads()
{
    FilterList filters = this->filters();
    for (Filter* filter : filters)
        filter->removeIdsTimeoutThreads();
}

const std::string& Saver::messageText(const Message& message, std::string& buff)
{
    if (message.something && message.something->canModifyMessage())
    {
        // The rewritten text lives in the caller's buffer, which is reused across records.
        buff = message.something->modifyMessage(message.str);
        return buff;
    }
    return message.str;
}

//---------------------------------- SaverStdOut -------------------------------

SaverStdOut::SaverStdOut(const std::string& name, Level level, bool shortMessages)
    : Saver(name, level), _out(&std::cout), _shortMessages(shortMessages)
{}

void SaverStdOut::flushImpl(const MessageList& messages)
{
    if (messages.empty())
        return;

    FilterList filters = this->filters();
    for (Filter* filter : filters)
        filter->removeIdsTimeoutThreads();

    const Level saverLevel = level();
    const int maxLine = maxLineSize();
    std::string textBuff;
    std::ostream& out = *_out;
    int written = 0;

    for (Message* m : messages)
    {
        // Skips records more detailed than the saver's level, for example Debug lines under an
        // Info saver.
        if (!m || (m->level > saverLevel))
            continue;
        if (!filters.empty() && skipMessage(*m, filters))
            continue;

        if (!_shortMessages)
        {
            out << m->prefix;
            if (saverLevel == Debug2)
                out << m->prefix2;
            out << m->prefix3;
        }
        const std::string& text = messageText(*m, textBuff);
        // Only texts longer than the limit are cut: with a limit of 5000 and a 6000-character
        // text, at most 5000 characters are written, fewer if a NUL comes first.
        if ((maxLine > 0) && (size_t(maxLine) < text.size()))
        {
            size_t n = 0;
            while (n < size_t(maxLine) && text[n] != '\0')
                ++n;
            out.write(text.data(), std::streamsize(n));
        }
        else
            out << text;
        out << '\n';

        // Flushes the stream every 50 lines.
        if (++written % 50 == 0)
            out.flush();
    }
    out.flush();
}

SaverStdErr::SaverStdErr(const std::string& name, Level level, bool shortMessages)
    : SaverStdOut(name, level, shortMessages)
{
    _out = &std::cerr;
}

} // namespace alog
