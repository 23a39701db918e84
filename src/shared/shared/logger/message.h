#pragma once

// Levels, the queued log record and the per-line extension hook of the logger.

#include "shared/allocator_ptr.h"
#include "shared/list.h"
#include "shared/simple_ptr.h"

#include <sys/time.h>
#include <cstdint>
#include <string>

namespace alog {

enum Level : int32_t
{
    None = 0,
    Error = 1,
    Warning = 2,
    Info = 3,
    Verbose = 4,
    Debug = 5,
    Debug2 = 6
};

// Level text padded to 8 characters ("INFO    "), "UNKNOWN " out of range
const char* levelToStringImpl(Level level);

// Level text without trailing blanks ("INFO")
std::string levelToString(Level level);

// Lower-case level name to level; any other text gives Info
Level levelFromString(const std::string& level);

// Extra data that a line carries to the savers
struct Something
{
    virtual ~Something() = default;
    virtual bool canModifyMessage() const { return false; }
    virtual std::string modifyMessage(const std::string& /*str*/) const { return {}; }
};
typedef simple_ptr<Something, allocator_ptr<Something>> SomethingPtr;

// Queued record of one log statement
struct Message
{
    Level level = None;
    std::string str;
    std::string module;
    char prefix[30] = {0};   // date and time
    char prefix2[10] = {0};  // microseconds
    char prefix3[300] = {0}; // level, thread and location
    std::string file;
    std::string func;
    int32_t line = 0;
    timeval timeVal = {0, 0};
    int32_t threadId = 0;
    SomethingPtr something;
};
typedef simple_ptr<Message, allocator_ptr<Message>> MessagePtr;
typedef lst::List<Message, lst::CompareItemDummy, lst::AllocatorItem<Message>> MessageList;

// Prefix formatting: date and time (recomputed only when the second changes),
// microseconds, level/thread/location
void prefixFormatter(Message& message, time_t& lastSeconds, char* dateBuff);
void prefixFormatter2(Message& message);
void prefixFormatter3(Message& message);

// Records a failure of a saver in the logger's own failure file
// "/tmp/alogger.log"; a failure to open it is silently dropped
void loggerPanic(const char* saverName, const char* error);

// The same with the file given (appended, never through a symbolic link,
// created with mode 0600)
void loggerPanicToFile(const char* filePath, const char* saverName, const char* error);

} // namespace alog
