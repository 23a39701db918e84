#pragma once

// Locals of the connection thread (used by the engine's own units only)

#include "shared/qt/communication/transport/base.h"

#include <QByteArray>

#include <ctime>

namespace communication {
namespace transport {
namespace base {

struct Socket::Loop
{
    // The engine's own messages, sent first in any compatibility state
    Message::List internalMessages;

    // Received messages waiting for the dispatch phase
    Message::List acceptMessages;

    QByteArray readBuff;
    qint64 readBuffSize = {0}; // signed packet length, 0: no packet in progress
    qint64 readBuffPos = {0};

    // Makes the read buffer 'size' bytes long within a packet body of
    // 'total' bytes. Its room grows with what has arrived (doubling, never
    // past the body), so that a length alone reserves nothing.
    void growReadBuff(qint64 size, qint64 total)
    {
        if (size > readBuff.capacity())
            readBuff.reserve(qsizetype(qMin(qMax(size, 2 * qint64(readBuff.capacity())), total)));
        readBuff.resize(qsizetype(size));
    }

    // Empties the read buffer; one of moderate size is kept for reuse (a
    // binary message takes the buffer over with its content)
    void releaseReadBuff()
    {
        if (readBuff.capacity() > 4 * 1024 * 1024)
            readBuff = QByteArray();
        else
            readBuff.resize(0);
    }

    // Outgoing packets of one send phase, written to the socket together;
    // binary messages are encoded straight into it
    QByteArray writeBuff;

    // Messages in writeBuff, for the log once they are written
    Message::List writeMessages;

    // Empties the write buffer; one of moderate size is kept for reuse
    void releaseWriteBuff()
    {
        if (writeBuff.capacity() > 4 * 1024 * 1024)
            writeBuff = QByteArray();
        else
            writeBuff.resize(0);
    }

    // Time the idle wait checks for work before it sleeps, ns
    qint64 spinTime = {0};

    // Id of the last CloseConnection command this side sent
    QUuidEx commandCloseConnectionId;
    bool loopBreak = {false};

    QUuidEx serializationSignature;
};

namespace detail {

// Budget of each phase of a pass, ms
constexpr qint64 PhaseTime = 150;

// Packet bytes after which the receive phase hands over to the dispatch
// phase: the messages waiting for delivery stay few and in the cache
constexpr qint64 ReceiveBatch = 64 * 1024;

// Budget of one phase, on the coarse monotonic clock: a resolution of a few
// milliseconds is enough for it, and reading it costs no system call
class PhaseTimer
{
public:
    PhaseTimer() : _start(now()) {}
    bool expired() const { return now() - _start > PhaseTime * 1000 * 1000; }

private:
    static qint64 now()
    {
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
        return qint64(ts.tv_sec) * 1000 * 1000 * 1000 + ts.tv_nsec;
    }
    const qint64 _start;
};

inline void append(Message::List& list, const Message::Ptr& message)
{
    message->add_ref();
    list.add(message.get());
}

inline Message::Ptr takeFirst(Message::List& list)
{
    if (list.empty())
        return Message::Ptr();
    return Message::Ptr(list.release(0), false);
}

inline const char* formatName(SerializationFormat format)
{
    switch (format)
    {
        case SerializationFormat::BProto:
            return "bproto";
        case SerializationFormat::Json:
            return "json";
    }
    return "unknown";
}

} // namespace detail
} // namespace base
} // namespace transport
} // namespace communication
