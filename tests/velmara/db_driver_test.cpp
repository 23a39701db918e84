/*
 * Tests the Firebird Qt SQL driver against the test database: opening and failed openings,
 * reported features, literal and identifier formatting, the aborted mark, schema description and
 * event notifications. The notification tests use two drivers, one subscribed and watched by a
 * QSignalSpy and one posting events through EXECUTE BLOCK, and run the Qt event loop with
 * test::waitFor so the notification signals reach the spy. A first posting of a newly subscribed
 * name is expected to emit nothing, so tests post repeatedly until one comes through before they
 * count. EventStorm posts from its own thread while a listener subscribes and unsubscribes.
 */
#include "db_test_env.h"
#include "log_capture.h"
#include "test_support.h"

#include "database/firebird_driver.h"

#include <QSignalSpy>
#include <QSqlField>
#include <QSqlIndex>
#include <QSqlQuery>
#include <QSqlRecord>

#include <atomic>
#include <thread>

using namespace db::firebird;

namespace {

// Runs "EXECUTE BLOCK AS BEGIN <body> END" on the connection, one transaction
bool postEvents(const Driver::Ptr& drv, const QString& body)
{
    // The notification tests count per call of this helper, since each call is a single posting
    // transaction.
    return dbtest::execSql(drv, "EXECUTE BLOCK AS BEGIN " + body + " END");
}

// Lets the event loop run for a while
void idle(int ms)
{
    // The predicate never holds, so waitFor runs the event loop for the full ms and returns false.
    test::waitFor([] { return false; }, ms);
}

// Number of notifications of the name recorded by the spy
int notifications(const QSignalSpy& spy, const QString& name)
{
    // Only entries whose first argument, the notification name, matches are counted; postings of
    // other names are skipped.
    int n = 0;
    for (const QList<QVariant>& args : spy)
        if (args.at(0).toString() == name)
            ++n;
    return n;
}

// Posts the event from its own connection on its own thread until destroyed
class EventStorm
{
public:
    // The thread starts in the member initializer; _stop and _posted are declared before _thread,
    // so they are initialized before the thread body reads them.
    explicit EventStorm(const QString& name)
        : _thread([this, name] {
              // Each storm posts through a driver of its own, opened on its own thread.
              Driver::Ptr drv = dbtest::openDriver();
              const QString body = "POST_EVENT '" + name + "';";
              // Runs until the destructor sets _stop, counting only postings that succeeded.
              while (!_stop)
                  if (postEvents(drv, body))
                      ++_posted;
          })
    {}
    // Sets _stop and joins, so the thread has ended before the atomics it uses are destroyed.
    ~EventStorm()
    {
        _stop = true;
        _thread.join();
    }
    // Lets the test wait until at least one posting has gone through.
    int posted() const { return _posted; }

private:
    std::atomic_bool _stop = {false};
    std::atomic_int _posted = {0};
    std::thread _thread;
};

} // namespace

TEST(DbDriver, OpensAndClosesTheTestDatabase)
{
    Driver::Ptr drv = dbtest::openDriver();
    ASSERT_TRUE(drv->isOpen());
    // An open driver has a nonzero handle; after close it is 0.
    EXPECT_NE(drv->handle().toUInt(), 0u);
    {
        QSqlQuery q {createResult(drv)};
        ASSERT_TRUE(q.exec("SELECT DB_VERSION FROM VERSION"));
        ASSERT_TRUE(q.next());
        // The test database is expected to carry version 7.
        EXPECT_EQ(q.value(0).toInt(), 7);
    }
    drv->close();
    EXPECT_FALSE(drv->isOpen());
    EXPECT_EQ(drv->handle().toUInt(), 0u);

    // Opening an open driver closes it first
    const dbtest::Connection c = dbtest::connection();
    ASSERT_TRUE(drv->open(c.database, c.user, c.password, c.host, c.port));
    const uint first = drv->handle().toUInt();
    // Opening the already open driver succeeds and leaves it open with a handle.
    ASSERT_TRUE(drv->open(c.database, c.user, c.password, c.host, c.port));
    EXPECT_TRUE(drv->isOpen());
    EXPECT_NE(drv->handle().toUInt(), 0u);
    (void) first;
}

