/*
 * Tests the stop and restart rules of two thread base classes, the process-wide thread pool and
 * the thread id helpers. The QThreadEx subclasses differ only in run(): one polls the stop flag,
 * one ignores it until released, one ends at once and one sleeps. The tests start them, stop them
 * with and without a timeout, and start them again. The pool tests share one pool, so each test
 * that stops it or changes its timeout starts it again before returning; StoppedPoolRunsInline
 * expects the timeout of 15 that the test before it leaves behind. waitsOrEnded reads the kernel's
 * per-thread state to tell when a pool worker sits idle.
 */
#include "shared/qt/thread/qthreadex.h"
#include "shared/thread/thread_base.h"
#include "shared/thread/thread_pool.h"
#include "shared/thread/thread_utils.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>

#include <atomic>
#include <chrono>
#include <thread>

#define log_debug_m alog::logger().debug(alog_line_location, "ThreadTest")

using namespace std::chrono_literals;

namespace {

// Loop that polls the stop flag
class PollingThread : public QThreadEx
{
public:
    // run() counts these on its own thread while the test reads them, hence the atomics.
    std::atomic<int> passes {0};
    std::atomic<int> stopHooks {0};

protected:
    void run() override
    {
        while (true)
        {
            // run() has no other exit, so the thread ends only through this check.
            CHECK_QTHREADEX_STOP
            ++passes;
            msleep(5);
        }
    }
    // The tests expect one call per stop(), including a stop of a thread that was never started.
    void threadStopEstablished() override { ++stopHooks; }
};

// Loop that ignores the flag until released
class StubbornThread : public QThreadEx
{
public:
    std::atomic<bool> release {false};

protected:
    void run() override
    {
        // Stop requests are ignored here; only release ends run(), so a stop with a timeout must
        // give up.
        while (!release)
            msleep(5);
    }
};

// Ends as soon as it runs
class BriefThread : public QThreadEx
{
protected:
    void run() override {}
};

class SleepingThread : public QThreadEx
{
public:
    // Stays -1 until sleep returns; a value under 1000 shows that stop cut the sleep short.
    std::atomic<qint64> sleptMs {-1};

protected:
    void run() override
    {
        QElapsedTimer timer;
        timer.start();
        sleep(300);
        sleptMs = timer.elapsed();
    }
};

} // namespace

TEST(QThreadExTest, StartReturnsWhenRunningAndStopWaits)
{
    PollingThread thread;
    // Before start, the stop flag reads as set.
    EXPECT_TRUE(thread.threadStop());

    thread.start();
    EXPECT_TRUE(thread.isRunning());
    EXPECT_FALSE(thread.threadStop());

    // A second start does nothing
    thread.start();
    EXPECT_TRUE(thread.isRunning());

    // stop() without an argument waits for the end, so isFinished holds right after it.
    EXPECT_TRUE(thread.stop());
    EXPECT_TRUE(thread.isFinished());
    EXPECT_TRUE(thread.threadStop());
    EXPECT_EQ(thread.stopHooks, 1);

    // A finished thread can be started again
    const int passes = thread.passes;
    thread.start();
    // Waiting for a new pass proves the restarted run() is in its loop before it is stopped.
    EXPECT_TRUE(test::waitFor([&] { return thread.passes > passes; }));
    EXPECT_TRUE(thread.stop(5000));
}

TEST(QThreadExTest, StopWithZeroTimeoutOnlyRequests)
{
    PollingThread thread;
    thread.start();
    // A zero timeout only raises the flag and returns true at once; wait() then collects the end.
    EXPECT_TRUE(thread.stop(0));
    EXPECT_TRUE(thread.threadStop());
    EXPECT_EQ(thread.stopHooks, 1);
    EXPECT_TRUE(thread.wait(5000));
}

TEST(QThreadExTest, StopTimesOutOnStubbornThread)
{
    StubbornThread thread;
    thread.start();

    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(thread.stop(100));
    // 90 rather than 100 leaves room for timer coarseness.
    EXPECT_GE(timer.elapsed(), 90);
    EXPECT_TRUE(thread.isRunning());

    thread.release = true;
    EXPECT_TRUE(thread.stop());
    EXPECT_FALSE(thread.isRunning());
}

