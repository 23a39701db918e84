// Connection engine against a plain length-prefixed TCP echo over 127.0.0.1:
// request/answer round trip (idle and busy connection) and one-way
// throughput for 1 KB, 64 KB and 1 MB messages.
//
// Every round trip is timed in the thread that sends the request: from
// send() until that thread has the answer (the engine delivers it by the
// message signal on the connection thread, which wakes the sender), from
// write() to the end of the read for a plain exchange. With the engine at
// both ends the request also passes from the sending thread to the
// connection thread, so that case is also set against a plain exchange
// with the same hand-off. On a busy connection the engine's threads check
// for the next message without sleeping; the plain echo of the busy case
// does the same. The plain one-way sender gathers small frames into sends of
// up to 64 KB and its receiver reads in large chunks, as a plain program
// moving many small frames would.
//
// Usage: transport_bench [idle-samples] [busy-samples] [rtt|throughput [size-in-bytes]]

#include "shared/qt/communication/commands_pool.h"
#include "shared/qt/communication/functions.h"
#include "shared/qt/communication/message.h"
#include "shared/qt/communication/transport/tcp.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <arpa/inet.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

using namespace communication;
using transport::tcp::Listener;
using transport::tcp::Socket;
using Clock = std::chrono::steady_clock;

namespace {

REGISTRY_COMMAND_SINGLPROC(BenchPing, "8a4c2f10-6b3e-4d7a-9c51-0e2f7b6d1a01")

// Opaque bytes as a message content
struct Blob : data::Data<BenchPing, Message::Type::Command, Message::Type::Answer>
{
    QByteArray bytes;

    serialization::bproto::RawVector toRaw() const
    {
        B_SERIALIZE_V1(stream)
        stream << serialization::bproto::ByteArray(bytes);
        B_SERIALIZE_RETURN
    }
    void fromRaw(const serialization::bproto::RawVector& vect)
    {
        B_DESERIALIZE_V1(vect, stream)
        serialization::bproto::ByteArray ba;
        stream >> ba;
        bytes = ba;
        B_DESERIALIZE_END
    }

