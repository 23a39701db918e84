// Log line, levels, value printers and the logger thread

#include "log_capture.h"
#include "shared/logger/logger.h"
#include "shared/thread/thread_utils.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <sys/time.h>
#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>
#include <sstream>
#include <thread>

using namespace alog;

namespace {

// Text collected by a line so far
std::string textOf(Line&& line)
{
    // An empty string comes back when the line got no impl, as for a level no saver takes.
    std::string s;
    if (line.impl)
        line.impl->buff.take(s);
    return s;
}

// Builds a timeval from a local calendar time. tm_mon counts from 0, tm_year counts from 1900, and
// tm_isdst -1 leaves daylight saving to mktime, so the formatter prints back the same day and
// time.
timeval localTime(int day, int month, int year, int hour, int min, int sec, long usec)
{
    tm t {};
    t.tm_mday = day;
    t.tm_mon = month - 1;
    t.tm_year = year - 1900;
    t.tm_hour = hour;
    t.tm_min = min;
    t.tm_sec = sec;
    t.tm_isdst = -1;
    return timeval {mktime(&t), usec};
}

// A logger with an attached saver at the given level; its thread not started
struct LevelLogger
{
    explicit LevelLogger(Level level)
    {
        // The saver's level becomes the logger's level, which decides which lines get a buffer.
        logger.addSaver(SaverPtr(new test::CaptureSaver("capture", level)));
    }
    Logger logger;
};

// A running logger with a capture saver
struct RunningLogger
{
    // The saver is kept so tests can take its records, and starting the thread lets lines reach
    // it.
    explicit RunningLogger(Level level = Debug2) : saver(new test::CaptureSaver("capture", level))
    {
        logger.addSaver(saver);
        logger.start();
    }
    // Stopping in the destructor ends the logger thread before the logger and saver go away.
    ~RunningLogger() { logger.stop(); }

    std::vector<test::Captured> collect()
    {
        // flush asks the thread to write out pending records and waitingFlush waits for that, so
        // take sees every line logged so far.
        logger.flush();
        logger.waitingFlush();
        return saver->take();
    }

    Logger logger;
    clife_ptr<test::CaptureSaver> saver;
};

} // namespace

TEST(LoggerLevel, TextsAndNames)
{
    struct Case
    {
        Level level;
        const char* text;
        const char* trimmed;
        const char* name;
    };
    // The text forms are padded to eight characters and levelToString trims them. levelFromString
    // accepts only the lower-case names.
    const Case cases[] = {
        {None, "NONE    ", "NONE", "none"},          {Error, "ERROR   ", "ERROR", "error"},
        {Warning, "WARNING ", "WARNING", "warning"}, {Info, "INFO    ", "INFO", "info"},
        {Verbose, "VERBOSE ", "VERBOSE", "verbose"}, {Debug, "DEBUG   ", "DEBUG", "debug"},
        {Debug2, "DEBUG2  ", "DEBUG2", "debug2"},
    };
    for (const Case& c : cases)
    {
        EXPECT_STREQ(levelToStringImpl(c.level), c.text);
        EXPECT_EQ(levelToString(c.level), c.trimmed);
        EXPECT_EQ(levelFromString(c.name), c.level) << c.name;
    }
    // Values outside the enum print as "UNKNOWN ".
    EXPECT_STREQ(levelToStringImpl(static_cast<Level>(7)), "UNKNOWN ");
    EXPECT_STREQ(levelToStringImpl(static_cast<Level>(-1)), "UNKNOWN ");
    // Anything else, capitals and an empty string included, reads as Info.
    EXPECT_EQ(levelFromString("INFO"), Info);
    EXPECT_EQ(levelFromString("Debug"), Info);
    EXPECT_EQ(levelFromString("trace"), Info);
    EXPECT_EQ(levelFromString(""), Info);
}

