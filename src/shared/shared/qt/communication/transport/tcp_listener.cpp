/*
 * Runs the process-wide TCP listener. init() binds with retries. Each accepted connection is
 * wrapped in a tcp::Socket and handed to the base listener, and the socket's message, connected
 * and disconnected signals are forwarded to the listener's own. A 15-second timer removes closed
 * sockets. close() and the destructor stop that timer before stopping the sockets.
 */
#include "shared/qt/communication/transport/tcp.h"

#include "shared/safe_singleton.h"
#include "shared/qt/communication/logger_operators.h"
#include "shared/qt/logger/logger_operators.h"

#include <QThread>

#define log_error_m   alog::logger().error(alog_line_location, "TransportTCP")
#define log_verbose_m alog::logger().verbose(alog_line_location, "TransportTCP")

namespace communication {
namespace transport {
namespace tcp {

Listener::Listener()
{
    registrationQtMetatypes();
    chk_connect_q(&_removeClosedSockets, &QTimer::timeout, this, &Listener::removeClosedSockets);
}

Listener::~Listener()
{
    // The timer is stopped before the sockets stop and the list is cleared under its lock.
    _removeClosedSockets.stop();
    stopSockets();
    QMutexLocker locker {&_socketsLock};
    _sockets.clear();
}

bool Listener::init(const HostPoint& point)
{
    _listenPoint = point;

    // Qt's "any" is dual-stack and shows IPv4 peers as ::ffff:a.b.c.d
    QHostAddress address = point.address();
    if (address.protocol() == QAbstractSocket::AnyIPProtocol)
        address = QHostAddress(QHostAddress::AnyIPv4);

    bool listening = false;
    // 11 attempts with 10 pauses of 200 ms between them, so about 2 seconds pass before giving up.
    for (int attempt = 0; attempt < 11; ++attempt)
    {
        if (attempt != 0)
            QThread::msleep(200);
        if (listen(address, point.port()))
        {
            listening = true;
            break;
        }
    }

    if (listening)
        log_verbose_m << "Start " << name() << " listener"
                      << ". Connection point " << serverAddress() << ":" << serverPort();
    else
        log_error_m << "Start " << name() << " listener is failed"
                    << ". Connection point " << _listenPoint << ". Detail: " << errorString();

    // The cleanup timer starts even when listening failed.
    _removeClosedSockets.start(15000);
    return listening;
}

void Listener::close()
{
    _removeClosedSockets.stop();
    stopSockets();
    QTcpServer::close();
    log_verbose_m << "Stop " << name() << " listener"
                  << ". Connection point " << _listenPoint;
}

void Listener::incomingConnection(qintptr socketDescriptor)
{
    // The new socket is owned by the Ptr from here on; the base listener sets it up with the
    // accepted descriptor.
    base::Socket::Ptr socket {new tcp::Socket};
    incomingConnectionInternal(socket, SocketDescriptor(socketDescriptor));
}

void Listener::connectSignals(base::Socket* s)
{
    chk_connect_d(s, &base::Socket::message, this, &Listener::message);
    chk_connect_d(s, &base::Socket::connected, this, &Listener::socketConnected);
    chk_connect_d(s, &base::Socket::disconnected, this, &Listener::socketDisconnected);
}

void Listener::disconnectSignals(base::Socket* s)
{
    // One call drops every connection from this socket to the listener, whichever signals
    // connectSignals() made.
    QObject::disconnect(s, nullptr, this, nullptr);
}

void Listener::removeClosedSockets()
{
    removeClosedSocketsInternal();
}

Listener& listener()
{
    return safe_singleton<Listener>();
}

} // namespace tcp

base::Socket::List concatSockets(const tcp::Listener& listener)
{
    return listener.sockets();
}

} // namespace transport
} // namespace communication