    // Binary only
    J_SERIALIZE_BEGIN
    J_SERIALIZE_END
};

Message::Ptr blobMessage(int size)
{
    Blob b;
    b.bytes = QByteArray(size, 'x');
    return createMessage(b, {SerializationFormat::BProto, Message::Type::Command});
}

double usSince(Clock::time_point t)
{
    return std::chrono::duration<double, std::micro>(Clock::now() - t).count();
}

struct Stats
{
    double p50 = 0;
    double p99 = 0;
};

Stats stats(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    Stats s;
    if (v.empty())
        return s;
    s.p50 = v[v.size() / 2];
    s.p99 = v[std::min(v.size() - 1, size_t(double(v.size()) * 0.99))];
    return s;
}

// ---- plain length-prefixed TCP ----

bool readAll(int fd, char* p, size_t n)
{
    while (n)
    {
        const ssize_t r = ::recv(fd, p, n, 0);
        if (r <= 0)
            return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

// As readAll, but never sleeps waiting for the bytes
bool readAllSpinning(int fd, char* p, size_t n)
{
    while (n)
    {
        const ssize_t r = ::recv(fd, p, n, MSG_DONTWAIT);
        if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            return false;
        if (r < 0)
        {
            std::this_thread::yield();
            continue;
        }
        p += r;
        n -= size_t(r);
    }
    return true;
}

bool writeAll(int fd, const char* p, size_t n)
{
    while (n)
    {
        const ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
        if (r <= 0)
            return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

class PlainServer
{
public:
    // echo: answer every frame; otherwise count the received bytes.
    // spin: wait for the next frame without sleeping (a busy connection)
    explicit PlainServer(bool echo, bool spin = false) : _echo(echo), _spin(spin)
    {
        _fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa {};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(_fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
        ::listen(_fd, 1);
        socklen_t len = sizeof(sa);
        ::getsockname(_fd, reinterpret_cast<sockaddr*>(&sa), &len);
        _port = ntohs(sa.sin_port);
        _thread = std::thread([this] { serve(); });
    }
    ~PlainServer()
    {
        _thread.join();
        ::close(_fd);
    }
    quint16 port() const { return _port; }
    std::atomic<qint64> frames {0};

private:
    void serve()
    {
        const int c = ::accept(_fd, nullptr, nullptr);
        if (!_echo)
            return countFrames(c);
        const auto read = _spin ? readAllSpinning : readAll;
        std::vector<char> buff;
        for (;;)
        {
            quint32 len;
            if (!read(c, reinterpret_cast<char*>(&len), 4))
                break;
            const size_t n = ntohl(len);
            buff.resize(n + 4);
            memcpy(buff.data(), &len, 4);
            if (!read(c, buff.data() + 4, n))
                break;
            ++frames;
            if (_echo && !writeAll(c, buff.data(), n + 4))
                break;
        }
        ::close(c);
    }

    // Reads in large chunks and takes the frames out of the buffer, as a
    // receiver of many small frames would
    void countFrames(int c)
    {
        std::vector<char> buff(256 * 1024);
        size_t have = 0;
        for (;;)
        {
            const ssize_t r = ::recv(c, buff.data() + have, buff.size() - have, 0);
            if (r <= 0)
                break;
            have += size_t(r);
            size_t at = 0;
            while (have - at >= 4)
            {
                quint32 len;
                memcpy(&len, buff.data() + at, 4);
                const size_t n = ntohl(len) + 4;
                if (n > buff.size())
                    buff.resize(n);
                if (have - at < n)
                    break;
                at += n;
                ++frames;
            }
            memmove(buff.data(), buff.data() + at, have - at);
            have -= at;
        }
        ::close(c);
    }

    bool _echo;
    bool _spin;
    int _fd;
    quint16 _port;
    std::thread _thread;
};

int plainConnect(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
    return fd;
}

QByteArray frame(int size)
{
    QByteArray f(size + 4, 'x');
    const quint32 len = htonl(quint32(size));
    memcpy(f.data(), &len, 4);
    return f;
}

std::vector<double> plainRoundTrips(int samples, int gapMs, int size)
{
    PlainServer server {true, gapMs == 0};
    const int fd = plainConnect(server.port());
    const QByteArray f = frame(size);
    QByteArray answer(f.size(), '\0');
    std::vector<double> res;
    for (int i = 0; i < samples; ++i)
    {
        if (gapMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
        const Clock::time_point t = Clock::now();
        writeAll(fd, f.constData(), size_t(f.size()));
        readAll(fd, answer.data(), size_t(answer.size()));
        res.push_back(usSince(t));
    }
    ::close(fd);
    return res;
}

// The plain exchange with the hand-off the engine's model has: the sending
// thread passes the request to a connection thread (an event descriptor),
// which writes it, reads the answer and wakes the sender; timed like the
// engine, up to the answer in the sending thread
std::vector<double> handOffRoundTrips(int samples, int gapMs, int size)
{
    PlainServer server {true, gapMs == 0};
    const int fd = plainConnect(server.port());
    const int event = ::eventfd(0, EFD_CLOEXEC);
    const QByteArray f = frame(size);
    std::atomic_bool stop {false};
    std::mutex lock;
    std::condition_variable cond;
    qint64 answers = 0;

    std::thread connection([&] {
        QByteArray answer(f.size(), '\0');
        for (;;)
        {
            uint64_t value;
            if (::read(event, &value, sizeof(value)) != sizeof(value) || stop)
                break;
            writeAll(fd, f.constData(), size_t(f.size()));
            readAll(fd, answer.data(), size_t(answer.size()));
            {
                std::lock_guard<std::mutex> locker {lock};
                ++answers;
            }
            cond.notify_one();
        }
    });

    const uint64_t one = 1;
    std::vector<double> res;
    for (int i = 0; i < samples; ++i)
    {
        if (gapMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
        const Clock::time_point t = Clock::now();
        std::unique_lock<std::mutex> locker {lock};
        const qint64 expected = answers + 1;
        if (::write(event, &one, sizeof(one)) != sizeof(one))
            break;
        cond.wait(locker, [&] { return answers >= expected; });
        res.push_back(usSince(t));
    }
    stop = true;
    if (::write(event, &one, sizeof(one)) != sizeof(one))
        ::shutdown(fd, SHUT_RDWR);
    connection.join();
    ::close(event);
    ::close(fd);
    return res;
}

double plainThroughput(int size, int count)
{
    PlainServer server {false};
    const int fd = plainConnect(server.port());
    const QByteArray f = frame(size);
    // Small frames are gathered into one send of up to 64 KB
    std::vector<char> out;
    out.reserve(64 * 1024 + size_t(f.size()));
    const Clock::time_point t = Clock::now();
    for (int i = 0; i < count; ++i)
    {
        out.insert(out.end(), f.constData(), f.constData() + f.size());
        if (out.size() >= 64 * 1024 || i == count - 1)
        {
            writeAll(fd, out.data(), out.size());
            out.clear();
        }
    }
    while (server.frames.load() < count)
        std::this_thread::yield();
    const double us = usSince(t);
    ::close(fd);
    return double(size) * count / us; // MB/s
}

// ---- connection engine ----

void pumpUntil(const std::function<bool()>& pred)
{
    QElapsedTimer timer;
    timer.start();
    while (!pred() && timer.elapsed() < 10000)
    {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
}

struct Engine
{
    Listener listener;
    Socket::Ptr client {new Socket};
    std::mutex lock;
    std::condition_variable cond;
    std::atomic<qint64> answers {0};
    std::atomic<qint64> received {0};
    bool echo = {true};

    Engine()
    {
        HostPoint point;
        point.setAddress(QHostAddress(QHostAddress::LocalHost));
        listener.init(point);

        QObject::connect(
            &listener, &Listener::message, &listener,
            [this](const Message::Ptr& m) {
                ++received;
                if (!echo)
                    return;
                Message::Ptr answer = m->cloneForAnswer();
                Blob b;
                readFromMessage(m, b);
                writeToMessage(b, answer, SerializationFormat::BProto);
                listener.send(answer);
            },
            Qt::DirectConnection);

        // The answer is delivered on the client's connection thread, which
        // wakes the benchmark's thread (the sender)
        QObject::connect(
            client.get(), &Socket::message, client.get(),
            [this](const Message::Ptr&) {
                {
                    std::lock_guard<std::mutex> locker {lock};
                    ++answers;
                }
                cond.notify_one();
            },
            Qt::DirectConnection);

        client->init(HostPoint(QHostAddress(QHostAddress::LocalHost), listener.serverPort()));
        client->connect();
        pumpUntil([this] { return client->isConnected() && listener.sockets().count() == 1; });
    }
    ~Engine()
    {
        client->disconnect(3000);
        listener.close();
    }

    std::vector<double> roundTrips(int samples, int gapMs, int size)
    {
        const Message::Ptr m = blobMessage(size);
        std::vector<double> res;
        for (int i = 0; i < samples; ++i)
        {
            if (gapMs)
                std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
            const qint64 expected = answers.load() + 1;
            const Clock::time_point t = Clock::now();
            client->send(m);
            std::unique_lock<std::mutex> locker {lock};
            cond.wait(locker, [&] { return answers.load() >= expected; });
            res.push_back(usSince(t));
        }
        return res;
    }

    // A plain client (no engine) against the engine's listener
    std::vector<double> plainClientRoundTrips(int samples, int gapMs, int size)
    {
        const int fd = plainConnect(listener.serverPort());
        const QByteArray sig = QUuid("82c40273-4037-4f1b-a823-38123435b22f").toRfc4122();
        writeAll(fd, sig.constData(), 16);
        pumpUntil([&] {
            pollfd pfd {fd, POLLIN, 0};
            return ::poll(&pfd, 1, 0) > 0;
        });
        QByteArray echo(16, '\0');
        readAll(fd, echo.data(), 16);
        readPacket(fd);

        Message::Ptr compatible = Message::create(command::ProtocolCompatible,
                                                  SerializationFormat::BProto);
        const QByteArray hello = withLength(compatible->toBProto());
        writeAll(fd, hello.constData(), size_t(hello.size()));

        const QByteArray request = withLength(blobMessage(size)->toBProto());
        std::vector<double> res;
        for (int i = 0; i < samples; ++i)
        {
            if (gapMs)
                std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
            const Clock::time_point t = Clock::now();
            writeAll(fd, request.constData(), size_t(request.size()));
            readPacket(fd);
            res.push_back(usSince(t));
        }
        ::close(fd);
        return res;
    }

    static QByteArray withLength(const QByteArray& body)
    {
        QByteArray res(4, '\0');
        const quint32 len = htonl(quint32(body.size()));
        memcpy(res.data(), &len, 4);
        return res + body;
    }

    static void readPacket(int fd)
    {
        quint32 len = 0;
        readAll(fd, reinterpret_cast<char*>(&len), 4);
        std::vector<char> body(ntohl(len));
        readAll(fd, body.data(), body.size());
    }

    double throughput(int size, int count)
    {
        echo = false;
        std::vector<Message::Ptr> pool;
        for (int i = 0; i < 16; ++i)
            pool.push_back(blobMessage(size));

        const qint64 start = received.load();
        const Clock::time_point t = Clock::now();
        for (int i = 0; i < count; ++i)
        {
            // Keeps a bounded backlog in the send queue (the queued messages
            // share the pool's objects, so the backlog costs no memory)
            while (client->messagesCount() > 1024)
                std::this_thread::sleep_for(std::chrono::microseconds(20));
            client->send(pool[size_t(i) % pool.size()]);
        }
        while (received.load() - start < count)
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        const double us = usSince(t);
        echo = true;
        return double(size) * count / us;
    }
};

void printHandOff(const std::vector<double>& engine, const std::vector<double>& handOff)
{
    const Stats e = stats(engine);
    const Stats h = stats(handOff);
    printf(
        "%-26s plain with a thread hand-off p50 %8.1f us p99 %8.1f us"
        " | engine against it p50 %5.2f p99 %5.2f\n",
        "", h.p50, h.p99, e.p50 / h.p50, e.p99 / h.p99);
}

void printRoundTrip(const char* name, const std::vector<double>& engine,
                    const std::vector<double>& plain)
{
    const Stats e = stats(engine);
    const Stats p = stats(plain);
    printf(
        "%-26s engine p50 %8.1f us p99 %8.1f us | plain p50 %8.1f us p99 %8.1f us"
        " | ratio p50 %5.2f p99 %5.2f (goal <= 2)\n",
        name, e.p50, e.p99, p.p50, p.p99, e.p50 / p.p50, e.p99 / p.p99);
}

} // namespace

int main(int argc, char** argv)
{
    setlocale(LC_NUMERIC, "C");
    QCoreApplication app(argc, argv);

    const int idleSamples = (argc > 1) ? atoi(argv[1]) : 30;
    const int busySamples = (argc > 2) ? atoi(argv[2]) : 20000;
    const int rttSize = 100;
    const QByteArray only = (argc > 3) ? QByteArray(argv[3]) : QByteArray();
    const int onlySize = (argc > 4) ? atoi(argv[4]) : 0;

    if (only.isEmpty() || only == "rtt")
    {
        printf("Round trip of a %d-byte request on 127.0.0.1, engine at both ends:\n", rttSize);
        // An idle connection: the engine's wait has grown to its longest step
        Engine engine;
        std::vector<double> e = engine.roundTrips(idleSamples, 1200, rttSize);
        std::vector<double> p = plainRoundTrips(idleSamples, 1200, rttSize);
        printRoundTrip("idle (1.2 s between)", e, p);
        printHandOff(e, handOffRoundTrips(idleSamples, 1200, rttSize));

        e = engine.roundTrips(200, 20, rttSize);
        p = plainRoundTrips(200, 20, rttSize);
        printRoundTrip("short idle (20 ms between)", e, p);
        printHandOff(e, handOffRoundTrips(200, 20, rttSize));

        e = engine.roundTrips(busySamples, 0, rttSize);
        p = plainRoundTrips(busySamples, 0, rttSize);
        printRoundTrip("busy (back to back)", e, p);
        printHandOff(e, handOffRoundTrips(busySamples, 0, rttSize));

        // The usual peer is a foreign program: engine on the serving side only
        printf("Engine listener answering a plain client:\n");
        e = engine.plainClientRoundTrips(idleSamples, 1200, rttSize);
        p = plainRoundTrips(idleSamples, 1200, rttSize);
        printRoundTrip("idle (1.2 s between)", e, p);

        e = engine.plainClientRoundTrips(busySamples, 0, rttSize);
        p = plainRoundTrips(busySamples, 0, rttSize);
        printRoundTrip("busy (back to back)", e, p);
    }

    if (!only.isEmpty() && only != "throughput")
        return 0;

    printf("\nOne-way throughput on 127.0.0.1\n");
    struct Case
    {
        const char* name;
        int size;
        int count;
    };
    for (const Case& c : {Case {"1 KB", 1024, 100000}, Case {"64 KB", 64 * 1024, 8000},
                          Case {"1 MB", 1024 * 1024, 600}})
    {
        if (onlySize && c.size != onlySize)
            continue;
        double e;
        {
            Engine engine;
            e = engine.throughput(c.size, c.count);
        }
        const double p = plainThroughput(c.size, c.count);
        printf("%-6s x %6d  engine %8.1f MB/s | plain %8.1f MB/s | ratio %5.2f (goal >= 0.5)\n",
               c.name, c.count, e, p, e / p);
    }
    return 0;
}
