// Monitoring and service information through the running service: the
// threshold settings (defaults, edit with its event, rights, a failing
// write), the test mail, the snapshot and the waiting list of a service
// without observer, mail sender and planner, and the version.

#include "admin_test_support.h"

#include "commands/commands.h"
#include "commands/monitor.h"
#include "commands/task.h"
#include "commands/version.h"

#include <QProcess>
#include <QRegularExpression>

using namespace communication;
using namespace test::service;

namespace {

// Refuses the one value -999 of hdd.crit, so that a write fails midway
const char* refuseWrite =
    "SET TERM ^ ;"
    " CREATE TRIGGER TEST_SETTINGS_REFUSE FOR SETTINGS BEFORE INSERT OR UPDATE AS"
    " BEGIN"
    "  IF (NEW.NAME = 'monitoring.threshold.hdd.crit' AND NEW.VALUE_INT = -999) THEN"
    "   EXCEPTION TEST_REFUSED;"
    " END^"
    " SET TERM ; ^";

class Monitor : public AdminService
{
protected:
    static void SetUpTestSuite()
    {
        startService(QString("CREATE EXCEPTION TEST_REFUSED 'refused';") + refuseWrite);
    }
    static void TearDownTestSuite() { stopService(); }

    static data::MonitorThreshold threshold(qint32 base)
    {
        data::MonitorThreshold t;
        t.cpu = {base + 1, base + 2};
        t.ram = {base + 3, base + 4};
        t.hdd = {base + 5, base + 6};
        t.cputmp = {base + 7, base + 8};
        return t;
    }

    static QList<qint32> values(const data::MonitorThreshold& t)
    {
        return {t.cpu.warn, t.cpu.crit, t.ram.warn,    t.ram.crit,
                t.hdd.warn, t.hdd.crit, t.cputmp.warn, t.cputmp.crit};
    }

    data::MonitorThreshold thresholdInfo()
    {
        Message::Ptr answer = _client.request(infoCommand());
        data::MonitorThresholdInfo info;
        EXPECT_TRUE(isSuccess(answer));
        if (isSuccess(answer))
        {
            EXPECT_TRUE(readFromMessage(answer, info));
        }
        return info;
    }

    Message::Ptr infoCommand()
    {
        Message::Ptr m = Message::create(command::MonitorThresholdInfo, SerializationFormat::Json);
        m->setTag(_client.hashId(), 0);
        return m;
    }

    // The edit request with the values, tagged with the hash id
    Message::Ptr editCommand(const data::MonitorThreshold& t, quint64 hashId)
    {
        data::MonitorThresholdEdit edit;
        static_cast<data::MonitorThreshold&>(edit) = t;
        Message::Ptr m = createMessage(edit);
        m->setTag(hashId, 0);
        return m;
    }

    static int settingRows()
    {
        return count(
            "SELECT COUNT(*) FROM SETTINGS WHERE NAME STARTING WITH 'monitoring.threshold.'");
    }

    // A command without content on behalf of the web application
    Message::Ptr plainRequest(const QUuidEx& command)
    {
        Message::Ptr m = Message::create(command, SerializationFormat::Json);
        m->setTag(_client.hashId(), 0);
        return _client.request(m);
    }
};

} // namespace

// First: nothing is stored yet
TEST_F(Monitor, ThresholdDefaults)
{
    ASSERT_EQ(settingRows(), 0);
    EXPECT_EQ(values(thresholdInfo()), (QList<qint32> {80, 95, 70, 90, 65, 85, 50, 75}));
}

TEST_F(Monitor, ThresholdEditAnswersThenNotifies)
{
    // Stored as received, a warning above the critical value included
    data::MonitorThreshold t = threshold(10);
    t.cpu = {90, 80};

    Message::Ptr edit = editCommand(t, _client.hashId());
    Message::Ptr answer = _client.request(edit);
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(answer->execStatus(), Message::ExecStatus::Success);
    EXPECT_TRUE(answer->contentIsEmpty());

    // The event comes after the answer (progress events of the standing
    // tasks may come in between)
    for (const Message::Ptr& m : _client.skipped())
        EXPECT_NE(m->command(), command::MonitorThresholdInfo) << "notified before the answer";
    Message::Ptr event = _client.waitEvent(command::MonitorThresholdInfo);
    ASSERT_FALSE(event.empty());
    data::MonitorThresholdInfo notified;
    ASSERT_TRUE(readFromMessage(event, notified));
    EXPECT_EQ(values(notified), values(t));

    EXPECT_EQ(values(thresholdInfo()), values(t));
    EXPECT_EQ(settingRows(), 8);
    EXPECT_EQ(database()
                  .scalar("SELECT VALUE_INT FROM SETTINGS"
                          " WHERE NAME = 'monitoring.threshold.cpu.warn'")
                  .trimmed(),
              "90");
}

