/*
 * Builds the byte sequences of the messaging layer's framing and drives one end of a loopback TCP
 * socket, so a test can act as a peer byte by byte. The signature depends on the serialization
 * format. packet() puts a big-endian 32-bit length in front of a body, negated when the body is
 * qCompress output. encode, decode and protocolPacket turn messages into bodies and back. RawConn
 * owns one file descriptor, can only be moved, and every waiting loop polls in 5 ms slices while
 * calling pump() so the Qt objects on this thread keep running. In the handshakes the signature
 * goes first and is echoed, then each side sends a ProtocolCompatible, the test side announcing
 * 0-0.
 */
#pragma once

// Scripted raw-socket peer of the tests: packet builders and one end of a
// loopback TCP connection that speaks the framing of the messaging layer
// (16-byte signature, 4-byte big-endian length, negative when compressed).

#include "deadline.h"

#include "shared/qt/communication/commands_base.h"
#include "shared/qt/communication/message.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QUuid>
#include <QtEndian>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace test {

using communication::Message;
using communication::SerializationFormat;

inline const QByteArray& bprotoSignature()
{
    // The function-local static builds the 16-byte RFC 4122 form once, on first use.
    static const QByteArray s = QUuid("82c40273-4037-4f1b-a823-38123435b22f").toRfc4122();
    return s;
}

inline const QByteArray& jsonSignature()
{
    static const QByteArray s = QUuid("fea6b958-dafb-4f5c-b620-fe0aafbd47e2").toRfc4122();
    return s;
}

// Any format other than Json gets the BProto signature.
inline QByteArray signature(SerializationFormat format)
{
    return (format == SerializationFormat::Json) ? jsonSignature() : bprotoSignature();
}

// Length-prefixed packet; 'length' overrides the length field
inline QByteArray packet(const QByteArray& body, qint64 length)
{
    // The length is written as given, so a test can send a field that disagrees with the body: a
    // 3-byte body with length 10 gives 00 00 00 0A followed by the 3 bytes.
    QByteArray res(4, '\0');
    qToBigEndian<qint32>(qint32(length), res.data());
    res.append(body);
    return res;
}

inline QByteArray packet(const QByteArray& body, bool compressed = false)
{
    // The length field is the negated size of the compressed bytes: 100 compressed bytes give
    // -100, that is FF FF FF 9C.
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
    // Drops the last character of the serialized object, expected to be its closing brace, and
    // appends both fields, so "...}" becomes
    // "...,"protocolVersionLow":0,"protocolVersionHigh":0}".
    if (format == SerializationFormat::Json)
    {
        QByteArray json = m->toJson();
        json.chop(1);
        json += ",\"protocolVersionLow\":" + QByteArray::number(low)
                + ",\"protocolVersionHigh\":" + QByteArray::number(high) + "}";
        return packet(json);
    }
    QByteArray body = m->toBProto();
    // Overwrites two big-endian values at byte offsets 32 and 34 of the serialized body, which
    // must be at least 36 bytes long.
    qToBigEndian<quint16>(low, body.data() + 32);
    qToBigEndian<quint16>(high, body.data() + 34);
    return packet(body);
}