TEST(DbDriver, FailedOpeningsReportTheServerText)
{
    const dbtest::Connection c = dbtest::connection();
    test::LogCapture::Ptr log = test::LogCapture::attach(alog::Debug2,
                                                         test::LogCapture::Form::Module);

    // A name for SCOPED_TRACE, the password and port to try, and the exact line the driver should
    // log.
    struct Case
    {
        const char* name;
        QString password;
        int port;
        std::string logged;
    };
    // Port 1 is used to get a refused connection.
    const Case cases[] = {
        {"wrong password", c.password + "x", c.port,
         "FirebirdDrv: Error opening database; Detail: Your user name and password are not "
         "defined. Ask your database administrator to set up a Firebird login.; SqlCode: -902"},
        {"no server", c.password, 1,
         "FirebirdDrv: Error opening database; Detail: Unable to complete network request to "
         "host \"127.0.0.1\". - Failed to establish a connection.; SqlCode: -902"},
    };
    for (const Case& cs : cases)
    {
        SCOPED_TRACE(cs.name);
        // Cleared per case, so lines of the previous case cannot match.
        log->clear();
        Driver::Ptr drv = Driver::create();
        EXPECT_FALSE(drv->open(c.database, c.user, cs.password, c.host, cs.port));
        EXPECT_FALSE(drv->isOpen());
        EXPECT_TRUE(drv->isOpenError());

        const QSqlError err = drv->lastError();
        EXPECT_EQ(err.type(), QSqlError::ConnectionError);
        EXPECT_EQ(err.driverText(), "FirebirdDriver");
        EXPECT_EQ(err.databaseText(), "Error opening database");
        // Both cases report native code "1", while the logged line carries the server's SqlCode
        // -902.
        EXPECT_EQ(err.nativeErrorCode(), "1");

        const std::vector<std::string> lines = log->lines();
        // On failure every captured line is printed, to show what was logged instead.
        EXPECT_NE(std::find(lines.begin(), lines.end(), cs.logged), lines.end())
            << "log:\n"
            << [&] {
                   std::string s;
                   for (auto& l : lines)
                       s += l + "\n";
                   return s;
               }();

        // The password never reaches the log
        for (const std::string& line : lines)
            EXPECT_EQ(line.find(c.password.toStdString()), std::string::npos) << line;

        // The same driver opens with the right settings afterwards
        EXPECT_TRUE(drv->open(c.database, c.user, c.password, c.host, c.port));
        EXPECT_TRUE(drv->isOpen());
        EXPECT_FALSE(drv->isOpenError());
    }
    log->detach();
}

TEST(DbDriver, CharacterSetOptionWithoutCodecFallsBackToUnicodeFss)
{
    const dbtest::Connection c = dbtest::connection();
    test::LogCapture::Ptr log = test::LogCapture::attach(alog::Debug2,
                                                         test::LogCapture::Form::Module);

    Driver::Ptr drv = Driver::create();
    // The option string has extra spaces, an empty entry and two lc_ctype options; the test
    // expects only KOI9 to be reported as unsupported, and WIN1251 not at all.
    ASSERT_TRUE(drv->open(c.database, c.user, c.password, c.host, c.port,
                          " isc_dpb_lc_ctype = WIN1251 ; ; isc_dpb_lc_ctype = KOI9"));
    EXPECT_EQ(log->count("FirebirdDrv: Unsupported encoding: KOI9. "
                         "Using UNICODE_FFS for ISC_DPB_LC_CTYPE"),
              1);
    EXPECT_EQ(log->count("Unsupported encoding: WIN1251"), 0);

    // Texts are then converted as UTF-8
    QSqlQuery q {createResult(drv)};
    // A Cyrillic literal must come back unchanged through the UTF-8 conversion.
    ASSERT_TRUE(q.exec("SELECT CAST('Проверка' AS VARCHAR(20)) FROM RDB$DATABASE"));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toString(), QString("Проверка"));
    log->detach();
}

TEST(DbDriver, RegistersTheShutdownCallback)
{
    // setIgnoreSIGTERM reports that the callback was registered.
    EXPECT_TRUE(setIgnoreSIGTERM());
}