TEST_F(Monitor, ThresholdEditNeedsAdministrator)
{
    const data::MonitorThreshold before = thresholdInfo();

    Message::Ptr answer = _client.request(editCommand(threshold(500), quint64(PlainUser::hashId)));
    EXPECT_EQ(errorCode(answer), error::admin_privileges.code);
    EXPECT_TRUE(_client.noneFor({command::MonitorThresholdInfo}, 500));
    EXPECT_EQ(values(thresholdInfo()), values(before));
}

TEST_F(Monitor, FailingThresholdWriteRollsBack)
{
    const data::MonitorThreshold before = thresholdInfo();

    data::MonitorThreshold t = threshold(200);
    t.hdd.crit = -999;
    Message::Ptr answer = _client.request(editCommand(t, _client.hashId()));
    EXPECT_EQ(errorCode(answer), error::insert_or_update_sql.code);

    // No event, and none of the eight values changed
    EXPECT_TRUE(_client.noneFor({command::MonitorThresholdInfo}, 500));
    EXPECT_EQ(values(thresholdInfo()), values(before));
}

TEST_F(Monitor, SendMailDebug)
{
    data::SendMailDebug mail;
    mail.addresses = {"ops@example.org"};
    mail.subject = "Test";
    mail.body = "Test mail";

    // Only the web application itself may send it
    Message::Ptr m = _client.command(mail);
    m->setTag(quint64(PlainUser::hashId), 0);
    EXPECT_EQ(errorCode(_client.request(m)), error::webapp_privileges.code);

    // The mail sender queues it (no SMTP server is configured here)
    for (int i = 0; i < 2; ++i)
    {
        Message::Ptr answer = _client.request(mail);
        EXPECT_TRUE(isSuccess(answer)) << i;
    }
}

TEST_F(Monitor, SnapshotAndWaitingList)
{
    // The observer's snapshot once it has measured
    data::Monitoring monitoring;
    ASSERT_TRUE(test::waitFor([&] {
        Message::Ptr answer = plainRequest(command::Monitoring);
        return isSuccess(answer) && readFromMessage(answer, monitoring)
               && monitoring.hardware.cpu.total == 100;
    }));
    EXPECT_GE(monitoring.software.errorCount, 0);
    EXPECT_FALSE(monitoring.software.dornIsActive);

    // With the fund server absent the planner lists the standing tasks that
    // wait for its data, the data synchronisation among them once its first
    // run (at the start of the service) has planned its period
    data::SyncProgress progress;
    const auto listsSyncData = [&] {
        progress = data::SyncProgress();
        const Message::Ptr answer = plainRequest(command::SyncProgress);
        EXPECT_TRUE(isSuccess(answer));
        if (!isSuccess(answer) || !readFromMessage(answer, progress))
            return false;
        for (const data::SyncInfo* item : progress.items)
            if (item->taskType == TaskType::SyncData)
                return true;
        return false;
    };
    EXPECT_TRUE(test::waitFor(listsSyncData));
    for (const data::SyncInfo* item : progress.items)
        EXPECT_TRUE(item->userId.isNull()) << qPrintable(item->taskName);
}

TEST_F(Monitor, ZaphVersion)
{
    Message::Ptr answer = plainRequest(command::ZaphVersion);
    ASSERT_TRUE(isSuccess(answer));
    data::ZaphVersion version;
    ASSERT_TRUE(readFromMessage(answer, version));
    EXPECT_EQ(version.major, 0);
    EXPECT_EQ(version.minor, 9);
    EXPECT_EQ(version.patch, 29);
    EXPECT_EQ(version.strver, "0.9.29");

    // The revision that "velmara -h" shows
    QProcess help;
    help.setProcessEnvironment(sandbox().environment());
    help.start(velmaraProgram(), {"-h"});
    ASSERT_TRUE(help.waitForFinished(test::deadlineMs));
    const QRegularExpressionMatch match =
        QRegularExpression("gitrev: ([0-9a-zA-Z]+)").match(QString::fromUtf8(help.readAll()));
    ASSERT_TRUE(match.hasMatch());
    EXPECT_EQ(version.gitrev, match.captured(1));
}

TEST_F(Monitor, UnreadableContent)
{
    for (const QUuidEx& cmd : {command::MonitorThresholdEdit, command::SendMailDebug})
    {
        Message::Ptr request = Message::create(cmd, SerializationFormat::Json);
        request->setTag(_client.hashId(), 0);
        Message::Ptr answer = requestWithContent(_client, request,
                                                 "{\"cpu\": 17, \"addresses\": 3}");
        ASSERT_FALSE(answer.empty());
        EXPECT_EQ(errorCode(answer), error::json_parse_error.code);
    }
}
