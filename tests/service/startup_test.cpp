// Start-up and stop of velmara against a real database: the structure
// version, a wrong database password, the default group, the events of
// unreachable peers and the stop by signal, also during start-up.

#include "service_test_support.h"

#include <QFile>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QThread>

#include <csignal>

using namespace test::service;

namespace {

// Index of the first log line holding the text, -1 when none
int lineOf(const QStringList& lines, const QString& text)
{
    for (int i = 0; i < lines.count(); ++i)
        if (lines[i].contains(text))
            return i;
    return -1;
}

} // namespace

TEST(Startup, WrongDatabaseVersion)
{
    for (int version : {6, 8})
    {
        Database db {FirebirdServer::ofTestFixture()};
        ASSERT_TRUE(db.create()) << db.lastError().toStdString();
        ASSERT_TRUE(db.exec(QString("UPDATE VERSION SET DB_VERSION = %1;").arg(version)));

        Velmara velmara {sandbox()};
        velmara.useDatabase(db);
        ASSERT_TRUE(velmara.start());
        EXPECT_EQ(velmara.waitExit(), 1) << version;

        const QString log = velmara.log().text();
        EXPECT_TRUE(log.contains(QString("Incompatible database versions. Version required: 7."
                                         " Current version: %1. Need update database structure"
                                         " to version 7")
                                     .arg(version)))
            << log.toStdString();
        EXPECT_FALSE(log.contains("Start web listener")) << version;
        EXPECT_TRUE(log.contains("'Velmara' service is stopped")) << version;
    }
}

TEST(Startup, WrongDatabasePassword)
{
    const QString wrong = "wrong-" + randomPassword();
    Velmara velmara {sandbox()};
    velmara.useDatabase(database());
    velmara.config().set("database.password", wrong);
    ASSERT_TRUE(velmara.start());
    EXPECT_EQ(velmara.waitExit(), 1);

    const QStringList lines = velmara.log().lines();
    bool driverError = false;
    for (const QString& line : lines)
        driverError = driverError || (line.contains("ERROR") && line.contains("FirebirdDrv"));
    EXPECT_TRUE(driverError) << velmara.log().text().toStdString();
    EXPECT_GE(lineOf(lines, "'Velmara' service is stopped"), 0);
    EXPECT_FALSE(velmara.log().contains(wrong)) << "a password in the log";
    EXPECT_FALSE(velmara.output().contains(wrong)) << "a password on the console";
}

// The fund server and marlet are absent: the service runs all the same,
// writes the default group and records its connection attempts as events
TEST(Startup, NormalStartWithoutPeers)
{
    Database& db = database();
    for (int run = 0; run < 2; ++run)
    {
        Velmara velmara {sandbox()};
        velmara.useDatabase(db);
        velmara.config().set("dorn.reconnect_timeout", 1);
        ASSERT_TRUE(velmara.start());
        ASSERT_TRUE(velmara.waitStarted()) << velmara.log().text().toStdString();
        EXPECT_TRUE(velmara.log().contains("'Velmara' service is running (version 0.9.29)"));

        // One default group, also after the second start (written a moment
        // after the listener opens)
        QList<Row> groups;
        test::waitFor([&] {
            groups = db.select(
                "SELECT NAME, LEARN_MODEL, APPLY_MODEL, REPORT, REPORT_FED,"
                " MONITORING FROM GROUPS WHERE IS_DEFAULT = 1");
            return !groups.isEmpty();
        });
        ASSERT_EQ(groups.count(), 1) << db.lastError().toStdString();
        EXPECT_EQ(groups[0]["NAME"], "default");
        EXPECT_EQ(groups[0]["LEARN_MODEL"], "2");
        EXPECT_EQ(groups[0]["APPLY_MODEL"], "2");
        EXPECT_EQ(groups[0]["REPORT"], "2");
        EXPECT_EQ(groups[0]["REPORT_FED"], "0");
        EXPECT_EQ(groups[0]["MONITORING"], "0");

        // The attempts, retried every dorn.reconnect_timeout seconds (two more
        // within the deadline: at the default of a minute they would take two)
        EXPECT_TRUE(waitEventRow(db, events::marletConnecting));
        const int before = eventRows(db, events::dornConnecting);
        EXPECT_TRUE(test::waitFor([&] {
            return eventRows(db, events::dornConnecting) >= before + 2;
        })) << "rows: "
            << eventRows(db, events::dornConnecting);
        EXPECT_EQ(db.scalar("SELECT MIN(LOG_LEVEL) FROM EVENT_LOG WHERE CAST(DESCRIPTION AS"
                            " VARCHAR(4000)) STARTING WITH '"
                            + QString(events::dornConnecting) + "'")
                      .trimmed(),
                  "3")
            << "level Info";
        EXPECT_TRUE(velmara.process().isRunning());

        EXPECT_EQ(velmara.stop(), 0);
        EXPECT_FALSE(velmara.log().contains(db.server().password)) << "a password in the log";
    }
}

