#pragma once

// Helpers of the transport tests: a scripted raw-socket peer on loopback
// addresses, packet builders and a log capture.

#include "logger_support.h"
#include "test_support.h"

#include "shared/qt/communication/commands_pool.h"
#include "shared/qt/communication/functions.h"
#include "shared/qt/communication/message.h"
#include "shared/qt/communication/transport/tcp.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QtEndian>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace transport_test {

using communication::Message;
using communication::SerializationFormat;

inline REGISTRY_COMMAND_SINGLPROC(TransportPing,  "3f0e6a52-2b7c-4f55-9d1e-6f1c0b2a7e01")
inline REGISTRY_COMMAND_SINGLPROC(TransportEvent, "3f0e6a52-2b7c-4f55-9d1e-6f1c0b2a7e02")

// Content of the test commands
struct Payload : communication::data::Data<TransportPing,
                                           Message::Type::Command,
                                           Message::Type::Answer>
{
    QString text;
    QString password;

    communication::serialization::bproto::RawVector toRaw() const
    {
        B_SERIALIZE_V1(stream)
        B_QSTR_TO_UTF8(stream, text)
        B_QSTR_TO_UTF8(stream, password)
        B_SERIALIZE_RETURN
    }
    void fromRaw(const communication::serialization::bproto::RawVector& vect)
    {
        B_DESERIALIZE_V1(vect, stream)
        B_QSTR_FROM_UTF8(stream, text)
        B_QSTR_FROM_UTF8(stream, password)
        B_DESERIALIZE_END
    }

    J_SERIALIZE_BEGIN
        J_SERIALIZE_ITEM( text     )
        J_SERIALIZE_ITEM( password )
    J_SERIALIZE_END
};

inline Message::Ptr pingMessage(const QString& text, SerializationFormat format)
{
    Payload p;
    p.text = text;
    return communication::createMessage(p, {format, Message::Type::Command});
}

inline const QByteArray& bprotoSignature()
{
    static const QByteArray s =
        QUuid("82c40273-4037-4f1b-a823-38123435b22f").toRfc4122();
    return s;
}

inline const QByteArray& jsonSignature()
{
    static const QByteArray s =
        QUuid("fea6b958-dafb-4f5c-b620-fe0aafbd47e2").toRfc4122();
    return s;
}

inline QByteArray signature(SerializationFormat format)
{
    return (format == SerializationFormat::Json) ? jsonSignature() : bprotoSignature();
}

// Length-prefixed packet; 'length' overrides the length field
inline QByteArray packet(const QByteArray& body, qint64 length)
{
    QByteArray res(4, '\0');
    qToBigEndian<qint32>(qint32(length), res.data());
    res.append(body);
    return res;
}

inline QByteArray packet(const QByteArray& body, bool compressed = false)
{
    if (compressed)
    {
        const QByteArray c = qCompress(body);
        return packet(c, -qint64(c.size()));
    }
    return packet(body, qint64(body.size()));
}

inline QByteArray encode(const Message::Ptr& m, SerializationFormat format)
{
    return (format == SerializationFormat::Json) ? QByteArray(m->toJson())
                                                 : QByteArray(m->toBProto());
}

inline Message::Ptr decode(const QByteArray& body, SerializationFormat format)
{
    return (format == SerializationFormat::Json) ? Message::fromJson(body)
                                                 : Message::fromBProto(body);
}

// ProtocolCompatible command announcing [low, high]
inline QByteArray protocolPacket(quint16 low, quint16 high, SerializationFormat format)
{
    Message::Ptr m = Message::create(communication::command::ProtocolCompatible, format);
    m->setPriority(Message::Priority::High);
    if (format == SerializationFormat::Json)
    {
        QByteArray json = m->toJson();
        json.chop(1);
        json += ",\"protocolVersionLow\":" + QByteArray::number(low)
             +  ",\"protocolVersionHigh\":" + QByteArray::number(high) + "}";
        return packet(json);
    }
    QByteArray body = m->toBProto();
    qToBigEndian<quint16>(low, body.data() + 32);
    qToBigEndian<quint16>(high, body.data() + 34);
    return packet(body);
}

// Lets the main thread's event loop run (the listener accepts there)
inline void pump()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// One end of a loopback TCP connection driven by the test
class RawConn
{
public:
    RawConn() = default;
    explicit RawConn(int fd) : _fd(fd) {}
    ~RawConn() { close(); }

    RawConn(RawConn&& o) noexcept : _fd(o._fd) { o._fd = -1; }
    RawConn& operator=(RawConn&& o) noexcept
    {
        if (this != &o)
        {
            close();
            _fd = o._fd;
            o._fd = -1;
        }
        return *this;
    }
    RawConn(const RawConn&) = delete;
    RawConn& operator=(const RawConn&) = delete;

