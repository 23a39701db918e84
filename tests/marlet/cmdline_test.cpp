// The command line of the marlet program (exit codes and texts) and the
// start-up steps that main takes from marlet_core.

#include "marlet_start.h"
#include "shared/qt/service/service_start.h"
#include "account_manager/account_manager.h"
#include "marlet_test_support.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>

namespace {

// exitCode stays -1 when the process timed out or did not exit normally.
struct RunResult
{
    int exitCode = {-1};
    QString out;
};

// Runs the built binary with stdout and stderr merged into one text; HOME is replaced only when
// home is non-null, so an empty but non-null string would set HOME to empty.
RunResult runMarlet(const QStringList& args, const QString& home = QString())
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!home.isNull())
        env.insert("HOME", home);
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(MARLET_BIN, args);
    RunResult run;
    // After 10 s the process is killed and reaped, a failure is recorded and the result keeps
    // exitCode -1.
    if (!process.waitForFinished(10000))
    {
        process.kill();
        process.waitForFinished();
        ADD_FAILURE() << "marlet did not finish";
        return run;
    }
    // A crash gives -1, so a crash is never read as one of the expected codes.
    run.exitCode = (process.exitStatus() == QProcess::NormalExit) ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAll());
    return run;
}

} // namespace

TEST(Cmdline, Help)
{
    // Also without a configuration file: "-h" does not read it
    const RunResult run = runMarlet({"-h"});
    EXPECT_EQ(run.exitCode, 0);
    // SkipEmptyParts drops the empty part after the final newline, leaving exactly four lines.
    const QStringList lines = run.out.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 4) << run.out.toStdString();
    EXPECT_TRUE(QRegularExpression("^'Marlet' service \\(version: 0\\.9\\.29; protocol version: 0-0;"
                                   " gitrev: [0-9a-z]+\\)$")
                    .match(lines[0])
                    .hasMatch())
        << lines[0].toStdString();
    EXPECT_EQ(lines[1], "Usage: marlet");
    EXPECT_EQ(lines[2], "  -e emulation users list");
    EXPECT_EQ(lines[3], "  -h this help");
}

TEST(Cmdline, ExitCodes)
{
    struct Case
    {
        QStringList args;
        int exitCode;
        QString out;
    };
    // "-n -q" is invalid although "-n" alone is valid; for "-e -h" only the exit code is checked,
    // since an empty expected out skips the text check.
    const Case cases[] = {
        {{"-x"}, 1, "Invalid option\n"},
        {{"-n", "-q"}, 1, "Invalid option\n"},
        {{"-e", "-h"}, 0, ""},
    };
    for (const Case& c : cases)
    {
        const RunResult run = runMarlet(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.args.join(' ').toStdString();
        if (!c.out.isEmpty())
        {
            EXPECT_EQ(run.out, c.out) << c.args.join(' ').toStdString();
        }
    }
}

TEST(Cmdline, MissingHomeDir)
{
    // HOME points at a directory that does not exist; with "-n" the program reports this and exits
    // with 1.
    const RunResult run = runMarlet({"-n"}, "/nonexistent-marlet-home");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "Home dir /nonexistent-marlet-home not exists\n");
}

TEST(Cmdline, MissingConfigFile)
{
    // Skipped when the file exists, because the program would then start instead of failing.
    const QString path = config::dir() + "/marlet.conf";
    if (QFile::exists(path))
        GTEST_SKIP() << path.toStdString() << " exists on this machine";

    const RunResult run = runMarlet({"-n", "-e"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "Config file " + path + " not exists\n");
}

TEST(Cmdline, ParseOptions)
{
    struct Case
    {
        std::vector<const char*> args;
        bool foreground;
        bool help;
        bool invalid;
        bool emulation;
    };
    const Case cases[] = {
        {{"marlet"}, false, false, false, false},
        {{"marlet", "-n"}, true, false, false, false},
        {{"marlet", "-en"}, true, false, false, true},
        {{"marlet", "-e", "-h"}, false, true, false, true},
        {{"marlet", "-z"}, false, false, true, false},
    };
    for (const Case& c : cases)
    {
        // parseOptions sets the global emulationMode as a side effect, so it is reset before each
        // case and again after the loop, leaving other tests unaffected.
        emulationMode = false;
        std::vector<char*> argv;
        for (const char* a : c.args)
            argv.push_back(const_cast<char*>(a));
        // Terminated with nullptr like a real argv, while argc counts only the arguments.
        argv.push_back(nullptr);
        const marlet::Options options = marlet::parseOptions(int(c.args.size()), argv.data());
        EXPECT_EQ(options.foreground, c.foreground) << c.args.back();
        EXPECT_EQ(options.help, c.help) << c.args.back();
        EXPECT_EQ(options.invalid, c.invalid) << c.args.back();
        EXPECT_EQ(emulationMode, c.emulation) << c.args.back();
    }
    emulationMode = false;
}

TEST(Cmdline, ListenerPoint)
{
    struct Case
    {
        QString yaml;
        QString address;
        int port;
    };
    const Case cases[] = {
        {"listener:\n  address: \" LocalHost \"\n", "127.0.0.1", 62063},
        {"listener:\n  address: ANY\n  port: 1234\n", "0.0.0.0", 1234},
        {"listener:\n  address: 10.1.2.3\n", "10.1.2.3", 62063},
        {"listener:\n  port: 62070\n", "0.0.0.0", 62070},
        {"logger:\n  level: info\n", "0.0.0.0", 62063},
    };
    for (const Case& c : cases)
    {
        ASSERT_TRUE(config::base().readString(c.yaml.toStdString()));
        const communication::HostPoint point = marlet::listenerPoint();
        EXPECT_EQ(point.address().toString(), c.address) << c.yaml.toStdString();
        EXPECT_EQ(point.port(), c.port) << c.yaml.toStdString();
    }

    // 70000 is above 65535, so listenerPoint throws std::logic_error with this text.
    ASSERT_TRUE(config::base().readString("listener:\n  port: 70000\n"));
    try
    {
        marlet::listenerPoint();
        ADD_FAILURE() << "no exception";
    }
    catch (std::logic_error& e)
    {
        EXPECT_STREQ(e.what(), "A port must be in interval 1 - 65535. Assigned value: 70000");
    }
}

TEST(Cmdline, DaemonizeFailureIsReported)
{
    test::LogCapture::Ptr log = test::LogCapture::attach(alog::Debug,
                                                         test::LogCapture::Form::Module);

    // daemonize calls the injected function with (1, 0); -1 with errno EAGAIN makes it return
    // false and log the strerror text of EAGAIN.
    EXPECT_FALSE(service::daemonize([](int nochdir, int noclose) {
        EXPECT_EQ(nochdir, 1);
        EXPECT_EQ(noclose, 0);
        errno = EAGAIN;
        return -1;
    }));
    EXPECT_TRUE(log->contains("Failed to daemonize. Detail: Resource temporarily unavailable"));

    // A return of 0 counts as success and is logged.
    EXPECT_TRUE(service::daemonize([](int, int) { return 0; }));
    EXPECT_TRUE(log->contains("Demonization success"));

    log->detach();
}
