/*
 * Checks the transaction object of the Firebird driver: begin, commit and rollback, the guard that
 * rolls back at scope exit, the refusals when calls come in the wrong order or after the
 * connection is closed or aborted, and whether uncommitted rows are visible. Rows are written
 * inside a transaction with insertRow and read back with namesOf, which opens a second driver, so
 * a read sees only committed rows. Several tests attach a log capture and count exact log texts,
 * which end with the connection handle and the transaction handle.
 */
#include "db_test_env.h"
#include "log_capture.h"
#include "test_support.h"

#include "database/firebird_driver.h"
#include "database/sql_func.h"

#include <QSqlQuery>

using namespace db::firebird;

namespace {

// Names stored under an id, read on a connection of its own
QStringList namesOf(int id)
{
    // A fresh connection on each call, so the uncommitted work of the caller's transaction stays
    // hidden from it.
    Driver::Ptr drv = dbtest::openDriver();
    QSqlQuery q {createResult(drv)};
    QStringList names;
    // A failed statement yields an empty list, the same as no rows.
    if (sql::exec(q, "SELECT NAME FROM T_TX WHERE ID = ?", id))
        while (q.next())
            names << q.value(0).toString();
    return names;
}

bool insertRow(const Transaction::Ptr& tr, int id, const QString& name)
{
    // The result is bound to the transaction, so the insert joins that transaction's work and is
    // undone by its rollback.
    QSqlQuery q {createResult(tr)};
    return sql::exec(q, "INSERT INTO T_TX (ID, NAME) VALUES (?, ?)", id, name);
}

} // namespace

TEST(DbTransact, CommitKeepsAndRollbackDropsTheChanges)
{
    Driver::Ptr drv = dbtest::openDriver();

    Transaction::Ptr tr = drv->createTransact();
    EXPECT_FALSE(tr->isActive());
    ASSERT_TRUE(tr->begin());
    EXPECT_TRUE(tr->isActive());
    ASSERT_TRUE(insertRow(tr, 1, "committed"));
    ASSERT_TRUE(insertRow(tr, 2, "committed too"));
    // Not visible to another connection before the commit
    EXPECT_TRUE(namesOf(1).isEmpty());
    ASSERT_TRUE(tr->commit());
    EXPECT_FALSE(tr->isActive());
    EXPECT_EQ(namesOf(1), QStringList {"committed"});
    EXPECT_EQ(namesOf(2), QStringList {"committed too"});

    // A transaction may be begun again after it ended
    ASSERT_TRUE(tr->begin());
    ASSERT_TRUE(insertRow(tr, 3, "rolled back"));
    ASSERT_TRUE(tr->rollback());
    EXPECT_FALSE(tr->isActive());
    EXPECT_TRUE(namesOf(3).isEmpty());
}

TEST(DbTransact, GuardRollsBackAnActiveTransactionAtScopeExit)
{
    Driver::Ptr drv = dbtest::openDriver();
    test::LogCapture::Ptr log = test::LogCapture::attach(alog::Debug2,
                                                         test::LogCapture::Form::Module);

    std::string handles; // "connection/transaction" of the writer's transaction
    auto writer = [&](int id, bool commit) {
        Transaction::Ptr tr = createTransact(drv);
        if (!tr->begin())
            return false;
        // Built after begin, because only then does the transaction have a handle; the expected
        // log lines end with this "connection/transaction" pair.
        handles = std::to_string(drv->handle().toUInt()) + "/" + std::to_string(*tr->handle());
        // Declared after begin; when the lambda returns before commit, the guard's destructor
        // rolls back the still active transaction.
        AutoRollbackTransact guard {tr};
        if (!insertRow(tr, id, "guarded"))
            return false;
        if (!commit)
            return false; // early return: the guard rolls back
        return tr->commit();
    };

    EXPECT_FALSE(writer(10, false));
    EXPECT_TRUE(namesOf(10).isEmpty());
    // handles was set by this call of writer, so the count matches only this transaction's
    // rollback.
    EXPECT_EQ(log->count("FirebirdDrv: Transaction rollback: " + handles), 1);

    EXPECT_TRUE(writer(11, true));
    EXPECT_EQ(namesOf(11), QStringList {"guarded"});
    EXPECT_EQ(log->count("FirebirdDrv: Transaction commit: " + handles), 1);
    // After the commit the guard finds the transaction inactive and logs no rollback for it.
    EXPECT_EQ(log->count("FirebirdDrv: Transaction rollback: " + handles), 0);
    // One destructor line for each of the two writer calls, whether it committed or not.
    EXPECT_EQ(log->count("FirebirdDrv: AutoRollbackTransact destructor"), 2);
    log->detach();
}

