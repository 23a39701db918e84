#pragma once

// Connection engine: properties of a connection, the send queues and the
// abstract socket that owns one thread per connection

#include "shared/clife_base.h"
#include "shared/clife_ptr.h"
#include "shared/defmac.h"
#include "shared/list.h"
#include "shared/qt/quuidex.h"
#include "shared/qt/thread/qthreadex.h"
#include "shared/qt/communication/functions.h"
#include "shared/qt/communication/message.h"
#include "shared/qt/communication/transport/wakeup.h"

#include <QMutex>
#include <QPair>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QVector>
#include <QWaitCondition>

#include <atomic>

namespace communication {
namespace transport {
namespace base {

namespace detail {
class PhaseTimer;
}

// Settings of a connection; a listener copies them to accepted sockets
class Properties
{
public:
    // Default limit of a packet body and of a decompressed body, bytes
    static constexpr qint32 DefaultMaxPacketSize = 64 * 1024 * 1024;

    // zlib level of outgoing packets: -1 (zlib default) .. 9, 0 is off
    int compressionLevel() const { return _compressionLevel; }
    void setCompressionLevel(int val);

    // Packet bodies longer than this are compressed
    int compressionSize() const { return _compressionSize; }
    void setCompressionSize(int val) { _compressionSize = val; }

    bool checkProtocolCompatibility() const { return _checkProtocolCompatibility; }
    void setCheckProtocolCompatibility(bool val) { _checkProtocolCompatibility = val; }

    QString name() const { return _name; }
    void setName(const QString& val) { _name = val; }

    // Longest accepted packet body and decompressed body; a peer that
    // announces more is disconnected
    qint32 maxPacketSize() const { return _maxPacketSize; }
    void setMaxPacketSize(qint32 val) { _maxPacketSize = val; }

protected:
    qint32 _compressionLevel = {-1};
    qint32 _compressionSize = {1024};
    bool _checkProtocolCompatibility = {true};
    QString _name;
    qint32 _maxPacketSize = {DefaultMaxPacketSize};
};

// Send queues of a connection; callable from any thread
class SocketCommon : public QThreadEx
{
public:
    // Queues the message; false when it cannot be sent
    bool send(const Message::Ptr& message);

    // Drops every queued message of the command
    void remove(const QUuidEx& command);

    // Number of queued messages
    int messagesCount() const;

    bool checkUnknownCommands() const { return _checkUnknownCommands; }
    void setCheckUnknownCommands(bool val) { _checkUnknownCommands = val; }

protected:
    SocketCommon() = default;
    DISABLE_DEFAULT_COPY(SocketCommon)

    // Wakes the idle wait of the connection thread
    void threadStopEstablished() override { _wakeup.signal(); }

protected:
    Message::List _messagesHigh;
    Message::List _messagesNorm;
    Message::List _messagesLow;
    mutable QMutex _messagesLock;
    QWaitCondition _messagesCond;
    qint32 _messagesNormCounter = {0};

    QSet<QUuidEx> _unknownCommands;
    mutable std::atomic_flag _unknownCommandsLock = ATOMIC_FLAG_INIT;
    bool _checkUnknownCommands = {true};

