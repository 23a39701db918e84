/*
 * Tests the Firebird result class through QSqlQuery: binding, parameter checks, prepare errors,
 * size and rows-affected reporting, procedure calls, record descriptions and fetch failures.
 * SetUpTestSuite fills T_ITEMS once with 50 rows, ID 1 to 50, GRP = ID mod 5 and NAME "item NN"
 * padded to two digits. Tests that change rows put them back. Each test gets a new driver and a
 * Debug2 log capture keyed by module, and many assertions count the driver's log lines.
 */
#include "db_test_env.h"
#include "log_capture.h"
#include "test_support.h"

#include "database/firebird_driver.h"
#include "database/sql_func.h"

#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>

using namespace db::firebird;

namespace {

class DbStatement : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        Driver::Ptr drv = dbtest::openDriver();
        ASSERT_TRUE(dbtest::execSql(drv, "DELETE FROM T_ITEMS"));
        QSqlQuery q {createResult(drv)};
        ASSERT_TRUE(q.prepare("INSERT INTO T_ITEMS (ID, GRP, NAME) VALUES (?, ?, ?)"));
        for (int i = 1; i <= 50; ++i)
        {
            // The field width 2 with fill '0' turns 7 into "item 07".
            sql::addBindValue(q, i, i % 5, QString("item %1").arg(i, 2, 10, QChar('0')));
            ASSERT_TRUE(q.exec());
        }
    }

    void SetUp() override
    {
        _drv = dbtest::openDriver();
        _log = test::LogCapture::attach(alog::Debug2, test::LogCapture::Form::Module);
    }

    void TearDown() override { _log->detach(); }

    std::string handles(QSqlQuery&) const { return std::to_string(_drv->handle().toUInt()); }

    Driver::Ptr _drv;
    test::LogCapture::Ptr _log;
};

} // namespace

TEST_F(DbStatement, NamedAndPositionalParameters)
{
    QSqlQuery q {createResult(_drv)};
    ASSERT_TRUE(
        q.prepare("SELECT ID, NAME FROM T_ITEMS WHERE GRP = :GRP AND ID > :MIN_ID "
                  "ORDER BY ID"));
    // Both names are padded and bound out of marker order; binding goes by the trimmed name.
    sql::bindValue(q, ":MIN_ID  ", 40);
    sql::bindValue(q, " :GRP", 2);
    ASSERT_TRUE(q.exec());
    QList<int> ids;
    while (q.next())
        ids << q.value("ID").toInt();
    // GRP 2 holds IDs 2, 7, …, 47, and only 42 and 47 exceed 40.
    EXPECT_EQ(ids, (QList<int> {42, 47}));

    // The same statement again with new values: the open cursor is closed first
    sql::bindValue(q, ":GRP", 3);
    sql::bindValue(q, ":MIN_ID", 45);
    ASSERT_TRUE(q.exec());
    ids.clear();
    while (q.next())
        ids << q.value(0).toInt();
    // GRP 3 holds IDs 3, 8, …, 48, and only 48 exceeds 45.
    EXPECT_EQ(ids, (QList<int> {48}));

    ASSERT_TRUE(sql::exec(q, "SELECT NAME FROM T_ITEMS WHERE ID = ? OR ID = ? ORDER BY ID", 7, 9));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toString(), "item 07");
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toString(), "item 09");
    EXPECT_FALSE(q.next());
}

