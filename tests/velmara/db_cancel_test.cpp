/*
 * Tests that cancelling an SQL operation ends it from another thread and leaves the connection
 * marked aborted. Each test opens a driver directly or takes one from the pool, starts a statement
 * or a fetch, and calls abortOperation on the driver or on the pool with a thread id. It then
 * checks the failed result, the "Sql-operation aborted" text and the captured log lines. Worker
 * threads are coordinated through std::async, promises and futures, so the abort comes only after
 * the server shows the statement as running. The last test aborts over and over while threads
 * attach, and checks that every thread still ends.
 */
#include "db_test_env.h"
#include "log_capture.h"
#include "test_support.h"

#include "database/connect.h"
#include "database/firebird_driver.h"
#include "database/sql_func.h"

#include "shared/thread/thread_utils.h"

#include <QSqlQuery>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

using namespace db::firebird;

namespace {

// Runs for minutes unless cancelled
const char* longStatement =
    "EXECUTE BLOCK AS "
    "DECLARE I BIGINT = 0; "
    "BEGIN "
    "  WHILE (I < 10000000000) DO I = I + 1; "
    "END";

// Result handed back from the worker thread and read only after its future is ready. execResult
// starts true, so EXPECT_FALSE passes only if exec really returned false.
struct LongRun
{
    bool execResult = {true};
    QString error;
    // Kernel thread id from trd::gettid, the key that the pool's abortOperation takes.
    pid_t threadId = {0};
};

} // namespace

TEST(DbCancel, AbortFromAnotherThreadEndsTheStatement)
{
    Driver::Ptr drv = dbtest::openDriver();
    // The server-side attachment id lets waitForRunningStatement see the statement running; 0
    // means it could not be read, and the test could not tell when to abort.
    const qint64 attachment = dbtest::attachmentId(drv);
    ASSERT_NE(attachment, 0);

    // exec blocks until the server ends the statement, so it runs on its own thread; drv is
    // captured by reference and lives on because run.get() is called before the test returns.
    auto run = std::async(std::launch::async, [&] {
        LongRun r;
        QSqlQuery q {createResult(drv)};
        r.execResult = q.exec(longStatement);
        r.error = q.lastError().databaseText();
        return r;
    });

    // Aborting before the statement runs would only test the aborted mark at prepare time, not the
    // ending of a running statement.
    EXPECT_TRUE(dbtest::waitForRunningStatement(attachment));

    const auto begin = std::chrono::steady_clock::now();
    drv->abortOperation();
    // The 10 s wait keeps a hung statement from blocking the test forever; the 5 s check shows
    // that the abort, not the loop itself, ended it.
    ASSERT_EQ(run.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));

    const LongRun r = run.get();
    EXPECT_FALSE(r.execResult);
    EXPECT_EQ(r.error, "Sql-operation aborted");

    // The connection is of no use any more
    EXPECT_TRUE(drv->operationIsAborted());
    QSqlQuery q {createResult(drv)};
    // Even a prepare now fails with the abort text.
    EXPECT_FALSE(q.prepare("SELECT 1 FROM RDB$DATABASE"));
    EXPECT_EQ(q.lastError().databaseText(), "Sql-operation aborted");
}

TEST(DbCancel, OpenSelectStopsFetchingAfterAbort)
{
    Driver::Ptr drv = dbtest::openDriver();
    QSqlQuery q {createResult(drv)};
    ASSERT_TRUE(q.exec("SELECT RDB$RELATION_NAME FROM RDB$RELATIONS"));
    // One row is fetched first, so the cursor is open when the abort comes.
    ASSERT_TRUE(q.next());
    drv->abortOperation();
    EXPECT_FALSE(q.next());
    // Not the end of the rows
    EXPECT_TRUE(sql::fetchFailed(q));
    EXPECT_EQ(q.lastError().databaseText(), "Sql-operation aborted");
    // Executing the same query again also fails with the abort text.
    EXPECT_FALSE(q.exec());
    EXPECT_EQ(q.lastError().databaseText(), "Sql-operation aborted");
}

// The statements of a cancelled operation are freed without an error line:
// the cancel was meant, and the connection it cut cannot free them
TEST(DbCancel, StatementsOfACancelledOperationAreFreedQuietly)
{
    Driver::Ptr drv = dbtest::openDriver();
    // Held on the heap, so both statements can be freed after the log capture is attached.
    std::unique_ptr<QSqlQuery> select {new QSqlQuery(createResult(drv))};
    std::unique_ptr<QSqlQuery> update {new QSqlQuery(createResult(drv))};
    ASSERT_TRUE(select->exec("SELECT RDB$RELATION_NAME FROM RDB$RELATIONS"));
    ASSERT_TRUE(select->next());
    // Prepared but never executed: a second kind of statement to free after the cut.
    ASSERT_TRUE(update->prepare("UPDATE RDB$DATABASE SET RDB$DESCRIPTION = NULL WHERE 1 = 0"));
    drv->abortOperation();

    // Attached after the abort, so only Error lines logged while the statements are freed are
    // counted.
    test::LogCapture::Ptr log = test::LogCapture::attach(alog::Error,
                                                         test::LogCapture::Form::Module);
    select.reset();
    update.reset();
    EXPECT_EQ(log->lines(), std::vector<std::string> {});
}

