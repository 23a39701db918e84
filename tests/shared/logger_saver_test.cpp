// Log savers: console, file, derived savers and the logger's saver management

#include "log_capture.h"
#include "shared/logger/logger.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>
#include <fstream>
#include <sstream>
#include <stdexcept>

using namespace alog;

namespace {

// Builds a heap message with fixed fields and fills its three prefixes with the logger's own
// formatters, starting from empty date state, so tests can compare saver output against prefixOf.
Message* makeMessage(Level level, const std::string& text)
{
    Message* m = new Message;
    m->level = level;
    m->str = text;
    m->module = "Mod";
    m->file = "unit.cpp";
    m->line = 7;
    m->threadId = 99;
    m->timeVal = {1700000000, 123456};
    char dateBuff[30] = {0};
    time_t lastSeconds = 0;
    prefixFormatter(*m, lastSeconds, dateBuff);
    prefixFormatter2(*m);
    prefixFormatter3(*m);
    return m;
}

// Rebuilds the prefix a saver writes. prefix2, the microseconds part, is included only when micro
// is set, as it is for a Debug2 saver.
std::string prefixOf(const Message& m, bool micro)
{
    return std::string(m.prefix) + (micro ? m.prefix2 : "") + m.prefix3;
}

std::string readFile(const std::string& path)
{
    std::ifstream f {path};
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void writeFile(const std::string& path, const std::string& content)
{
    std::ofstream f {path};
    f << content;
}

// Appends " [task 5]" to the text
struct TaskMark : public Something
{
    // Returning true makes the savers pass the text through modifyMessage, so the line reads
    // "marked [task 5]".
    bool canModifyMessage() const override { return true; }
    std::string modifyMessage(const std::string& str) const override { return str + " [task 5]"; }
};

class ThrowingSaver : public Saver
{
public:
    ThrowingSaver() : Saver("thrower", Debug2) {}
protected:
    // Throws on every batch. FailingSaverIsRecordedAndOthersGoOn uses this to check that the
    // logger records the failure and still serves the saver after it.
    void flushImpl(const MessageList&) override { throw std::runtime_error("disk on fire"); }
};

} // namespace

TEST(LoggerSaver, ConsoleForms)
{
    MessageList list;
    Message* info = list.add(makeMessage(Info, "info text"));
    list.add(makeMessage(Debug, "debug text"));
    Message* marked = list.add(makeMessage(Warning, "marked"));
    marked->something = SomethingPtr(new TaskMark);

    struct Case
    {
        Level level;
        bool shortMessages;
        std::string expected;
    };
    // Short messages drop all prefixes. An Info saver skips the debug record, a Debug2 saver keeps
    // it and adds microseconds, and a None saver writes nothing.
    const Case cases[] = {
        {Info, true, "info text\nmarked [task 5]\n"},
        {Info, false,
         prefixOf(*info, false) + "info text\n" + prefixOf(*marked, false) + "marked [task 5]\n"},
        {Debug2, false,
         prefixOf(*info, true) + "info text\n" + prefixOf(*list.item(1), true) + "debug text\n"
             + prefixOf(*marked, true) + "marked [task 5]\n"},
        {None, true, ""},
    };
    for (const Case& c : cases)
    {
        // A new saver is made for each case, since level and short form come from the constructor.
        SaverStdOut saver {"stdout", c.level, c.shortMessages};
        testing::internal::CaptureStdout();
        saver.flush(list);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.expected);
    }

    // The stderr saver writes the same short form as the stdout one.
    SaverStdErr err {"stderr", Info, true};
    testing::internal::CaptureStderr();
    err.flush(list);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "info text\nmarked [task 5]\n");
}

