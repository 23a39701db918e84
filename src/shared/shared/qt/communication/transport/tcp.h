#pragma once

// Connection engine over TCP: client and accepted sockets, the listener

#include "shared/qt/communication/transport/base.h"
#include "shared/qt/communication/transport/tcp_input.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

namespace communication {
namespace transport {
namespace tcp {

// An IPv4 address given as IPv4-mapped IPv6 (::ffff:a.b.c.d) as plain IPv4
QHostAddress normalizeAddress(const QHostAddress&);

class Socket : public base::Socket
{
    Q_OBJECT

public:
    typedef clife_ptr<Socket> Ptr;

    Socket();
    ~Socket() override;

    DISABLE_DEFAULT_COPY(Socket)

    // Point of a client socket to connect to; refused while the thread runs
    bool init(const HostPoint& peer);

    HostPoint peerPoint() const { return _peerPoint; }

protected:
    void socketCreate() override;
    bool socketInit() override;
    bool isLocalInternal() const override;
    SocketDescriptor socketDescriptorInternal() const override;
    bool socketIsConnectedInternal() const override;
    void printSocketError(const char* file, const char* func, int line,
                          const char* module) override;
    qint64 socketBytesAvailable() const override;
    qint64 socketBytesToWrite() const override;
    qint64 socketRead(char* data, qint64 maxSize) override;
    qint64 socketWrite(const char* data, qint64 size) override;
    bool socketWaitForReadyRead(int msecs) override;
    bool socketWaitForBytesWritten(int msecs) override;
    void socketClose() override;
    void messageInit(Message::Ptr&) override;
    void fillUnknownMessage(const Message::Ptr&, data::Unknown&) override;

private:
    QHostAddress peerAddress() const;
    int descriptor() const { return int(_socket->socketDescriptor()); }

    // The network reported the end of the stream or an error: the socket
    // object reads it too and ends the connection in its usual way
    void inputEnded();

private:
    QTcpSocket* _socket = {nullptr};

    // Read ahead of the socket object's own buffer; bytes are taken from
    // here first, then from the socket object (which only buffers what it
    // reads while waiting for writes), then from the network
    Input _input;
    HostPoint _peerPoint;
    SocketDescriptor _printSocketDescriptor = {-1};
};

class Listener : public QTcpServer,
                 public base::Listener
{
    Q_OBJECT

public:
    Listener();
    ~Listener() override;

    DISABLE_DEFAULT_COPY(Listener)

    // Starts listening; "any" (dual-stack) listens on IPv4 only
    bool init(const HostPoint& point);

    // Stops the accepted connections and the listening
    void close();

    HostPoint listenPoint() const { return _listenPoint; }

signals:
    void message(const communication::Message::Ptr&);
    void socketConnected(communication::SocketDescriptor);
    void socketDisconnected(communication::SocketDescriptor);

protected:
    void incomingConnection(qintptr socketDescriptor) override;
    void connectSignals(base::Socket*) override;
    void disconnectSignals(base::Socket*) override;

private slots:
    void removeClosedSockets();

private:
    HostPoint _listenPoint;
};

// The process-wide listener
Listener& listener();

} // namespace tcp

// Sockets of the listener
base::Socket::List concatSockets(const tcp::Listener&);

} // namespace transport
} // namespace communication
