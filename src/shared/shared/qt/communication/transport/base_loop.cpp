#include "shared/qt/communication/transport/base_loop.h"
#include "shared/qt/communication/transport/packet.h"

#include "shared/prog_abort.h"
#include "shared/spin_locker.h"
#include "shared/qt/communication/logger_operators.h"
#include "shared/qt/communication/serialization/json_mask.h"
#include "shared/qt/logger/logger_operators.h"

#include <QElapsedTimer>
#include <QtEndian>

#define log_error_m   alog::logger().error   (alog_line_location, "Transport")
#define log_debug2_m  alog::logger().debug2  (alog_line_location, "Transport")

namespace communication {
namespace transport {
namespace base {

namespace {

// Packets up to this size are written with their length in one piece
constexpr qsizetype SmallPacket = 16 * 1024;

bool debug2Logged()
{
    return alog::logger().level() >= alog::Debug2;
}

} // namespace

void Socket::run()
{
    {
        SpinLocker locker {_socketLock};
        socketCreate();
    }
    if (!socketInit())
    {
        socketCloseLocked();
        _initSocketDescriptor = -1;
        return;
    }
    _initSocketDescriptor = socketDescriptorInternal();
    _serializationSignatureRead = false;
    _serializationSignatureWrite = false;

    Loop loop;
    bool signatureFound = false;
    for (const auto& item : _protocolMap)
        if (item.first == _messageFormat)
        {
            loop.serializationSignature = item.second;
            signatureFound = true;
            break;
        }
    if (!_isListenerSide && !signatureFound)
    {
        log_error_m << "Message serialization format signature undefined";
        socketCloseLocked();
        prog_abort();
    }

    _protocolCompatible = ProtocolCompatible::Undefined;
    Message::Ptr compatible = Message::create(command::ProtocolCompatible, _messageFormat);
    compatible->_protocolVersionLow = BPROTOCOL_VERSION_LOW;
    compatible->_protocolVersionHigh = BPROTOCOL_VERSION_HIGH;
    compatible->setPriority(Message::Priority::High);
    detail::append(loop.internalMessages, compatible);

    try
    {
        mainLoop(loop);
    }
    catch (std::exception& e)
    {
        log_error_m << "Detail: " << e.what();
    }
    catch (...)
    {
        log_error_m << "Unknown error";
    }

    socketCloseLocked();
    _initSocketDescriptor = -1;
}

void Socket::mainLoop(Loop& loop)
{
    while (true)
    {
        if (threadStop())
            break;

        if (!checkConnected(alog_line_location))
            break;

        if (!_isListenerSide && !_serializationSignatureWrite)
            if (!signatureWrite(loop))
                break;

        if (!_serializationSignatureRead)
            if (!signatureRead(loop))
                break;

        socketWaitForReadyRead(0);
        if (!checkConnected(alog_line_location))
            break;

        if (!idleWait(loop))
            break;

        if (socketBytesToWrite() != 0)
        {
            socketWaitForBytesWritten(50);
            if (!checkConnected(alog_line_location))
                break;
        }

        if (socketBytesToWrite() == 0)
            if (!sendPhase(loop) || loop.loopBreak)
                break;

        if (!receivePhase(loop))
            break;

        if (loop.loopBreak)
            break;

        if (_protocolCompatible != ProtocolCompatible::Yes)
            continue;

        dispatchPhase(loop);
    }
}

bool Socket::idleWait(Loop& loop)
{
    int round = 0;
    while (true)
    {
        // Queued messages are work only once they may be sent: until the
        // peer's protocol is accepted the wait goes on sleeping
        if (hasMessagesToSend()
            || loop.readBuffSize != 0
            || !loop.acceptMessages.empty()
            || !loop.internalMessages.empty()
            || socketBytesAvailable() != 0)
            return true;

        if (threadStop())
            return false;

        if (socketBytesToWrite() != 0)
        {
            socketWaitForBytesWritten(5);
            if (!checkConnected(alog_line_location))
                return false;
        }

        ++round;
        const int msecs = (round <= 200) ? 1 : (round <= 300) ? 3 : (round <= 400) ? 5 : 10;
        waitActivity(msecs);

        socketWaitForReadyRead(0);
        if (!checkConnected(alog_line_location))
            return false;
    }
}

bool Socket::sendPhase(Loop& loop)
{
    QElapsedTimer timer;
    timer.start();

    while (true)
    {
        Message::Ptr message = detail::takeFirst(loop.internalMessages);
        if (message.empty())
        {
            if (_protocolCompatible != ProtocolCompatible::Yes)
                return true;

            QMutexLocker locker {&_messagesLock};
            if (!_messagesHigh.empty())
                message = detail::takeFirst(_messagesHigh);
            else if (_messagesNorm.empty())
                message = detail::takeFirst(_messagesLow);
            else if (_messagesNormCounter <= 4)
            {
                message = detail::takeFirst(_messagesNorm);
                ++_messagesNormCounter;
            }
            else
            {
                _messagesNormCounter = 0;
                message = _messagesLow.empty() ? detail::takeFirst(_messagesNorm)
                                               : detail::takeFirst(_messagesLow);
            }
        }
        if (message.empty())
            return true;

        if (_messageFormat == SerializationFormat::Json
            && !message->contentIsEmpty()
            && message->contentFormat() != SerializationFormat::Json)
        {
            log_error_m << "For json packaging: message format"
                        << " and message content format must match"
                        << ". Message discarded"
                        << ". Command: " << CommandNameLog(message->command(), true);
            continue;
        }

        if (message->command() == command::CloseConnection
            && message->type() == Message::Type::Command)
            loop.commandCloseConnectionId = message->id();

        log_debug2_m << "Message before sending to socket"
                     << ". Id: " << message->id()
                     << ". Command: " << CommandNameLog(message->command(), true);

        QByteArray body;
        if (_messageFormat == SerializationFormat::BProto)
            body = message->toBProto();
        else if (_messageFormat == SerializationFormat::Json)
        {
            body = message->toJson();
            if (debug2Logged())
                log_debug2_m << "Message json before sending: "
                             << serialization::json::hidePasswords(body);
        }
        else
        {
            log_error_m << "Unsupported message serialization format";
            prog_abort();
        }

        qint32 size = qint32(body.size());
        if (_compressionLevel != 0
            && body.size() > _compressionSize
            && message->compression() == Message::Compression::None
            && !isLocal())
        {
            const qsizetype prevSize = body.size();
            body = packet::compress(body, _compressionLevel);
            size = -qint32(body.size());
            log_debug2_m << "Message compressed"
                         << ". Command: " << CommandNameLog(message->command(), true)
                         << " (prev size: " << prevSize << "; new size: " << body.size() << ")";
        }

        // A small packet goes out in one write; a large body is not copied
        char header[4];
        qToBigEndian<qint32>(size, header);
        if (body.size() <= SmallPacket)
        {
            body.prepend(header, 4);
            socketWrite(body.constData(), body.size());
            if (!checkConnected(alog_line_location))
                return false;
        }
        else
        {
            socketWrite(header, 4);
            if (!checkConnected(alog_line_location))
                return false;
            socketWrite(body.constData(), body.size());
            if (!checkConnected(alog_line_location))
                return false;
        }
        body.clear();

        while (socketBytesToWrite() != 0)
        {
            socketWaitForBytesWritten(5);
            if (!checkConnected(alog_line_location))
                return false;
            if (timer.elapsed() > detail::PhaseTime)
                break;
        }

        if (socketBytesToWrite() == 0)
            log_debug2_m << "Message was sent to socket"
                         << ". Id: " << message->id()
                         << ". Command: " << CommandNameLog(message->command(), true);

        message.reset();
        if (timer.elapsed() > detail::PhaseTime)
            return true;
    }
}

bool Socket::receivePhase(Loop& loop)
{
    socketWaitForReadyRead(0);
    if (!checkConnected(alog_line_location))
        return false;

    QElapsedTimer timer;
    timer.start();

    while (true)
    {
        if (loop.readBuffSize == 0)
        {
            if (socketBytesAvailable() == 0)
                return true;

            while (socketBytesAvailable() <= 3)
            {
                socketWaitForReadyRead(1);
                if (!checkConnected(alog_line_location))
                    return false;
                if (timer.elapsed() > detail::PhaseTime)
                    return true;
            }

            char header[4];
            const qint64 headerRead = socketRead(header, 4);
            if (!checkConnected(alog_line_location))
                return false;
            if (headerRead != 4)
            {
                log_error_m << "Socket error: failed read data from socket";
                return false;
            }

            // The length comes from the peer: check it before buffering
            const qint64 size = qFromBigEndian<qint32>(header);
            const qint64 absSize = qAbs(size);
            if (absSize > _maxPacketSize)
            {
                log_error_m << "Packet size " << absSize
                            << " exceeds the limit of " << _maxPacketSize
                            << " bytes. Connection will be closed";
                return false;
            }
            loop.readBuffSize = size;
            loop.readBuffPos = 0;
            loop.readBuff.resize(qsizetype(absSize));

            if (size == 0)
            {
                // Empty packet: no message
                loop.releaseReadBuff();
                if (timer.elapsed() > detail::PhaseTime)
                    return true;
                continue;
            }
        }

        const qint64 absSize = qAbs(loop.readBuffSize);
        while (loop.readBuffPos < absSize)
        {
            qint64 available = socketBytesAvailable();
            if (available == 0)
            {
                socketWaitForReadyRead(5);
                if (!checkConnected(alog_line_location))
                    return false;
                available = socketBytesAvailable();
            }
            const qint64 want = qMin(absSize - loop.readBuffPos, available);
            if (want > 0)
            {
                const qint64 got = socketRead(loop.readBuff.data() + loop.readBuffPos, want);
                if (got < want)
                {
                    log_error_m << "Socket error: failed read data from socket";
                    return false;
                }
                loop.readBuffPos += got;
            }
            if (timer.elapsed() > detail::PhaseTime)
                break;
        }
        if (timer.elapsed() > detail::PhaseTime)
            return true;

        if (!processPacket(loop))
            return false;

        if (timer.elapsed() > detail::PhaseTime)
            return true;

        socketWaitForReadyRead(0);
        if (!checkConnected(alog_line_location))
            return false;
    }
}

bool Socket::processPacket(Loop& loop)
{
    QByteArray uncompressed;
    const bool compressed = (loop.readBuffSize < 0);
    if (compressed)
    {
        qint64 announced = 0;
        const packet::Uncompress res =
            packet::uncompress(loop.readBuff, _maxPacketSize, uncompressed, &announced);
        if (res == packet::Uncompress::TooLarge)
        {
            log_error_m << "Decompressed packet size exceeds the limit of " << _maxPacketSize
                        << " bytes (announced size: " << announced
                        << "). Connection will be closed";
            return false;
        }
    }
    loop.readBuffSize = 0;
    loop.readBuffPos = 0;

    const QByteArray& body = compressed ? uncompressed : loop.readBuff;
    if (body.isEmpty())
    {
        loop.releaseReadBuff();
        return true;
    }

    Message::Ptr m;
    if (_messageFormat == SerializationFormat::BProto)
        m = Message::fromBProto(body);
    else if (_messageFormat == SerializationFormat::Json)
    {
        if (debug2Logged())
            log_debug2_m << "Message json received: "
                         << serialization::json::hidePasswords(body);
        m = Message::fromJson(body);
    }
    else
    {
        log_error_m << "Unsupported message deserialization format";
        prog_abort();
    }
    messageInit(m);
    loop.releaseReadBuff();

    log_debug2_m << "Message received"
                 << ". Id: " << m->id()
                 << ". Command: " << CommandNameLog(m->command(), true);

    classifyMessage(loop, m);
    return true;
}

} // namespace base
} // namespace transport
} // namespace communication
