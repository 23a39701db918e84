// The checksum step of a synchronisation iteration against a real server:
// staged lines that fail to be read part-way fail the step instead of giving
// the checksum of the lines read so far. The program's database serves the
// staging table through a view whose time marks are converted from text.

#include "log_capture.h"
#include "scheduler_test_db.h"

#include "sync/checksum.h"
#include "sync/sync_plan.h"

#include "database/connect.h"
#include "database/firebird_transact.h"
#include "database/sql_func.h"

#include <QSqlQuery>

#include <gtest/gtest.h>

TEST(SyncFetch, UnreadableStagedLinesFailTheChecksum)
{
    schedtest::useOwnDatabase("sync_fetch_test");
    db::firebird::Driver::Ptr drv = dbpool().connect();
    for (const char* ddl :
         {"CREATE OR ALTER PROCEDURE UPDATE_SYNC_DATA AS BEGIN END", "DROP TABLE SYNC_TMP_DATA",
          "CREATE TABLE SYNC_TMP_TEXT (GKEY CHAR(16) CHARACTER SET OCTETS, MARK VARCHAR(32))",
          "CREATE VIEW SYNC_TMP_DATA (GKEY, TIME_MARK) AS"
          " SELECT GKEY, CAST(MARK AS TIMESTAMP) FROM SYNC_TMP_TEXT"})
    {
        QSqlQuery q {db::firebird::createResult(drv)};
        ASSERT_TRUE(q.exec(ddl)) << ddl;
    }

    const QDateTime marks[] = {QDateTime(QDate(2024, 1, 1), QTime(10, 0)),
                               QDateTime(QDate(2024, 1, 2), QTime(11, 30))};
    QSqlQuery insert {db::firebird::createResult(drv)};
    ASSERT_TRUE(insert.prepare("INSERT INTO SYNC_TMP_TEXT (GKEY, MARK) VALUES (GEN_UUID(), ?)"));
    quint64 expected = 0;
    for (const QDateTime& mark : marks)
    {
        sql::addBindValue(insert, mark.toString("yyyy-MM-dd hh:mm:ss"));
        ASSERT_TRUE(insert.exec());
        expected ^= dornsync::timeMarkValue(mark);
    }

    task::SyncPlan plan;
    quint64 crc = 0;
    {
        db::firebird::Transaction::Ptr tr = drv->createTransact();
        ASSERT_TRUE(tr->begin());
        db::firebird::AutoRollbackTransact rollback {tr};
        ASSERT_TRUE(plan.calcCrc(tr, crc));
        EXPECT_EQ(crc, expected);
    }

    // A line whose time mark is no time: the step fails
    sql::addBindValue(insert, QString("not a time"));
    ASSERT_TRUE(insert.exec());
    test::LogCapture log;
    db::firebird::Transaction::Ptr tr = drv->createTransact();
    ASSERT_TRUE(tr->begin());
    db::firebird::AutoRollbackTransact rollback {tr};
    EXPECT_FALSE(plan.calcCrc(tr, crc));
    EXPECT_TRUE(log.contains("Could not fetch next item"));
    EXPECT_TRUE(log.contains(u8"Ошибка выполнения SQL запроса"));
}
