// The stop waits for the workers that the handlers started

#include "service/worker_count.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

TEST(WorkerCount, StopWaitsForEveryWorker)
{
    WorkerCount workers;
    std::atomic_int finished {0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
    {
        // Counting before the start means waitNone cannot see zero while a thread is still about
        // to count itself.
        workers.add(); // counted before the start, on the starting thread
        threads.emplace_back([&workers, &finished, i] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50 * (i + 1)));
            ++finished;
            workers.done();
        });
    }
    // Workers sleep 50 to 200 ms. The wait must return true only after all four have called done.
    EXPECT_TRUE(workers.waitNone(10000));
    EXPECT_EQ(finished, 4);
    EXPECT_EQ(workers.count(), 0);
    for (std::thread& t : threads)
        t.join();
}

TEST(WorkerCount, WaitEndsWithoutWorkersAndTimesOutWithOne)
{
    WorkerCount workers;
    // With no workers, a zero timeout succeeds at once. One unfinished worker makes the 50 ms wait
    // fail.
    EXPECT_TRUE(workers.waitNone(0));

    workers.add();
    EXPECT_FALSE(workers.waitNone(50));
    workers.done();
    EXPECT_TRUE(workers.waitNone(50));
}
