// The command line of velmara: help, invalid options, a missing home
// directory and a missing configuration file (exit codes and texts).

#include "service_test_support.h"

#include <QRegularExpression>

using namespace test::service;

namespace {

// Runs velmara to its end with the arguments; its exit code
int runToEnd(Velmara& velmara, const QStringList& args)
{
    if (!velmara.start(args, false))
        return -2;
    return velmara.waitExit(20000);
}

} // namespace

TEST(Cmdline, Help)
{
    Velmara velmara {sandbox()};
    EXPECT_EQ(runToEnd(velmara, {"-h"}), 0);

    const QStringList lines = velmara.output().split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 4) << velmara.output().toStdString();
    EXPECT_TRUE(
        QRegularExpression("^'Velmara' service \\(version: 0\\.9\\.29; protocol version: 0-0;"
                           " gitrev: [0-9a-z]+\\)$")
            .match(lines[0])
            .hasMatch())
        << lines[0].toStdString();
    EXPECT_EQ(lines[1], "Usage: velmara");
    EXPECT_EQ(lines[2], "  -n do not daemonize");
    EXPECT_EQ(lines[3], "  -h this help");
}

TEST(Cmdline, InvalidOption)
{
    const QStringList cases[] = {{"-x"}, {"-n", "-q"}, {"-nz"}};
    for (const QStringList& args : cases)
    {
        Velmara velmara {sandbox()};
        EXPECT_EQ(runToEnd(velmara, args), 1) << args.join(' ').toStdString();
        EXPECT_TRUE(velmara.output().contains("Invalid option"))
            << args.join(' ').toStdString() << ": " << velmara.output().toStdString();
    }
}

// The home directory is checked first, also before the help
TEST(Cmdline, MissingHomeDir)
{
    for (const QStringList& args : {QStringList {"-n"}, QStringList {"-h"}})
    {
        Velmara velmara {sandbox()};
        velmara.setEnvironment("HOME", "/nonexistent-velmara-home");
        EXPECT_EQ(runToEnd(velmara, args), 1) << args.join(' ').toStdString();
        EXPECT_EQ(velmara.output(), "Home dir /nonexistent-velmara-home not exists\n")
            << args.join(' ').toStdString();
    }
}

TEST(Cmdline, MissingConfigFile)
{
    Sandbox empty;
    ASSERT_TRUE(empty.isValid());
    Velmara velmara {empty};
    EXPECT_EQ(runToEnd(velmara, {"-n"}), 1);
    EXPECT_EQ(velmara.output(), "Config file " + empty.configDir() + "/velmara.conf not exists\n");
}
