#pragma once

// TCP server of the external HTTP monitor: every request, whatever it says,
// gets one fixed HTTP/1.0 answer with the latest monitoring snapshot as a
// compact JSON document, and the connection is closed. Lives on the main
// thread's event loop.

#include "commands/monitor.h"

#include <QByteArray>
#include <QTcpServer>

namespace monitoring {

class HttpConnector : public QTcpServer
{
    Q_OBJECT

public:
    HttpConnector() = default;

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
};

HttpConnector& httpConnector();

} // namespace monitoring
