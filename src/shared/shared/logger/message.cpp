/*
 * Converts log levels to and from text, fills the three fixed-size prefix buffers of a queued
 * Message from its time, level, thread and location, and appends saver failures to a file.
 * prefixFormatter shares a date cache with its caller through lastSeconds and dateBuff, which the
 * caller keeps from one message to the next.
 */
#include "shared/logger/message.h"
#include "shared/unique_fd.h"

#include <fcntl.h>
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace alog {

namespace {

// Indexed by Level, so the order must follow the enum from None (0) to Debug2 (6); each entry is
// eight characters wide.
const char* const levelTexts[] = {"NONE    ", "ERROR   ", "WARNING ", "INFO    ",
                                  "VERBOSE ", "DEBUG   ", "DEBUG2  "};
const char* const levelNames[] = {"none", "error", "warning", "info", "verbose", "debug", "debug2"};

} // namespace

const char* levelToStringImpl(Level level)
{
    // Guards the array index: Level(7) or Level(-1) gives "UNKNOWN ".
    if (level < None || level > Debug2)
        return "UNKNOWN ";
    return levelTexts[level];
}

std::string levelToString(Level level)
{
    std::string s {levelToStringImpl(level)};
    // "INFO    " has its last non-blank character at index 3, so the text is cut to 4 characters,
    // "INFO".
    size_t n = s.find_last_not_of(' ');
    s.resize((n == std::string::npos) ? 0 : n + 1);
    return s;
}

Level levelFromString(const std::string& level)
{
    // Exact, case-sensitive match: "debug" gives Debug, while "DEBUG" falls through to Info.
    for (int i = None; i <= Debug2; ++i)
        if (level == levelNames[i])
            return static_cast<Level>(i);
    return Info;
}

void prefixFormatter(Message& message, time_t& lastSeconds, char* dateBuff)
{
    // Formats only when the second changes; dateBuff must hold at least 30 bytes and is reused for
    // every later message in the same second.
    if (message.timeVal.tv_sec != lastSeconds)
    {
        memset(dateBuff, 0, 30);
        lastSeconds = message.timeVal.tv_sec;
        tm t;
        localtime_r(&lastSeconds, &t);
        char buff[80];
        snprintf(buff, sizeof(buff), "%02d.%02d.%04d %02d:%02d:%02d", t.tm_mday, t.tm_mon + 1,
                 t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
        memcpy(dateBuff, buff, 28); // the text cut to 28 characters
        dateBuff[28] = '\0';
    }
    memcpy(message.prefix, dateBuff, sizeof(message.prefix));
}

namespace {

// Bounded writer into a character buffer: keeps at most 'limit' characters,
// the way snprintf with a size of limit + 1 does
class BoundedText
{
public:
    BoundedText(char* buff, size_t limit) : _p(buff), _end(buff + limit) {}
    ~BoundedText() { *_p = '\0'; }

    BoundedText& operator<< (const char* s) { return put(s, strlen(s)); }
    // strlen stops at an embedded NUL, so such a byte ends the copied text.
    BoundedText& operator<< (const std::string& s) { return put(s.data(), strlen(s.c_str())); }
    BoundedText& operator<< (long v)
    {
        char num[24];
        const std::to_chars_result res = std::to_chars(num, num + sizeof(num), v);
        return put(num, size_t(res.ptr - num));
    }
    BoundedText& put(const char* s, size_t n)
    {
        // Clips to the room left; once the buffer is full, further pieces are dropped.
        n = std::min(n, size_t(_end - _p));
        memcpy(_p, s, n);
        _p += n;
        return *this;
    }

private:
    char* _p;
    char* _end;
};

} // namespace

void prefixFormatter2(Message& message)
{
    // ".%06ld" with a size limit of 9
    const long usec = long(message.timeVal.tv_usec);
    // Fast path without snprintf: 42 becomes ".000042".
    if (usec >= 0 && usec <= 999999)
    {
        char* p = message.prefix2;
        p[0] = '.';
        long v = usec;
        for (int i = 6; i >= 1; --i)
        {
            p[i] = char('0' + v % 10);
            v /= 10;
        }
        p[7] = '\0';
        return;
    }
    char buff[10] = {0};
    // Out-of-range values, such as negative ones, keep at most eight characters.
    snprintf(buff, 9, ".%06ld", usec);
    memcpy(message.prefix2, buff, sizeof(message.prefix2));
}

void prefixFormatter3(Message& message)
{
    // Formats " %sLWP%ld [%s:%d %s] " and its shorter forms with a size
    // limit of 299; the module name is cut to 48 characters
    const char* level = levelToStringImpl(message.level);
    const long tid = message.threadId;
    const size_t moduleLen = std::min(strlen(message.module.c_str()), size_t(48));

    const bool hasFile = !message.file.empty();
    const bool hasModule = !message.module.empty();

    // Two bytes are held back: at most 298 characters plus the terminator the destructor writes.
    BoundedText text {message.prefix3, sizeof(message.prefix3) - 2};
    text << " " << level << "LWP" << tid;
    // Shapes: " INFO    LWP12 [a.cpp:7 Net] ", " INFO    LWP12 [Net] " without a file, or " INFO
    // LWP12 " with neither.
    if (hasFile)
    {
        text << " [" << message.file << ":" << long(message.line);
        if (hasModule)
            text.put(" ", 1).put(message.module.data(), moduleLen);
        text << "] ";
    }
    else if (hasModule)
    {
        text.put(" [", 2).put(message.module.data(), moduleLen).put("] ", 2);
    }
    else
        text << " ";
}

void loggerPanicToFile(const char* filePath, const char* saverName, const char* error)
{
    // The daemon may run as root: never follow a planted link, keep it private
    const int flags = O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
    // The descriptor closes when fd leaves scope; a failed open drops the report.
    const UniqueFd fd {open(filePath, flags, 0600)};
    if (!fd.valid())
        return;

    std::string line;
    line.append("Saver name: ")
        .append(saverName ? saverName : "")
        .append("; ")
        .append("Error: ")
        .append(error ? error : "")
        .append("\n");
    fd.writeAll(line.data(), line.size());
}

void loggerPanic(const char* saverName, const char* error)
{
    loggerPanicToFile("/tmp/alogger.log", saverName, error);
}

} // namespace alog
