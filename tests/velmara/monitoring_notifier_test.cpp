// The notifier: the sample windows fed with snapshots, the trigger checks on
// seeded NOTIFY_* rows of the test database (which trigger is chosen, when it
// is due, its addresses, the next emission time), and the error-event digest
// from seeded EVENT_LOG rows with its marker in the state document.

#include "db_test_env.h"
#include "log_capture.h"
#include "test_support.h"

#include "monitoring/mail_smtp.h"
#include "monitoring/notifier.h"
#include "monitoring/notifier_samples.h"

#include "database/connect.h"
#include "database/sql_func.h"

#include "shared/qt/config/config.h"

#include <QDateTime>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace communication;
using monitoring::NotifierSamples;

namespace {

// The totals are 100 for CPU and 1000 for RAM and disk, so a used value of 500 gives 50 percent.
data::Monitoring snapshot(quint32 cpu, quint32 ramUsed, quint32 hddUsed, double temp, bool dorn)
{
    data::Monitoring m;
    m.hardware.cpu = {cpu, 0, 100};
    m.hardware.ram = {ramUsed, 0, 1000};
    m.hardware.hdd = {hddUsed, 0, 1000};
    m.hardware.cpuMaxCoreTemp = temp;
    m.software.dornIsActive = dorn;
    return m;
}

// ---- Windows ----

TEST(NotifierSamples, MeansOfTheNewestTwelve)
{
    NotifierSamples s;
    // The window is not ready until it has three samples, and it keeps only the newest twelve.
    s.add(snapshot(10, 500, 250, 40.9, true));
    s.add(snapshot(20, 600, 250, 41.9, true));
    EXPECT_FALSE(s.ready());
    s.add(snapshot(30, 700, 251, 42.2, true));
    ASSERT_TRUE(s.ready());
    EXPECT_EQ(s.cpuMean(), 20);
    EXPECT_EQ(s.ramMean(), 60);  // 50, 60, 70 percent
    EXPECT_EQ(s.hddMean(), 25);  // 25, 25, 25.1 -> 25
    // Temperatures 40.9, 41.9 and 42.2 give 41, matching the test's own 40, 41, 42: each one is
    // truncated to a whole degree before the mean is taken.
    EXPECT_EQ(s.tempMean(), 41); // 40, 41, 42
    EXPECT_FALSE(s.dornDown());

    // Twelve more: the first three are gone
    for (int i = 0; i < 12; ++i)
        s.add(snapshot(90, 900, 500, 80, true));
    // After twelve samples of 90, the first three are out of the window, so the mean is exactly
    // 90.
    EXPECT_EQ(s.cpuMean(), 90);
    EXPECT_EQ(s.tempMean(), 80);

    // One inactive link sample is enough, until it leaves the window
    s.add(snapshot(90, 900, 500, 80, false));
    EXPECT_TRUE(s.dornDown());
    for (int i = 0; i < 11; ++i)
        s.add(snapshot(90, 900, 500, 80, true));
    // The inactive sample is still in the window after eleven more samples; the twelfth pushes it
    // out.
    EXPECT_TRUE(s.dornDown());
    s.add(snapshot(90, 900, 500, 80, true));
    EXPECT_FALSE(s.dornDown());
}

TEST(NotifierSamples, InitialSnapshotGivesNoCpuSample)
{
    // Before the observer measured: totals 0, the link inactive
    NotifierSamples s;
    data::Monitoring initial;
    initial.software.errorCount = -1;
    for (int i = 0; i < 20; ++i)
        s.add(initial);
    // With zero totals, none of the twenty samples counts toward readiness; RAM and temperature
    // stay 0 and the link counts as down.
    EXPECT_FALSE(s.ready());
    EXPECT_EQ(s.ramMean(), 0);
    EXPECT_EQ(s.tempMean(), 0);
    EXPECT_TRUE(s.dornDown());
}

// ---- Triggers and the digest on the test database ----

struct Trigger
{
    // Values for addTrigger; it creates its own id, so the tests pass {} here.
    QUuidEx id;
    QString type;
    qint16 threshold;
    QVariant interval;     // null: NULL
    QVariant emissionNext; // null: NULL
    QStringList emails;
};

class NotifierDb : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dbtest::loadDatabaseConfig();
        _drv = dbtest::openDriver();
        // The state file lives in a temporary directory. It starts as an empty monitoring map and
        // is loaded as config::state, so the evlog marker is saved to it.
        ASSERT_TRUE(_state.isValid());
        ASSERT_TRUE(writeState("monitoring: {}\n"));
        ASSERT_TRUE(config::state().readFile(statePath().toStdString()));
        // Leftover rows are cleared before the test as well as after it.
        cleanup();
        // Debug2 with module form makes the trigger and event-log lines that fired() and the tests
        // search for appear in the log.
        _log = test::LogCapture::attach(alog::Debug2, test::LogCapture::Form::Module);
    }

    void TearDown() override
    {
        _log->detach();
        cleanup();
        dbpool().close();
    }

    QString statePath() const { return _state.path() + "/velmara.state"; }

    bool writeState(const QByteArray& text)
    {
        QFile f {statePath()};
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
    }

    void cleanup()
    {
        // Removes every notify row and the EVENT_LOG rows dated from 2090 on, which is where the
        // tests put their events. USERS and TASK rows go only by the ids in _seeded.
        exec("DELETE FROM NOTIFY_TRIGGER");
        exec("DELETE FROM NOTIFY_ADDRESS");
        exec("DELETE FROM NOTIFY_ADDRESS_LINK");
        exec("DELETE FROM EVENT_LOG WHERE CREATE_DATE >= '2090-01-01'");
        for (const QUuidEx& id : _seeded)
        {
            exec("DELETE FROM USERS WHERE ID = ?", id);
            exec("DELETE FROM TASK WHERE ID = ?", id);
        }
    }

    template<typename... Args>
    void exec(const char* sql, const Args&... args)
    {
        QSqlQuery q {db::firebird::createResult(_drv)};
        // ASSERT_TRUE returns only from exec itself; it marks the test failed and puts the SQL
        // text in the message.
        ASSERT_TRUE(sql::exec(q, sql, args...)) << sql;
    }

    QUuidEx addTrigger(const QString& name, const Trigger& t)
    {
        const QUuidEx id {QUuid::createUuid()};
        QSqlQuery q {db::firebird::createResult(_drv)};
        EXPECT_TRUE(
            q.prepare("INSERT INTO NOTIFY_TRIGGER (ID, NAME, TRIGGER_TYPE, THRESHOLD,"
                      " EMISSION_INTERVAL, EMISSION_NEXT, SUBJECT, MESSAGE_TEMPLATE)"
                      " VALUES (?, ?, ?, ?, ?, ?, ?, ?)"));
        q.addBindValue(sql::bindVariant(id));
        q.addBindValue(name);
        q.addBindValue(t.type);
        q.addBindValue(t.threshold);
        // Typed null QVariants make the columns NULL while still telling the driver their types.
        q.addBindValue(t.interval.isNull() ? QVariant(QMetaType::fromType<qint16>()) : t.interval);
        q.addBindValue(t.emissionNext.isNull() ? QVariant(QMetaType::fromType<QDateTime>())
                                               : t.emissionNext);
        q.addBindValue("Subject " + name);
        q.addBindValue("Body of " + name);
        EXPECT_TRUE(q.exec()) << name.toStdString();
        // Each e-mail gets its own NOTIFY_ADDRESS row, named after the address and linked to the
        // new trigger.
        for (const QString& email : t.emails)
        {
            const QUuidEx addressId {QUuid::createUuid()};
            exec("INSERT INTO NOTIFY_ADDRESS (ID, NAME, EMAIL) VALUES (?, ?, ?)", addressId, email,
                 email);
            exec("INSERT INTO NOTIFY_ADDRESS_LINK (ADDRESS_ID, TRIGGER_ID) VALUES (?, ?)",
                 addressId, id);
        }
        return id;
    }

    QDateTime emissionNext(const QUuidEx& id)
    {
        QSqlQuery q {db::firebird::createResult(_drv)};
        EXPECT_TRUE(sql::exec(q, "SELECT EMISSION_NEXT FROM NOTIFY_TRIGGER WHERE ID = ?", id));
        QDateTime next;
        if (q.next())
            sql::assignValue(next, q.record(), "EMISSION_NEXT");
        // An invalid QDateTime means no row was found for the id.
        return next;
    }

    // The trigger that the last check fired
    bool fired(const QString& name)
    {
        // Matches the notifier's "Trigger: '<name>'" log line. The closing quote keeps a name from
        // matching a longer one.
        return _log->contains("Trigger: '" + name.toStdString() + "'");
    }

    db::firebird::Driver::Ptr _drv;
    test::LogCapture::Ptr _log;
    QTemporaryDir _state;
    QList<QUuidEx> _seeded;
};