TEST(LoggerSaver, MaxLineSize)
{
    struct Case
    {
        int maxLineSize;
        std::string text;
        std::string written;
    };
    // Zero and negative limits leave the text uncut. A positive limit keeps that many bytes, so a
    // limit of 5000 turns 6000 characters into 5000.
    const Case cases[] = {
        {10, "0123456789ab", "0123456789"},
        {10, "0123456789", "0123456789"},
        {0, std::string(6000, 'x'), std::string(6000, 'x')},
        {5000, std::string(6000, 'x'), std::string(5000, 'x')},
        {-1, "abc", "abc"},
        // the cut counts bytes: a two-byte character may be split
        {3, "ab\xd0\xb6", "ab\xd0"},
    };
    QTemporaryDir dir;
    for (const Case& c : cases)
    {
        MessageList list;
        list.add(makeMessage(Info, c.text));

        SaverStdOut out {"stdout", Info, true};
        out.setMaxLineSize(c.maxLineSize);
        testing::internal::CaptureStdout();
        out.flush(list);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.written + "\n");

        // Each case makes a new non-continue saver on the same path, which empties the file, so
        // only this case's line is read back.
        const std::string path = dir.filePath("cut.log").toStdString();
        SaverFile file {"file", path, Info, false};
        file.setMaxLineSize(c.maxLineSize);
        file.flush(list);
        // The limit cuts only the message text, not the prefix before it.
        EXPECT_EQ(readFile(path), prefixOf(*list.item(0), false) + c.written + "\n");
    }
}

TEST(LoggerSaver, FileSaver)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("app.log").toStdString();

    // continue: the file is not touched until the first batch
    writeFile(path, "old\n");
    // With continue set, the old content stays and batches are appended after it.
    SaverFile keep {"keep", path, Info, true};
    EXPECT_EQ(keep.filePath(), path);
    EXPECT_TRUE(keep.isContinue());
    EXPECT_EQ(readFile(path), "old\n");

    MessageList list;
    Message* a = list.add(makeMessage(Info, "first"));
    list.add(makeMessage(Debug2, "hidden"));
    // The eight-byte text holds a null character, so the file gets only "with". The Debug2 record
    // is skipped by the Info saver.
    Message* b = list.add(makeMessage(Error, std::string("with\0nul", 8)));
    keep.flush(list);
    EXPECT_EQ(readFile(path),
              "old\n" + prefixOf(*a, false) + "first\n" + prefixOf(*b, false) + "with\n");

    // not continue: emptied when the saver is created
    SaverFile fresh {"fresh", path, Debug2, false};
    EXPECT_EQ(readFile(path), "");
    fresh.flush(list);
    // A Debug2 saver writes the hidden record and the microseconds part of every prefix.
    EXPECT_EQ(readFile(path), prefixOf(*a, true) + "first\n" + prefixOf(*list.item(1), true)
                                  + "hidden\n" + prefixOf(*b, true) + "with\n");

    // a renamed file: the next batch goes to a new file of the configured name
    ASSERT_EQ(rename(path.c_str(), (path + ".1").c_str()), 0);
    fresh.flush(list);
    // Only checks that something was written to the new file.
    EXPECT_NE(readFile(path), "");
}

TEST(LoggerSaver, FileSaverCannotOpen)
{
    const std::string path = "/nonexistent-dir-for-logger-test/app.log";
    try
    {
        // Without continue, the file is opened at construction, so the bad directory fails here
        // with a logic_error.
        SaverFile saver {"bad", path, Info, false};
        FAIL() << "no exception";
    }
    catch (std::logic_error& e)
    {
        EXPECT_EQ(std::string(e.what()), "Could not open file: " + path);
    }

    // With continue, the constructor does not touch the file, so the same error comes from the
    // first flush.
    SaverFile saver {"bad", path, Info, true};
    MessageList list;
    list.add(makeMessage(Info, "x"));
    try
    {
        saver.flush(list);
        FAIL() << "no exception";
    }
    catch (std::logic_error& e)
    {
        EXPECT_EQ(std::string(e.what()), "Could not open file: " + path);
    }
}

