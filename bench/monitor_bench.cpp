// Monitoring: the HTTP monitor endpoint against a bare QTcpServer that
// answers the same bytes (2,000 sequential requests each, answers per second
// and p99, side by side in one run), and the observer's measuring pass with
// 100,000 files under the data directory against its 5 s period.
//
// Usage: monitor_bench [requests] [files]

#include "monitoring/http_connector.h"
#include "monitoring/observer.h"
#include "monitoring/system_info.h"

#include "shared/qt/config/config.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

// The yardstick: answers every request with fixed bytes and closes
class BareServer : public QTcpServer
{
public:
    // Stores the exact bytes sent back for every request.
    explicit BareServer(const QByteArray& answer) : _answer(answer) {}

protected:
    void incomingConnection(qintptr descriptor) override
    {
        // The socket is a child of the server, and deleteLater below frees it once the peer
        // disconnects.
        QTcpSocket* socket = new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
            // Discards whatever arrived and answers on the first readyRead without checking that
            // the request is complete; the client sends its short request in one write.
            socket->readAll();
            if (socket->state() != QAbstractSocket::ConnectedState)
                return;
            socket->write(_answer);
            // Closing after the write gives the client end of stream, which its read loop waits
            // for.
            socket->disconnectFromHost();
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

private:
    QByteArray _answer;
};

struct Result
{
    // One entry in microseconds for each timed request; a failed connect adds no entry.
    std::vector<double> us; // each request
    double seconds = 0;
    int failures = 0;

    // Merges rounds. Seconds are summed, so perSecond covers the total time this one side spent.
    void add(const Result& r)
    {
        us.insert(us.end(), r.us.begin(), r.us.end());
        seconds += r.seconds;
        failures += r.failures;
    }
    // Counts only timed requests, so failed connects do not raise the rate.
    double perSecond() const { return double(us.size()) / seconds; }
    double p99() const
    {
        std::vector<double> v = us;
        std::sort(v.begin(), v.end());
        // Takes the value at index floor(n·0.99), capped at the last element: n = 2000 gives index
        // 1980, and n = 50 gives 49, the maximum.
        return v.empty() ? 0 : v[std::min(v.size() - 1, size_t(double(v.size()) * 0.99))];
    }
};

// Sequential requests from another thread while this one serves them
Result measure(quint16 port, int requests, qsizetype answerSize)
{
    std::vector<double> us;
    us.reserve(size_t(requests));
    std::atomic<bool> done {false};
    int failures = 0;
    const Clock::time_point begin = Clock::now();

    // The client uses blocking Qt sockets on its own thread, because both servers run on this
    // thread's event loop and need it pumped below.
    std::thread client([&] {
        for (int i = 0; i < requests; ++i)
        {
            const Clock::time_point t = Clock::now();
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, port);
            // A connect failure is counted and skipped without a time.
            if (!socket.waitForConnected(5000))
            {
                ++failures;
                continue;
            }
            socket.write("GET / HTTP/1.0\r\n\r\n");
            QByteArray received;
            // Reads until the server closes or 5 s pass without data; the final readAll collects
            // bytes that arrived together with the close.
            while (socket.waitForReadyRead(5000))
                received += socket.readAll();
            received += socket.readAll();
            // Only the size is compared. A mismatch counts as a failure, but its time is still
            // recorded.
            if (received.size() != answerSize)
                ++failures;
            us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
        }
        done = true;
    });
    // Processes events for up to 5 ms per call, so the server side accepts and answers while the
    // client thread waits.
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    client.join();

    Result r;
    r.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    r.failures = failures;
    r.us = std::move(us);
    return r;
}

bool makeFiles(const QString& root, int count)
{
    // 1000 files per directory: 100000 files go to d0 through d99. Each directory is created for
    // the first file of its group, and every file holds 10 bytes.
    const int perDir = 1000;
    for (int i = 0; i < count; ++i)
    {
        const QString dir = root + QString("/d%1").arg(i / perDir);
        if (i % perDir == 0 && !QDir().mkpath(dir))
            return false;
        QFile f {dir + QString("/f%1.dat").arg(i)};
        if (!f.open(QIODevice::WriteOnly) || f.write("0123456789") != 10)
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app {argc, argv};
    const int requests = (argc > 1) ? std::atoi(argv[1]) : 2000;
    const int files = (argc > 2) ? std::atoi(argv[2]) : 100000;

    // ---- HTTP endpoint against the bare server, in alternating rounds ----
    config::base().readString("monitoring:\n  external:\n    address: 127.0.0.1\n    port: 0\n");
    // The config above sets port 0, so the system picks a free port, which is read back through
    // serverPort below.
    monitoring::HttpConnector& http = monitoring::httpConnector();
    if (!http.init())
    {
        std::fprintf(stderr, "HTTP endpoint does not listen\n");
        return 1;
    }
    // The bare server sends this same answer, so both sides transfer identical bytes and the size
    // check applies to both.
    const QByteArray answer = monitoring::HttpConnector::response(*monitoring::observer().get());
    BareServer bare {answer};
    if (!bare.listen(QHostAddress::LocalHost, 0))
    {
        std::fprintf(stderr, "bare server does not listen\n");
        return 1;
    }

    // Alternating rounds spread any drift over both servers. Each round sends requests / rounds to
    // each, for example 500 with the default 2000; a remainder is dropped.
    const int rounds = 4;
    Result service;
    Result baseline;
    for (int round = 0; round < rounds; ++round)
    {
        baseline.add(measure(bare.serverPort(), requests / rounds, answer.size()));
        service.add(measure(http.serverPort(), requests / rounds, answer.size()));
    }
    std::printf("HTTP endpoint: %.0f answers/s, p99 %.0f us (%d failed)\n", service.perSecond(),
                service.p99(), service.failures);
    std::printf("bare QTcpServer: %.0f answers/s, p99 %.0f us (%d failed)\n", baseline.perSecond(),
                baseline.p99(), baseline.failures);
    // The rate ratio is bare over endpoint and the p99 ratio is endpoint over bare, so in both a
    // value above 1 means the endpoint is slower.
    std::printf("HTTP answers per second: ratio %.2f (goal <= 1.2)\n",
                baseline.perSecond() / service.perSecond());
    std::printf("HTTP p99: ratio %.2f (goal <= 1.2)\n", service.p99() / baseline.p99());

    // ---- Observer pass with many files under the data directory ----
    QTemporaryDir dir;
    if (!dir.isValid() || !makeFiles(dir.path(), files))
    {
        std::fprintf(stderr, "cannot create %d files\n", files);
        return 1;
    }
    monitoring::SystemInfo::Paths paths;
    paths.dataDir = dir.path();
    // Points at a file made by makeFiles, so the log path exists.
    paths.logFile = dir.path() + "/d0/f0.dat";
    monitoring::SystemInfo info {paths};
    std::vector<double> ms;
    // Five timed passes; after sorting, the median is the third.
    for (int i = 0; i < 5; ++i)
    {
        communication::data::MonitorHardware hw;
        const Clock::time_point t = Clock::now();
        info.update(hw);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
    }
    std::sort(ms.begin(), ms.end());
    const double median = ms[ms.size() / 2];
    std::printf("observer pass with %d files: %.1f ms (median of %zu; every 5000 ms)\n", files,
                median, ms.size());
    // Compared with the 5000 ms period, a goal of 0.1 allows a pass of up to 500 ms.
    std::printf("observer pass to period: ratio %.3f (goal <= 0.1)\n", median / 5000.0);
    return 0;
}
