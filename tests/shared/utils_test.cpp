/*
 * Unit tests of the utl helpers and prog_abort. They cover trimming, splitting with and without
 * empty parts, integer-to-text conversion, UUID text forms, decimal rounding, timeval arithmetic,
 * changing into a binary's directory, writing a pid file, and the log line prog_abort writes
 * before aborting. Most tests are case tables run through one loop, each row holding the input and
 * every expected output.
 */
#include "shared/prog_abort.h"
#include "shared/utils.h"
#include "shared/logger/logger.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <unistd.h>
#include <climits>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

TEST(UtilsTest, Trim)
{
    struct Case
    {
        std::string in, trim, ltrim, rtrim;
    };
    // Whitespace here includes tab, CR and LF; an all-blank string and an empty one both trim to
    // empty.
    const Case cases[] = {
        {"  a b  ", "a b", "a b  ", "  a b"},
        {"   ", "", "", ""},
        {"", "", "", ""},
        {"\t\n x\r\n", "x", "x\r\n", "\t\n x"},
    };
    for (const Case& c : cases)
    {
        // Each function gets its own copy of the input, so one call's effect cannot carry into the
        // next.
        std::string a = c.in, b = c.in, d = c.in;
        EXPECT_EQ(utl::trim(a), c.trim);
        EXPECT_EQ(utl::ltrim(b), c.ltrim);
        EXPECT_EQ(utl::rtrim(d), c.rtrim);
    }
}

