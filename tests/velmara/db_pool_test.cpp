#include "db_test_env.h"
#include "log_capture.h"
#include "test_support.h"

#include "database/connect.h"
#include "database/sql_func.h"

#include <QSqlQuery>

#include <future>

using namespace db::firebird;

namespace {

class DbPool : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dbtest::loadDatabaseConfig();
        _log = test::LogCapture::attach(alog::Debug2, test::LogCapture::Form::Module);
    }

    void TearDown() override
    {
        dbpool().close();
        _log->detach();
        dbtest::loadDatabaseConfig();
    }

    // Pool size as the close line reports it; the pool is empty afterwards
    int closePool()
    {
        _log->clear();
        dbpool().close();
        for (const std::string& line : _log->lines())
        {
            const std::string prefix = "DbConnect: Close database pool connection. Pool size: ";
            if (line.rfind(prefix, 0) == 0)
                return std::stoi(line.substr(prefix.size()));
        }
        return -1;
    }

    test::LogCapture::Ptr _log;
};

} // namespace

TEST_F(DbPool, ThreadGetsItsOwnConnection)
{
    ASSERT_TRUE(dbpool().init());

    Driver::Ptr a = dbpool().connect();
    Driver::Ptr a2 = dbpool().connect();
    EXPECT_EQ(a.get(), a2.get());
    EXPECT_TRUE(a->isOpen());

    // Another thread at the same time gets another connection
    Driver* b = std::async(std::launch::async, [&] {
                    Driver::Ptr drv = dbpool().connect();
                    EXPECT_TRUE(drv->isOpen());
                    return drv.get();
                }).get();
    EXPECT_NE(b, a.get());
    EXPECT_EQ(closePool(), 2);
}

TEST_F(DbPool, ReleasedConnectionIsReused)
{
    Driver* first = nullptr;
    {
        Driver::Ptr drv = dbpool().connect();
        first = drv.get();
        QSqlQuery q {createResult(drv)};
        ASSERT_TRUE(sql::exec(q, "SELECT 1 FROM RDB$DATABASE"));
    }
    // Released by this thread, taken by another without a new attachment
    Driver* other = std::async(std::launch::async, [] { return dbpool().connect().get(); }).get();
    EXPECT_EQ(other, first);
    EXPECT_EQ(closePool(), 1);

    // A connect after close opens a new entry
    Driver::Ptr drv = dbpool().connect();
    EXPECT_TRUE(drv->isOpen());
    drv.reset();
    EXPECT_EQ(closePool(), 1);
}

TEST_F(DbPool, UnreachableServerGivesAnAbortedDriver)
{
    const dbtest::Connection c = dbtest::connection();
    ASSERT_TRUE(config::base().readString(
        QString("database:\n  address: 127.0.0.1\n  port: 1\n  user: %1\n  file: %2\n")
            .arg(c.user, c.database)
            .toStdString()));

    EXPECT_FALSE(dbpool().init());
    Driver::Ptr drv = dbpool().connect();
    EXPECT_FALSE(drv->isOpen());
    EXPECT_TRUE(drv->operationIsAborted());
    QSqlQuery q {createResult(drv)};
    EXPECT_FALSE(sql::exec(q, "SELECT 1 FROM RDB$DATABASE"));
    Transaction::Ptr tr = drv->createTransact();
    EXPECT_FALSE(tr->begin());
    tr.reset();

    // The absent password is read as empty, with a warning
    EXPECT_GE(_log->count("Parameter 'database.password' is undefined"), 1);

    // The next connect drops the failed entry and tries again
    dbtest::loadDatabaseConfig();
    Driver::Ptr next = dbpool().connect();
    EXPECT_NE(next.get(), drv.get());
    EXPECT_TRUE(next->isOpen());
    q.clear();
    drv.reset();
    next.reset();
    EXPECT_EQ(closePool(), 1);
}

TEST_F(DbPool, AbortOperationsMarksEveryConnection)
{
    Driver::Ptr a = dbpool().connect();
    Driver* b = std::async(std::launch::async, [] { return dbpool().connect().get(); }).get();
    (void) b;

    _log->clear();
    dbpool().abortOperations();
    EXPECT_EQ(_log->count("DbConnect: Abort database operations"), 1);
    EXPECT_TRUE(a->operationIsAborted());

    // Both entries leave the pool; this thread gets a fresh one
    Driver::Ptr c = dbpool().connect();
    EXPECT_NE(c.get(), a.get());
    EXPECT_TRUE(c->isOpen());
    EXPECT_FALSE(c->operationIsAborted());
    a.reset();
    c.reset();
    EXPECT_EQ(closePool(), 1);
}
