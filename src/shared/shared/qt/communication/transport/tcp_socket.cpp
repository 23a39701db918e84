/*
 * Connects over TCP. A QTcpSocket owns the connection, reports errors and buffers writes the
 * network cannot take yet. Reads mostly bypass it through Input on the raw descriptor, in this
 * order: Input's read-ahead, then bytes the QTcpSocket buffered itself, then the network.
 * socketCreate() makes a fresh object before socketInit() connects or adopts an accepted
 * descriptor. socketClose() disconnects and deletes the object, and the getters that check _socket
 * then report nothing connected.
 */
#include "shared/qt/communication/transport/tcp.h"

#include "shared/qt/communication/logger_operators.h"
#include "shared/qt/logger/logger_operators.h"

#include <cerrno>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#define log_error_m   alog::logger().error(alog_line_location, "TransportTCP")
#define log_verbose_m alog::logger().verbose(alog_line_location, "TransportTCP")

namespace communication {
namespace transport {
namespace tcp {

namespace {

// Bytes read ahead below which a wait for data reads more
constexpr qint64 ReadAheadLow = 4096;

// The most the engine waits for at once (a format signature): with this
// much read ahead it goes on without more
constexpr qint64 EngineStep = 16;

} // namespace

QHostAddress normalizeAddress(const QHostAddress& address)
{
    if (address.protocol() == QAbstractSocket::IPv6Protocol)
    {
        bool ok = false;
        const quint32 ip4 = address.toIPv4Address(&ok);
        if (ok)
            return QHostAddress(ip4);
    }
    return address;
}

Socket::Socket() : base::Socket(SocketType::Tcp)
{}

Socket::~Socket()
{
    stop();
    delete _socket;
}

bool Socket::init(const HostPoint& peer)
{
    if (isRunning())
    {
        log_error_m << "Impossible execute a initialization because Socket thread is running";
        return false;
    }
    _peerPoint = peer;
    return true;
}

QHostAddress Socket::peerAddress() const
{
    return normalizeAddress(_socket->peerAddress());
}

void Socket::socketCreate()
{
    // A new connection starts with no bytes read ahead from the previous one.
    _input.reset();
    delete _socket;
    _socket = new QTcpSocket;
    chk_connect_d(_socket, &QTcpSocket::disconnected, this, &Socket::socketDisconnected);
}

bool Socket::socketInit()
{
    const SocketDescriptor descriptor = initSocketDescriptor();
    // Without an accepted descriptor the socket acts as a client and connects to _peerPoint
    // itself.
    const bool client = (descriptor == -1);
    if (client)
    {
        log_verbose_m << "Try connect to host " << _peerPoint;
        _socket->connectToHost(_peerPoint.address(), _peerPoint.port(), QIODevice::ReadWrite);
        // The connection attempt gets at most 3 seconds.
        if (!_socket->waitForConnected(3000))
        {
            log_error_m << "Failed connect to host " << _peerPoint
                        << ". Error code: " << int(_socket->error())
                        << ". Detail: " << _socket->errorString();
            return false;
        }
    }
    else
    {
        if (!_socket->setSocketDescriptor(descriptor, QAbstractSocket::ConnectedState,
                                          QIODevice::ReadWrite))
        {
            log_error_m << "Failed set socket descriptor"
                        << ". Error code: " << int(_socket->error())
                        << ". Detail: " << _socket->errorString();
            // The accepted descriptor belongs to nobody else
            ::close(descriptor);
            return false;
        }
    }

    try
    {
        _peerPoint = HostPoint(peerAddress(), _socket->peerPort());
        // The descriptor is kept for log lines written after the socket object is closed.
        _printSocketDescriptor = SocketDescriptor(_socket->socketDescriptor());
    }
    catch (std::exception& e)
    {
        log_error_m << "Failed socket init. Detail: " << e.what();
        return false;
    }
    catch (...)
    {
        log_error_m << "Failed socket init. Unknown error";
        return false;
    }

    // Packets are written whole: no need to hold back their last segment
    _socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);

