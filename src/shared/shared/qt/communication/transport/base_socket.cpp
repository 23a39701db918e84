/*
 * Holds the socket's lifecycle and handshake pieces. connect and disconnect start and stop the
 * connection thread, which runs run(). The state accessors take _socketLock. Closing defers the
 * disconnected signal until that lock is released. signatureWrite and signatureRead carry out the
 * 16-byte signature exchange: the client sends its format's signature, and the listener echoes it
 * or answers with zeros. protocolCompatibleExchange and closeRequest react to the peer's messages
 * by queueing internal high-priority messages and emitting signals.
 */
#include "shared/qt/communication/transport/base_loop.h"

#include "shared/prog_abort.h"
#include "shared/spin_locker.h"
#include "shared/qt/communication/logger_operators.h"
#include "shared/qt/logger/logger_operators.h"

#include <QElapsedTimer>

#define log_error_m   alog::logger().error(alog_line_location, "Transport")
#define log_verbose_m alog::logger().verbose(alog_line_location, "Transport")
#define log_debug_m   alog::logger().debug(alog_line_location, "Transport")
#define log_debug2_m  alog::logger().debug2(alog_line_location, "Transport")

namespace communication {
namespace transport {
namespace base {

namespace {

__attribute__((noinline)) void releaseCounted(const clife_base* object)
{
    object->release();
}

} // namespace

// The reference is dropped through the non-inlined helper above.
void Socket::release() const
{
    releaseCounted(this);
}

Socket::Socket(SocketType type) : _type(type)
{
    registrationQtMetatypes();
    // Each format is paired with a 16-byte signature. The client picks its signature from this map
    // in run, and the listener looks the peer's signature up here in signatureRead.
    _protocolMap.append({SerializationFormat::BProto,
                         QUuidEx("82c40273-4037-4f1b-a823-38123435b22f")});
    _protocolMap.append({SerializationFormat::Json,
                         QUuidEx("fea6b958-dafb-4f5c-b620-fe0aafbd47e2")});
}

void Socket::connect()
{
    QThreadEx::start(QThread::InheritPriority);
}

void Socket::disconnect(unsigned long time)
{
    QThreadEx::stop(time);
}

// time is in seconds, checked every 100 ms, and time = 3 allows about 3000 ms. The method returns
// without a result, so callers check isConnected afterwards.
void Socket::waitConnection(int time) const
{
    if (time < 1)
        return;

    QElapsedTimer timer;
    timer.start();
    while (!isConnected())
    {
        if (threadStop() || timer.elapsed() >= qint64(time) * 1000)
            return;
        QThread::msleep(100);
    }
}

bool Socket::isConnected() const
{
    // Connected means the transport is up and the peer's protocol has been accepted.
    return socketIsConnected() && (_protocolCompatible == ProtocolCompatible::Yes);
}

bool Socket::socketIsConnected() const
{
    SpinLocker locker {_socketLock};
    return socketIsConnectedInternal();
}

bool Socket::isLocal() const
{
    SpinLocker locker {_socketLock};
    return isLocalInternal();
}

SocketDescriptor Socket::socketDescriptor() const
{
    SpinLocker locker {_socketLock};
    return socketDescriptorInternal();
}

void Socket::setMessageFormat(SerializationFormat val)
{
    // The listener learns the format from its peer, and a connected socket keeps the format it
    // has.
    if (_isListenerSide || socketIsConnected())
        return;
    _messageFormat = val;
}

void Socket::socketDisconnected()
{
    _serializationSignatureRead = false;
    _serializationSignatureWrite = false;

    // The descriptor is cleared before emitting, so that a second call emits −1.
    const SocketDescriptor descriptor = _initSocketDescriptor;
    _initSocketDescriptor = -1;
    // Inside socketCloseLocked, _socketLock is held, and a receiver calling a locking accessor
    // would spin on it.
    if (_closingLocked)
    {
        // Receivers may ask this socket for its state: emit after unlocking
        _disconnectedPending = true;
        _disconnectedDescriptor = descriptor;
        return;
    }
    emit disconnected(descriptor);
}

void Socket::socketCloseLocked()
{
    {
        SpinLocker locker {_socketLock};
        _closingLocked = true;
        socketClose();
        _closingLocked = false;
    }
    // The deferred signal goes out only after the lock above is released.
    if (_disconnectedPending)
    {
        _disconnectedPending = false;
        emit disconnected(_disconnectedDescriptor);
    }
}

bool Socket::checkConnected(const char* file, const char* func, int line)
{
    // Reads the state without _socketLock; it is used by the connection thread's own steps.
    if (socketIsConnectedInternal())
        return true;
    printSocketError(file, func, line, "Transport");
    return false;
}

void Socket::emitMessage(const Message::Ptr& m)
{
    log_debug2_m << "Message emit"
                 << ". Id: " << m->id() << ". Command: " << CommandNameLog(m->command(), true);
    // Exceptions thrown by receivers are logged so that the connection thread keeps running.
    try
    {
        emit message(m);
    }
    catch (std::exception& e)
    {
        log_error_m << "Failed processing message. Detail: " << e.what();
    }
    catch (...)
    {
        log_error_m << "Failed processing message. Unknown error";
    }
}

void Socket::waitActivity(int msecs)
{
    // With a wakeup descriptor, the wait also ends on socket activity. It goes on while the thread
    // is not stopping and nothing is queued to send; otherwise it waits on the message condition
    // for up to msecs.
    if (_wakeup.descriptor() >= 0)
    {
        _wakeup.wait(socketDescriptorInternal(), msecs,
                     [this] { return !threadStop() && !hasMessagesToSend(); });
        return;
    }
    QMutexLocker locker {&_messagesLock};
    _messagesCond.wait(&_messagesLock, msecs);
}

bool Socket::hasMessagesToSend() const
{
    // Queued messages count only after the protocol is accepted, so before that they do not end
    // the idle wait.
    return (_protocolCompatible == ProtocolCompatible::Yes) && (messagesCount() != 0);
}

bool Socket::signatureWrite(Loop& loop)
{
    const QByteArray signature = loop.serializationSignature.toRfc4122();
    socketWrite(signature.constData(), signature.size());
    if (!checkConnected(alog_line_location))
        return false;

    // The handshake is small, so 50 ms is the only wait for the write before the signature is
    // marked as sent.
    socketWaitForBytesWritten(50);
    if (!checkConnected(alog_line_location))
        return false;

    log_verbose_m << "Message serialization format: " << detail::formatName(_messageFormat);
    _serializationSignatureWrite = true;
    return true;
}

bool Socket::signatureRead(Loop& loop)
{
    QElapsedTimer timer;
    timer.start();
    // A listener waits 3000 ms for the client's signature, and a client waits 6000 ms for the
    // echo.
    const int limit = _isListenerSide ? 3000 : 6000;

    // Polls until all 16 bytes are there, checking the connection and the time limit on each
    // round.
    while (socketBytesAvailable() <= 15)
    {
        // Sleeps 10 ms, less when data arrives
        _wakeup.wait(socketDescriptorInternal(), 10);
        socketWaitForReadyRead(0);
        if (!checkConnected(alog_line_location))
            return false;
        if (timer.elapsed() > limit)
        {
            log_error_m << "Signature of serialization type for protocol"
                        << " is not received within " << limit << " ms";
            return false;
        }
    }

    QByteArray buff(16, '\0');
    if (socketRead(buff.data(), 16) != 16)
    {
        log_error_m << "Failed read serialization signature";
        return false;
    }
    const QUuidEx signature {QUuid::fromRfc4122(buff)};

    if (!_isListenerSide)
    {
        // The listener must echo exactly what this client sent; zeros or any other value fail the
        // connection.
        if (signature != loop.serializationSignature)
        {
            log_error_m << "Incompatible serialization signatures";
            return false;
        }
        _serializationSignatureRead = true;
        return true;
    }

    bool found = false;
    for (const auto& item : _protocolMap)
        if (item.second == signature)
        {
            found = true;
            _messageFormat = item.first;
            loop.serializationSignature = signature;
            log_verbose_m << "Message serialization format: " << detail::formatName(_messageFormat);
            break;
        }

    // An unknown signature is answered with 16 zero bytes, so the client fails at its comparison.
    const QByteArray answer = found ? buff : QByteArray(16, '\0');
    socketWrite(answer.constData(), answer.size());
    if (!checkConnected(alog_line_location))
        return false;

    socketWaitForBytesWritten(50);
    if (!checkConnected(alog_line_location))
        return false;

    _serializationSignatureWrite = true;
    if (!found)
    {
        log_error_m << "Incompatible serialization signatures";
        // After the zero answer, the thread pauses 200 ms before failing, and run then closes the
        // socket.
        QThread::msleep(200);
        return false;
    }
    _serializationSignatureRead = true;
    return true;
}

void Socket::protocolCompatibleExchange(Loop& loop, const Message::Ptr& m)
{
    const quint16 low = m->protocolVersionLow();
    const quint16 high = m->protocolVersionHigh();

    // Compatibility is accepted unless checking is enabled and the version ranges do not match.
    _protocolCompatible = ProtocolCompatible::Yes;
    if (_checkProtocolCompatibility)
    {
        log_debug_m << "Checking protocol compatibility"
                    << ". This protocol version: " << BPROTOCOL_VERSION_LOW << "-"
                    << BPROTOCOL_VERSION_HIGH << ". Remote protocol version: " << low << "-"
                    << high;
        if (!communication::protocolCompatible(low, high))
            _protocolCompatible = ProtocolCompatible::No;
    }

    if (_protocolCompatible == ProtocolCompatible::No)
    {
        data::CloseConnection closeConnection;
        closeConnection.description =
            QString(
                "Protocol versions incompatible. "
                "This protocol version: %1-%2. Remote protocol version: %3-%4")
                .arg(BPROTOCOL_VERSION_LOW)
                .arg(BPROTOCOL_VERSION_HIGH)
                .arg(low)
                .arg(high);

        log_verbose_m << "Send request to close connection"
                      << ". Detail: " << closeConnection.description;

        Message::Ptr request = createMessage(closeConnection,
                                             {_messageFormat, Message::Type::Command});
        request->setPriority(Message::Priority::High);
        // The request goes through internalMessages, which are sent even while compatibility is
        // No.
        detail::append(loop.internalMessages, request);
        return;
    }

    // On the listener side, connected is emitted only after incomingConnectionInternal has
    // registered the socket, so receivers can find it by descriptor. Stopping the thread ends the
    // wait.
    if (_isListenerSide)
        while (!_isInsideListener && !threadStop())
            QThread::msleep(10);

    emit connected(socketDescriptorInternal());
}

void Socket::closeRequest(Loop& loop, const Message::Ptr& m)
{
    data::CloseConnection closeConnection;
    readFromMessage(m, closeConnection);
    if (closeConnection.dataIsValid)
        log_verbose_m << "Connection will be closed at request remote side"
                      << ". Remote detail: " << closeConnection.description;
    else
        log_error_m << "Incorrect data structure for command "
                    << CommandNameLog(m->command(), true);

    // The answer is queued as an internal high-priority message, and the request is then delivered
    // to receivers.
    Message::Ptr answer = m->cloneForAnswer();
    answer->setPriority(Message::Priority::High);
    detail::append(loop.internalMessages, answer);

    emitMessage(m);
}

} // namespace base
} // namespace transport
} // namespace communication
