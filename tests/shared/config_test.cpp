/*
 * Checks the configuration helpers. The fixed config directory and paths built under it are
 * compared as plain strings. base() and state() are checked to be two stable, distinct objects.
 * dirExpansion's rewriting of a ProgramData prefix, "~" and backslashes is checked against the
 * environment. The getFilePath/getDirPath lookups are run against a temporary tree placed beside
 * the program. readHostAddress is checked as it reads YAML loaded into base().
 */
#include "shared/qt/config/config.h"
#include "log_capture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

TEST(ConfigDirTest, DirAndPath)
{
    EXPECT_EQ(config::dir(), QString("/etc/velmara"));
    EXPECT_EQ(config::path("velmara.conf"), QString("/etc/velmara/velmara.conf"));
    // base() and state() are two different objects, and each call returns the same one.
    EXPECT_NE(&config::base(), &config::state());
    EXPECT_EQ(&config::base(), &config::base());
}

TEST(ConfigDirTest, DirExpansion)
{
    const QString home = QDir::homePath();
    struct Case
    {
        const char* in;
        bool programData;
        QString out;
    };
    // Only an expanded path is rewritten: a ProgramData prefix becomes $PROGRAMDATA, or nothing
    // when the variable is unset, giving "/state.yaml". A leading "~" becomes the home directory,
    // and backslashes become slashes. A lowercase prefix, a drive path and an empty string come
    // back unchanged.
    const Case cases[] = {
        {"ProgramData\\velmara\\state.yaml", true, "/srv/data/velmara/state.yaml"},
        {"ProgramData/state.yaml", false, "/state.yaml"},
        {"~/velmara\\log", false, home + "/velmara/log"},
        {"~", false, home},
        {"C:\\data\\file", false, "C:\\data\\file"},
        {"/etc/velmara", false, "/etc/velmara"},
        {"programdata/x", false, "programdata/x"},
        {"", false, ""},
    };
    for (const Case& c : cases)
    {
        if (c.programData)
            qputenv("PROGRAMDATA", "/srv/data");
        else
            qunsetenv("PROGRAMDATA");
        QString path = QString::fromUtf8(c.in);
        config::dirExpansion(path);
        EXPECT_EQ(path, c.out) << c.in;
    }
    // The variable is cleared so later tests do not inherit it.
    qunsetenv("PROGRAMDATA");
}

TEST(ConfigDirTest, FileAndDirNextToProgram)
{
    const QString appDir = QCoreApplication::applicationDirPath();
    // The temporary directory sits one level above the program's directory, so its bare name is a
    // valid path relative to appDir/..
    QTemporaryDir tmp {appDir + "/../config_test_XXXXXX"};
    ASSERT_TRUE(tmp.isValid());
    const QString name = QFileInfo(tmp.path()).fileName();
    {
        QFile f {tmp.path() + "/file.txt"};
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(QDir(tmp.path()).mkdir("sub"));

    // First candidate: one level up, the path is returned as built
    EXPECT_EQ(config::getFilePath(name + "/file.txt"), appDir + "/../" + name + "/file.txt");
    // getFilePath accepts directories too, and returns the candidate path as it was built, with
    // ".." kept in it.
    EXPECT_EQ(config::getFilePath(name + "/sub"), appDir + "/../" + name + "/sub");
    // getDirPath returns the cleaned absolute path instead.
    EXPECT_EQ(config::getDirPath(name + "/sub"), QDir(tmp.path() + "/sub").absolutePath());
    EXPECT_FALSE(config::getDirPath(name + "/sub").contains(".."));

    // Second candidate: three levels up
    const QString rel = QDir(appDir + "/../../..").relativeFilePath(tmp.path() + "/file.txt");
    // This confirms the first candidate (one level up) misses, so the three-levels-up candidate
    // must be the one found.
    ASSERT_FALSE(QFile::exists(appDir + "/../" + rel));
    EXPECT_EQ(config::getFilePath(rel), appDir + "/../../../" + rel);

    // Neither exists; a file is no directory
    EXPECT_TRUE(config::getFilePath(name + "/absent").isNull());
    EXPECT_TRUE(config::getDirPath(name + "/absent").isNull());
    // getDirPath returns a null string for a path that exists but is a regular file.
    EXPECT_TRUE(config::getDirPath(name + "/file.txt").isNull());
}

TEST(ConfigDirTest, ReadHostAddress)
{
    test::LogCapture::Ptr capture = test::LogCapture::attach(alog::Debug2,
                                                             test::LogCapture::Form::LevelModule);
    // The YAML is loaded into base(), which readHostAddress reads from.
    ASSERT_TRUE(
        config::base().readString("a: localhost\n"
                                  "b: '  LocalHost '\n"
                                  "c: ANY\n"
                                  "d: 192.168.10.5\n"
                                  "e: '::1'\n"
                                  "f: 300.1.1.1\n"
                                  "g: dorn.example\n"
                                  "h: ~\n"));

    struct Case
    {
        const char* key;
        QHostAddress expect;
    };
    // Names are trimmed and matched without regard to case: localhost maps to LocalHost and ANY to
    // AnyIPv4. An invalid IPv4 address or a host name still returns true but overwrites the
    // address with a null QHostAddress.
    const Case cases[] = {
        {"a", QHostAddress(QHostAddress::LocalHost)},
        {"b", QHostAddress(QHostAddress::LocalHost)},
        {"c", QHostAddress(QHostAddress::AnyIPv4)},
        {"d", QHostAddress("192.168.10.5")},
        {"e", QHostAddress("::1")},
        {"f", QHostAddress()},
        {"g", QHostAddress()},
    };
    for (const Case& c : cases)
    {
        QHostAddress address {"10.0.0.1"};
        EXPECT_TRUE(config::readHostAddress(c.key, address)) << c.key;
        EXPECT_EQ(address, c.expect) << c.key;
    }

    // A YAML null (~) and an absent key both return false, leave the address untouched and log one
    // line each, hence the two lines.
    capture->clear();
    for (const char* key : {"h", "missing"})
    {
        QHostAddress address {QHostAddress::AnyIPv4};
        EXPECT_FALSE(config::readHostAddress(key, address)) << key;
        EXPECT_EQ(address, QHostAddress(QHostAddress::AnyIPv4));
    }
    EXPECT_EQ(capture->lines().size(), 2u);
    capture->detach();
    // Empty text clears base() so these keys do not reach later tests.
    config::base().readString("");
}