TEST_F(DbStatement, ParameterCountAndValidityAreChecked)
{
    QSqlQuery q {createResult(_drv)};
    ASSERT_TRUE(q.prepare("UPDATE T_ITEMS SET NAME = ? WHERE ID = ?"));
    // Three values for two markers make exec fail before anything runs.
    sql::addBindValue(q, QString("never"), 1, 2);
    EXPECT_FALSE(q.exec());
    const QString mismatch = q.lastError().databaseText();
    // Only the prefix up to the transaction handle and "/" is compared.
    EXPECT_TRUE(mismatch.startsWith(
        QString("Parameter mismatch, expected 2, got 3 parameters. Transact: %1/")
            .arg(_drv->handle().toUInt())))
        << mismatch.toStdString();
    EXPECT_EQ(q.lastError().type(), QSqlError::StatementError);
    EXPECT_EQ(q.lastError().driverText(), "FirebirdResult");

    ASSERT_TRUE(q.prepare("UPDATE T_ITEMS SET NAME = ? WHERE ID = ?"));
    // An invalid QVariant is rejected; parameters are counted from zero, so this is param0.
    q.addBindValue(QVariant());
    q.addBindValue(1);
    EXPECT_FALSE(q.exec());
    EXPECT_TRUE(q.lastError().databaseText().startsWith("Query param0 is invalid. Transact: "));

    // A named marker that was never bound
    ASSERT_TRUE(q.prepare("UPDATE T_ITEMS SET NAME = :NAME WHERE ID = :ID"));
    sql::bindValue(q, ":NAME", QString("never"));
    EXPECT_FALSE(q.exec());
    // The unbound :ID is the second marker, so the error names param1.
    EXPECT_TRUE(q.lastError().databaseText().startsWith("Query param1 is invalid. Transact: "));

    // Nothing was changed
    ASSERT_TRUE(sql::exec(q, "SELECT COUNT(*) FROM T_ITEMS WHERE NAME = 'never'"));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toInt(), 0);
}

TEST_F(DbStatement, PrepareErrorsCarryTheServerText)
{
    QSqlQuery q {createResult(_drv)};
    EXPECT_FALSE(q.prepare("SELECT NO_SUCH_COLUMN FROM T_ITEMS"));
    // The query's error holds only a generic text, while the server detail with its SQL code goes
    // to the log.
    EXPECT_EQ(q.lastError().databaseText(), "Could not prepare statement");
    EXPECT_EQ(q.lastError().type(), QSqlError::StatementError);
    EXPECT_EQ(_log->count("FirebirdDrv: Could not prepare statement. Transact: "), 1);
    EXPECT_EQ(_log->count(". Detail: Dynamic SQL Error - SQL error code = -206 - "
                          "Column unknown - NO_SUCH_COLUMN - At line 1, column 8. SqlCode: -206"),
              1);

    // The failed prepare left no transaction behind: the next statement works
    ASSERT_TRUE(sql::exec(q, "SELECT COUNT(*) FROM T_ITEMS"));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toInt(), 50);
}

TEST_F(DbStatement, SizeCountsAllMatchingRows)
{
    QSqlQuery q {createResult(_drv)};
    ASSERT_TRUE(sql::exec(q,
                          "SELECT FIRST 3 SKIP 2 A.ID FROM T_ITEMS A WHERE A.GRP = ? "
                          "ORDER BY A.ID",
                          1));
    // GRP 1 has ten rows (1, 6, …, 46). Size ignores FIRST 3 SKIP 2 and reports all ten, while
    // only three rows are fetched.
    EXPECT_EQ(q.size(), 10);
    int rows = 0;
    while (q.next())
        ++rows;
    EXPECT_EQ(rows, 3);

    struct Case
    {
        const char* sql;
        const char* logged;
    };
    // Each case makes size fail and log the cause: a lowercase "from" is not found as the FROM
    // keyword, a subselect appears in the column list, or the statement is not a select.
    const Case cases[] = {
        {"select ID from T_ITEMS",
         "Size of result unavailable. Detail: Sql-statement not contains 'FROM' keyword"},
        {"SELECT (SELECT MAX(ID) FROM T_ITEMS) AS M, ID FROM T_ITEMS",
         "FirebirdDrv: Size of result unavailable"},
        {"UPDATE T_ITEMS SET GRP = GRP WHERE ID = 1", "FirebirdDrv: Size of result unavailable"},
    };
    for (const Case& cs : cases)
    {
        SCOPED_TRACE(cs.sql);
        _log->clear();
        ASSERT_TRUE(q.exec(cs.sql));
        EXPECT_EQ(q.size(), -1);
        EXPECT_GE(_log->count(cs.logged), 1);
    }

    QSqlQuery inactive {createResult(_drv)};
    ASSERT_TRUE(inactive.prepare("SELECT ID FROM T_ITEMS"));
    // A query that is prepared but not executed has no size.
    EXPECT_EQ(inactive.size(), -1);
}

