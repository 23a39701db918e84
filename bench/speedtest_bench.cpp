// SpeedTest through the running service against the connection engine alone:
// round trip p50/p99 and requests per second from one client, side by side in
// one run. The service case is velmara started by the end-to-end harness
// (database on a Firebird server of its own, no peers); its client is the
// engine's own socket, as the web server's would be. The baseline is the
// engine at both ends in this process, answering SpeedTest on the listener's
// connection thread the way the service's responder does, measured as
// bench/transport_bench.cpp measures its engine round trip: from send() to
// the delivery of the answer by the message signal.
//
// Usage: speedtest_bench [busy-samples] [idle-samples]
//
// Needs isql-fb and the Firebird server package (scripts/install-deps.sh);
// with VELMARA_TEST_FB_ENV set (a firebird.env of tests/support/firebird-server.sh)
// that server is used, otherwise one is started in a temporary directory.

#include "support/bench_db.h"
#include "support/service_harness.h"

#include "commands/authorization.h"
#include "commands/commands.h"
#include "shared/logger/logger.h"
#include "shared/qt/communication/functions.h"
#include "shared/qt/communication/transport/tcp.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

using namespace communication;
using transport::tcp::Listener;
using transport::tcp::Socket;
using Clock = std::chrono::steady_clock;
using bench::fail;

namespace {

struct Stats
{
    double p50 = 0;
    double p99 = 0;
    double perSecond = 0;
};

Stats stats(std::vector<double> v, double totalUs)
{
    Stats s;
    if (v.empty())
        return s;
    s.perSecond = double(v.size()) * 1e6 / totalUs;
    std::sort(v.begin(), v.end());
    s.p50 = v[v.size() / 2];
    s.p99 = v[std::min(v.size() - 1, size_t(double(v.size()) * 0.99))];
    return s;
}

void pumpUntil(const std::function<bool()>& pred, int timeoutMs = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (!pred() && timer.elapsed() < timeoutMs)
    {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
}

// The answer to a SpeedTest as the service's responder makes it
Message::Ptr speedTestAnswer(const Message::Ptr& m)
{
    data::SpeedTest speed;
    readFromMessage(m, speed);
    speed.uuid = QUuidEx::createUuid();
    Message::Ptr answer = m->cloneForAnswer();
    writeToMessage(speed, answer);
    return answer;
}

// A client socket in the JSON format, the way the web server talks; the
// answers are timed on its connection thread
class Client
{
public:
    explicit Client(quint16 port)
    {
        QObject::connect(
            _socket.get(), &Socket::message, _socket.get(),
            [this](const Message::Ptr& m) {
                {
                    std::lock_guard<std::mutex> locker {_lock};
                    _delivered = Clock::now();
                    _last = m;
                    ++_answers;
                }
                _cond.notify_one();
            },
            Qt::DirectConnection);

        HostPoint point;
        point.setAddress(QHostAddress(QHostAddress::LocalHost));
        point.setPort(port);
        _socket->init(point);
        _socket->setMessageFormat(SerializationFormat::Json);
        _socket->setCompressionLevel(0);
        _socket->connect();
        pumpUntil([this] { return _socket->isConnected(); });
        if (!_socket->isConnected())
            fail("client connection");
    }
    ~Client() { _socket->disconnect(3000); }

    // Sends and waits for the next message; the round trip in us
    double roundTrip(const Message::Ptr& m, Message::Ptr* answer = nullptr)
    {
        std::unique_lock<std::mutex> locker {_lock};
        const qint64 expected = _answers + 1;
        const Clock::time_point t = Clock::now();
        _socket->send(m);
        if (!_cond.wait_for(locker, std::chrono::seconds(10), [&] { return _answers >= expected; }))
            fail("no answer within 10 s");
        if (answer)
            *answer = _last;
        return std::chrono::duration<double, std::micro>(_delivered - t).count();
    }

    // Samples of SpeedTest round trips with a gap between them; the total
    // time of the run in us through 'totalUs'
    std::vector<double> speedTests(int samples, int gapMs, quint64 tag, double& totalUs)
    {
        data::SpeedTest speed;
        speed.uuid = QUuidEx::createUuid();
        Message::Ptr m = createMessage(speed);
        m->setTag(tag);

        std::vector<double> res;
        res.reserve(size_t(samples));
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < samples; ++i)
        {
            if (gapMs)
                std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
            res.push_back(roundTrip(m));
        }
        totalUs = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        return res;
    }

private:
    Socket::Ptr _socket {new Socket};
    std::mutex _lock;
    std::condition_variable _cond;
    qint64 _answers = {0};
    Clock::time_point _delivered;
    Message::Ptr _last;
};

// Engine at both ends in this process: the listener answers SpeedTest on its
// connection thread
struct Engine
{
    Listener listener;

