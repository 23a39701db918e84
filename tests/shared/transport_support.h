/*
 * Shared fixtures of the transport tests. RawServer is a plain POSIX listening socket on a
 * loopback address whose port the kernel picks. ClientPair points a real tcp::Socket at it,
 * connects, and takes the accepted connection as a RawConn, so a test plays the remote side byte
 * by byte. Receiver records the socket's or listener's message, connect and disconnect signals
 * under one mutex. The signals arrive on the connection thread through direct connections while
 * the test thread reads copies. TransportPing and TransportEvent are the test commands, Payload is
 * TransportPing's content in BProto and JSON form, and pingMessage wraps a text in it.
 */
#pragma once

// Helpers of the transport tests: test commands, a raw listening socket on
// loopback addresses, a receiver of socket signals; the raw peer and the log
// capture come from the shared test headers.

#include "log_capture.h"
#include "raw_peer.h"
#include "test_support.h"

#include "shared/qt/communication/commands_pool.h"
#include "shared/qt/communication/functions.h"
#include "shared/qt/communication/message.h"
#include "shared/qt/communication/transport/tcp.h"

#include <QElapsedTimer>
#include <QHostAddress>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <time.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <vector>

namespace transport_test {

// CPU time the process has used, ms: a sleeping connection thread uses next to none
inline double processCpuMs()
{
    // CLOCK_PROCESS_CPUTIME_ID counts every thread of the process, so the figure includes the
    // socket's connection thread; 2 s and 500000000 ns give 2500 ms.
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

using communication::Message;
using communication::SerializationFormat;

// Registers the two test commands under fixed ids; Payload below is bound to TransportPing.
inline REGISTRY_COMMAND_SINGLPROC(
    TransportPing,
    "3f0e6a52-2b7c-4f55-9d1e-6f1c0b2a7e01") inline REGISTRY_COMMAND_SINGLPROC(TransportEvent,
                                                                              "3f0e6a52-2b7c-4f55-9d1e-6f1c0b2a7e02")

    // Content of the test commands
    struct Payload
    : communication::data::Data<TransportPing, Message::Type::Command, Message::Type::Answer>
{
    QString text;
    QString password;

    // Writes text, then password, as UTF-8; fromRaw reads them back in the same order, so the two
    // must change together.
    communication::serialization::bproto::RawVector toRaw() const
    {
        B_SERIALIZE_V1(stream)
        B_QSTR_TO_UTF8(stream, text)
        B_QSTR_TO_UTF8(stream, password)
        B_SERIALIZE_RETURN
    }
    void fromRaw(const communication::serialization::bproto::RawVector& vect) {
        B_DESERIALIZE_V1(vect, stream) B_QSTR_FROM_UTF8(stream, text)
            B_QSTR_FROM_UTF8(stream, password) B_DESERIALIZE_END}

    // The JSON form carries the same two fields by name.
    J_SERIALIZE_BEGIN J_SERIALIZE_ITEM( text     ) J_SERIALIZE_ITEM( password )
J_SERIALIZE_END
}
;

// The format chosen here must match the connection's for JSON connections, as the SendRefusals
// test shows.
inline Message::Ptr pingMessage(const QString& text, SerializationFormat format)
{
    Payload p;
    p.text = text;
    return communication::createMessage(p, {format, Message::Type::Command});
}

using test::LogCapture;
using test::RawConn;
using test::bprotoSignature;
using test::decode;
using test::encode;
using test::jsonSignature;
using test::packet;
using test::protocolPacket;
using test::pump;
using test::signature;

// Listening socket on a loopback address and a free port
class RawServer
{
public:
    // The zero-initialized sockaddr leaves the port at 0, so bind takes a free port, which
    // getsockname then reads back; SO_REUSEADDR lets the address be bound again soon after a
    // previous test closed its socket. address must be a dotted IPv4 string, since it is parsed
    // with inet_pton for AF_INET.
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
        // sin_port is in network byte order, hence ntohs.
        _port = ntohs(sa.sin_port);
        _address = QHostAddress(QString::fromLatin1(address));
    }
    ~RawServer() { ::close(_fd); }
    RawServer(const RawServer&) = delete;
    RawServer& operator= (const RawServer&) = delete;

    quint16 port() const { return _port; }
    communication::HostPoint point() const { return communication::HostPoint(_address, _port); }

    // Polls in 5 ms slices and calls pump on each round, so the test thread keeps running pump
    // while it waits; after timeoutMs it returns a default RawConn, which tests detect through
    // valid().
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
    // Called on the connection thread through a direct connection, hence the lock; the handlers
    // for connect and disconnect below follow the same pattern.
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

    // Returns a copy, so the caller can inspect it without holding the lock while the connection
    // thread keeps appending.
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
    // Counts a fresh copy, so each call reflects messages added since the previous one.
    size_t messageCount() { return messages().size(); }

    // Each lambda uses the emitting object as its context, so Qt drops the connection when that
    // object is destroyed; DirectConnection runs it on the emitting thread rather than queuing it
    // to the test thread.
    void attachSocket(communication::transport::base::Socket* s)
    {
        using communication::transport::base::Socket;
        QObject::connect(
            s, &Socket::message, s, [this](const Message::Ptr& m) { onMessage(m); },
            Qt::DirectConnection);
        QObject::connect(
            s, &Socket::connected, s, [this](communication::SocketDescriptor d) { onConnected(d); },
            Qt::DirectConnection);
        QObject::connect(
            s, &Socket::disconnected, s,
            [this](communication::SocketDescriptor d) { onDisconnected(d); }, Qt::DirectConnection);
    }

    void attachListener(communication::transport::tcp::Listener* l)
    {
        using communication::transport::tcp::Listener;
        QObject::connect(
            l, &Listener::message, l, [this](const Message::Ptr& m) { onMessage(m); },
            Qt::DirectConnection);
        QObject::connect(
            l, &Listener::socketConnected, l,
            [this](communication::SocketDescriptor d) { onConnected(d); }, Qt::DirectConnection);
        QObject::connect(
            l, &Listener::socketDisconnected, l,
            [this](communication::SocketDescriptor d) { onDisconnected(d); }, Qt::DirectConnection);
    }

private:
    std::mutex _lock;
    std::vector<Message::Ptr> _messages;
    std::vector<communication::SocketDescriptor> _connected;
    std::vector<communication::SocketDescriptor> _disconnected;
};

// Client socket connected to a raw server that has done the handshake
struct ClientPair
{
    // Members are built in declaration order, so the server and its port exist before the
    // constructor body calls socket->init with server.point().
    RawServer server;
    communication::transport::tcp::Socket::Ptr socket {new communication::transport::tcp::Socket};
    RawConn conn;
    Receiver receiver;

    // The receiver is attached before connect so no early signal is missed, and init, format and
    // setup are all applied before connect; accept then waits up to 5000 ms for the socket to
    // arrive.
    explicit ClientPair(
        SerializationFormat format = SerializationFormat::BProto, const char* address = "127.0.0.1",
        const std::function<void(communication::transport::tcp::Socket&)>& setup = {})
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
    // The socket is disconnected in the destructor body, before any member is destroyed, so the
    // connection thread stops while the Receiver its handlers write into still exists.
    ~ClientPair() { socket->disconnect(5000); }
};

} // namespace transport_test