// Computed once, a full day either side of now, so the runtime of the tests cannot change whether
// a trigger is due.
const QDateTime past = QDateTime::currentDateTime().addDays(-1);
const QDateTime future = QDateTime::currentDateTime().addDays(1);

TEST_F(NotifierDb, HighestMatchingThresholdWhenDue)
{
    const struct
    {
        const char* name;
        qint16 mean;
        QDateTime due80;
        QDateTime due95;
        // The cpu trigger with the highest threshold not above the mean is chosen. If that one is
        // not due, nothing fires, even when a lower one is due. The ram trigger never fires for a
        // cpu check, despite its threshold of 10.
        const char* fires; // nullptr: none
    } cases[] = {
        {"97 selects 95", 97, past, past, "t95"},
        {"95 not due: nothing, even with 80 due", 97, past, future, nullptr},
        {"90 selects 80", 90, past, past, "t80"},
        {"50 selects neither", 50, past, past, nullptr},
    };
    monitoring::Notifier notifier;
    for (const auto& c : cases)
    {
        // Fresh rows for each case, so one case's moved EMISSION_NEXT cannot affect the next; the
        // notifier itself is reused.
        cleanup();
        _log->clear();
        const QUuidEx t80 = addTrigger("t80", {{}, "cpu", 80, 30, c.due80, {"ops@example.org"}});
        const QUuidEx t95 = addTrigger("t95", {{}, "cpu", 95, 30, c.due95, {"ops@example.org"}});
        addTrigger("ram80", {{}, "ram", 10, 30, past, {"ops@example.org"}});

        notifier.checkTrigger("cpu", c.mean);
        EXPECT_EQ(fired("t80"), c.fires && QString(c.fires) == "t80") << c.name;
        EXPECT_EQ(fired("t95"), c.fires && QString(c.fires) == "t95") << c.name;
        EXPECT_FALSE(fired("ram80")) << c.name;

        // A fired trigger is due again one interval later; the others keep theirs
        const QDateTime now = QDateTime::currentDateTime();
        const QDateTime next80 = emissionNext(t80);
        const QDateTime next95 = emissionNext(t95);
        // A trigger that fired is next due at now plus its 30-minute interval, within 5 s. One
        // that did not fire keeps its seeded time, within 1 s.
        if (fired("t80"))
            EXPECT_NEAR(double(now.secsTo(next80)), 30 * 60, 5) << c.name;
        else
            EXPECT_NEAR(double(c.due80.secsTo(next80)), 0, 1) << c.name;
        if (fired("t95"))
            EXPECT_NEAR(double(now.secsTo(next95)), 30 * 60, 5) << c.name;
        else
            EXPECT_NEAR(double(c.due95.secsTo(next95)), 0, 1) << c.name;
    }
}