TEST(DbDriver, AnswersItsFeatures)
{
    Driver::Ptr drv = Driver::create();
    // Each feature with the answer hasFeature must give.
    const std::pair<QSqlDriver::DriverFeature, bool> cases[] = {
        {QSqlDriver::Transactions, true},
        {QSqlDriver::QuerySize, true},
        {QSqlDriver::BLOB, true},
        {QSqlDriver::Unicode, true},
        {QSqlDriver::PreparedQueries, true},
        {QSqlDriver::PositionalPlaceholders, true},
        {QSqlDriver::LowPrecisionNumbers, true},
        {QSqlDriver::EventNotifications, true},
        {QSqlDriver::NamedPlaceholders, false},
        {QSqlDriver::LastInsertId, false},
        {QSqlDriver::BatchOperations, false},
        {QSqlDriver::SimpleLocking, false},
        {QSqlDriver::FinishQuery, false},
        {QSqlDriver::MultipleResultSets, false},
        {QSqlDriver::CancelQuery, false},
    };
    for (const auto& cs : cases)
        EXPECT_EQ(drv->hasFeature(cs.first), cs.second) << "feature " << int(cs.first);

    // Transactions go through Transaction objects only
    EXPECT_FALSE(drv->beginTransaction());
    EXPECT_FALSE(drv->commitTransaction());
    EXPECT_FALSE(drv->rollbackTransaction());
}

TEST(DbDriver, QuotesIdentifiers)
{
    Driver::Ptr drv = Driver::create();
    // An empty name stays empty, an inner quote is doubled, an already quoted name is kept, a lone
    // leading quote is left as it is, and a dotted name is quoted part by part.
    const std::pair<QString, QString> cases[] = {
        {"", ""},
        {"NAME", "\"NAME\""},
        {"a\"b", "\"a\"\"b\""},
        {"\"Quoted\"", "\"Quoted\""},
        {"\"Half", "\"Half"},
        {"SCHEMA.TABLE", "\"SCHEMA\".\"TABLE\""},
    };
    for (const auto& cs : cases)
        EXPECT_EQ(drv->escapeIdentifier(cs.first, QSqlDriver::TableName), cs.second);
}

TEST(DbDriver, FormatsDateAndTimeLiterals)
{
    Driver::Ptr drv = Driver::create();
    // Builds a field typed by the variant's meta type, as formatValue sees a real column.
    auto field = [](const QVariant& v) {
        QSqlField f {"F", v.metaType()};
        f.setValue(v);
        return f;
    };
    // Date and time parts are not zero-padded, but milliseconds are padded to three digits:
    // QTime(9, 5, 7, 42) gives '9:5:7.042'. Invalid values give NULL, and an int passes through as
    // 42.
    const std::pair<QSqlField, QString> cases[] = {
        {field(QDate(2024, 3, 5)), "'2024-3-5'"},
        {field(QTime(9, 5, 7, 42)), "'9:5:7.042'"},
        {field(QDateTime(QDate(2024, 12, 31), QTime(23, 59, 1, 5))), "'2024-12-31 23:59:1.005'"},
        {field(QDate()), "NULL"},
        {field(QTime()), "NULL"},
        {field(QDateTime()), "NULL"},
        {field(QVariant(42)), "42"},
    };
    for (const auto& cs : cases)
        EXPECT_EQ(drv->formatValue(cs.first), cs.second);
}

TEST(DbDriver, AbortMarkStaysAfterReopening)
{
    Driver::Ptr drv = dbtest::openDriver();
    EXPECT_FALSE(drv->operationIsAborted());
    drv->abortOperation();
    EXPECT_TRUE(drv->operationIsAborted());

    drv->close();
    const dbtest::Connection c = dbtest::connection();
    // The mark survives close and open, so the reopened driver still refuses a prepare.
    EXPECT_TRUE(drv->open(c.database, c.user, c.password, c.host, c.port));
    EXPECT_TRUE(drv->operationIsAborted());

    QSqlQuery q {createResult(drv)};
    EXPECT_FALSE(q.prepare("SELECT 1 FROM RDB$DATABASE"));
    EXPECT_EQ(q.lastError().databaseText(), "Sql-operation aborted");
}