TEST(LoggerFormat, Prefixes)
{
    const std::string module60(60, 'm');
    const std::string longFile(400, 'f');

    struct Case
    {
        Level level;
        std::string file;
        std::string module;
        std::string prefix3;
    };
    // prefix3 is " LEVEL LWPthread [file:line module] ". An empty file drops the location, an
    // empty module drops its name, and both empty drop the brackets. The module is cut to 48
    // characters and the whole prefix to 298.
    const Case cases[] = {
        {Info, "config.cpp", "LogConfig", " INFO    LWP4711 [config.cpp:441 LogConfig] "},
        {Error, "config.cpp", "", " ERROR   LWP4711 [config.cpp:441] "},
        {Warning, "", "LogConfig", " WARNING LWP4711 [LogConfig] "},
        {Debug2, "", "", " DEBUG2  LWP4711 "},
        {static_cast<Level>(9), "", "", " UNKNOWN LWP4711 "},
        {Verbose, "a.cpp", module60,
         " VERBOSE LWP4711 [a.cpp:441 " + module60.substr(0, 48) + "] "},
        // cut at 298 characters: the closing "] " is lost
        {Debug, longFile, "M", (" DEBUG   LWP4711 [" + longFile).substr(0, 298)},
    };
    for (const Case& c : cases)
    {
        // A fresh Message is made for each case, so no field from the previous case carries over.
        Message m;
        m.level = c.level;
        m.file = c.file;
        m.module = c.module;
        m.line = 441;
        m.threadId = 4711;
        prefixFormatter3(m);
        EXPECT_EQ(std::string(m.prefix3), c.prefix3);
    }
}

TEST(LoggerFormat, DateAndMicroseconds)
{
    Message m;
    m.timeVal = localTime(13, 12, 2026, 18, 25, 43, 123456);
    char dateBuff[30] = {0};
    time_t lastSeconds = 0;
    // prefixFormatter writes day.month.year hours:minutes:seconds and stores the second it
    // formatted in lastSeconds. prefixFormatter2 adds six microsecond digits.
    prefixFormatter(m, lastSeconds, dateBuff);
    prefixFormatter2(m);
    EXPECT_STREQ(m.prefix, "13.12.2026 18:25:43");
    EXPECT_STREQ(m.prefix2, ".123456");
    EXPECT_EQ(lastSeconds, m.timeVal.tv_sec);

    Message m2;
    m2.timeVal = localTime(1, 2, 2027, 3, 4, 5, 9);
    // The second message reuses dateBuff and lastSeconds from the first, at a different second,
    // and must still get its own date. Its 9 microseconds pad to ".000009".
    prefixFormatter(m2, lastSeconds, dateBuff);
    prefixFormatter2(m2);
    EXPECT_STREQ(m2.prefix, "01.02.2027 03:04:05");
    EXPECT_STREQ(m2.prefix2, ".000009");
}

TEST(LoggerLine, Printers)
{
    LevelLogger l {Debug2};
    Logger& lg = l.logger;

    // Booleans print as the words true and false.
    EXPECT_EQ(textOf(lg.info(nullptr, nullptr, 0) << true << " " << false), "true false");
    EXPECT_EQ(textOf(lg.info(nullptr, nullptr, 0) << "abc" << std::string("def")), "abcdef");
    char buff[] = "xyz";
    EXPECT_EQ(textOf(lg.info(nullptr, nullptr, 0) << static_cast<char*>(buff)), "xyz");
    EXPECT_EQ(textOf(lg.info(nullptr, nullptr, 0)
                     << int(-5) << " " << 7u << " " << 123456789012L << " "
                     << 18446744073709551615ULL << " " << static_cast<unsigned short>(65535)),
              "-5 7 123456789012 18446744073709551615 65535");
    // Doubles take the stream's default six significant digits, so 3.14159265 becomes 3.14159 and
    // 1e10 becomes 1e+10.
    EXPECT_EQ(textOf(lg.info(nullptr, nullptr, 0) << 3.14159265 << " " << 1e10 << " " << 0.5),
              "3.14159 1e+10 0.5");

    // a null character pointer ends the text of its line
    const char* null = nullptr;
    EXPECT_EQ(textOf(lg.info(nullptr, nullptr, 0) << "a" << null << "b" << 1), "a");
}

