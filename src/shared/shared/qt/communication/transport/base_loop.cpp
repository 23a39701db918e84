/*
 * Runs the connection thread of a socket. After the socket is set up, mainLoop repeats passes:
 * signature exchange, idle wait, send phase, receive phase and, once the peer's protocol is
 * accepted, dispatch. Every packet is a 4-byte big-endian signed length followed by the body, and
 * a negative length marks a compressed body. The send phase collects queued messages into one
 * write buffer, and the receive phase reads packets into the loop's read buffer. Because the loop
 * state keeps partial packets, each phase can stop when its PhaseTimer budget runs out and resume
 * on the next pass.
 */
#include "shared/qt/communication/transport/base_loop.h"
#include "shared/qt/communication/transport/packet.h"

#include "shared/prog_abort.h"
#include "shared/spin_locker.h"
#include "shared/qt/communication/logger_operators.h"
#include "shared/qt/communication/serialization/json_mask.h"
#include "shared/qt/logger/logger_operators.h"

#include <QElapsedTimer>
#include <QtEndian>

#include <cstring>

#define log_error_m  alog::logger().error(alog_line_location, "Transport")
#define log_debug2_m alog::logger().debug2(alog_line_location, "Transport")

namespace communication {
namespace transport {
namespace base {

namespace {

// Packets of one send phase are collected up to this size before writing
constexpr qsizetype WriteBatch = 64 * 1024;

// Time an idle wait checks for work before it starts sleeping, ns
constexpr qint64 SpinTime = 50 * 1000;

// Lets log-only work, such as keeping sent messages or dumping json, be skipped unless debug2
// output is enabled.
bool debug2Logged()
{
    return alog::logger().level() >= alog::Debug2;
}

} // namespace

void Socket::run()
{
    {
        // Creation happens under _socketLock because other threads query the socket state through
        // the locking accessors.
        SpinLocker locker {_socketLock};
        socketCreate();
    }
    if (!socketInit())
    {
        socketCloseLocked();
        // A failed init leaves no descriptor, so nothing reports a connection for this run.
        _initSocketDescriptor = -1;
        return;
    }
    _initSocketDescriptor = socketDescriptorInternal();
    // Both flags are cleared so that every run repeats the signature exchange.
    _serializationSignatureRead = false;
    _serializationSignatureWrite = false;

    Loop loop;
    bool signatureFound = false;
    // The client must know the signature of its own format and aborts without one; the listener
    // learns the format from the peer in signatureRead.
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
    // This message goes through internalMessages, which are sent even before compatibility is
    // settled. It carries this side's version range, which the receiving side checks in
    // protocolCompatibleExchange.
    Message::Ptr compatible = Message::create(command::ProtocolCompatible, _messageFormat);
    compatible->_protocolVersionLow = BPROTOCOL_VERSION_LOW;
    compatible->_protocolVersionHigh = BPROTOCOL_VERSION_HIGH;
    compatible->setPriority(Message::Priority::High);
    detail::append(loop.internalMessages, compatible);

    // Errors from the loop are only logged; the socket is closed and the descriptor reset in every
    // case.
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

        // Only the client writes the signature first; the listener answers from signatureRead.
        if (!_isListenerSide && !_serializationSignatureWrite)
            if (!signatureWrite(loop))
                break;

        if (!_serializationSignatureRead)
            if (!signatureRead(loop))
                break;

        // A zero-timeout wait lets the socket take in pending data, so the idle wait sees current
        // byte counts.
        socketWaitForReadyRead(0);
        if (!checkConnected(alog_line_location))
            break;

        if (!idleWait(loop))
            break;

        // Packets already in flight get up to 50 ms. The send phase runs only when nothing is left
        // unwritten, so new packets do not pile up behind a stalled write.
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

        // Until the peer's protocol is accepted, received messages are not dispatched.
        if (_protocolCompatible != ProtocolCompatible::Yes)
            continue;

        dispatchPhase(loop);
    }
}

bool Socket::idleWait(Loop& loop)
{
    // The wait follows work: a reply or the next message of a busy
    // exchange usually comes within microseconds, so for a short time the
    // wait only checks without sleeping, saving a wake-up of the thread.
    // Checking stops once it has found nothing, and starts again when work
    // comes that soon after a sleep
    QElapsedTimer spin;
    spin.start();
    bool slept = false;

    // The length of each sleep grows with the number of empty rounds: 1 ms for rounds 1–200 (about
    // 0.2 s in total), 3 ms up to round 300, 5 ms up to round 400, then 10 ms.
    int round = 0;
    while (true)
    {
        // Queued messages are work only once they may be sent: until the
        // peer's protocol is accepted the wait goes on sleeping
        if (hasMessagesToSend() || loop.readBuffSize != 0 || !loop.acceptMessages.empty()
            || !loop.internalMessages.empty() || socketBytesAvailable() != 0)
        {
            // Work that came soon after a sleep would have been caught by
            // checking: the next wait checks again first
            if (slept && spin.nsecsElapsed() < SpinTime)
                loop.spinTime = SpinTime;
            return true;
        }

        if (threadStop())
            return false;

        // Unfinished writes get a 5 ms wait per round, which also serves as part of the idle wait.
        if (socketBytesToWrite() != 0)
        {
            socketWaitForBytesWritten(5);
            if (!checkConnected(alog_line_location))
                return false;
        }

        // Checking without sleeping happens only before the first sleep and within loop.spinTime.
        // Once a sleep has happened, spinTime is set to 0, so later waits sleep at once until work
        // arrives soon after a sleep again.
        if (!slept && spin.nsecsElapsed() < loop.spinTime)
        {
            // A thread woken by this one may be queued on this processor
            QThread::yieldCurrentThread();
            socketWaitForReadyRead(0);
            if (!checkConnected(alog_line_location))
                return false;
            continue;
        }

        // Checking found nothing: the peer's answer takes longer, or it waits
        // for this very processor, which the checks would only keep busy
        if (!slept)
        {
            slept = true;
            loop.spinTime = 0;
        }

        ++round;
        const int msecs = (round <= 200) ? 1 : (round <= 300) ? 3 : (round <= 400) ? 5 : 10;
        // waitActivity can return before msecs when data arrives or messages are queued.
        waitActivity(msecs);

        socketWaitForReadyRead(0);
        if (!checkConnected(alog_line_location))
            return false;
    }
}

bool Socket::sendPhase(Loop& loop)
{
    const detail::PhaseTimer timer;

    // The peer does not change during a connection: asked once per phase
    int local = -1;

    while (true)
    {
        // Engine messages come first and do not depend on compatibility; user queues are read only
        // after the peer's protocol is accepted.
        Message::Ptr message = detail::takeFirst(loop.internalMessages);
        if (message.empty())
        {
            if (_protocolCompatible != ProtocolCompatible::Yes)
                break;

            QMutexLocker locker {&_messagesLock};
            // High-priority messages always go first. Otherwise normal messages are taken while
            // the counter is 0–4, so five are sent in a row. At a counter of 5 the counter resets
            // and one low-priority message is sent, or a normal one if the low queue is empty. Low
            // messages go freely only when the normal queue is empty.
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
            break;

        // Json packaging cannot hold content serialized in another format, so such a message is
        // dropped and the next one is taken.
        if (_messageFormat == SerializationFormat::Json && !message->contentIsEmpty()
            && message->contentFormat() != SerializationFormat::Json)
        {
            log_error_m << "For json packaging: message format"
                        << " and message content format must match"
                        << ". Message discarded"
                        << ". Command: " << CommandNameLog(message->command(), true);
            continue;
        }

        // The id of a CloseConnection command this side sends is kept in the loop state.
        if (message->command() == command::CloseConnection
            && message->type() == Message::Type::Command)
            loop.commandCloseConnectionId = message->id();

        log_debug2_m << "Message before sending to socket"
                     << ". Id: " << message->id()
                     << ". Command: " << CommandNameLog(message->command(), true);

        // isLocal takes _socketLock, so it is asked once, for the first message of the phase.
        if (local < 0)
            local = isLocal() ? 1 : 0;
        appendPacket(loop, message, local == 1);

        // A reference is kept only for the "sent" log line written after the flush.
        if (debug2Logged())
            detail::append(loop.writeMessages, message);
        message.reset();

        // Packets selected one after another leave in one write, in the
        // order of selection; a full batch is written at once
        if (loop.writeBuff.size() >= WriteBatch)
            if (!flushPackets(loop, timer))
                return false;

        // When the phase budget is used up, the remaining messages stay queued for the next pass.
        if (timer.expired())
            break;
    }
    return flushPackets(loop, timer);
}

void Socket::appendPacket(Loop& loop, const Message::Ptr& message, bool local)
{
    // Compression applies only when a level is set, the message is not compressed already and the
    // peer is not local.
    const bool compressible = (_compressionLevel != 0)
                              && (message->compression() == Message::Compression::None) && !local;
    const qsizetype start = loop.writeBuff.size();
    char header[4];

    // An uncompressed binary message skips the temporary body. For example, with start 100 and a
    // 250-byte encoding, the buffer ends at 354, and 354 − 100 − 4 = 250 is written at offset 100.
    if (_messageFormat == SerializationFormat::BProto
        && !(compressible && message->size() > _compressionSize))
    {
        // Encoded in place behind a length that is filled in afterwards
        loop.writeBuff.reserve(start + 4 + message->size());
        loop.writeBuff.append(4, '\0');
        message->appendBProto(loop.writeBuff);

        qToBigEndian<qint32>(qint32(loop.writeBuff.size() - start - 4), header);
        memcpy(loop.writeBuff.data() + start, header, 4);
        return;
    }

    // This path covers json, and binary messages larger than _compressionSize, which must be
    // serialized whole before compressing.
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
    if (compressible && body.size() > _compressionSize)
    {
        const qsizetype prevSize = body.size();
        body = packet::compress(body, _compressionLevel);
        // The negative length tells the receiver to decompress. For example, 5000 bytes compressed
        // to 1200 gives a header of −1200.
        size = -qint32(body.size());
        log_debug2_m << "Message compressed"
                     << ". Command: " << CommandNameLog(message->command(), true)
                     << " (prev size: " << prevSize << "; new size: " << body.size() << ")";
    }

    qToBigEndian<qint32>(size, header);
    loop.writeBuff.reserve(start + 4 + body.size());
    loop.writeBuff.append(header, 4);
    loop.writeBuff.append(body);
}

// Writes the whole batch in one call, then waits for it to leave, within the phase budget. Returns
// false only on disconnection; a write still pending when the budget ends is left to the next
// pass.
bool Socket::flushPackets(Loop& loop, const detail::PhaseTimer& timer)
{
    if (loop.writeBuff.isEmpty())
        return true;

    socketWrite(loop.writeBuff.constData(), loop.writeBuff.size());
    // The buffer is emptied before the connection check, so a failed write does not resend these
    // packets.
    loop.releaseWriteBuff();
    if (!checkConnected(alog_line_location))
    {
        loop.writeMessages.clear();
        return false;
    }

    while (socketBytesToWrite() != 0)
    {
        socketWaitForBytesWritten(5);
        if (!checkConnected(alog_line_location))
        {
            loop.writeMessages.clear();
            return false;
        }
        if (timer.expired())
            break;
    }

    // Messages are logged as sent only when no bytes remain unwritten; the list is dropped either
    // way.
    if (socketBytesToWrite() == 0)
        for (Message* message : loop.writeMessages)
            log_debug2_m << "Message was sent to socket"
                         << ". Id: " << message->id()
                         << ". Command: " << CommandNameLog(message->command(), true);
    loop.writeMessages.clear();
    return true;
}

// Reads whole packets until the socket is empty, the phase budget ends or ReceiveBatch bytes have
// been taken. A packet cut short by the budget stays in readBuff, readBuffSize and readBuffPos,
// and the next call continues it without reading a new header.
bool Socket::receivePhase(Loop& loop)
{
    socketWaitForReadyRead(0);
    if (!checkConnected(alog_line_location))
        return false;

    const detail::PhaseTimer timer;
    qint64 received = 0;

    while (true)
    {
        if (loop.readBuffSize == 0)
        {
            if (socketBytesAvailable() == 0)
                return true;

            // The header is read only when all 4 bytes are there. If time runs out first, nothing
            // is consumed and the next pass retries.
            while (socketBytesAvailable() <= 3)
            {
                socketWaitForReadyRead(1);
                if (!checkConnected(alog_line_location))
                    return false;
                if (timer.expired())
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
            // The limit applies to both signs, so a compressed packet is bounded by its stored
            // size here and by its decompressed size in processPacket.
            if (absSize > _maxPacketSize)
            {
                log_error_m << "Packet size " << absSize << " exceeds the limit of "
                            << _maxPacketSize << " bytes. Connection will be closed";
                return false;
            }
            loop.readBuffSize = size;
            loop.readBuffPos = 0;
            loop.readBuff.resize(0);

            if (size == 0)
            {
                // Empty packet: no message
                loop.releaseReadBuff();
                if (timer.expired())
                    return true;
                continue;
            }
        }

        const qint64 absSize = qAbs(loop.readBuffSize);
        // Each step takes min(remaining, available). For example, with a 1 MB body and 64 KB
        // arrived, the buffer grows only to 64 KB or to double its room, never past 1 MB.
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
                loop.growReadBuff(loop.readBuffPos + want, absSize);
                const qint64 got = socketRead(loop.readBuff.data() + loop.readBuffPos, want);
                if (got < want)
                {
                    log_error_m << "Socket error: failed read data from socket";
                    return false;
                }
                loop.readBuffPos += got;
            }
            if (timer.expired())
                break;
        }
        // A body that is complete but unprocessed when time runs out has readBuffPos equal to its
        // size. The next call skips the read loop and processes it.
        if (timer.expired())
            return true;

        // Counting the packets received lets dispatch run regularly during a long stream.
        received += absSize;
        if (!processPacket(loop))
            return false;

        if (timer.expired() || received >= detail::ReceiveBatch)
            return true;

        socketWaitForReadyRead(0);
        if (!checkConnected(alog_line_location))
            return false;
    }
}

bool Socket::processPacket(Loop& loop)
{
    QByteArray uncompressed;
    // A negative stored length marks a body that must be decompressed within _maxPacketSize.
    const bool compressed = (loop.readBuffSize < 0);
    if (compressed)
    {
        qint64 announced = 0;
        const packet::Uncompress res = packet::uncompress(loop.readBuff, _maxPacketSize,
                                                          uncompressed, &announced);
        if (res == packet::Uncompress::TooLarge)
        {
            log_error_m << "Decompressed packet size exceeds the limit of " << _maxPacketSize
                        << " bytes (announced size: " << announced
                        << "). Connection will be closed";
            return false;
        }
    }
    // Clearing the length before decoding makes the next receive step start with a new header.
    loop.readBuffSize = 0;
    loop.readBuffPos = 0;

    QByteArray& body = compressed ? uncompressed : loop.readBuff;
    // An empty body yields no message.
    if (body.isEmpty())
    {
        loop.releaseReadBuff();
        return true;
    }

    Message::Ptr m;
    if (_messageFormat == SerializationFormat::BProto)
        // The message takes the buffer over: its content stays where it was read
        m = Message::fromBProto(std::move(body));
    else if (_messageFormat == SerializationFormat::Json)
    {
        if (debug2Logged())
            log_debug2_m << "Message json received: " << serialization::json::hidePasswords(body);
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
                 << ". Id: " << m->id() << ". Command: " << CommandNameLog(m->command(), true);

    // The message is handed on with the loop state; from there it can reach acceptMessages or the
    // engine's own handlers.
    classifyMessage(loop, m);
    return true;
}

} // namespace base
} // namespace transport
} // namespace communication
