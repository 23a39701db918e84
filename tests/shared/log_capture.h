#pragma once

// Test saver that keeps the lines the logger writes: "LEVEL module: text"

#include "shared/logger/logger.h"

#include <mutex>
#include <string>
#include <vector>

namespace test {

class LogCapture : public alog::Saver
{
public:
    typedef clife_ptr<LogCapture> Ptr;

    LogCapture() : alog::Saver("test-capture", alog::Debug2) {}

    // Starts the logger with this saver attached
    static Ptr attach()
    {
        Ptr capture {new LogCapture};
        alog::logger().addSaver(alog::SaverPtr(capture));
        alog::logger().start();
        return capture;
    }
    void detach() { alog::logger().removeSaver(name()); }

    // Lines written so far, after the logger has delivered everything
    std::vector<std::string> lines()
    {
        alog::logger().flush();
        alog::logger().waitingFlush();
        std::lock_guard<std::mutex> locker {_mutex};
        return _lines;
    }
    std::string text()
    {
        std::string all;
        for (const std::string& line : lines())
            all += line + "\n";
        return all;
    }
    void clear()
    {
        lines();
        std::lock_guard<std::mutex> locker {_mutex};
        _lines.clear();
    }

protected:
    void flushImpl(const alog::MessageList& messages) override
    {
        std::lock_guard<std::mutex> locker {_mutex};
        for (alog::Message* m : messages)
            _lines.push_back(alog::levelToString(m->level) + " " + m->module + ": " + m->str);
    }

private:
    std::mutex _mutex;
    std::vector<std::string> _lines;
};

} // namespace test