TEST(QThreadExTest, StopBeforeStartIsHarmless)
{
    PollingThread thread;
    EXPECT_TRUE(thread.stop(100));
    EXPECT_EQ(thread.stopHooks, 1);
}

TEST(QThreadExTest, SleepEndsSoonAfterStop)
{
    SleepingThread thread;
    thread.start();
    // Gives run() time to enter sleep before the stop.
    std::this_thread::sleep_for(50ms);

    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(thread.stop(2000));
    EXPECT_LT(timer.elapsed(), 1000);
    EXPECT_GE(thread.sleptMs, 0);
    EXPECT_LT(thread.sleptMs, 1000);
}

namespace {

class CountingThread : public trd::ThreadBase
{
public:
    // Stops and waits before the atomics go away, as run() still reads them.
    ~CountingThread() override { stop(true); }
    std::atomic<int> runs {0};
    std::atomic<bool> throwInRun {false};
    std::atomic<bool> endAtOnce {false};

protected:
    void run() override
    {
        ++runs;
        if (throwInRun)
            throw std::runtime_error("failure in run");
        // Ends on a stop request or, with endAtOnce, right after the first check.
        while (!threadStop() && !endAtOnce)
            std::this_thread::sleep_for(2ms);
    }
};

} // namespace

// The owner may delete a thread as soon as isFinished() holds, which is
// already so while the thread is still about to emit finished()
TEST(QThreadExTest, DeletedRightAfterItFinished)
{
    // Many rounds, to hit the short window between isFinished and the end of the thread's own
    // work.
    for (int i = 0; i < 200; ++i)
    {
        auto* thread = new BriefThread;
        thread->start();
        while (!thread->isFinished())
            QThread::yieldCurrentThread();
        delete thread;
    }
}

TEST(ThreadBaseTest, StartStopRestart)
{
    CountingThread thread;
    EXPECT_TRUE(thread.threadStop());
    EXPECT_FALSE(thread.threadRun());

    thread.start();
    EXPECT_FALSE(thread.threadStop());
    thread.start();
    // The second start had no effect, so runs is 1.
    thread.stop(true);
    EXPECT_TRUE(thread.threadStop());
    EXPECT_FALSE(thread.threadRun());
    EXPECT_EQ(thread.runs, 1);

    thread.start();
    thread.stop(true);
    EXPECT_EQ(thread.runs, 2);
}

TEST(ThreadBaseTest, RunThatEndsOrThrowsCanBeRestarted)
{
    CountingThread thread;
    thread.throwInRun = true;
    thread.start();
    // A run() that throws still ends the thread and leaves the stop flag set, so start works
    // again.
    EXPECT_TRUE(test::waitFor([&] { return !thread.threadRun(); }));
    EXPECT_TRUE(thread.threadStop());

    thread.throwInRun = false;
    thread.endAtOnce = true;
    thread.start();
    EXPECT_TRUE(test::waitFor([&] { return !thread.threadRun(); }));
    EXPECT_EQ(thread.runs, 2);
}

namespace {

// The thread of this process sleeps (waits on a condition) or has ended
bool waitsOrEnded(pid_t tid)
{
    // The state letter follows ") " after the command name; lastIndexOf handles a ')' inside the
    // name. A file that cannot be opened means the thread has gone.
    QFile stat {QString("/proc/self/task/%1/stat").arg(tid)};
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    const qsizetype end = line.lastIndexOf(')');
    return end < 0 || end + 2 >= line.size() || line.at(end + 2) != 'R';
}

} // namespace