    log_verbose_m << "Connect " << (client ? "to" : "from") << " host " << _peerPoint
                  << ". Socket descriptor: " << _printSocketDescriptor;
    return true;
}

bool Socket::isLocalInternal() const
{
    // The address is normalized first, so an IPv4-mapped loopback peer also compares equal to
    // 127.0.0.1.
    return _socket && (peerAddress() == QHostAddress(QHostAddress::LocalHost));
}

SocketDescriptor Socket::socketDescriptorInternal() const
{
    return _socket ? SocketDescriptor(_socket->socketDescriptor()) : -1;
}

bool Socket::socketIsConnectedInternal() const
{
    return _socket && _socket->isValid() && (_socket->state() == QAbstractSocket::ConnectedState);
}

void Socket::printSocketError(const char* file, const char* func, int line, const char* module)
{
    const QAbstractSocket::SocketError error = _socket ? _socket->error()
                                                       : QAbstractSocket::UnknownSocketError;
    const QString text = _socket ? _socket->errorString() : QString("Socket is not created");

    // A close by the peer is logged as verbose, any other error as an error.
    if (error == QAbstractSocket::RemoteHostClosedError)
        alog::logger().verbose(file, func, line, module)
            << text << ". Remote host: " << _peerPoint
            << ". Socket descriptor: " << _printSocketDescriptor;
    else
        alog::logger().error(file, func, line, module)
            << "Socket error code: " << int(error) << ". Detail: " << text;
}

qint64 Socket::socketBytesAvailable() const
{
    // The network is asked only when the last read did not find it empty:
    // a wait for data reads what came since
    const qint64 buffered = _input.buffered() + _socket->bytesAvailable();
    if (buffered != 0 || _input.drained())
        return buffered;
    return pendingBytes(descriptor());
}

qint64 Socket::socketBytesToWrite() const
{
    return _socket->bytesToWrite();
}

qint64 Socket::socketRead(char* data, qint64 maxSize)
{
    qint64 done = _input.take(data, maxSize);
    // The socket object holds bytes only when its own reads ran, and they come before anything
    // still on the network.
    if (done < maxSize && _socket->bytesAvailable() > 0)
    {
        const qint64 res = _socket->read(data + done, maxSize - done);
        if (res > 0)
            done += res;
    }
    // The network is read only once the socket object is empty, so newer bytes never overtake its
    // buffered ones.
    if (done < maxSize && _socket->bytesAvailable() == 0)
    {
        Input::Result result;
        done += _input.read(descriptor(), data + done, maxSize - done, result);
        if (result == Input::Result::End)
            inputEnded();
    }
    return done;
}

qint64 Socket::socketWrite(const char* data, qint64 size)
{
    // With nothing buffered the bytes go to the network at once, without a
    // copy; what the network does not take now is buffered by the socket
    // object, which also reports any error of the connection
    qint64 sent = 0;
    // A direct send is tried only when nothing is queued in the socket object, which keeps the
    // byte order. MSG_NOSIGNAL avoids SIGPIPE on a closed peer, and a failed send leaves sent at
    // 0.
    const int fd = int(_socket->socketDescriptor());
    if (fd >= 0 && size > 0 && _socket->bytesToWrite() == 0
        && _socket->state() == QAbstractSocket::ConnectedState)
    {
        ssize_t res;
        do
            res = ::send(fd, data, size_t(size), MSG_NOSIGNAL | MSG_DONTWAIT);
        while (res < 0 && errno == EINTR);
        if (res > 0)
            sent = res;
    }
    if (sent == size)
        return size;
    const qint64 res = _socket->write(data + sent, size - sent);
    // For example, with size 1000, 600 sent directly and write() taking 400, the result is 1000; a
    // negative write() result is returned as is.
    return (res < 0) ? res : sent + res;
}

bool Socket::socketWaitForReadyRead(int msecs)
{
    // New bytes go behind the ones buffered by the socket object
    if (_socket->bytesAvailable() > 0)
        return _socket->waitForReadyRead(msecs);

    // Enough read ahead for the engine to go on; the network is asked again
    // once that is taken, unless it may hold more already
    const qint64 buffered = _input.buffered();
    // For example, 5000 bytes buffered returns true at once, as do 100 bytes after a drained read;
    // 100 bytes without a drained read, or 10 bytes, read more.
    if (buffered >= ReadAheadLow || (buffered >= EngineStep && _input.drained()))
        return true;

    const int fd = descriptor();
    Input::Result result = _input.fill(fd);
    // With msecs 0 only the one non-blocking attempt is made.
    if (result == Input::Result::Nothing && msecs != 0)
    {
        pollfd pfd {fd, POLLIN, 0};
        // On a timeout or poll error the result stays Nothing; a hang-up wakes poll and the second
        // fill() then gives End.
        if (::poll(&pfd, 1, msecs) > 0)
            result = _input.fill(fd);
    }
    if (result == Input::Result::End)
    {
        inputEnded();
        return false;
    }
    // Nothing gives false, so the caller sees no new data.
    return (result == Input::Result::Data);
}

void Socket::inputEnded()
{
    // The zero timeout keeps the call from blocking.
    _socket->waitForReadyRead(0);
}

bool Socket::socketWaitForBytesWritten(int msecs)
{
    // Writes what the network takes at once; waits only for the rest
    if (_socket->flush() && _socket->bytesToWrite() == 0)
        return true;
    return _socket->waitForBytesWritten(msecs);
}

void Socket::socketClose()
{
    if (_socket == nullptr)
        return;
    try
    {
        // A graceful disconnect is tried only on a live connection, and it waits at most 1 second.
        if (_socket->isValid() && _socket->state() != QAbstractSocket::UnconnectedState)
        {
            log_verbose_m << "Disconnected from host " << peerAddress() << ":"
                          << _socket->peerPort()
                          << ". Socket descriptor: " << _socket->socketDescriptor();
            _socket->disconnectFromHost();
            if (_socket->state() != QAbstractSocket::UnconnectedState)
                _socket->waitForDisconnected(1000);
        }
        _socket->close();
    }
    catch (std::exception& e)
    {
        log_error_m << "Detail: " << e.what();
        // The log is flushed and waited for so the error reaches it before the object is deleted.
        alog::logger().flush();
        alog::logger().waitingFlush();
    }
    catch (...)
    {
        log_error_m << "Unknown error";
        alog::logger().flush();
        alog::logger().waitingFlush();
    }
    // The object is deleted whatever happened above, and the null pointer tells the getters there
    // is no connection.
    delete _socket;
    _socket = nullptr;
}

void Socket::messageInit(Message::Ptr& message)
{
    message->setSocketType(SocketType::Tcp);
    // The descriptor and type set here are what send() matches when a reply carries no
    // destinations.
    message->setSocketDescriptor(SocketDescriptor(_socket->socketDescriptor()));
    message->setSourcePoint(_peerPoint);
}

void Socket::fillUnknownMessage(const Message::Ptr& message, data::Unknown& unknown)
{
    unknown.commandId = message->command();
    unknown.socketType = SocketType::Tcp;
    // The descriptor is widened with its sign first, so -1 becomes the largest quint64.
    unknown.socketDescriptor = quint64(qint64(_socket->socketDescriptor()));
    unknown.socketName.clear();
    unknown.address = _peerPoint.address();
    unknown.port = _peerPoint.port();
}

} // namespace tcp
} // namespace transport
} // namespace communication