TEST(UtilsTest, Split)
{
    typedef std::vector<std::string> Parts;
    struct Case
    {
        std::string in;
        bool keep;
        Parts out;
    };
    // With keep set, empty parts between separators and before a leading comma are kept, yet "a,"
    // gives only {"a"}, so a trailing empty part is dropped; empty input yields no parts even with
    // keep.
    const Case cases[] = {
        {"a,,b", false, {"a", "b"}}, {"a,,b", true, {"a", "", "b"}}, {"a,", true, {"a"}},
        {",a", true, {"", "a"}},     {",a", false, {"a"}},           {"", true, {}},
        {"abc", false, {"abc"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(utl::split(c.in, ',', c.keep), c.out) << "'" << c.in << "' keep=" << c.keep;
}

TEST(UtilsTest, ToString)
{
    // Each row hits a limit of its integer width: INT_MIN, the largest 32-bit unsigned and the
    // largest 64-bit unsigned.
    EXPECT_EQ(utl::toString(short(-5)), "-5");
    EXPECT_EQ(utl::toString((unsigned short) 65535), "65535");
    EXPECT_EQ(utl::toString(INT_MIN), "-2147483648");
    EXPECT_EQ(utl::toString(4294967295u), "4294967295");
    EXPECT_EQ(utl::toString(-9000000000L), "-9000000000");
    EXPECT_EQ(utl::toString(18446744073709551615UL), "18446744073709551615");
    EXPECT_EQ(utl::toString(-1LL), "-1");
    EXPECT_EQ(utl::toString(1ULL), "1");
}

TEST(UtilsTest, UuidText)
{
    // Bytes run 0x00, 0x11 up to 0xff, so each byte prints as a doubled hex digit and a swapped or
    // shifted byte would show at once.
    uint8_t uuid[16];
    for (int i = 0; i < 16; ++i)
        uuid[i] = uint8_t(i * 0x11);

    EXPECT_EQ(utl::uuidToString(uuid), "00112233-4455-6677-8899-aabbccddeeff");
    EXPECT_EQ(utl::uuidToHexString(uuid, false), "00112233445566778899aabbccddeeff");
    EXPECT_EQ(utl::uuidToHexString(uuid, true), "0x00112233445566778899aabbccddeeff");

    uint8_t buff[40];
    // The buffer is pre-filled with 'z' so that a zero at index 36, just after the 36 characters
    // of text, can only come from the call.
    memset(buff, 'z', sizeof(buff));
    utl::uuidToString(uuid, buff);
    EXPECT_EQ(buff[36], 0);
    EXPECT_EQ(utl::toHexChar(10), 'a');
    EXPECT_EQ(utl::toHexChar(9), '9');
}

TEST(UtilsTest, Round)
{
    struct Case
    {
        double number;
        int signCount;
        double result;
    };
    // Halves round away from zero: -2.5 with no decimals gives -3, 0.125 to two decimals gives
    // 0.13; a signCount of -1 on 1.5 is expected to give 2.
    const Case cases[] = {
        {2.346, 2, 2.35}, {-2.5, 0, -3}, {1.5, -1, 2}, {1.23456789, 7, 1.2345679}, {0.125, 2, 0.13},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(utl::round(c.number, c.signCount), c.result)
            << c.number << " " << c.signCount;
}

TEST(UtilsTest, TimeArithmetic)
{
    timeval r;
    // 5.000100 minus 2.000200 borrows one second: 2 s and 999900 us.
    utl::timeSub({5, 100}, {2, 200}, r);
    EXPECT_EQ(r.tv_sec, 2);
    EXPECT_EQ(r.tv_usec, 999900);

    // 1.999999 plus 0.000002 carries into the seconds: 2 s and 1 us.
    utl::timeAdd({1, 999999}, {0, 2}, r);
    EXPECT_EQ(r.tv_sec, 2);
    EXPECT_EQ(r.tv_usec, 1);

    utl::timeAdd({1, 5}, {2, 6}, r);
    EXPECT_EQ(r.tv_sec, 3);
    EXPECT_EQ(r.tv_usec, 11);
}

TEST(UtilsTest, SetCurrentDir)
{
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);

    char noSlash[] = "velmara";
    // A name without a slash has no directory part and is refused.
    EXPECT_FALSE(utl::setCurrentDir(noSlash));

    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    std::string binary = tmp.path().toStdString() + "/velmara";
    std::vector<char> buff {binary.begin(), binary.end()};
    buff.push_back('\0');
    // The call moves into the directory holding the named binary and leaves the buffer's text as
    // it was.
    EXPECT_TRUE(utl::setCurrentDir(buff.data()));
    EXPECT_STREQ(buff.data(), binary.c_str());

    char now[PATH_MAX];
    ASSERT_NE(getcwd(now, sizeof(now)), nullptr);
    EXPECT_EQ(std::string(now), tmp.path().toStdString());

    char missing[] = "/nonexistent-dir-for-test/velmara";
    EXPECT_FALSE(utl::setCurrentDir(missing));
    // Restores the starting directory so later tests run from where they began.
    ASSERT_EQ(chdir(cwd), 0);
}

TEST(UtilsTest, SavePidFile)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const std::string file = tmp.path().toStdString() + "/velmara.pid";
    {
        std::ofstream f {file};
        // The old content is longer than a pid line, so the exact comparison below also shows the
        // file was truncated.
        f << "old content that is longer\n";
    }
    utl::savePidFile(file);
    std::ifstream f {file};
    std::stringstream ss;
    ss << f.rdbuf();
    EXPECT_EQ(ss.str(), std::to_string(getpid()) + "\n");

    // An empty file name is accepted without an exception.
    EXPECT_NO_THROW(utl::savePidFile(""));

    const std::string bad = tmp.path().toStdString() + "/missing/velmara.pid";
    // A file in a missing directory cannot be opened, and the call throws std::logic_error naming
    // the path.
    try
    {
        utl::savePidFile(bad);
        FAIL() << "no exception";
    }
    catch (std::logic_error& e)
    {
        EXPECT_EQ(std::string(e.what()), "Can not open pid-file " + bad + " for writing");
    }
}

TEST(ProgAbortDeathTest, LogsAndAborts)
{
    // The threadsafe style re-runs the test binary for the death statement; the logger is set up
    // inside the statement so only the dying process writes to stderr, where the regex expects
    // level ERROR, a thread id after LWP and the source file and line.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            alog::logger().addSaverStdErr(alog::Info, false);
            alog::logger().start();
            prog_abort();
        },
        "ERROR   LWP[0-9]+ \\[prog_abort.cpp:[0-9]+\\] Program aborted");
}
