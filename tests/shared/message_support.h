#pragma once

// Helpers of the messaging tests: capture of the error lines.

#include "logger_support.h"

#include "shared/logger/logger.h"
#include "shared/qt/communication/serialization/bproto.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace communication {
namespace serialization {
namespace bproto {
inline void PrintTo(const ByteArray& b, std::ostream* os) { *os << '"' << b.toStdString() << '"'; }
} // namespace bproto
} // namespace serialization
} // namespace communication

namespace test {

// Collects what is logged between its construction and lines()
class LogCapture
{
public:
    LogCapture()
    {
        if (alog::logger().threadStop())
            alog::logger().start();
        _saver = alog::SaverPtr(new CaptureSaver("capture", alog::Debug));
        alog::logger().addSaver(_saver);
    }
    ~LogCapture()
    {
        alog::logger().removeSaver("capture");
    }

    std::vector<Captured> records()
    {
        alog::logger().flush();
        alog::logger().waitingFlush();
        return static_cast<CaptureSaver*>(_saver.get())->take();
    }

    std::vector<std::string> lines() { return texts(records()); }

    // Number of captured lines holding the text
    static int count(const std::vector<std::string>& lines, const std::string& text)
    {
        int n = 0;
        for (const std::string& l : lines)
            if (l.find(text) != std::string::npos)
                ++n;
        return n;
    }

private:
    alog::SaverPtr _saver;
};

} // namespace test
