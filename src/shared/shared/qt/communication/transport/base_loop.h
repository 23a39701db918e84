#pragma once

// Locals of the connection thread (used by the engine's own units only)

#include "shared/qt/communication/transport/base.h"

#include <QBuffer>
#include <QByteArray>
#include <QDataStream>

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
    qint64 readBuffSize = {0};  // signed packet length, 0: no packet in progress
    qint64 readBuffPos = {0};

    // Empties the read buffer; one of moderate size is kept for reuse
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
    QBuffer writeDevice {&writeBuff};
    QDataStream writeStream;

    // Messages in writeBuff, for the log once they are written
    Message::List writeMessages;

    // Empties the write buffer; one of moderate size is kept for reuse
    void releaseWriteBuff()
    {
        writeDevice.close();
        if (writeBuff.capacity() > 4 * 1024 * 1024)
            writeBuff = QByteArray();
        else
            writeBuff.resize(0);
    }

    // Id of the last CloseConnection command this side sent
    QUuidEx commandCloseConnectionId;
    bool loopBreak = {false};

    QUuidEx serializationSignature;
};

namespace detail {

// Budget of each phase of a pass, ms
constexpr qint64 PhaseTime = 150;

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
        case SerializationFormat::BProto: return "bproto";
        case SerializationFormat::Json:   return "json";
    }
    return "unknown";
}

} // namespace detail
} // namespace base
} // namespace transport
} // namespace communication
