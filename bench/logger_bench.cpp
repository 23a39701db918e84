// Logger benchmark: cost of a log statement in the calling thread (1 and 8
// producer threads) and sustained lines per second to one file saver, side by
// side with spdlog's asynchronous logger when it is available.

#include "shared/logger/logger.h"

#ifdef BENCH_WITH_SPDLOG
#include <spdlog/async.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#endif

#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// Every benchmark statement goes through this macro, so all alog runs log at Info under the
// "Bench" name with the call site's location attached.
#define log_info_m alog::logger().info(alog_line_location, "Bench")

namespace {

using Clock = std::chrono::steady_clock;

// Returns the elapsed nanoseconds as a double, so callers can divide by a call count or by 1e9
// without integer truncation.
double nsSince(Clock::time_point start)
{
    return double(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
}

// Runs 'calls' statements in each of 'threads' threads started together;
// returns the mean cost of one statement in a calling thread, ns
double perCall(int threads, int calls, const std::function<void(int, int)>& statement)
{
    // Each thread increments ready and then spins until go is set, so no thread starts its clock
    // while others are still being created.
    std::atomic<int> ready {0};
    std::atomic<bool> go {false};
    // Each thread writes only its own slot, so no lock is needed; the joins below finish those
    // writes before the sum reads them.
    std::vector<double> costs(size_t(threads), 0);
    std::vector<std::thread> producers;
    for (int t = 0; t < threads; ++t)
        producers.emplace_back([&, t]() {
            ++ready;
            while (!go)
                std::this_thread::yield();
            const Clock::time_point start = Clock::now();
            for (int i = 0; i < calls; ++i)
                statement(t, i);
            // Mean cost in this thread: for example, 200000 calls in 40 ms gives 200 ns.
            costs[size_t(t)] = nsSince(start) / calls;
        });
    while (ready < threads)
        std::this_thread::yield();
    // Set only after every thread has counted itself in ready, so each start time is taken after
    // the common release.
    go = true;
    for (std::thread& p : producers)
        p.join();

    double sum = 0;
    for (double c : costs)
        sum += c;
    // Averages the per-thread means rather than dividing total time by total calls, so each thread
    // weighs the same.
    return sum / threads;
}

// Takes a copy so sorting leaves the caller's vector alone. With runs = 3 this returns index 1,
// the middle value; for an even size it would pick the upper of the two middle values.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Each alog and spdlog measurement is repeated this many times and the median is reported.
const int runs = 3;

//------------------------------------- alog -----------------------------------

struct Alog
{
    // Each run builds its own Alog, so each run registers a fresh file saver at Info level on the
    // given path and then starts the logger.
    explicit Alog(const std::string& path)
    {
        alog::logger().addSaver(alog::SaverPtr(new alog::SaverFile("bench", path, alog::Info,
                                                                   false)));
        alog::logger().start();
    }
    // Stops the logger and removes its savers, so the next run's constructor starts from an empty
    // saver list.
    ~Alog()
    {
        alog::logger().stop();
        alog::logger().clearSavers(true);
    }
    // The throughput run calls this inside its timed window, so the flushing work is part of the
    // lines-per-second figure.
    void drain()
    {
        alog::logger().flush();
        alog::logger().waitingFlush();
    }
};

// The same fields as the spdlog statement (text, the index, the producer and a double), so both
// loggers format equivalent lines.
void alogStatement(int t, int i)
{
    log_info_m << "Message number " << i << " from producer " << t << ", value " << 3.5;
}

double alogPerCall(const std::string& dir, int threads, int calls)
{
    std::vector<double> results;
    for (int r = 0; r < runs; ++r)
    {
        Alog a {dir + "/alog_calls.log"};
        // Only calling-thread time is measured here; the drain after it falls outside perCall.
        results.push_back(perCall(threads, calls, alogStatement));
        a.drain();
    }
    return median(results);
}

double alogThroughput(const std::string& dir, int lines)
{
    std::vector<double> results;
    for (int r = 0; r < runs; ++r)
    {
        Alog a {dir + "/alog_throughput.log"};
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < lines; ++i)
            alogStatement(0, i);
        a.drain();
        // Lines per second over logging plus drain: for example, 1,000,000 lines in 0.5 s gives
        // 2,000,000.
        results.push_back(lines / (nsSince(start) / 1e9));
    }
    return median(results);
}

//------------------------------------ spdlog ----------------------------------

#ifdef BENCH_WITH_SPDLOG

std::shared_ptr<spdlog::logger> spdlogCreate(const std::string& path, size_t queueSize)
{
    // Sets up a fresh thread pool with queueSize slots and one worker thread for each run.
    spdlog::init_thread_pool(queueSize, 1);
    // The true argument truncates the file. The logger registers under the name "bench", and
    // spdlog::shutdown in spdlogFinish drops it again, so the next run can register the same name.
    auto lg = spdlog::basic_logger_mt<spdlog::async_factory>("bench", path, true);
    // A timestamp, padded level, thread id and logger name are formatted for every line, so
    // formatting cost is part of the measurement.
    lg->set_pattern("%d.%m.%Y %H:%M:%S %-8l LWP%t [%n] %v");
    lg->set_level(spdlog::level::info);
    return lg;
}

// Waits until everything queued is written and the file is closed
void spdlogFinish(std::shared_ptr<spdlog::logger>& lg)
{
    lg->flush();
    // Drops this reference before shutdown, so the logger's remaining owners are released when the
    // registry is torn down.
    lg.reset();
    spdlog::shutdown();
}

double spdlogPerCall(const std::string& dir, int threads, int calls)
{
    std::vector<double> results;
    for (int r = 0; r < runs; ++r)
    {
        // a queue that holds the whole run: producers never wait for the writer
        auto lg = spdlogCreate(dir + "/spdlog_calls.log", size_t(threads) * size_t(calls));
        // The lambda captures a raw pointer, which keeps reference counting out of the timed
        // statement; lg keeps the logger alive until spdlogFinish.
        spdlog::logger* raw = lg.get();
        results.push_back(perCall(threads, calls, [raw](int t, int i) {
            raw->info("Message number {} from producer {}, value {}", i, t, 3.5);
        }));
        spdlogFinish(lg);
    }
    return median(results);
}

double spdlogThroughput(const std::string& dir, int lines)
{
    std::vector<double> results;
    for (int r = 0; r < runs; ++r)
    {
        // the default queue (8192 slots, producers wait when it is full)
        auto lg = spdlogCreate(dir + "/spdlog_throughput.log", 8192);
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < lines; ++i)
            lg->info("Message number {} from producer {}, value {}", i, 0, 3.5);
        spdlogFinish(lg);
        // Taken after spdlogFinish, so the time includes waiting for the pool to write everything
        // and close the file, matching alog's drain.
        results.push_back(lines / (nsSince(start) / 1e9));
    }
    return median(results);
}