TEST(LoggerLine, NumbersAsTheStreamFormatsThem)
{
    LevelLogger l {Debug2};
    // Each value must print exactly as a default std::ostringstream prints it, covering signed
    // zero, infinities, NaN, the extremes and character types.
    auto same = [&l](auto value) {
        std::ostringstream ss;
        ss << value;
        EXPECT_EQ(textOf(l.logger.info(nullptr, nullptr, 0) << value), ss.str()) << ss.str();
    };
    for (double d :
         {0.0, -0.0, 1.0, -2.5, 0.1, 1.0 / 3, 123456.0, 1234567.0, 1e-5, 0.0001, 1e15,
          6.02214076e23, -1.7976931348623157e308, 4.9e-324, std::numeric_limits<double>::infinity(),
          -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()})
        same(d);
    for (float f : {0.1f, 3.14159f, -1e20f, 16777216.0f})
        same(f);
    for (long long v : {0LL, -1LL, 42LL, std::numeric_limits<long long>::min(),
                        std::numeric_limits<long long>::max()})
        same(v);
    same(std::numeric_limits<int>::min());
    same(std::numeric_limits<unsigned long long>::max());
    same(static_cast<short>(-32768));
    // A char prints as the character itself, as it does with the stream.
    same('c');
    same(static_cast<unsigned char>('u'));

    enum Plain
    {
        A = 3
    };
    enum class Scoped : int64_t
    {
        B = -7
    };
    // The plain enum and the scoped enum with an int64_t base both print their numeric values, 3
    // and -7.
    EXPECT_EQ(textOf(l.logger.info(nullptr, nullptr, 0) << A << " " << Scoped::B), "3 -7");

    // a manipulated stream keeps its own formatting
    Line line = l.logger.info(nullptr, nullptr, 0);
    // Setting std::hex directly on impl->buff changes how later numbers in the line print, so 255
    // becomes ff.
    line.impl->buff << std::hex;
    line << 255;
    EXPECT_EQ(textOf(std::move(line)), "ff");
}