// Lets the main thread's event loop run (listeners and services live there)
inline void pump()
{
    // Processes events for at most 5 ms; every waiting loop below calls it once per round.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// One end of a loopback TCP connection driven by the test
class RawConn
{
public:
    RawConn() = default;
    explicit RawConn(int fd) : _fd(fd) {}
    ~RawConn() { close(); }

    // The source is left with fd -1, so only one destructor closes the socket.
    RawConn(RawConn&& o) noexcept : _fd(o._fd), _eof(o._eof) { o._fd = -1; }
    RawConn& operator= (RawConn&& o) noexcept
    {
        // Without this guard a self-move would close its own socket before copying it.
        if (this != &o)
        {
            close();
            _fd = o._fd;
            _eof = o._eof;
            o._fd = -1;
        }
        return *this;
    }
    RawConn(const RawConn&) = delete;
    RawConn& operator= (const RawConn&) = delete;

    static RawConn connectTo(const char* address, quint16 port, const char* bindAddress = nullptr)
    {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Binding a local address first fixes the source address the peer sees; port 0 lets the
        // kernel pick the port. A failed bind records a test failure, but the connect is still
        // tried.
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
        // A refused connection gives an invalid RawConn (valid() is false) and does not fail the
        // test.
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
        // Calling close twice does nothing the second time because _fd becomes -1.
        if (_fd >= 0)
            ::close(_fd);
        _fd = -1;
    }

    void write(const QByteArray& data)
    {
        qsizetype done = 0;
        // send may write only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error return instead of SIGPIPE. On an error or a zero return the rest stays
        // unsent without notice.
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
    QByteArray read(int n, int timeoutMs = deadlineMs)
    {
        QByteArray res;
        QElapsedTimer timer;
        timer.start();
        // The time is checked only between rounds, so the wait can run over by one poll slice plus
        // one pump.
        while (res.size() < n && timer.elapsed() < timeoutMs)
        {
            pollfd pfd {_fd, POLLIN, 0};
            pump();
            // A timeout or a poll error just starts the next round until the time is up.
            if (::poll(&pfd, 1, 5) <= 0)
                continue;
            char buff[65536];
            // Asking for no more than the remaining count leaves the bytes of the next packet in
            // the socket.
            const ssize_t got = ::recv(_fd, buff,
                                       std::min<size_t>(sizeof(buff), size_t(n - res.size())), 0);
            // Zero means the peer closed and negative means an error; both set _eof, which
            // waitClosed reports later.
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
    bool readPacket(qint32& length, QByteArray& body, int timeoutMs = deadlineMs)
    {
        const QByteArray header = read(4, timeoutMs);
        if (header.size() != 4)
            return false;
        length = qFromBigEndian<qint32>(header.constData());
        // A negative field marks a compressed body of the same byte count, so -100 reads 100
        // bytes.
        const int size = std::abs(length);
        body = read(size, timeoutMs);
        // Returns false when either the header or the body comes short; length is already set once
        // the header was read.
        return body.size() == size;
    }

    // Decoded message of the next packet (uncompressed when needed)
    Message::Ptr readMessage(SerializationFormat format, int timeoutMs = deadlineMs,
                             qint32* lengthOut = nullptr)
    {
        qint32 length;
        QByteArray body;
        if (!readPacket(length, body, timeoutMs))
            return Message::Ptr();
        if (lengthOut)
            *lengthOut = length;
        // Negative length means the body is uncompressed before decoding. A short packet gives an
        // empty pointer.
        if (length < 0)
            body = qUncompress(body);
        return decode(body, format);
    }

    // True when the peer closes within the time (data is discarded)
    bool waitClosed(int timeoutMs = deadlineMs)
    {
        QElapsedTimer timer;
        timer.start();
        // Returns at once if an earlier read already saw the close.
        while (!_eof && timer.elapsed() < timeoutMs)
        {
            pollfd pfd {_fd, POLLIN, 0};
            pump();
            if (::poll(&pfd, 1, 5) <= 0)
                continue;
            char buff[65536];
            // Arriving data is thrown away until recv reports the close or an error.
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
            // poll also reports readiness on a close or an error, so a closing peer counts as not
            // silent.
            if (::poll(&pfd, 1, 5) > 0)
                return false;
        }
        return true;
    }

    // Connecting side of the signature and protocol exchange with a listener
    Message::Ptr clientHandshake(SerializationFormat format)
    {
        write(signature(format));
        // EXPECT_EQ does not stop the test, so the handshake goes on even after a wrong echo.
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
        // Echoes the bytes actually received, not the expected signature.
        write(sig);
        Message::Ptr compatible = readMessage(format);
        write(protocolPacket(0, 0, format));
        return compatible;
    }

private:
    // -1 means no socket. _eof becomes true once recv has reported a close or an error.
    int _fd = {-1};
    bool _eof = {false};
};

} // namespace test