    Engine()
    {
        HostPoint point;
        point.setAddress(QHostAddress(QHostAddress::LocalHost));
        listener.setCompressionLevel(0);
        listener.setCheckProtocolCompatibility(false);
        if (!listener.init(point))
            fail("engine listener");
        QObject::connect(
            &listener, &Listener::message, &listener,
            [this](const Message::Ptr& m) {
                if (m->command() == command::SpeedTest)
                    listener.send(speedTestAnswer(m));
            },
            Qt::DirectConnection);
    }
    ~Engine() { listener.close(); }
};

void printCase(const char* name, const Stats& service, const Stats& engine, bool rate)
{
    printf(
        "%-26s service p50 %8.1f us p99 %8.1f us %8.0f req/s | engine p50 %8.1f us"
        " p99 %8.1f us %8.0f req/s\n",
        name, service.p50, service.p99, service.perSecond, engine.p50, engine.p99,
        engine.perSecond);
    printf("%-26s p50 ratio %5.2f (goal <= 1.5)\n", "", service.p50 / engine.p50);
    printf("%-26s p99 ratio %5.2f (goal <= 1.5)\n", "", service.p99 / engine.p99);
    if (rate)
        printf("%-26s req/s ratio %5.2f (goal <= 1.5)\n", "", engine.perSecond / service.perSecond);
}

} // namespace

int main(int argc, char** argv)
{
    setlocale(LC_NUMERIC, "C");
    QCoreApplication app(argc, argv);
    registrationQtMetatypes();

    const int busySamples = (argc > 1) ? atoi(argv[1]) : 20000;
    const int idleSamples = (argc > 2) ? atoi(argv[2]) : 200;

    // The engine's own error lines on the console
    alog::logger().start();
    alog::logger().addSaverStdErr(alog::Error, true);

    using namespace test::service;

    // A Firebird server: the given one, or one of our own
    bench::BenchDatabase benchDb;
    Database& db = benchDb.database();

    Sandbox sandbox;
    Velmara velmara {sandbox};
    velmara.useDatabase(db);
    // As in production: no per-message debug lines
    velmara.config().set("logger.level", "verbose");
    if (!velmara.start() || !velmara.waitStarted())
        fail(qPrintable("starting velmara: " + velmara.log().text() + velmara.output()));

    Engine engine;
    Stats results[2][2]; // [idle, busy][service, engine]
    {
        Client service {velmara.port()};
        data::WebAuthorization authorization;
        authorization.password = velmara.listenerPassword();
        Message::Ptr answer;
        service.roundTrip(createMessage(authorization), &answer);
        if (answer->execStatus() != Message::ExecStatus::Success)
            fail("web authorization");
        const quint64 hashId = answer->tag();

        Client direct {engine.listener.serverPort()};

        // Warm-up of both paths
        double total = 0;
        service.speedTests(200, 0, hashId, total);
        direct.speedTests(200, 0, hashId, total);

        std::vector<double> v = service.speedTests(idleSamples, 20, hashId, total);
        results[0][0] = stats(v, total);
        v = direct.speedTests(idleSamples, 20, hashId, total);
        results[0][1] = stats(v, total);

        v = service.speedTests(busySamples, 0, hashId, total);
        results[1][0] = stats(v, total);
        v = direct.speedTests(busySamples, 0, hashId, total);
        results[1][1] = stats(v, total);
    }
    if (velmara.stop() != 0)
        fprintf(stderr, "velmara did not stop cleanly\n");

    printf("SpeedTest round trip from one client on 127.0.0.1 (JSON packets):\n");
    printCase("short idle (20 ms between)", results[0][0], results[0][1], false);
    printCase("busy (back to back)", results[1][0], results[1][1], true);

    alog::logger().flush();
    alog::logger().waitingFlush();
    alog::logger().stop();
    return 0;
}