    static RawConn connectTo(const char* address, quint16 port, const char* bindAddress = nullptr)
    {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (bindAddress)
        {
            sockaddr_in local {};
            local.sin_family = AF_INET;
            ::inet_pton(AF_INET, bindAddress, &local.sin_addr);
            if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0)
                ADD_FAILURE() << "bind to " << bindAddress << " failed";
        }
        sockaddr_in sa {};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        ::inet_pton(AF_INET, address, &sa.sin_addr);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0)
        {
            ::close(fd);
            return RawConn();
        }
        return RawConn(fd);
    }

    bool valid() const { return _fd >= 0; }
    int fd() const { return _fd; }

    void close()
    {
        if (_fd >= 0)
            ::close(_fd);
        _fd = -1;
    }

    void write(const QByteArray& data)
    {
        qsizetype done = 0;
        while (done < data.size())
        {
            const ssize_t n = ::send(_fd, data.constData() + done, size_t(data.size() - done),
                                     MSG_NOSIGNAL);
            if (n <= 0)
                return;
            done += n;
        }
    }

    // Up to n bytes; fewer when the time runs out or the peer closes
    QByteArray read(int n, int timeoutMs = 5000)
    {
        QByteArray res;
        QElapsedTimer timer;
        timer.start();
        while (res.size() < n && timer.elapsed() < timeoutMs)
        {
            pollfd pfd {_fd, POLLIN, 0};
            pump();
            if (::poll(&pfd, 1, 5) <= 0)
                continue;
            char buff[65536];
            const ssize_t got = ::recv(_fd, buff, std::min<size_t>(sizeof(buff), size_t(n - res.size())), 0);
            if (got <= 0)
            {
                _eof = true;
                break;
            }
            res.append(buff, got);
        }
        return res;
    }

    // One packet: its length field and body
    bool readPacket(qint32& length, QByteArray& body, int timeoutMs = 5000)
    {
        const QByteArray header = read(4, timeoutMs);
        if (header.size() != 4)
            return false;
        length = qFromBigEndian<qint32>(header.constData());
        const int size = std::abs(length);
        body = read(size, timeoutMs);
        return body.size() == size;
    }

    // Decoded message of the next packet (uncompressed when needed)
    Message::Ptr readMessage(SerializationFormat format, int timeoutMs = 5000,
                             qint32* lengthOut = nullptr)
    {
        qint32 length;
        QByteArray body;
        if (!readPacket(length, body, timeoutMs))
            return Message::Ptr();
        if (lengthOut)
            *lengthOut = length;
        if (length < 0)
            body = qUncompress(body);
        return decode(body, format);
    }

    // True when the peer closes within the time (data is discarded)
    bool waitClosed(int timeoutMs = 5000)
    {
        QElapsedTimer timer;
        timer.start();
        while (!_eof && timer.elapsed() < timeoutMs)
        {
            pollfd pfd {_fd, POLLIN, 0};
            pump();
            if (::poll(&pfd, 1, 5) <= 0)
                continue;
            char buff[65536];
            if (::recv(_fd, buff, sizeof(buff), 0) <= 0)
                _eof = true;
        }
        return _eof;
    }

    // Nothing arrives (and the peer does not close) within the time
    bool silentFor(int ms)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms)
        {
            pollfd pfd {_fd, POLLIN, 0};
            pump();
            if (::poll(&pfd, 1, 5) > 0)
                return false;
        }
        return true;
    }

    // Connecting side of the signature and protocol exchange with a listener
    Message::Ptr clientHandshake(SerializationFormat format)
    {
        write(signature(format));
        const QByteArray echo = read(16);
        EXPECT_EQ(echo, signature(format));
        Message::Ptr compatible = readMessage(format);
        write(protocolPacket(0, 0, format));
        return compatible;
    }

    // Accepting side of the exchange with a client socket
    Message::Ptr serverHandshake(SerializationFormat format)
    {
        const QByteArray sig = read(16);
        EXPECT_EQ(sig, signature(format));
        write(sig);
        Message::Ptr compatible = readMessage(format);
        write(protocolPacket(0, 0, format));
        return compatible;
    }

private:
    int _fd = {-1};
    bool _eof = {false};
};

// Listening socket on a loopback address and a free port
class RawServer
{
public:
    explicit RawServer(const char* address = "127.0.0.1")
    {
        _fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        sockaddr_in sa {};
        sa.sin_family = AF_INET;
        ::inet_pton(AF_INET, address, &sa.sin_addr);
        ::bind(_fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
        ::listen(_fd, 16);
        socklen_t len = sizeof(sa);
        ::getsockname(_fd, reinterpret_cast<sockaddr*>(&sa), &len);
        _port = ntohs(sa.sin_port);
        _address = QHostAddress(QString::fromLatin1(address));
    }
    ~RawServer() { ::close(_fd); }
    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;

    quint16 port() const { return _port; }
    communication::HostPoint point() const { return communication::HostPoint(_address, _port); }

    RawConn accept(int timeoutMs = 5000)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs)
        {
            pollfd pfd {_fd, POLLIN, 0};
            pump();
            if (::poll(&pfd, 1, 5) > 0)
                return RawConn(::accept4(_fd, nullptr, nullptr, SOCK_CLOEXEC));
        }
        return RawConn();
    }