TEST(LoggerLine, Timeval)
{
    LevelLogger l {Debug2};
    struct Case
    {
        timeval tv;
        const char* text;
    };
    // A timeval prints as seconds, a dot and the first four microsecond digits, cut rather than
    // rounded. So 999999 gives 0.9999, and 9 microseconds with 5 seconds gives 5.0000.
    const Case cases[] = {
        {{1, 123456}, "1.1234"},
        {{5, 9}, "5.0000"},
        {{5, 123456}, "5.1234"},
        {{0, 999999}, "0.9999"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(textOf(l.logger.info(nullptr, nullptr, 0) << c.tv), c.text);
}

TEST(LoggerLine, ConditionalCompletionIsOneLine)
{
    LevelLogger l {Info};
    // A Line kept in a variable collects text over several statements, including a conditional
    // part, into one record.
    Line line = l.logger.error(nullptr, nullptr, 0);
    line << "YAML error. Detail: "
         << "bad";
    const bool hasPath = true;
    if (hasPath)
        line << ". File: "
             << "/etc/x.conf";
    EXPECT_EQ(textOf(std::move(line)), "YAML error. Detail: bad. File: /etc/x.conf");
}

TEST(LoggerLine, AboveLevelAppendsNothing)
{
    LevelLogger l {Info};
    Line line = l.logger.debug(nullptr, nullptr, 0);
    // A debug line on an Info logger is not sent to the logger, and anything appended to it is
    // discarded.
    EXPECT_FALSE(line.toLogger());
    line << "text" << 1;
    EXPECT_EQ(textOf(std::move(line)), "");

    Line moved = l.logger.info(nullptr, nullptr, 0);
    Line other = std::move(moved);
    // Moving a line hands its state to the target, so the moved-from line no longer goes to the
    // logger.
    EXPECT_FALSE(moved.toLogger());
    EXPECT_TRUE(other.toLogger());
}

TEST(LoggerThread, RecordFields)
{
    RunningLogger l;
    // The file path is cut to its base name, and the function name does not appear in the line.
    l.logger.info("/some/dir/unit.cpp", "func", 17, "Module") << "hello " << 42;
    l.logger.warn("plain.cpp", nullptr, 3) << "no module";
    l.logger.error(nullptr, nullptr, 0) << "bare";

    std::vector<test::Captured> items = l.collect();
    ASSERT_EQ(items.size(), 3u);
    // The lines are logged from this thread, so the LWP number is this thread's id.
    const std::string tid = std::to_string(trd::gettid());

    EXPECT_EQ(items[0].level, Info);
    EXPECT_EQ(items[0].module, "Module");
    EXPECT_EQ(items[0].text, "hello 42");
    // date, microseconds (the saver runs at Debug2), level, thread and location
    const std::string& line0 = items[0].line;
    // Offset 19 is the dot after the 19-character date. At Debug2 the seven characters
    // ".microseconds" end at offset 26, where prefix3 begins.
    ASSERT_GE(line0.size(), 26u);
    EXPECT_EQ(line0.substr(19, 1), ".");
    EXPECT_EQ(line0.substr(26), " INFO    LWP" + tid + " [unit.cpp:17 Module] hello 42");

    EXPECT_EQ(items[1].line.substr(26), " WARNING LWP" + tid + " [plain.cpp:3] no module");
    // With no file, the location brackets are left out entirely.
    EXPECT_EQ(items[2].line.substr(26), " ERROR   LWP" + tid + " bare");
}

TEST(LoggerThread, MacrosCarryLocation)
{
    // The process-wide logger serves the log_debug2 macro, which fills in this source file but no
    // module.
    Logger& lg = logger();
    clife_ptr<test::CaptureSaver> saver {new test::CaptureSaver("macros", Debug2)};
    lg.addSaver(saver);
    lg.start();
    log_debug2 << "via macro";
    lg.flush();
    lg.waitingFlush();
    // The saver is removed before stopping, so the shared logger does not keep this test's saver.
    lg.removeSaver("macros");
    lg.stop();

    std::vector<test::Captured> items = saver->take();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_TRUE(items[0].module.empty());
    EXPECT_NE(items[0].line.find("[logger_test.cpp:"), std::string::npos) << items[0].line;
}

TEST(LoggerThread, LevelFollowsActiveSavers)
{
    Logger lg;
    // With no saver the level is None. Afterwards it follows the highest level among active
    // savers, console savers included.
    EXPECT_EQ(lg.level(), None);

    SaverPtr a {new test::CaptureSaver("a", Warning)};
    SaverPtr b {new test::CaptureSaver("b", Debug)};
    lg.addSaver(a);
    EXPECT_EQ(lg.level(), Warning);
    lg.addSaver(b);
    EXPECT_EQ(lg.level(), Debug);
    b->setActive(false);
    EXPECT_EQ(lg.level(), Warning);
    a->setActive(false);
    EXPECT_EQ(lg.level(), None);
    lg.addSaverStdErr(Verbose, true);
    EXPECT_EQ(lg.level(), Verbose);
    lg.clearSavers(true);
    EXPECT_EQ(lg.level(), None);
}

TEST(LoggerThread, DroppedLines)
{
    // no active saver: even an error line is dropped
    {
        Logger lg;
        clife_ptr<test::CaptureSaver> saver {new test::CaptureSaver("c", Debug2)};
        // The saver is inactive when the line is made, so the logger level is None and the line is
        // dropped. Activating the saver afterwards brings nothing back.
        saver->setActive(false);
        lg.addSaver(saver);
        lg.start();
        lg.error(nullptr, nullptr, 0) << "dropped";
        saver->setActive(true);
        lg.flush();
        lg.waitingFlush();
        lg.stop();
        EXPECT_TRUE(saver->take().empty());
    }
    // before start, after stop, switched off, above the level
    {
        Logger lg;
        clife_ptr<test::CaptureSaver> saver {new test::CaptureSaver("c", Info)};
        lg.addSaver(saver);
        lg.info(nullptr, nullptr, 0) << "before start";
        lg.start();
        lg.debug(nullptr, nullptr, 0) << "above level";
        lg.off();
        lg.info(nullptr, nullptr, 0) << "off";
        lg.on();
        lg.info(nullptr, nullptr, 0) << "kept";
        lg.stop();
        lg.info(nullptr, nullptr, 0) << "after stop";
        // Lines before start, after stop, while off, or above the saver's level are all lost,
        // leaving only "kept".
        EXPECT_EQ(test::texts(saver->take()), std::vector<std::string> {"kept"});
    }
}

TEST(LoggerThread, FlushRules)
{
    RunningLogger l {Info};
    // A 60-second flush time keeps a single info record from being written on its own.
    l.logger.setFlushTime(60000);
    l.logger.setFlushSize(5);

    l.logger.info(nullptr, nullptr, 0) << "first";
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_TRUE(l.saver->take().empty()) << "named savers wait for the flush time";

    // an error line makes the next pass write everything
    l.logger.error(nullptr, nullptr, 0) << "error";
    std::vector<test::Captured> got;
    // Records may arrive over more than one batch, so takes are gathered until both lines are in.
    ASSERT_TRUE(test::waitFor(
        [&] {
            for (test::Captured& c : l.saver->take())
                got.push_back(c);
            return got.size() >= 2;
        },
        3000));
    EXPECT_EQ(test::texts(got), (std::vector<std::string> {"first", "error"}));

    // more than flushSize accumulated records are written at once
    for (int i = 0; i < 6; ++i)
        l.logger.info(nullptr, nullptr, 0) << i;
    got.clear();
    ASSERT_TRUE(test::waitFor(
        [&] {
            for (test::Captured& c : l.saver->take())
                got.push_back(c);
            return got.size() >= 6;
        },
        3000));
}

TEST(LoggerThread, FlushTime)
{
    RunningLogger l {Info};
    // With a short flush time, the record is written without an explicit flush.
    l.logger.setFlushTime(100);
    l.logger.info(nullptr, nullptr, 0) << "timed";
    std::vector<test::Captured> got;
    EXPECT_TRUE(test::waitFor(
        [&] {
            for (test::Captured& c : l.saver->take())
                got.push_back(c);
            return !got.empty();
        },
        3000));
}

TEST(LoggerThread, StopWritesOutAndRestarts)
{
    Logger lg;
    lg.setFlushTime(60000);
    clife_ptr<test::CaptureSaver> saver {new test::CaptureSaver("c", Info)};
    lg.addSaver(saver);

    lg.start();
    for (int i = 0; i < 3; ++i)
        lg.info(nullptr, nullptr, 0) << "run1 " << i;
    // stop writes out the three pending records despite the long flush time, and threadStop
    // returns true afterwards.
    lg.stop();
    EXPECT_TRUE(lg.threadStop());
    EXPECT_EQ(saver->take().size(), 3u);

    // The logger can be started again after stop, and only the new line is captured.
    lg.start();
    lg.info(nullptr, nullptr, 0) << "run2";
    lg.stop();
    EXPECT_EQ(test::texts(saver->take()), std::vector<std::string> {"run2"});
}

TEST(LoggerThread, ReusedRecordsAreClean)
{
    // An empty marker type; only its presence in a record is checked.
    struct Mark : public Something
    {};

    RunningLogger l {Debug2};
    for (int round = 0; round < 3; ++round)
    {
        {
            // The inner scope ends the marked line before the plain ones, so it is the first
            // record of the batch.
            Line marked = l.logger.info("m.cpp", "f", 1, "Marked");
            marked.impl->something = SomethingPtr(new Mark);
            marked << "marked";
        }
        for (int i = 0; i < 100; ++i)
            l.logger.info(nullptr, nullptr, 0) << "plain";
        std::vector<test::Captured> items = l.collect();
        ASSERT_EQ(items.size(), 101u);
        EXPECT_TRUE(items[0].hasSomething);
        for (size_t i = 1; i < items.size(); ++i)
        {
            // A plain record must carry no marker, module or location left over from the marked
            // one. Finding no " [" after offset 26 means the line has no location block.
            ASSERT_FALSE(items[i].hasSomething);
            ASSERT_TRUE(items[i].module.empty());
            ASSERT_EQ(items[i].text, "plain");
            ASSERT_EQ(items[i].line.substr(26).find(" ["), std::string::npos) << items[i].line;
        }
    }
}

TEST(LoggerThread, ManyProducersLargeBatches)
{
    RunningLogger l {Info};
    // A huge flush size and a long flush time let all 240000 records pile up until collect.
    l.logger.setFlushSize(1000000);
    l.logger.setFlushTime(60000);

    const int threads = 4;
    const int perThread = 60000;
    std::vector<std::thread> producers;
    for (int t = 0; t < threads; ++t)
        producers.emplace_back([&l, t]() {
            for (int i = 0; i < perThread; ++i)
                l.logger.info("f.cpp", nullptr, i, "Big") << t << ":" << i;
        });
    for (std::thread& p : producers)
        p.join();

    std::vector<test::Captured> items = l.collect();
    ASSERT_EQ(items.size(), size_t(threads * perThread));

    // every record formatted, records of one thread in order
    std::vector<int> next(threads, 0);
    for (const test::Captured& c : items)
    {
        // The saver is at Info, so no microseconds follow the date, and offset 19 must be the
        // space before prefix3. A line too short to reach it yields '?' and fails.
        ASSERT_EQ(c.line.size() > 19 ? c.line[19] : '?', ' ') << c.line;
        ASSERT_NE(c.line.find(" INFO    LWP"), std::string::npos) << c.line;
        const size_t colon = c.text.find(':');
        // The text "t:i" gives the producer number and its counter. The counter must rise by one
        // per producer, so each thread's records keep their order.
        const int t = std::stoi(c.text.substr(0, colon));
        const int i = std::stoi(c.text.substr(colon + 1));
        ASSERT_EQ(i, next[t]);
        ++next[t];
    }
}