TEST(LoggerSaver, Management)
{
    Logger lg;
    SaverPtr a1 {new test::CaptureSaver("a", Info)};
    SaverPtr a2 {new test::CaptureSaver("a", Debug)};
    SaverPtr b {new test::CaptureSaver("b", Warning)};

    lg.addSaver(a1);
    lg.addSaver(b);
    EXPECT_EQ(a1->logger(), &lg);
    lg.addSaver(a2); // replaces by name, keeps order of the others
    SaverList savers = lg.savers();
    ASSERT_EQ(savers.count(), 2);
    EXPECT_EQ(savers.item(0), b.get());
    EXPECT_EQ(savers.item(1), a2.get());
    // The replaced saver is detached. The logger level is the highest of its savers' levels, here
    // Debug from a2.
    EXPECT_EQ(a1->logger(), nullptr);
    EXPECT_EQ(lg.level(), Debug);

    EXPECT_EQ(lg.findSaver("a").get(), a2.get());
    EXPECT_TRUE(lg.findSaver("zzz").empty());

    // An unknown name is ignored.
    lg.removeSaver("zzz");
    EXPECT_EQ(lg.savers().count(), 2);
    // Removing a saver detaches it and lowers the level to that of b.
    lg.removeSaver("a");
    EXPECT_EQ(a2->logger(), nullptr);
    EXPECT_EQ(lg.level(), Warning);

    lg.addSaverStdOut(Verbose, true);
    EXPECT_EQ(lg.level(), Verbose);
    lg.clearSavers(false); // keeps the console savers
    // savers() does not list the console saver, so the count is zero while the stdout saver still
    // holds the level at Verbose.
    EXPECT_EQ(lg.savers().count(), 0);
    EXPECT_EQ(lg.level(), Verbose);
    lg.removeSaverStdOut();
    EXPECT_EQ(lg.level(), None);

    // the snapshot keeps a removed saver alive
    SaverPtr c {new test::CaptureSaver("c", Info)};
    lg.addSaver(c);
    SaverList snapshot = lg.savers();
    // clife_count is the saver's reference count. clearSavers(true) drops the logger's reference,
    // while the snapshot's copy keeps the saver alive.
    const uint32_t refs = c->clife_count();
    lg.clearSavers(true);
    EXPECT_EQ(c->clife_count(), refs - 1);
    EXPECT_EQ(snapshot.item(0), c.get());
}

TEST(LoggerSaver, FailingSaverIsRecordedAndOthersGoOn)
{
    Logger lg;
    clife_ptr<test::CaptureSaver> good {new test::CaptureSaver("good", Info)};
    // The throwing saver comes first among the savers, so the good one is reached only if the
    // logger goes on after the exception.
    lg.addSaver(SaverPtr(new ThrowingSaver));
    lg.addSaver(good);
    lg.start();
    lg.info(nullptr, nullptr, 0) << "still written";
    lg.flush();
    lg.waitingFlush();
    lg.stop();

    EXPECT_EQ(test::texts(good->take()), std::vector<std::string> {"still written"});
    // The failure is appended to a fixed file outside the temporary directory, so earlier runs may
    // have left lines there, and only a match is checked.
    const std::string panic = readFile("/tmp/alogger.log");
    EXPECT_NE(panic.find("Saver name: thrower; Error: disk on fire\n"), std::string::npos);
}

TEST(LoggerPanic, FailureFile)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("alogger.log").toStdString();

    // Each call appends one "Saver name: ...; Error: ..." line, and the file is created with mode
    // 0600.
    loggerPanicToFile(path.c_str(), "file", "Could not open file: /x/y.log");
    loggerPanicToFile(path.c_str(), "eventlog", "unknown error");
    EXPECT_EQ(readFile(path),
              "Saver name: file; Error: Could not open file: /x/y.log\n"
              "Saver name: eventlog; Error: unknown error\n");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // a planted symbolic link is not followed
    const std::string target = dir.filePath("target").toStdString();
    const std::string link = dir.filePath("link.log").toStdString();
    writeFile(target, "secret\n");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    // Writing through the link must leave the target untouched.
    loggerPanicToFile(link.c_str(), "file", "error");
    EXPECT_EQ(readFile(target), "secret\n");
}
