#pragma once

// Collects the lines of the logger for checks of exact log texts.

#include "shared/logger/logger.h"

#include <mutex>
#include <string>
#include <vector>

namespace dbtest {

class LogCapture : public alog::Saver
{
public:
    explicit LogCapture(alog::Level level) : alog::Saver("dbtest-capture", level) {}

    // Waits until the logger thread has written everything queued so far
    std::vector<std::string> lines()
    {
        alog::logger().flush();
        alog::logger().waitingFlush();
        std::lock_guard<std::mutex> locker {_lock};
        return _lines;
    }

    // Number of lines holding the text
    int count(const std::string& text)
    {
        int n = 0;
        for (const std::string& line : lines())
            if (line.find(text) != std::string::npos)
                ++n;
        return n;
    }

    void clear()
    {
        lines();
        std::lock_guard<std::mutex> locker {_lock};
        _lines.clear();
    }

protected:
    void flushImpl(const alog::MessageList& messages) override
    {
        std::lock_guard<std::mutex> locker {_lock};
        for (alog::Message* m : messages)
            _lines.push_back(m->module + ": " + m->str);
    }

private:
    std::mutex _lock;
    std::vector<std::string> _lines;
};

// Adds a capturing saver and starts the logger thread
inline clife_ptr<LogCapture> captureLog(alog::Level level = alog::Debug2)
{
    clife_ptr<LogCapture> capture {new LogCapture(level)};
    alog::logger().addSaver(alog::SaverPtr(capture.get()));
    alog::logger().start();
    return capture;
}

} // namespace dbtest