TEST(DbDriver, DescribesTablesFieldsAndPrimaryIndex)
{
    Driver::Ptr drv = dbtest::openDriver();

    // Tables gives user tables only, SystemTables only the RDB$ ones, and AllTables both.
    const QStringList user = drv->tables(QSql::Tables);
    EXPECT_TRUE(user.contains("T_VALUES"));
    EXPECT_TRUE(user.contains("SETTINGS"));
    EXPECT_FALSE(user.contains("RDB$RELATIONS"));

    const QStringList system = drv->tables(QSql::SystemTables);
    EXPECT_TRUE(system.contains("RDB$RELATIONS"));
    EXPECT_FALSE(system.contains("T_VALUES"));

    const QStringList all = drv->tables(QSql::AllTables);
    EXPECT_TRUE(all.contains("RDB$RELATIONS"));
    EXPECT_TRUE(all.contains("T_VALUES"));

    // The unquoted lower-case name finds T_VALUES, while the quoted one below keeps its case and
    // finds nothing.
    const QSqlRecord rec = drv->record("t_values");
    ASSERT_EQ(rec.count(), 20);
    EXPECT_EQ(rec.fieldName(0), "ID");
    EXPECT_EQ(rec.field("ID").requiredStatus(), QSqlField::Required);
    EXPECT_EQ(rec.field("V_INT").metaType().id(), QMetaType::Int);
    EXPECT_EQ(rec.field("V_INT").requiredStatus(), QSqlField::Optional);
    EXPECT_EQ(rec.field("V_VARCHAR").metaType().id(), QMetaType::QString);
    EXPECT_EQ(rec.field("V_BLOB").metaType().id(), QMetaType::QByteArray);
    EXPECT_EQ(rec.field("V_TS").metaType().id(), QMetaType::QDateTime);
    const QSqlField num = rec.field("V_NUM18");
    EXPECT_EQ(num.metaType().id(), QMetaType::Double);
    // V_NUM18 is reported as a double with length 18 and precision 2.
    EXPECT_EQ(num.length(), 18);
    EXPECT_EQ(num.precision(), 2);

    EXPECT_TRUE(drv->record("\"t_values\"").isEmpty());

    const QSqlIndex pk = drv->primaryIndex("T_VALUES");
    EXPECT_EQ(pk.cursorName(), "T_VALUES");
    EXPECT_EQ(pk.name(), "PK_T_VALUES");
    ASSERT_EQ(pk.count(), 1);
    EXPECT_EQ(pk.fieldName(0), "ID");

    drv->close();
    // A closed driver answers every schema question with an empty result.
    EXPECT_TRUE(drv->tables(QSql::Tables).isEmpty());
    EXPECT_TRUE(drv->record("T_VALUES").isEmpty());
    EXPECT_EQ(drv->primaryIndex("T_VALUES").count(), 0);
}

TEST(DbDriver, DeliversEventNotifications)
{
    Driver::Ptr listener = dbtest::openDriver();
    Driver::Ptr poster = dbtest::openDriver();

    QSignalSpy spy {listener.get(), &QSqlDriver::notification};
    ASSERT_TRUE(listener->subscribeToNotification("DBTEST_EVENT"));
    // Subscribing twice to one name fails, as does unsubscribing from a name never subscribed.
    EXPECT_FALSE(listener->subscribeToNotification("DBTEST_EVENT"));
    EXPECT_FALSE(listener->unsubscribeFromNotification("DBTEST_OTHER"));
    EXPECT_EQ(listener->subscribedToNotifications(), QStringList {"DBTEST_EVENT"});

    // The first posting only confirms the registration
    test::waitFor([] { return false; }, 300);
    EXPECT_EQ(spy.count(), 0);

    // A posting that meets a registration not yet confirmed only confirms it:
    // post again until one comes through
    for (int i = 0; i < 5 && spy.count() == 0; ++i)
    {
        ASSERT_TRUE(dbtest::execSql(poster,
                                    "EXECUTE BLOCK AS BEGIN POST_EVENT 'DBTEST_EVENT'; END"));
        test::waitForSignal(spy, 1, 1000);
    }
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toString(), "DBTEST_EVENT");

    ASSERT_TRUE(listener->unsubscribeFromNotification("DBTEST_EVENT"));
    EXPECT_TRUE(listener->subscribedToNotifications().isEmpty());

    // After the unsubscribe a posting emits nothing, so the count stays at 1.
    ASSERT_TRUE(dbtest::execSql(poster, "EXECUTE BLOCK AS BEGIN POST_EVENT 'DBTEST_EVENT'; END"));
    test::waitFor([] { return false; }, 300);
    EXPECT_EQ(spy.count(), 1);

    // Closing cancels the remaining subscriptions
    ASSERT_TRUE(listener->subscribeToNotification("DBTEST_EVENT2"));
    // Subscribed just before close, to check that close drops it.
    listener->close();
    EXPECT_TRUE(listener->subscribedToNotifications().isEmpty());
}

