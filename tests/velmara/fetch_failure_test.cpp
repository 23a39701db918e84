// Steps whose rows fail to be read part-way fail, instead of going on with
// the rows read so far: the checksum and the count of staged lines of a
// synchronisation iteration and the rows step of the report task. The program's database serves the
// staging table and the medical profiles through views whose later rows fail
// a conversion.

#include "log_capture.h"
#include "report_test_support.h"

#include "sync/checksum.h"
#include "sync/sync_plan.h"
#include "reports/create_report.h"

#include "database/connect.h"
#include "database/firebird_transact.h"
#include "database/sql_func.h"

#include <QSqlQuery>

#include <gtest/gtest.h>

using namespace communication;

TEST(FetchFailure, UnreadableStagedLinesFailTheSyncChecksumAndCount)
{
    // The statements below give UPDATE_SYNC_DATA an empty body and replace the table SYNC_TMP_DATA
    // with a view of the same name over SYNC_TMP_TEXT. The view casts the text MARK to a
    // timestamp, so a row whose text is no time is stored without complaint and fails only when
    // the view's rows are fetched.
    schedtest::useOwnDatabase("fetch_failure_test");
    db::firebird::Driver::Ptr drv = dbpool().connect();
    // The order matters: the table must be dropped before a view can take its name.
    for (const char* ddl :
         {"CREATE OR ALTER PROCEDURE UPDATE_SYNC_DATA AS BEGIN END", "DROP TABLE SYNC_TMP_DATA",
          "CREATE TABLE SYNC_TMP_TEXT (GKEY CHAR(16) CHARACTER SET OCTETS, MARK VARCHAR(32))",
          "CREATE VIEW SYNC_TMP_DATA (GKEY, TIME_MARK) AS"
          " SELECT GKEY, CAST(MARK AS TIMESTAMP) FROM SYNC_TMP_TEXT"})
    {
        // Each statement gets its own query, and the streamed text shows which statement failed.
        QSqlQuery q {db::firebird::createResult(drv)};
        ASSERT_TRUE(q.exec(ddl)) << ddl;
    }

    const QDateTime marks[] = {QDateTime(QDate(2024, 1, 1), QTime(10, 0)),
                               QDateTime(QDate(2024, 1, 2), QTime(11, 30))};
    QSqlQuery insert {db::firebird::createResult(drv)};
    ASSERT_TRUE(insert.prepare("INSERT INTO SYNC_TMP_TEXT (GKEY, MARK) VALUES (GEN_UUID(), ?)"));
    // The expected checksum is the XOR of timeMarkValue over every staged mark, which does not
    // depend on the order of rows. With both good rows it matches only if the view was read to its
    // end.
    quint64 expected = 0;
    for (const QDateTime& mark : marks)
    {
        // The mark is bound as text in a form the view's cast reads back, so these two rows
        // convert.
        sql::addBindValue(insert, mark.toString("yyyy-MM-dd hh:mm:ss"));
        ASSERT_TRUE(insert.exec());
        expected ^= dornsync::timeMarkValue(mark);
    }

    task::SyncPlan plan;
    quint64 crc = 0;
    {
        // This block scopes the first transaction and its guard, so the failing reads below start
        // on a transaction of their own.
        db::firebird::Transaction::Ptr tr = drv->createTransact();
        ASSERT_TRUE(tr->begin());
        db::firebird::AutoRollbackTransact rollback {tr};
        // With only readable rows both steps succeed: the checksum equals the XOR of the two marks
        // and the count is 2.
        ASSERT_TRUE(plan.calcCrc(tr, crc));
        EXPECT_EQ(crc, expected);
        quint64 count = 0;
        ASSERT_TRUE(plan.countRecords(tr, "SYNC_TMP_DATA", count));
        EXPECT_EQ(count, 2u);
    }

    // A line whose time mark is no time: the step fails
    sql::addBindValue(insert, QString("not a time"));
    // The insert itself succeeds because MARK is plain text; only the fetch of this row through
    // the view fails.
    ASSERT_TRUE(insert.exec());
    // The capture starts before the steps run, so it records the lines their failure writes.
    test::LogCapture log;
    db::firebird::Transaction::Ptr tr = drv->createTransact();
    ASSERT_TRUE(tr->begin());
    db::firebird::AutoRollbackTransact rollback {tr};
    // Two rows come before the bad one, yet the step returns false rather than the XOR of those
    // two.
    EXPECT_FALSE(plan.calcCrc(tr, crc));
    quint64 count = 0;
    // Likewise the count fails instead of reporting the 2 rows it got.
    EXPECT_FALSE(plan.countRecords(tr, "SYNC_TMP_DATA", count));
    EXPECT_TRUE(log.contains("Could not fetch next item"));
    EXPECT_TRUE(log.contains(u8"Ошибка выполнения SQL запроса"));
}