TEST(DbCancel, PoolAbortsTheStatementOfAThread)
{
    dbtest::loadDatabaseConfig();
    // Debug2 level lets the capture see the pool's "Abort sql-operation" line checked at the end.
    test::LogCapture::Ptr log = test::LogCapture::attach(alog::Debug2,
                                                         test::LogCapture::Form::Module);

    // tid and attachment pass values out of the worker, done says that it finished its checks, and
    // release keeps it, with its drivers and thread id, alive until the main thread has seen done.
    std::promise<pid_t> tid;
    std::promise<qint64> attachment;
    std::promise<void> done;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    Driver* firstDriver = nullptr;

    auto run = std::async(std::launch::async, [&] {
        LongRun r;
        r.threadId = trd::gettid();
        // The connection is taken on this thread, so abortOperation with this thread's id reaches
        // it.
        Driver::Ptr drv = dbpool().connect();
        firstDriver = drv.get();
        attachment.set_value(dbtest::attachmentId(drv));
        QSqlQuery q {createResult(drv)};
        // tid is set just before exec, once the query exists.
        tid.set_value(r.threadId);
        r.execResult = q.exec(longStatement);
        r.error = q.lastError().databaseText();

        // The thread still holds its aborted driver and gets a new open one
        Driver::Ptr next = dbpool().connect();
        // The pool must not hand the aborted driver back to the thread that still holds it.
        if (next.get() == firstDriver || !next->isOpen())
            r.error += "; no new connection";
        QSqlQuery q2 {createResult(next)};
        if (!sql::exec(q2, "SELECT 1 FROM RDB$DATABASE") || !q2.next())
            r.error += "; new connection failed";
        done.set_value();
        released.wait();
        return r;
    });

    // Each get() blocks until the worker has set the value.
    const pid_t threadId = tid.get_future().get();
    const qint64 attachmentId = attachment.get_future().get();
    EXPECT_TRUE(dbtest::waitForRunningStatement(attachmentId));
    dbpool().abortOperation(threadId);
    // An id no connection carries changes nothing
    dbpool().abortOperation(-12345);

    // release is set before the ASSERT: a failing ASSERT returns from the test, and the async
    // future's destructor would then wait for a worker still blocked on released.
    const bool finished = (done.get_future().wait_for(std::chrono::seconds(10))
                           == std::future_status::ready);
    release.set_value();
    ASSERT_TRUE(finished);
    const LongRun r = run.get();
    EXPECT_FALSE(r.execResult);
    EXPECT_EQ(r.error, "Sql-operation aborted");
    // Exactly one abort line names the real thread id; none names the unknown one.
    EXPECT_EQ(log->count("DbConnect: Abort sql-operation (for thread: " + std::to_string(threadId)
                         + ")"),
              1);
    EXPECT_EQ(log->count("(for thread: -12345)"), 0);

    // Closing the pool leaves no connections for later tests.
    dbpool().close();
    log->detach();
}

// Threads take connections and run a statement while another thread cuts
// them off through the pool as fast as it can, as the data check of a
// stopped task does: every thread ends, none is left waiting on a socket
// that the cut closed under it
TEST(DbCancel, AbortsWhileThreadsAttachLeaveNoThreadWaiting)
{
    dbtest::loadDatabaseConfig();
    // State of one round, shared with its detached threads through a shared_ptr, so it stays valid
    // even if the round's ASSERT returns while they still run.
    struct Round
    {
        std::atomic<int> finished = {0};
        trd::ThreadIdList threadIds;
    };
    const int threads = 4;
    const int rounds = 200;
    for (int round = 0; round < rounds; ++round)
    {
        auto state = std::make_shared<Round>();
        for (int i = 0; i < threads; ++i)
            std::thread([state] {
                {
                    // The registration lasts for the inner block and ends before finished is
                    // incremented.
                    trd::ThreadIdLock registration {&state->threadIds};
                    QSqlQuery q {createResult(dbpool().connect())};
                    // The cross join makes the statement run long enough for aborts to land while
                    // it runs.
                    if (q.exec("SELECT COUNT(*) FROM RDB$RELATIONS A CROSS JOIN RDB$RELATIONS B"))
                        while (q.next())
                        {}
                }
                ++state->finished;
            }).detach();

        // The 60 s deadline stops the loop from spinning forever; the ASSERT below then names the
        // round.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (state->finished < threads && std::chrono::steady_clock::now() < deadline)
        {
            // The lambda is given the current id list, so each pass aborts the threads registered
            // at that moment.
            state->threadIds.lock([](std::vector<int>& ids) {
                for (int id : ids)
                    dbpool().abortOperation(id);
            });
            std::this_thread::yield();
        }
        // A thread left waiting never increments finished, so the count stays below 4.
        ASSERT_EQ(state->finished, threads) << "threads still waiting in round " << round;
    }
    dbpool().close();
}