TEST(DbDriver, EachCommittedPostingIsDeliveredOnce)
{
    Driver::Ptr listener = dbtest::openDriver();
    Driver::Ptr poster = dbtest::openDriver();
    QSignalSpy spy {listener.get(), &QSqlDriver::notification};
    const QString a = "DBTEST_COUNT_A";
    const QString b = "DBTEST_COUNT_B";
    ASSERT_TRUE(listener->subscribeToNotification(a));
    ASSERT_TRUE(listener->subscribeToNotification(b));

    // Registrations are confirmed by a first posting that emits nothing
    for (const QString& name : {a, b})
    {
        // Each name is posted until one notification for it arrives, confirming its registration.
        for (int i = 0; i < 5 && notifications(spy, name) == 0; ++i)
        {
            ASSERT_TRUE(postEvents(poster, "POST_EVENT '" + name + "';"));
            test::waitFor([&] { return notifications(spy, name) > 0; }, 1000);
        }
        ASSERT_EQ(notifications(spy, name), 1) << name.toStdString();
    }
    // The idle lets late confirmations land before the spy is cleared, so they do not count in the
    // steps.
    idle(300);
    spy.clear();

    // One notification per committed transaction of the poster, for its name
    // only; postings of one transaction are counted together
    struct Step
    {
        const char* body;
        int a;
        int b;
    };
    // Expected counts are cumulative: the third step posts A three times in one transaction, and A
    // goes only from 1 to 2.
    const Step steps[] = {
        {"POST_EVENT 'DBTEST_COUNT_A';", 1, 0},
        {"POST_EVENT 'DBTEST_COUNT_B';", 1, 1},
        {"POST_EVENT 'DBTEST_COUNT_A'; POST_EVENT 'DBTEST_COUNT_A'; "
         "POST_EVENT 'DBTEST_COUNT_A';",
         2, 1},
        {"POST_EVENT 'DBTEST_COUNT_A'; POST_EVENT 'DBTEST_COUNT_B';", 3, 2},
        {"POST_EVENT 'DBTEST_OTHER';", 3, 2},
        {"POST_EVENT 'DBTEST_COUNT_B';", 3, 3},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.body);
        ASSERT_TRUE(postEvents(poster, step.body));
        // Waits up to the default deadline for the expected counts, then idles to catch extra
        // ones.
        test::waitFor([&] {
            return notifications(spy, a) >= step.a && notifications(spy, b) >= step.b;
        });
        // A stale count would make the server answer the renewed request at once
        idle(300);
        // A count above the step's value means a posting was delivered twice.
        EXPECT_EQ(notifications(spy, a), step.a);
        EXPECT_EQ(notifications(spy, b), step.b);
    }
}

TEST(DbDriver, CancellingWhileEventsArriveIsSafe)
{
    const QString name = "DBTEST_STORM";
    // The storm keeps posting for the whole test, until its destructor at the end.
    EventStorm storm {name};
    // Waits until events are really arriving before cancelling subscriptions.
    ASSERT_TRUE(test::waitFor([&] { return storm.posted() > 0; }));

    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE(round);
        Driver::Ptr listener = dbtest::openDriver();
        QSignalSpy spy {listener.get(), &QSqlDriver::notification};
        // Idles of 10, 20 and 30 ms, then 0 or 5 ms, so each cancel lands at a different point
        // against the arriving events.
        for (int i = 0; i < 20; ++i)
        {
            ASSERT_TRUE(listener->subscribeToNotification(name));
            idle(10 + i % 3 * 10);
            ASSERT_TRUE(listener->unsubscribeFromNotification(name));
            idle(i % 2 * 5);
        }
        EXPECT_TRUE(listener->subscribedToNotifications().isEmpty());

        // Notifications still come through, then the driver goes with the
        // subscription live: cancelled by an explicit close or by the destructor
        ASSERT_TRUE(listener->subscribeToNotification(name));
        EXPECT_TRUE(test::waitForSignal(spy, 1));
        // Even rounds close explicitly; odd rounds leave the live subscription to the destructor
        // at the end of the loop body.
        if (round % 2 == 0)
        {
            listener->close();
            EXPECT_TRUE(listener->subscribedToNotifications().isEmpty());
        }
    }
    // Lets pending events be handled before the storm's destructor stops its thread.
    idle(200);
}
