#pragma once

// Logger: log lines, levels, the logger thread and saver management.
//
// Log through the macros log_error ... log_debug2 (no module), or define the
// module variants at the top of a source unit:
//
//   #define log_error_m   alog::logger().error   (alog_line_location, "Module")
//   #define log_warn_m    alog::logger().warn    (alog_line_location, "Module")
//   #define log_info_m    alog::logger().info    (alog_line_location, "Module")
//   #define log_verbose_m alog::logger().verbose (alog_line_location, "Module")
//   #define log_debug_m   alog::logger().debug   (alog_line_location, "Module")
//   #define log_debug2_m  alog::logger().debug2  (alog_line_location, "Module")
//
//   log_info_m << "Connected to " << address << ":" << port;
//
// A printer of another type is one overload in namespace alog:
//
//   Line& operator<< (Line& line, const MyType& v)
//   {
//       if (line.toLogger())
//           line.impl->buff << ...;
//       return line;
//   }
//
// the form for temporary lines (Line&&) is then provided by the template below.

#include "shared/defmac.h"
#include "shared/simple_ptr.h"
#include "shared/spin_locker.h"
#include "shared/thread/thread_base.h"
#include "shared/logger/filter.h"
#include "shared/logger/line_stream.h"
#include "shared/logger/message.h"
#include "shared/logger/message_pool.h"
#include "shared/logger/saver.h"

#include <sys/time.h>
#include <atomic>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

namespace alog {

class Logger;

// One log statement: filled through operator<<, queued when it ends
class Line
{
public:
    struct Impl
    {
        Logger* logger = {nullptr};
        Level level = {None};
        const char* file = {nullptr};
        const char* func = {nullptr};
        int32_t line = {0};
        const char* module = {nullptr};
        LineStream buff;
        SomethingPtr something;
    };

    // Line records are reused per thread to keep the calling thread cheap
    struct ImplAllocator
    {
        static Impl* create();
        static void destroy(Impl*);
    };

    Line() = default;
    Line(Logger*, Level, const char* file, const char* func, int32_t line, const char* module);
    ~Line();

    Line(Line&&) = default;
    Line& operator= (Line&&) = default;
    Line(const Line&) = delete;
    Line& operator= (const Line&) = delete;

    // True when the line has a record and its level is logged
    inline bool toLogger() const;

    simple_ptr<Impl, ImplAllocator> impl;
};

class Logger : public trd::ThreadBase
{
public:
    Logger();
    ~Logger() override;

    DISABLE_DEFAULT_COPY(Logger)

    Line error(const char* file, const char* func, int32_t line, const char* module = nullptr);
    Line warn(const char* file, const char* func, int32_t line, const char* module = nullptr);
    Line info(const char* file, const char* func, int32_t line, const char* module = nullptr);
    Line verbose(const char* file, const char* func, int32_t line, const char* module = nullptr);
    Line debug(const char* file, const char* func, int32_t line, const char* module = nullptr);
    Line debug2(const char* file, const char* func, int32_t line, const char* module = nullptr);

    Level level() const { return _level.load(std::memory_order_relaxed); }

    bool isOn() const { return _on.load(std::memory_order_relaxed); }
    void on() { _on = true; }
    void off() { _on = false; }

    int flushTime() const { return _flushTime; }
    void setFlushTime(int val) { _flushTime = val; }

    int flushSize() const { return _flushSize; }
    void setFlushSize(int val) { _flushSize = val; }

    // Asks the thread to write everything queued so far to all savers;
    // returns at once
    void flush() { _flushRequest.fetch_add(1); }

    // A flush is requested and not yet done
    bool forceFlush() const { return _flushRequest.load() != _flushDone.load(); }

    // Returns when the requested flush is done or the thread is not running
    void waitingFlush();

    // Logger level = the most detailed level of the active savers
    void redefineLevel();

    void addMessage(MessagePtr&& message);

    // A clean record for a finished line (reused when possible)
    Message* createMessage() { return _messagePool.take(); }

    // Console savers ("stdout", "stderr")
    void addSaverStdOut(Level level = Info, bool shortMessages = true);
    void addSaverStdErr(Level level = Info, bool shortMessages = true);
    void removeSaverStdOut();
    void removeSaverStdErr();

    // Named savers; addSaver replaces a saver of the same name
    void addSaver(SaverPtr saver);
    void removeSaver(const std::string& name);
    SaverPtr findSaver(const std::string& name);
    void clearSavers(bool clearStd = true);

    // Snapshot of the named savers (one more reference to each)
    SaverList savers();

protected:
    void run() override;

private:
    void flushToSaver(const SaverPtr&, const MessageList&);
    // Puts 'saver' (null removes) in a console slot after pending lines are written
    void setConsoleSaver(SaverPtr& slot, SaverPtr saver);

private:
    MessagePool _messagePool;
    MessageList _messages;
    std::atomic_flag _messagesLock = ATOMIC_FLAG_INIT;

    SaverPtr _saverOut;
    SaverPtr _saverErr;
    SaverList _savers;
    std::atomic_flag _saversLock = ATOMIC_FLAG_INIT;

    std::atomic<Level> _level = {None};
    std::atomic_int _flushTime = {300};
    std::atomic_int _flushSize = {1000};
    // A flush request counts as done once a pass that exchanged the queue
    // after the request has written to the savers
    std::atomic<uint64_t> _flushRequest = {0};
    std::atomic<uint64_t> _flushDone = {0};
    std::atomic_bool _on = {true};
};

// The process-wide logger
Logger& logger();

inline bool Line::toLogger() const
{
    return impl && (impl->level <= impl->logger->level());
}

// Value printers
Line& operator<< (Line&, bool);
Line& operator<< (Line&, const char*);
Line& operator<< (Line&, const std::string&);
Line& operator<< (Line&, const void*);
Line& operator<< (Line&, const timeval&);

template<typename T>
std::enable_if_t<std::is_arithmetic<T>::value, Line&> operator<< (Line& line, T value)
{
    if (line.toLogger())
        line.impl->buff.number(value);
    return line;
}

template<typename T>
std::enable_if_t<std::is_enum<T>::value, Line&> operator<< (Line& line, T value)
{
    if (line.toLogger())
        line.impl->buff.number(static_cast<std::underlying_type_t<T>>(value));
    return line;
}

// A printer applied to a temporary line hands the record on to a new line
template<typename L, typename T, typename = std::enable_if_t<std::is_same<L, Line>::value>,
         typename = decltype(std::declval<Line&>() << std::declval<const T&>())>
Line operator<< (L&& line, const T& value)
{
    line << value;
    return std::move(line);
}

} // namespace alog

#define alog_line_location __FILE__, __func__, __LINE__

#define log_error   alog::logger().error(alog_line_location)
#define log_warn    alog::logger().warn(alog_line_location)
#define log_info    alog::logger().info(alog_line_location)
#define log_verbose alog::logger().verbose(alog_line_location)
#define log_debug   alog::logger().debug(alog_line_location)
#define log_debug2  alog::logger().debug2(alog_line_location)
