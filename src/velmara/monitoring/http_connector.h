#pragma once

// TCP server of the external HTTP monitor: every request, whatever it says,
// gets one fixed HTTP/1.0 answer with the latest monitoring snapshot as a
// compact JSON document, and the connection is closed. A connection lives a
// few seconds at most, and only so many are open at a time: idle peers
// cannot use up the service's descriptors. Lives on the main thread's event
// loop.

#include "commands/monitor.h"

#include <QByteArray>
#include <QList>
#include <QTcpServer>

class QTcpSocket;

namespace monitoring {

class HttpConnector : public QTcpServer
{
    Q_OBJECT

public:
    // A connection is closed this long after it was accepted, answered or not
    static constexpr int defaultLifetimeMs = 5000;

    // Open connections at most; a new one closes the oldest
    static constexpr int defaultMaxConnections = 32;

    HttpConnector() = default;

    // The two bounds above
    void setLimits(int lifetimeMs, int maxConnections);

    // Accepted connections that are still open
    int connectionCount() const { return _sockets.count(); }

    // Reads monitoring.external.* and listens; true when listening
    bool init();

    // Closes the listening socket and listens again with the current keys
    bool reinit();

    // The answer bytes for a snapshot
    static QByteArray response(const communication::data::Monitoring&);

protected:
    void incomingConnection(qintptr descriptor) override;

private slots:
    void onReadyRead();
    void onDisconnected();

private:
    // Closes the connection at once and forgets it
    void drop(QTcpSocket*);

    int _lifetimeMs = {defaultLifetimeMs};
    int _maxConnections = {defaultMaxConnections};

    // Open connections, the oldest first
    QList<QTcpSocket*> _sockets;
};

HttpConnector& httpConnector();

} // namespace monitoring