TEST_F(NotifierDb, FiresOncePerInterval)
{
    monitoring::Notifier notifier;
    const QUuidEx id =
        addTrigger("hot", {{}, "cputmp", 70, 5, QVariant(), {"a@example.org", "b@example.org"}});
    // The global sender's queue may already hold mails, so only the difference from this baseline
    // is checked.
    const int queued = monitoring::mailSmtp().queued();

    // NULL EMISSION_NEXT: due at once
    notifier.checkTrigger("cputmp", 75);
    EXPECT_TRUE(fired("hot"));
    EXPECT_EQ(monitoring::mailSmtp().queued(), queued + 1);
    EXPECT_NEAR(double(QDateTime::currentDateTime().secsTo(emissionNext(id))), 5 * 60, 5);

    _log->clear();
    notifier.checkTrigger("cputmp", 75);
    // The second check comes before the 5-minute interval has passed, so it neither fires nor
    // queues.
    EXPECT_FALSE(fired("hot"));
    EXPECT_EQ(monitoring::mailSmtp().queued(), queued + 1);
}

TEST_F(NotifierDb, IntervalBelowOneMinute)
{
    monitoring::Notifier notifier;
    const QUuidEx id = addTrigger("zero", {{}, "hdd", 60, 0, past, {"a@example.org"}});
    notifier.checkTrigger("hdd", 61);
    EXPECT_TRUE(
        _log->contains("Trigger emission interval cannot be less than 1 minute"
                       ". Emission interval set to 1 minute. Trigger name: zero"));
    // An interval of 0 is raised to 1 minute, so the next emission is about 60 s away.
    EXPECT_NEAR(double(QDateTime::currentDateTime().secsTo(emissionNext(id))), 60, 5);

    // The warning comes at every check that selects it, due or not
    _log->clear();
    notifier.checkTrigger("hdd", 61);
    EXPECT_TRUE(_log->contains("Trigger emission interval cannot be less than 1 minute"));
    // Right after the first emission the trigger is not due, yet the interval warning is logged
    // again.
    EXPECT_FALSE(fired("zero"));
}

