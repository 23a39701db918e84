/*
 * Serves the monitoring snapshot over plain HTTP. init reads the optional address and port keys
 * and tries to listen several times. Each accepted socket joins _sockets in arrival order and is
 * answered on its first readable data with response() of the observer's current snapshot, then
 * closed. A per-socket timer and the connection cap remove sockets through drop(), which forgets a
 * socket and cuts its signals before aborting it. The timer, the cap and onDisconnected therefore
 * never handle the same socket twice.
 */
#include "http_connector.h"
#include "observer.h"

#include "shared/qt/communication/host_point.h"
#include "shared/qt/communication/logger_operators.h"
#include "shared/qt/config/config.h"
#include "shared/qt/logger/logger_operators.h"
#include "shared/safe_singleton.h"

#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#define log_error_m   alog::logger().error(alog_line_location, "HttpConnector")
#define log_verbose_m alog::logger().verbose(alog_line_location, "HttpConnector")
#define log_debug_m   alog::logger().debug(alog_line_location, "HttpConnector")

using namespace communication;

namespace monitoring {

namespace {

// The headers use bare "\n" line ends, and there is no Content-Length: the close marks the end of
// the body.
const char* const responseHead =
    "HTTP/1.0 200 Ok\n"
    "Content-Type: application/json; charset=\"utf-8\"\n"
    "\n";

// Up to 11 tries with 10 pauses of 200 ms between them, so about 2 s before giving up.
const int listenAttempts = 11;
const unsigned long listenPauseMs = 200;

} // namespace

bool HttpConnector::init()
{
    // Optional keys: the defaults apply without a word
    QHostAddress address = QHostAddress::AnyIPv4;
    QString addressText;
    if (config::base().getValue("monitoring.external.address", addressText, false))
        config::readHostAddress("monitoring.external.address", address);
    // Port 8088 is used when the key is absent.
    int port = 8088;
    config::base().getValue("monitoring.external.port", port, false);

    for (int attempt = 1; attempt <= listenAttempts; ++attempt)
    {
        if (listen(address, quint16(port)))
        {
            log_verbose_m << "Start listener of connection with params: "
                          << serverAddress().toString() << ":" << serverPort();
            return true;
        }
        // There is no pause after the last failed try.
        if (attempt < listenAttempts)
            QThread::msleep(listenPauseMs);
    }
    log_error_m << "Start listener of connection to " << address.toString() << ":" << quint16(port)
                << " is failed. Detail: " << errorString();
    return false;
}

bool HttpConnector::reinit()
{
    // close() only stops listening; connections already accepted stay open.
    close();
    return init();
}

QByteArray HttpConnector::response(const data::Monitoring& monitoring)
{
    return QByteArray(responseHead) + monitoring.toJson() + "\n";
}

void HttpConnector::setLimits(int lifetimeMs, int maxConnections)
{
    _lifetimeMs = lifetimeMs;
    // At least one connection is allowed, so the cap loop can always make room for the new socket.
    _maxConnections = qMax(1, maxConnections);
}

void HttpConnector::incomingConnection(qintptr descriptor)
{
    // The socket is parented to the server, so it is deleted with the server at the latest.
    QTcpSocket* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor, QAbstractSocket::ConnectedState,
                                     QIODevice::ReadWrite))
    {
        delete socket;
        return;
    }

    // At the cap the oldest connection goes: it has been waiting longest
    while (_sockets.count() >= _maxConnections)
    {
        log_debug_m << "Too many connections, the oldest is closed: "
                    << _sockets.first()->peerAddress().toString();
        // drop removes the first entry, so each pass shortens the list. Example: with cap 32 and
        // 32 open, one pass drops the oldest and the new socket becomes the 32nd.
        drop(_sockets.first());
    }
    _sockets.append(socket);

    // DirectConnection runs the slots in the emitting thread; UniqueConnection refuses a second
    // identical connection.
    const auto unique = Qt::ConnectionType(Qt::DirectConnection | Qt::UniqueConnection);
    connect(socket, &QTcpSocket::readyRead, this, &HttpConnector::onReadyRead, unique);
    connect(socket, &QTcpSocket::disconnected, this, &HttpConnector::onDisconnected, unique);

    // A peer that sends nothing, or does not take its answer, is not kept
    QTimer::singleShot(_lifetimeMs, socket, [this, socket] {
        // The socket may already have been dropped or disconnected; deleteLater leaves it alive
        // until the event loop runs, so the timer can still fire.
        if (!_sockets.contains(socket))
            return;
        log_debug_m << "Connection closed after " << _lifetimeMs
                    << " ms: " << socket->peerAddress().toString();
        drop(socket);
    });
}

void HttpConnector::drop(QTcpSocket* socket)
{
    if (!_sockets.removeOne(socket))
        return;
    // Cutting the socket's signals to this server first keeps abort from calling onDisconnected
    // for a socket already forgotten.
    socket->disconnect(this);
    socket->abort();
    // Deletion is left to the event loop rather than done at once.
    socket->deleteLater();
}

void HttpConnector::onReadyRead()
{
    QTcpSocket* socket = qobject_cast<QTcpSocket*>(sender());
    if (!socket)
        return;

    // Everything available is read and only logged; the request is never parsed.
    const QByteArray request = socket->readAll();
    log_debug_m << request;

    // A second segment of a request that was already answered
    if (socket->state() != QAbstractSocket::ConnectedState)
        return;

    // The snapshot is taken at answer time, so each request sees the latest one.
    const data::Monitoring::Ptr snapshot = observer().get();
    const QByteArray answer = response(*snapshot);
    log_debug_m << "Sent to http monitor: " << answer;

    socket->write(answer);
    // disconnectFromHost closes after the written bytes are flushed, and the socket leaves
    // ConnectedState, which the check above relies on.
    socket->disconnectFromHost();
}

void HttpConnector::onDisconnected()
{
    QTcpSocket* socket = qobject_cast<QTcpSocket*>(sender());
    if (!socket)
        return;
    // removeOne does nothing for a socket drop has already removed.
    _sockets.removeOne(socket);
    socket->close();
    socket->deleteLater();
}

HttpConnector& httpConnector()
{
    // Every caller shares this one instance.
    return safe_singleton<HttpConnector>();
}

} // namespace monitoring