TEST(DbTransact, RefusesWrongOrder)
{
    Driver::Ptr drv = dbtest::openDriver();
    test::LogCapture::Ptr log = test::LogCapture::attach(alog::Debug2,
                                                         test::LogCapture::Form::Module);
    // The connection handle as text; the refusal messages end with it.
    const std::string db = std::to_string(drv->handle().toUInt());

    Transaction::Ptr tr = drv->createTransact();
    // No transaction has begun, so each call returns false and logs one line.
    EXPECT_FALSE(tr->commit());
    EXPECT_FALSE(tr->rollback());
    EXPECT_EQ(log->count("FirebirdDrv: Failed commit transaction, transaction not begun. Connect: "
                         + db),
              1);
    EXPECT_EQ(log->count("FirebirdDrv: Failed rollback transaction, transaction not begun. "
                         "Connect: "
                         + db),
              1);

    ASSERT_TRUE(tr->begin());
    const std::string th = std::to_string(*tr->handle());
    // A second begin on an active transaction is refused and leaves it active.
    EXPECT_FALSE(tr->begin());
    EXPECT_EQ(log->count("FirebirdDrv: Transaction already begun: " + db + "/" + th), 1);
    EXPECT_TRUE(tr->isActive());
    EXPECT_TRUE(tr->rollback());

    // A closed driver refuses to begin
    drv->close();
    // tr was rolled back above, so the only reason left to refuse is the closed connection.
    EXPECT_FALSE(tr->begin());
    EXPECT_EQ(log->count("FirebirdDrv: Failed begin transaction, database not open"), 1);
    log->detach();
}

TEST(DbTransact, AbortedConnectionRefusesBeginAndCommit)
{
    Driver::Ptr drv = dbtest::openDriver();
    test::LogCapture::Ptr log = test::LogCapture::attach(alog::Debug2,
                                                         test::LogCapture::Form::Module);

    Transaction::Ptr tr = drv->createTransact();
    ASSERT_TRUE(tr->begin());
    // Marks the connection aborted while tr is active; from here both commit and a new begin are
    // refused.
    drv->abortOperation();

    EXPECT_FALSE(tr->commit());
    EXPECT_EQ(log->count("FirebirdDrv: Failed commit transaction, sql-operation aborted"), 1);
    // The transaction still counts as active; the guard's rollback fails at the client
    EXPECT_TRUE(tr->isActive());
    {
        AutoRollbackTransact guard {tr};
    }
    // The guard's destructor clears the active flag even though the rollback it attempts fails.
    EXPECT_FALSE(tr->isActive());

    Transaction::Ptr tr2 = drv->createTransact();
    EXPECT_FALSE(tr2->begin());
    EXPECT_EQ(log->count("FirebirdDrv: Failed begin transaction, sql-operation aborted"), 1);
    log->detach();
}

TEST(DbTransact, ResultsOnOneTransactionSeeEachOther)
{
    Driver::Ptr drv = dbtest::openDriver();
    Transaction::Ptr tr = drv->createTransact();
    ASSERT_TRUE(tr->begin());
    // The guard rolls back at the end of the test, so row 20 is never committed.
    AutoRollbackTransact guard {tr};

    ASSERT_TRUE(insertRow(tr, 20, "shared"));
    QSqlQuery q {createResult(tr)};
    ASSERT_TRUE(sql::exec(q, "SELECT NAME FROM T_TX WHERE ID = ?", 20));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toString(), "shared");
    // The result never ends the caller's transaction
    q.finish();
    // finish releases only the result; the transaction stays open for further statements.
    EXPECT_TRUE(tr->isActive());
}
