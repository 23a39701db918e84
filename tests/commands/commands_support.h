#pragma once

// Helpers of the catalogue and message-type tests

#include "test_support.h"

#include "shared/logger/logger.h"
#include "shared/qt/communication/message.h"
#include "shared/qt/quuidex.h"

#include <mutex>
#include <string>
#include <vector>

namespace test {

// Keeps the lines the logger writes between its construction and lines()
class LogLines
{
public:
    LogLines()
    {
        if (alog::logger().threadStop())
            alog::logger().start();
        _saver = new Saver;
        alog::logger().addSaver(alog::SaverPtr(_saver));
    }
    ~LogLines() { alog::logger().removeSaver("commands-test"); }

    std::vector<std::string> lines()
    {
        alog::logger().flush();
        alog::logger().waitingFlush();
        std::lock_guard<std::mutex> locker {_saver->mutex};
        return _saver->lines;
    }

    bool contains(const std::string& text)
    {
        for (const std::string& line : lines())
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

private:
    struct Saver : alog::Saver
    {
        Saver() : alog::Saver("commands-test", alog::Debug2) {}
        void flushImpl(const alog::MessageList& messages) override
        {
            std::lock_guard<std::mutex> locker {mutex};
            for (alog::Message* m : messages)
                lines.push_back(m->str);
        }
        std::mutex mutex;
        std::vector<std::string> lines;
    };
    Saver* _saver;
};

inline QByteArray content(const communication::Message::Ptr& m)
{
    return QByteArray(m->content().constData(), m->content().size());
}

} // namespace test
