// Connections whose attachment is gone (the server cut it off): the status
// vectors that mean it, the aborted mark on the driver, and the pool that
// replaces such a connection instead of handing it out again. The fixture's
// server cuts an attachment off when it is deleted from MON$ATTACHMENTS.

#include "db_test_env.h"
#include "log_capture.h"
#include "test_support.h"

#include "database/connect.h"
#include "database/sql_func.h"

#include <QSqlQuery>

#include <future>

using namespace db::firebird;

namespace {

// ---------------------------------------------------------------------------
// Status vectors

struct VectorCase
{
    const char* name;
    std::vector<ISC_STATUS> vector;
    bool lost;
};

const char* const text = "inet://127.0.0.1";

std::vector<VectorCase> vectorCases()
{
    const ISC_STATUS str = ISC_STATUS(reinterpret_cast<intptr_t>(text));
    return {
        {"no error", {isc_arg_gds, 0, isc_arg_end}, false},
        {"network error first",
         {isc_arg_gds, isc_network_error, isc_arg_string, str, isc_arg_gds, isc_net_read_err,
          isc_arg_end},
         true},
        {"write error after a counted string",
         {isc_arg_gds, isc_random, isc_arg_cstring, 3, str, isc_arg_gds, isc_net_write_err,
          isc_arg_end},
         true},
        {"attachment shut down", {isc_arg_gds, isc_att_shutdown, isc_arg_end}, true},
        {"database shut down", {isc_arg_gds, isc_shutdown, isc_arg_string, str, isc_arg_end}, true},
        {"lost connection", {isc_arg_gds, isc_lost_db_connection, isc_arg_end}, true},
        {"statement error",
         {isc_arg_gds, isc_dsql_error, isc_arg_gds, isc_sqlerr, isc_arg_number, -104, isc_arg_end},
         false},
        {"code only as a number argument",
         {isc_arg_gds, isc_random, isc_arg_number, isc_network_error, isc_arg_end},
         false},
        {"code only as a warning",
         {isc_arg_gds, isc_random, isc_arg_warning, isc_shutdown, isc_arg_end},
         false},
    };
}

TEST(DbLostConnection, StatusVectors)
{
    for (const VectorCase& c : vectorCases())
    {
        SCOPED_TRACE(c.name);
        Status status;
        ASSERT_LE(c.vector.size(), size_t(StatusSize));
        std::copy(c.vector.begin(), c.vector.end(), status.get());
        EXPECT_EQ(connectionLost(status.data()), c.lost);
    }
}

// ---------------------------------------------------------------------------
// Attachments cut off by the server

class DbLostConnectionPool : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dbtest::loadDatabaseConfig();
        _log = test::LogCapture::attach(alog::Error, test::LogCapture::Form::Module);
    }

    void TearDown() override
    {
        dbpool().close();
        _log->detach();
    }

    static qint64 attachmentId(const Driver::Ptr& drv) { return dbtest::attachmentId(drv); }

    // Cuts the attachment off through a connection of its own, and waits
    // until the server has let it go (the delete marks the attachment for
    // shutdown; the server may end it after the statement has returned)
    static void cutOff(qint64 id)
    {
        Driver::Ptr admin = dbtest::openDriver();
        QSqlQuery q {createResult(admin)};
        ASSERT_TRUE(sql::exec(q, "DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = :ID", id));
        q.clear();
        admin->close();
        ASSERT_TRUE(dbtest::waitForCount(
            "SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = " + QString::number(id),
            0));
    }

    static bool selectOne(const Driver::Ptr& drv)
    {
        QSqlQuery q {createResult(drv)};
        return sql::exec(q, "SELECT 1 FROM RDB$DATABASE") && q.next();
    }

    test::LogCapture::Ptr _log;
};

} // namespace

TEST_F(DbLostConnectionPool, ReleasedDeadConnectionIsNotHandedOut)
{
    // Two entries, released and then cut off while nobody holds them
    Driver::Ptr held = dbpool().connect();
    const qint64 firstId = attachmentId(held);
    const qint64 secondId = std::async(std::launch::async, [] {
                                Driver::Ptr drv = dbpool().connect();
                                return attachmentId(drv);
                            }).get();
    held.reset();
    ASSERT_NE(firstId, 0);
    ASSERT_NE(secondId, 0);
    ASSERT_NE(firstId, secondId);
    cutOff(firstId);
    cutOff(secondId);

    // Each later connect gets a working attachment, never a dead one
    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(i);
        Driver::Ptr drv = dbpool().connect();
        EXPECT_TRUE(drv->isOpen());
        EXPECT_FALSE(drv->operationIsAborted());
        EXPECT_TRUE(selectOne(drv));
        const qint64 id = attachmentId(drv);
        // Told apart by the server's ids: the new driver object may well
        // take the address of a dropped one
        EXPECT_NE(id, firstId);
        EXPECT_NE(id, secondId);
    }
    EXPECT_GE(_log->count("FirebirdDrv: Database connection lost"), 2);
}

TEST_F(DbLostConnectionPool, HeldDeadConnectionIsReplaced)
{
    Driver::Ptr drv = dbpool().connect();
    const qint64 id = attachmentId(drv);
    ASSERT_NE(id, 0);

    // Cut off inside a transaction: the failing statement marks the
    // connection, and the same thread's next connect gets a new one although
    // it still holds the dead one
    Transaction::Ptr tr = drv->createTransact();
    QSqlQuery q {createResult(tr)};
    ASSERT_TRUE(tr->begin());
    cutOff(id);
    EXPECT_FALSE(sql::exec(q, "SELECT 1 FROM RDB$DATABASE"));
    EXPECT_TRUE(drv->operationIsAborted());
    EXPECT_EQ(_log->count("FirebirdDrv: Database connection lost"), 1);

    Driver::Ptr next = dbpool().connect();
    EXPECT_NE(next.get(), drv.get());
    EXPECT_TRUE(selectOne(next));

    // A write in an explicit transaction on the new connection commits
    Transaction::Ptr nextTr = next->createTransact();
    QSqlQuery nextQ {createResult(nextTr)};
    ASSERT_TRUE(nextTr->begin());
    EXPECT_TRUE(sql::exec(nextQ, "SELECT CURRENT_CONNECTION FROM RDB$DATABASE"));
    EXPECT_TRUE(nextTr->commit());
}

TEST_F(DbLostConnectionPool, CommitOnDeadConnectionFails)
{
    Driver::Ptr drv = dbpool().connect();
    const qint64 id = attachmentId(drv);
    ASSERT_NE(id, 0);

    Transaction::Ptr tr = drv->createTransact();
    ASSERT_TRUE(tr->begin());
    cutOff(id);

    // Reported as a failure, never as success, and the connection is dropped
    EXPECT_FALSE(tr->commit());
    EXPECT_TRUE(drv->operationIsAborted());
    Driver::Ptr next = dbpool().connect();
    EXPECT_NE(next.get(), drv.get());
    EXPECT_TRUE(selectOne(next));
}