    // Raised by send() together with _messagesCond, so that the idle wait
    // can sleep on the connection and the queues at once
    Wakeup _wakeup;
};

class Socket : public SocketCommon,
               public clife_base,
               public Properties
{
    Q_OBJECT

public:
    typedef clife_ptr<Socket> Ptr;

    // Owning lists of sockets hold one reference per item
    struct Allocator
    {
        void destroy(Socket* x)
        {
            if (x)
                x->release();
        }
    };
    class List : public lst::List<Socket, lst::CompareItemDummy, Allocator>
    {
    public:
        List() = default;
        List(List&& other) { swap(other); }

        // Appends the socket and takes a reference to it
        void append(Socket* s)
        {
            if (s)
            {
                s->add_ref();
                add(s);
            }
        }
    };

    enum class ProtocolCompatible : quint32
    {
        Yes = 0,
        No = 1,
        Undefined = 2
    };

    ~Socket() override = default;
    DISABLE_DEFAULT_COPY(Socket)

    // Out of line: GCC 12 inlining the release through a base that is not
    // the first one reports a false -Wfree-nonheap-object
    void release() const;

    // Starts the connection thread
    void connect();

    // Stops the connection thread, waiting up to 'time' ms
    void disconnect(unsigned long time);

    // Waits up to 'time' seconds until the connection is usable
    void waitConnection(int time = 0) const;

    // Connected and the peer's protocol is compatible
    bool isConnected() const;

    bool socketIsConnected() const;
    bool isLocal() const;
    SocketDescriptor socketDescriptor() const;

    ProtocolCompatible protocolCompatible() const { return _protocolCompatible; }
    SocketType type() const { return _type; }
    SerializationFormat messageFormat() const { return _messageFormat; }

    // Only for a connecting socket that is not connected
    void setMessageFormat(SerializationFormat val);

signals:
    void message(const communication::Message::Ptr&);
    void connected(communication::SocketDescriptor);
    void disconnected(communication::SocketDescriptor);

public slots:
    void socketDisconnected();

protected:
    explicit Socket(SocketType type);

    void run() override;

    // Operations of a concrete transport
    virtual void socketCreate() = 0;
    virtual bool socketInit() = 0;
    virtual bool isLocalInternal() const = 0;
    virtual SocketDescriptor socketDescriptorInternal() const = 0;
    virtual bool socketIsConnectedInternal() const = 0;
    virtual void printSocketError(const char* file, const char* func, int line,
                                  const char* module) = 0;
    virtual qint64 socketBytesAvailable() const = 0;
    virtual qint64 socketBytesToWrite() const = 0;
    virtual qint64 socketRead(char* data, qint64 maxSize) = 0;
    virtual qint64 socketWrite(const char* data, qint64 size) = 0;
    virtual bool socketWaitForReadyRead(int msecs) = 0;
    virtual bool socketWaitForBytesWritten(int msecs) = 0;
    virtual void socketClose() = 0;
    virtual void messageInit(Message::Ptr&) = 0;
    virtual void fillUnknownMessage(const Message::Ptr&, data::Unknown&) = 0;

    bool isListenerSide() const { return _isListenerSide; }
    void setListenerSide(bool val) { _isListenerSide = val; }

    bool isInsideListener() const { return _isInsideListener; }
    void setInsideListener(bool val) { _isInsideListener = val; }

    SocketDescriptor initSocketDescriptor() const { return _initSocketDescriptor; }
    void setInitSocketDescriptor(SocketDescriptor val) { _initSocketDescriptor = val; }

    void emitMessage(const Message::Ptr&);

    friend class Listener;

private:
    // Locals of the connection thread
    struct Loop;

    void socketCloseLocked();
    bool checkConnected(const char* file, const char* func, int line);
    void mainLoop(Loop&);
    bool signatureWrite(Loop&);
    bool signatureRead(Loop&);
    bool idleWait(Loop&);
    bool sendPhase(Loop&);
    void appendPacket(Loop&, const Message::Ptr&, bool local);
    bool flushPackets(Loop&, const detail::PhaseTimer&);
    bool receivePhase(Loop&);
    bool processPacket(Loop&);
    void classifyMessage(Loop&, const Message::Ptr&);
    void dispatchPhase(Loop&);
    void protocolCompatibleExchange(Loop&, const Message::Ptr&);
    void closeRequest(Loop&, const Message::Ptr&);

    // Sleeps on the connection and the send wake-up up to 'msecs'
    void waitActivity(int msecs);

    // Work for the send phase: queued messages count only once the peer's
    // protocol is accepted
    bool hasMessagesToSend() const;

private:
    const SocketType _type;
    std::atomic<ProtocolCompatible> _protocolCompatible = {ProtocolCompatible::Undefined};

    QVector<QPair<SerializationFormat, QUuidEx>> _protocolMap;
    SerializationFormat _messageFormat = {SerializationFormat::BProto};

    bool _serializationSignatureRead = {false};
    bool _serializationSignatureWrite = {false};

    bool _isListenerSide = {false};
    std::atomic_bool _isInsideListener = {false};
    std::atomic<SocketDescriptor> _initSocketDescriptor = {-1};

    mutable std::atomic_flag _socketLock = ATOMIC_FLAG_INIT;

    // The connection thread closes the connection under _socketLock; the
    // disconnected signal raised meanwhile is emitted once it is released
    bool _closingLocked = {false};
    bool _disconnectedPending = {false};
    SocketDescriptor _disconnectedDescriptor = {-1};
};

// Accepted sockets of a server
class Listener : public Properties
{
public:
    // Running accepted sockets (one more reference each)
    Socket::List sockets() const;

    Socket::Ptr socketByDescriptor(SocketDescriptor) const;

    // Routes the message over sockets(); excluded sockets apply to events
    void send(const Message::Ptr&, const SocketDescriptorSet& excludeSockets) const;
    void send(const Message::Ptr&, SocketDescriptor excludeSocket = -1) const;

    void addSocket(const Socket::Ptr&);
    Socket::Ptr releaseSocket(SocketDescriptor);

    bool checkUnknownCommands() const { return _checkUnknownCommands; }
    void setCheckUnknownCommands(bool val) { _checkUnknownCommands = val; }

protected:
    Listener() = default;
    ~Listener() = default;
    DISABLE_DEFAULT_COPY(Listener)

    virtual void connectSignals(Socket*) = 0;
    virtual void disconnectSignals(Socket*) = 0;

    // Sets up an accepted socket, starts it and lists it
    void incomingConnectionInternal(const Socket::Ptr&, SocketDescriptor);

    // Drops the sockets whose thread has ended
    void removeClosedSocketsInternal();

    // Stops the thread of every listed socket
    void stopSockets();

protected:
    QTimer _removeClosedSockets;
    Socket::List _sockets;
    mutable QMutex _socketsLock;
    bool _checkUnknownCommands = {true};
};

} // namespace base

// Routing of a message over a list of sockets
void send(const base::Socket::List& sockets, const Message::Ptr& message,
          const SocketDescriptorSet& excludeSockets);
void send(const base::Socket::List& sockets, const Message::Ptr& message,
          SocketDescriptor excludeSocket = -1);

} // namespace transport
} // namespace communication