TEST(ThreadPoolTest, RunsOnWorkerAndReusesIt)
{
    trd::ThreadPool& pool = trd::threadPool();
    pool.stop();
    // A short idle timeout for this test; setTimeout takes effect only while the pool is stopped,
    // as StoppedPoolRunsInline shows.
    pool.setTimeout(1);
    pool.start();

    // An empty function is refused with nullptr.
    EXPECT_EQ(pool.run(trd::ThreadPool::Func()), nullptr);

    std::atomic<pid_t> tid {0};
    trd::ThreadPool::Item* item = pool.run([&] { tid = trd::gettid(); });
    ASSERT_NE(item, nullptr);
    item->join();
    EXPECT_NE(tid, 0);
    EXPECT_NE(tid, trd::gettid());

    // The idle worker takes the next function once it waits for work (or,
    // after its time-out, has ended: its object is taken then)
    EXPECT_TRUE(test::waitFor([&] { return waitsOrEnded(tid); }));
    trd::ThreadPool::Item* item2 = pool.run([&] { tid = trd::gettid(); });
    // The idle worker's Item object is handed out again.
    EXPECT_EQ(item2, item);
    item2->join();

    // After the idle time-out the worker ends; its object is reused
    const pid_t oldTid = tid;
    // Waits up to 5000 for the worker to end after its idle timeout.
    EXPECT_TRUE(test::waitFor([&] { return !trd::threadExists(oldTid); }, 5000));
    trd::ThreadPool::Item* item3 = pool.run([&] { tid = trd::gettid(); });
    EXPECT_EQ(item3, item);
    item3->join();
    EXPECT_NE(tid, oldTid);

    pool.stop();
    // Restores 15 for the tests that follow.
    pool.setTimeout(15);
    EXPECT_EQ(pool.timeout(), 15);
    pool.start();
}

TEST(ThreadPoolTest, StoppedPoolRunsInline)
{
    trd::ThreadPool& pool = trd::threadPool();
    pool.stop();
    EXPECT_TRUE(pool.stopped());

    pid_t tid = 0;
    // A stopped pool runs the function on the caller's thread and returns no item.
    EXPECT_EQ(pool.run([&] { tid = trd::gettid(); }), nullptr);
    EXPECT_EQ(tid, trd::gettid());

    pool.start();
    // Ignored while the pool runs, so the timeout stays 15.
    pool.setTimeout(30);
    EXPECT_EQ(pool.timeout(), 15);
}

TEST(ThreadPoolTest, StopWaitsForRunningFunction)
{
    trd::ThreadPool& pool = trd::threadPool();
    pool.start();
    std::atomic<bool> done {false};
    pool.run([&] {
        std::this_thread::sleep_for(100ms);
        done = true;
    });
    // stop() returns only after the running function has finished.
    pool.stop();
    EXPECT_TRUE(done);
    pool.start();
}

TEST(ThreadUtilsTest, ThreadExists)
{
    EXPECT_TRUE(trd::threadExists(trd::gettid()));
    EXPECT_FALSE(trd::threadExists(0x7FFFFFF0));

    pid_t tid = 0;
    std::thread t([&] { tid = trd::gettid(); });
    t.join();
    EXPECT_NE(tid, trd::gettid());
    // join() returns when the kernel clears the thread id word, before it
    // releases the task: the id is gone a moment later
    EXPECT_TRUE(test::waitFor([&] { return !trd::threadExists(tid); }));
}

TEST(ThreadUtilsTest, ThreadIdList)
{
    trd::ThreadIdList list;
    EXPECT_TRUE(list.empty());

    std::atomic<bool> release {false};
    std::atomic<int> registered {0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i)
        threads.emplace_back([&] {
            // The lock keeps this thread's id in the list for its lifetime, so the list is empty
            // again once the threads end.
            trd::ThreadIdLock lock {&list};
            ++registered;
            while (!release)
                std::this_thread::sleep_for(1ms);
        });
    EXPECT_TRUE(test::waitFor([&] { return registered == 3; }));

    size_t count = 0;
    list.lock([&](std::vector<int>& tids) {
        count = tids.size();
        for (int tid : tids)
            EXPECT_TRUE(trd::threadExists(tid));
    });
    EXPECT_EQ(count, 3u);

    release = true;
    for (std::thread& t : threads)
        t.join();
    EXPECT_TRUE(list.empty());
}