TEST(Startup, StopBySignal)
{
    struct Case
    {
        int signal;
        const char* name;
    };
    for (const Case& c : {Case {SIGTERM, "SIGTERM"}, Case {SIGINT, "SIGINT"}})
    {
        Velmara velmara {sandbox()};
        velmara.useDatabase(database());
        ASSERT_TRUE(velmara.start());
        ASSERT_TRUE(velmara.waitStarted()) << velmara.log().text().toStdString();

        ASSERT_TRUE(velmara.process().signal(c.signal));
        EXPECT_EQ(velmara.waitExit(), 0) << c.name;

        const QStringList lines = velmara.log().lines();
        const int received =
            lineOf(lines, QString("Signal %1 is received. Program will be stopped").arg(c.name));
        const int listener = lineOf(lines, "Stop web listener");
        const int stopped = lineOf(lines, "'Velmara' service is stopped");
        EXPECT_GE(received, 0) << c.name;
        EXPECT_LT(received, listener) << c.name;
        EXPECT_LT(listener, stopped) << c.name;

        // The scheduler runs handlers of the application object: it has
        // ended before that object goes
        const int scheduler = lineOf(lines, "Try stop tasks...");
        const int application = lineOf(lines, "Application object is destroyed");
        EXPECT_GE(scheduler, 0) << c.name;
        EXPECT_LT(scheduler, application) << c.name;
        EXPECT_LT(application, stopped) << c.name;
        EXPECT_EQ(stopped, lines.count() - 1) << "the last line; " << c.name;
    }
}

// A first start (no state file yet) with the optional monitoring keys of the
// shipped configuration absent, and a stop: none of it is reported as a fault
TEST(Startup, QuietFirstStartAndStop)
{
    Velmara velmara {sandbox()};
    velmara.useDatabase(database());
    const QString stateFile = sandbox().root() + "/first-start.state";
    QFile::remove(stateFile);
    velmara.config().set("state.file", stateFile);
    ASSERT_TRUE(velmara.start());
    ASSERT_TRUE(velmara.waitStarted()) << velmara.log().text().toStdString();
    const QRegularExpressionMatch m = velmara.log().waitForMatch(
        QRegularExpression("Start listener of connection with params: 127\\.0\\.0\\.1:(\\d+)"),
        10000);
    ASSERT_TRUE(m.hasMatch()) << velmara.log().text().toStdString();
    const quint16 httpPort = quint16(m.captured(1).toUInt());

    // The observer reads its keys at the head of each pass: once the first
    // pass has published a snapshot, they have been read
    const auto snapshot = [httpPort] {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, httpPort);
        if (!socket.waitForConnected(5000))
            return QByteArray();
        socket.write("GET / HTTP/1.0\r\n\r\n");
        QByteArray received;
        while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(5000))
            received += socket.readAll();
        return received + socket.readAll();
    };
    EXPECT_TRUE(test::waitFor(
        [&] {
            const QByteArray answer = snapshot();
            if (answer.contains("\"errorCount\":") && !answer.contains("\"errorCount\":-1"))
                return true;
            QThread::msleep(200);
            return false;
        },
        30000));
    EXPECT_EQ(velmara.stop(), 0);

    for (const char* noise :
         {"monitoring.emulation.active", "Cannot open config file", "Failed free statement"})
        EXPECT_FALSE(velmara.log().contains(noise)) << noise;
}

// A stop signal that comes while the service is still starting ends it
// with exit code 0 as well
TEST(Startup, StopDuringStartup)
{
    Velmara velmara {sandbox()};
    velmara.useDatabase(database());
    ASSERT_TRUE(velmara.start());
    ASSERT_TRUE(velmara.waitLog("'Velmara' service is running"));
    ASSERT_TRUE(velmara.process().signal(SIGTERM));
    EXPECT_EQ(velmara.waitExit(), 0);
    EXPECT_TRUE(velmara.log().contains("'Velmara' service is stopped"))
        << velmara.log().text().toStdString();
    EXPECT_FALSE(velmara.log().contains("Failed initialization"));
}