TEST_F(DbStatement, RowsAffectedAndInternalTransactions)
{
    QSqlQuery q {createResult(_drv)};
    ASSERT_TRUE(q.prepare("INSERT INTO T_ITEMS (ID, GRP, NAME) VALUES (?, 9, 'tmp')"));
    _log->clear();
    for (int id : {101, 102, 103})
    {
        q.addBindValue(id);
        ASSERT_TRUE(q.exec());
        EXPECT_EQ(q.numRowsAffected(), 1);
    }
    // Each execution runs in its own internal transaction, committed after it
    EXPECT_EQ(_log->count("FirebirdDrv: Internal transaction commit"), 3);
    // The log was cleared after prepare, so the transaction of the first execution had already
    // begun by then. That gives two logged begins against three commits.
    EXPECT_EQ(_log->count("FirebirdDrv: Internal transaction begin"), 2);

    ASSERT_TRUE(sql::exec(q, "UPDATE T_ITEMS SET NAME = 'tmp2' WHERE GRP = 9 OR ID <= 2"));
    // The three GRP 9 rows plus IDs 1 and 2 make five.
    EXPECT_EQ(q.numRowsAffected(), 5);
    ASSERT_TRUE(sql::exec(q, "DELETE FROM T_ITEMS WHERE GRP = 9"));
    EXPECT_EQ(q.numRowsAffected(), 3);
    // Restores the two names: 'item 0' || 1 is 'item 01'.
    ASSERT_TRUE(sql::exec(q, "UPDATE T_ITEMS SET NAME = 'item 0' || ID WHERE ID <= 2"));
}

TEST_F(DbStatement, ProcedureCallsYieldOneRow)
{
    QSqlQuery q {createResult(_drv)};
    // A procedure with output parameters is treated as a select that yields exactly one row.
    ASSERT_TRUE(sql::exec(q, "EXECUTE PROCEDURE P_SUM_MUL(?, ?)", 6, 7));
    EXPECT_TRUE(q.isSelect());
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value("S").toInt(), 13);
    EXPECT_EQ(q.value("P").toInt(), 42);
    EXPECT_FALSE(q.next());

    _log->clear();
    // Rows affected are not available for a procedure statement; the call returns -1 and logs the
    // statement type.
    EXPECT_EQ(q.numRowsAffected(), -1);
    EXPECT_EQ(_log->count("FirebirdDrv: numRowsAffected(): Unknown statement type (8)"), 1);

    // Executed again with new values
    q.addBindValue(2);
    q.addBindValue(3);
    ASSERT_TRUE(q.exec());
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(1).toInt(), 6);
    EXPECT_FALSE(q.next());

    // A procedure without outputs commits like any other write
    ASSERT_TRUE(sql::exec(q, "EXECUTE PROCEDURE P_ADD_ITEM(?, ?, ?)", 200, 7, QString("proc")));
    EXPECT_FALSE(q.isSelect());
    // Checked from a separate attachment, so the row is visible only if it was committed.
    Driver::Ptr other = dbtest::openDriver();
    QSqlQuery check {createResult(other)};
    ASSERT_TRUE(sql::exec(check, "SELECT NAME FROM T_ITEMS WHERE ID = ?", 200));
    ASSERT_TRUE(check.next());
    EXPECT_EQ(check.value(0).toString(), "proc");
    ASSERT_TRUE(sql::exec(check, "DELETE FROM T_ITEMS WHERE ID = ?", 200));
}