private:
    int _fd = {-1};
    quint16 _port = {0};
    QHostAddress _address;
};

// Receiver of a socket's or listener's signals, safe across threads
class Receiver
{
public:
    void onMessage(const Message::Ptr& m)
    {
        std::lock_guard<std::mutex> locker {_lock};
        _messages.push_back(m);
    }
    void onConnected(communication::SocketDescriptor d)
    {
        std::lock_guard<std::mutex> locker {_lock};
        _connected.push_back(d);
    }
    void onDisconnected(communication::SocketDescriptor d)
    {
        std::lock_guard<std::mutex> locker {_lock};
        _disconnected.push_back(d);
    }

    std::vector<Message::Ptr> messages()
    {
        std::lock_guard<std::mutex> locker {_lock};
        return _messages;
    }
    std::vector<communication::SocketDescriptor> connected()
    {
        std::lock_guard<std::mutex> locker {_lock};
        return _connected;
    }
    std::vector<communication::SocketDescriptor> disconnected()
    {
        std::lock_guard<std::mutex> locker {_lock};
        return _disconnected;
    }
    size_t messageCount() { return messages().size(); }

    void attachSocket(communication::transport::base::Socket* s)
    {
        using communication::transport::base::Socket;
        QObject::connect(s, &Socket::message, s, [this](const Message::Ptr& m) { onMessage(m); },
                         Qt::DirectConnection);
        QObject::connect(s, &Socket::connected, s,
                         [this](communication::SocketDescriptor d) { onConnected(d); },
                         Qt::DirectConnection);
        QObject::connect(s, &Socket::disconnected, s,
                         [this](communication::SocketDescriptor d) { onDisconnected(d); },
                         Qt::DirectConnection);
    }

    void attachListener(communication::transport::tcp::Listener* l)
    {
        using communication::transport::tcp::Listener;
        QObject::connect(l, &Listener::message, l, [this](const Message::Ptr& m) { onMessage(m); },
                         Qt::DirectConnection);
        QObject::connect(l, &Listener::socketConnected, l,
                         [this](communication::SocketDescriptor d) { onConnected(d); },
                         Qt::DirectConnection);
        QObject::connect(l, &Listener::socketDisconnected, l,
                         [this](communication::SocketDescriptor d) { onDisconnected(d); },
                         Qt::DirectConnection);
    }

private:
    std::mutex _lock;
    std::vector<Message::Ptr> _messages;
    std::vector<communication::SocketDescriptor> _connected;
    std::vector<communication::SocketDescriptor> _disconnected;
};

// Everything logged (Debug2 included) while it exists
class Log
{
public:
    Log()
    {
        if (alog::logger().threadStop())
            alog::logger().start();
        _saver = alog::SaverPtr(new test::CaptureSaver("transport-capture", alog::Debug2));
        alog::logger().addSaver(_saver);
    }
    ~Log() { alog::logger().removeSaver("transport-capture"); }

    // Texts logged so far (accumulated across calls)
    std::vector<test::Captured> records()
    {
        alog::logger().flush();
        alog::logger().waitingFlush();
        for (test::Captured& c : static_cast<test::CaptureSaver*>(_saver.get())->take())
            _records.push_back(c);
        return _records;
    }

    int count(const std::string& text)
    {
        int n = 0;
        for (const test::Captured& c : records())
            if (c.text.find(text) != std::string::npos)
                ++n;
        return n;
    }

    // First record holding the text (an empty record when none)
    test::Captured find(const std::string& text)
    {
        for (const test::Captured& c : records())
            if (c.text.find(text) != std::string::npos)
                return c;
        return test::Captured {};
    }

    bool waitFor(const std::string& text, int timeoutMs = 5000)
    {
        return test::waitFor([&] { return count(text) > 0; }, timeoutMs);
    }

private:
    alog::SaverPtr _saver;
    std::vector<test::Captured> _records;
};

// Client socket connected to a raw server that has done the handshake
struct ClientPair
{
    RawServer server;
    communication::transport::tcp::Socket::Ptr socket {new communication::transport::tcp::Socket};
    RawConn conn;
    Receiver receiver;

    explicit ClientPair(SerializationFormat format = SerializationFormat::BProto,
                        const char* address = "127.0.0.1",
                        const std::function<void (communication::transport::tcp::Socket&)>& setup = {})
        : server(address)
    {
        receiver.attachSocket(socket.get());
        socket->init(server.point());
        socket->setMessageFormat(format);
        if (setup)
            setup(*socket);
        socket->connect();
        conn = server.accept();
    }
    ~ClientPair() { socket->disconnect(5000); }
};

} // namespace transport_test