TEST_F(NotifierDb, TriggerWithoutAddresses)
{
    monitoring::Notifier notifier;
    const int queued = monitoring::mailSmtp().queued();
    const QUuidEx id = addTrigger("lonely", {{}, "dorn", 1, 10, past, {}});
    notifier.checkTrigger("dorn", 1);
    EXPECT_TRUE(_log->contains(
        "EventLog: У триггера 'lonely' нет сопоставленных почтовых адресов, он не будет отправлен"))
        << _log->text();
    EXPECT_EQ(monitoring::mailSmtp().queued(), queued);
    // No mail is queued, yet the next emission still moves by the 10-minute interval.
    EXPECT_NEAR(double(QDateTime::currentDateTime().secsTo(emissionNext(id))), 10 * 60, 5);
}

TEST_F(NotifierDb, DornTriggerNeedsPositiveThreshold)
{
    monitoring::Notifier notifier;
    addTrigger("off", {{}, "dorn", 0, 10, past, {"a@example.org"}});
    notifier.checkTrigger("dorn", 1);
    // A dorn trigger with threshold 0 does not fire, even for a value of 1.
    EXPECT_FALSE(fired("off"));
}

TEST_F(NotifierDb, EvlogDigestAndMarker)
{
    const QUuidEx userId {QUuid::createUuid()};
    const QUuidEx taskId {QUuid::createUuid()};
    _seeded << userId << taskId;
    exec("INSERT INTO USERS (ID, HASH_ID, LOGIN, NAME) VALUES (?, ?, 'ivanov', 'Иванов И.И.')",
         userId, qint64(QDateTime::currentMSecsSinceEpoch()));
    exec("INSERT INTO TASK (ID, NAME, TASK_TYPE) VALUES (?, 'Отчет', 'create_report')", taskId);

    auto addEvent = [&](const char* at, int level, const char* text, const QUuidEx& user,
                        const QUuidEx& task) {
        exec(
            "INSERT INTO EVENT_LOG (CREATE_DATE, USER_ID, TASK_ID, LOG_LEVEL, DESCRIPTION)"
            " VALUES (?, ?, ?, ?, ?)",
            QDateTime::fromString(at, "yyyy-MM-dd hh:mm:ss.zzz"), user, task, level,
            QString::fromUtf8(text));
    };
    addEvent("2090-01-02 10:00:00.125", 1, "Ошибка первая", QUuidEx(), QUuidEx());
    addEvent("2090-01-02 11:30:00.500", 1, "Ошибка задачи", userId, taskId);
    addEvent("2090-01-02 12:00:00.000", 3, "Сведения", QUuidEx(), QUuidEx());
    addEvent("2090-01-02 12:15:00.250", 1, "Ошибка пользователя", userId, QUuidEx());

    // Setting the marker to the start of 2090 keeps the seeded events in the digest and leaves out
    // older real rows.
    ASSERT_TRUE(
        config::state().setValue("monitoring.evlog_time_marker",
                                 QDateTime(QDate(2090, 1, 1), QTime(0, 0)).toMSecsSinceEpoch()));

    monitoring::Notifier notifier;
    const QString expected = QString::fromUtf8(
                                 "\n02.01.2090 12:15:00.250 Ошибка пользователя"
                                 "\nПользователь: Иванов И.И. %1\n"
                                 "\n02.01.2090 11:30:00.500 Ошибка задачи"
                                 "\nЗадача: Отчет %2"
                                 "\nПользователь: Иванов И.И. %1\n"
                                 "\n02.01.2090 10:00:00.125 Ошибка первая")
                                 .arg(userId.toString(), taskId.toString());
    // Only level 1 rows appear, newest first. Each entry is a line with the date as dd.MM.yyyy
    // hh:mm:ss.zzz and the description, then a task line if one is set, then a user line if one is
    // set, each with name and id. Entries are separated by a blank line.
    EXPECT_EQ(notifier.getEvlogMessages(), expected);

    // The marker is the newest row, and it is in the saved state file
    const qint64 newest = QDateTime::fromString("2090-01-02 12:15:00.250",
                                                "yyyy-MM-dd hh:mm:ss.zzz")
                              .toMSecsSinceEpoch();
    // A separate YamlConfig reads the file, which proves the marker was written to disk and not
    // just held in memory.
    YamlConfig reread;
    ASSERT_TRUE(reread.readFile(statePath().toStdString()));
    qint64 marker = 0;
    ASSERT_TRUE(reread.getValue("monitoring.evlog_time_marker", marker));
    EXPECT_EQ(marker, newest);

    // After a restart (the state read again) nothing new: an empty digest
    ASSERT_TRUE(config::state().readFile(statePath().toStdString()));
    // The re-read state holds the marker of the newest row, so there is nothing newer and the
    // digest is empty.
    EXPECT_EQ(notifier.getEvlogMessages(), QString());

    // A newer error comes alone
    addEvent("2090-01-03 08:00:00.000", 1, "Ошибка новая", QUuidEx(), QUuidEx());
    // Only the row newer than the marker is reported, with no user or task lines.
    EXPECT_EQ(notifier.getEvlogMessages(),
              QString::fromUtf8("\n03.01.2090 08:00:00.000 Ошибка новая"));
}