TEST(FetchFailure, UnreadableReferenceRowsFailTheReport)
{
    schedtest::useOwnDatabase("fetch_failure_test");
    db::firebird::Driver::Ptr drv = dbpool().connect();
    // NSI_PROFILE becomes a view whose filter casts SHOWN to an integer. The value 'x' of profile
    // 30 fails that cast while the view is read, after profiles 10 and 20 have converted.
    for (const char* ddl :
         {"CREATE TABLE NSI_PROFILE_T (ID INTEGER, PRNAME VARCHAR(100), SHOWN VARCHAR(8))",
          "DROP TABLE NSI_PROFILE",
          "CREATE VIEW NSI_PROFILE (ID, PRNAME) AS"
          " SELECT ID, PRNAME FROM NSI_PROFILE_T WHERE CAST(SHOWN AS INTEGER) = 1"})
    {
        QSqlQuery q {db::firebird::createResult(drv)};
        ASSERT_TRUE(q.exec(ddl)) << ddl;
    }
    reporttest::exec("INSERT INTO NSI_PROFILE_T VALUES (10, 'one', '1')");
    reporttest::exec("INSERT INTO NSI_PROFILE_T VALUES (20, 'two', '1')");
    reporttest::exec("INSERT INTO NSI_PROFILE_T VALUES (30, 'three', 'x')");

    const QUuidEx score {QUuid::createUuid()};
    // Each pair makes one SYNC_DATA row with the profile code and a fresh GKEY, plus a SCORE_DATA
    // row of the one score with that MEE value. All three values are above the report's threshold
    // of 0.5.
    const std::pair<const char*, double> lines[] = {{"10", 0.9}, {"20", 0.8}, {"30", 0.7}};
    for (const auto& l : lines)
    {
        const QUuidEx gkey {QUuid::createUuid()};
        reporttest::exec("INSERT INTO SYNC_DATA (GKEY, PROFIL) VALUES (?, ?)", gkey,
                         QString(l.first));
        reporttest::exec("INSERT INTO SCORE_DATA (SCORE_ID, GKEY, MEE, EKMP) VALUES (?, ?, ?, ?)",
                         score, gkey, l.second, 0.0);
    }
    const QUuidEx taskId {QUuid::createUuid()};
    const QUuidEx reportId {QUuid::createUuid()};
    reporttest::insertTask(taskId, "create_report");
    // A med-profile report on that score, ranked by MEE scores in descending order.
    reporttest::exec(
        "INSERT INTO REPORT (ID, TASK_ID, SCORE_ID, NAME, REPORT_TYPE, THRESHOLD,"
        " RECORD_COUNT, RANGING_TYPE, SORT_TYPE, PRESENT_TYPE)"
        " VALUES (?, ?, ?, 'profiles', ?, 0.5, 10, ?, ?, 3)",
        reportId, taskId, score, ReportType::MedProfile, ReportRanging::MeeScores,
        ReportSort::Descending);

    test::LogCapture log;
    reporttest::Events events;
    // The events are collected, so the test can show that nothing built from the rows read so far
    // was sent.
    task::CreateReport t {taskId, QUuidEx()};
    t.setEventSink(events.sink());
    reporttest::runTask(t);
    // The task ends with the SQL return code. The report row gets status 3, no REPORT_DATA row is
    // written and no event is emitted.
    EXPECT_EQ(t.retCode(), task::RetInfo::Sql);
    EXPECT_EQ(reporttest::value("SELECT EXEC_STATUS FROM REPORT WHERE ID = ?", reportId).toInt(),
              3);
    EXPECT_EQ(
        reporttest::value("SELECT COUNT(*) FROM REPORT_DATA WHERE REPORT_ID = ?", reportId).toInt(),
        0);
    EXPECT_TRUE(events.contents().empty());
    EXPECT_TRUE(log.contains("Could not fetch next item"));
    EXPECT_TRUE(log.contains(u8"Ошибка выполнения SQL запроса"));
}
