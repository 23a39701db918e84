#pragma once

// Capture of what the logger writes: a saver that keeps the records it
// receives, and a guard that attaches one to the process logger.

#include "test_support.h"

#include "shared/logger/logger.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace test {

// One record as the saver received it
struct Captured
{
    alog::Level level;
    std::string module;
    std::string text;
    std::string line; // as a file saver at the saver's level writes it
    bool hasSomething;
};

// Saver that keeps the records up to its level until take()
class CaptureSaver : public alog::Saver
{
public:
    CaptureSaver(const std::string& name, alog::Level level) : alog::Saver(name, level) {}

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

// Keeps what the process logger writes up to a level while attached: from
// construction to detach() or destruction. Starts the logger thread.
class LogCapture
{
public:
    // How lines() renders a record
    enum class Form
    {
        Text,       // "text"
        Module,     // "module: text"
        LevelModule // "LEVEL module: text"
    };
    typedef std::unique_ptr<LogCapture> Ptr;

    explicit LogCapture(alog::Level level = alog::Debug2, Form form = Form::Text) : _form(form)
    {
        _saver = clife_ptr<CaptureSaver>(
            new CaptureSaver("test-capture-" + std::to_string(uintptr_t(this)), level));
        alog::logger().addSaver(alog::SaverPtr(_saver));
        alog::logger().start();
    }
    ~LogCapture() { detach(); }

    LogCapture(const LogCapture&) = delete;
    LogCapture& operator= (const LogCapture&) = delete;

    static Ptr attach(alog::Level level = alog::Debug2, Form form = Form::Text)
    {
        return Ptr(new LogCapture(level, form));
    }

    // Stops capturing; what was captured stays readable
    void detach()
    {
        if (_attached)
            alog::logger().removeSaver(_saver->name());
        _attached = false;
    }

    // Records since construction or clear(), after the logger has delivered
    // everything queued so far
    std::vector<Captured> records()
    {
        if (_attached)
        {
            alog::logger().flush();
            alog::logger().waitingFlush();
        }
        for (Captured& c : _saver->take())
            _records.push_back(std::move(c));
        return _records;
    }

    std::vector<std::string> lines()
    {
        std::vector<std::string> res;
        for (const Captured& c : records())
            res.push_back(render(c));
        return res;
    }

    // lines(), then clear()
    std::vector<std::string> takeLines()
    {
        std::vector<std::string> res = lines();
        _records.clear();
        return res;
    }

    // Lines, each ended by "\n"
    std::string text()
    {
        std::string all;
        for (const std::string& line : lines())
            all += line + "\n";
        return all;
    }

    bool contains(const std::string& part) { return text().find(part) != std::string::npos; }

    // Number of lines holding the text
    int count(const std::string& part) { return count(lines(), part); }

    static int count(const std::vector<std::string>& lines, const std::string& part)
    {
        int n = 0;
        for (const std::string& line : lines)
            if (line.find(part) != std::string::npos)
                ++n;
        return n;
    }

    // First record whose line holds the text (an empty record when none)
    Captured find(const std::string& part)
    {
        for (const Captured& c : records())
            if (render(c).find(part) != std::string::npos)
                return c;
        return Captured {};
    }

    bool waitFor(const std::string& part, int timeoutMs = deadlineMs)
    {
        return test::waitFor([&] { return count(part) > 0; }, timeoutMs);
    }

    void clear()
    {
        records();
        _records.clear();
    }

private:
    std::string render(const Captured& c) const
    {
        switch (_form)
        {
            case Form::Module:
                return c.module + ": " + c.text;
            case Form::LevelModule:
                return alog::levelToString(c.level) + " " + c.module + ": " + c.text;
            default:
                return c.text;
        }
    }

    clife_ptr<CaptureSaver> _saver;
    std::vector<Captured> _records;
    Form _form;
    bool _attached = {true};
};

} // namespace test