TEST_F(NotifierDb, EvlogTriggerMailsOnlyNewErrors)
{
    ASSERT_TRUE(
        config::state().setValue("monitoring.evlog_time_marker",
                                 QDateTime(QDate(2090, 1, 1), QTime(0, 0)).toMSecsSinceEpoch()));
    monitoring::Notifier notifier;
    const QUuidEx id = addTrigger("errors", {{}, "evlog", 1, 15, past, {"a@example.org"}});
    const int queued = monitoring::mailSmtp().queued();

    // No new error: no mail, yet the next emission moves
    notifier.checkTrigger("evlog", 1);
    EXPECT_FALSE(fired("errors"));
    EXPECT_EQ(monitoring::mailSmtp().queued(), queued);
    // With no new error, no mail is queued, but EMISSION_NEXT still moves by the 15-minute
    // interval.
    EXPECT_NEAR(double(QDateTime::currentDateTime().secsTo(emissionNext(id))), 15 * 60, 5);

    // The trigger is made due again, and an error row is added after the marker, so this check has
    // something to mail.
    exec("UPDATE NOTIFY_TRIGGER SET EMISSION_NEXT = ? WHERE ID = ?", past, id);
    exec(
        "INSERT INTO EVENT_LOG (CREATE_DATE, LOG_LEVEL, DESCRIPTION) VALUES ('2090-02-01 00:00:01', 1, 'x')");
    notifier.checkTrigger("evlog", 1);
    EXPECT_TRUE(fired("errors"));
    EXPECT_EQ(monitoring::mailSmtp().queued(), queued + 1);
}

} // namespace