#endif

// Deletes every file name either logger may have written, then the directory. unlink results are
// ignored, so names that were never created (such as the spdlog files when spdlog is absent) do no
// harm.
void removeDir(const std::string& dir)
{
    for (const char* name :
         {"alog_calls.log", "alog_throughput.log", "spdlog_calls.log", "spdlog_throughput.log"})
        unlink((dir + "/" + name).c_str());
    rmdir(dir.c_str());
}

} // namespace

int main()
{
    char dirTemplate[] = "/tmp/logger_bench.XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so on success dirTemplate holds the created path.
    if (!mkdtemp(dirTemplate))
    {
        perror("mkdtemp");
        return 1;
    }
    const std::string dir = dirTemplate;

    // One producer times 200000 calls and 8 producers times 25000 calls both give 200000
    // statements per run.
    const int calls1 = 200000;
    const int calls8 = 25000;
    const int lines = 1000000;

    const double a1 = alogPerCall(dir, 1, calls1);
    const double a8 = alogPerCall(dir, 8, calls8);
    const double aT = alogThroughput(dir, lines);

    printf("Logger benchmark (median of %d runs)\n", runs);
    printf("%-34s %14s %14s %10s\n", "", "alog", "spdlog async", "ratio");

#ifdef BENCH_WITH_SPDLOG
    const double s1 = spdlogPerCall(dir, 1, calls1);
    const double s8 = spdlogPerCall(dir, 8, calls8);
    const double sT = spdlogThroughput(dir, lines);

    // The ratios are alog over spdlog. Per call, lower is better, so 1.50 allows alog up to one
    // and a half times spdlog's cost; for throughput, higher is better, so the goal is at least
    // 1.00.
    printf("%-34s %11.1f ns %11.1f ns %10.2f  (goal <= 1.50)\n", "per call, 1 producer", a1, s1,
           a1 / s1);
    printf("%-34s %11.1f ns %11.1f ns %10.2f  (goal <= 1.50)\n", "per call, 8 producers", a8, s8,
           a8 / s8);
    printf("%-34s %14.0f %14.0f %10.2f  (goal >= 1.00)\n", "file throughput, lines/s", aT, sT,
           aT / sT);
#else
    printf("%-34s %11.1f ns %14s\n", "per call, 1 producer", a1, "-");
    printf("%-34s %11.1f ns %14s\n", "per call, 8 producers", a8, "-");
    printf("%-34s %14.0f %14s\n", "file throughput, lines/s", aT, "-");
    printf("spdlog is not installed (libspdlog-dev): no ratio\n");
#endif

    // Runs only on a normal finish; the mkdtemp failure path returns before any directory exists.
    removeDir(dir);
    return 0;
}