TEST_F(DbStatement, RecordDescribesColumnsOncePerStatement)
{
    QSqlQuery q {createResult(_drv)};
    ASSERT_TRUE(q.exec("SELECT V_NUM18 AS AMOUNT, V_NUM4, ID, V_VARCHAR FROM T_VALUES"));

    _log->clear();
    QSqlRecord first;
    for (int i = 0; i < 3; ++i)
    {
        const QSqlRecord rec = q.record();
        ASSERT_EQ(rec.count(), 4);
        if (i == 0)
            first = rec;
        EXPECT_EQ(rec, first);
    }
    EXPECT_EQ(first.fieldName(0), "AMOUNT");
    // The scaled columns are reported as Double, with length and precision taken from their
    // declaration: 18 and 2, then 4 and 1.
    EXPECT_EQ(first.field(0).metaType().id(), QMetaType::Double);
    EXPECT_EQ(first.field(0).length(), 18);
    EXPECT_EQ(first.field(0).precision(), 2);
    EXPECT_EQ(first.field(1).length(), 4);
    EXPECT_EQ(first.field(1).precision(), 1);
    EXPECT_EQ(first.field(2).requiredStatus(), QSqlField::Required);
    EXPECT_EQ(first.field(3).requiredStatus(), QSqlField::Optional);
    EXPECT_EQ(first.field(3).metaType().id(), QMetaType::QString);

    // One lookup statement for both scaled columns, none for the later calls
    EXPECT_EQ(_log->count("Begin prepare query"), 1);
    EXPECT_EQ(_log->count("Start exec query"), 2);

    // A new statement gets a new description
    ASSERT_TRUE(q.exec("SELECT ID FROM T_ITEMS"));
    EXPECT_EQ(q.record().count(), 1);
    EXPECT_EQ(q.record().fieldName(0), "ID");
}

// A fetch that fails after some rows is told from the end of the rows, and
// the rows stay ended; a select read to its end reports no failure
TEST_F(DbStatement, FetchFailureIsToldFromTheEnd)
{
    QSqlQuery q {createResult(_drv)};
    // The third row's text 'A1' cannot be cast to INTEGER, so fetching fails after two rows have
    // been read.
    ASSERT_TRUE(
        q.exec("SELECT CAST(V AS INTEGER) FROM ("
               " SELECT '1' AS V FROM RDB$DATABASE"
               " UNION ALL SELECT '2' FROM RDB$DATABASE"
               " UNION ALL SELECT 'A1' FROM RDB$DATABASE"
               " UNION ALL SELECT '4' FROM RDB$DATABASE)"));
    QList<int> rows;
    while (q.next())
        rows << q.value(0).toInt();
    EXPECT_EQ(rows, (QList<int> {1, 2}));
    // fetchFailed tells this stop apart from a normal end of rows.
    EXPECT_TRUE(sql::fetchFailed(q));
    EXPECT_EQ(q.lastError().databaseText(), "Could not fetch next item");
    EXPECT_EQ(q.lastError().type(), QSqlError::StatementError);
    // After the failure, next stays false and the failed state is kept.
    EXPECT_FALSE(q.next());
    EXPECT_TRUE(sql::fetchFailed(q));
    EXPECT_TRUE(_log->contains("conversion error from string"));

    // The same statement object, executed anew and read to its end
    ASSERT_TRUE(q.exec("SELECT ID FROM T_ITEMS WHERE ID <= 3 ORDER BY ID"));
    rows.clear();
    while (q.next())
        rows << q.value(0).toInt();
    EXPECT_EQ(rows, (QList<int> {1, 2, 3}));
    // A new exec clears the failed state, and reading to the end reports no failure.
    EXPECT_FALSE(sql::fetchFailed(q));
}
