#pragma once

// Framework commands, the binding base of message data types and the
// framework's own message contents

#include "shared/qt/communication/commands_pool.h"
#include "shared/qt/communication/message.h"

#include <QHostAddress>

#include <sys/time.h>

namespace communication {
namespace command {

extern const QUuidEx Unknown;
extern const QUuidEx Error;
extern const QUuidEx ProtocolCompatible;
extern const QUuidEx CloseConnection;

} // namespace command

namespace error {

// Code of an Error that reports a content that could not be read
extern const QUuidEx MessageContentParse;

} // namespace error

namespace data {

// Base of every message data type: binds it to one command and to the
// message kinds it may travel in (Message::Type::Unknown fills a free slot)
template<const QUuidEx& Command, Message::Type T1, Message::Type T2 = Message::Type::Unknown,
         Message::Type T3 = Message::Type::Unknown>
struct Data
{
    static const QUuidEx& command() { return Command; }

    static constexpr bool forCommandMessage() { return has(Message::Type::Command); }
    static constexpr bool forAnswerMessage() { return has(Message::Type::Answer); }
    static constexpr bool forEventMessage() { return has(Message::Type::Event); }

    bool dataIsValid = {false};

private:
    static constexpr bool has(Message::Type t) { return (T1 == t) || (T2 == t) || (T3 == t); }
};

// A command is not known on the receiving side
struct Unknown : Data<command::Unknown, Message::Type::Command>
{
    QUuidEx commandId;
    SocketType socketType = {SocketType::Unknown};
    quint64 socketDescriptor = {quint64(-1)};
    QString socketName;
    QHostAddress address;
    quint16 port = {0};

    serialization::bproto::RawVector toRaw() const;
    void fromRaw(const serialization::bproto::RawVector&);

    // Text form of the address; a scope id that the text cannot carry
    // (one with a '%') is left out of it and travels in "addressScopeId" only
    static QString addressToText(const QHostAddress&);

    J_SERIALIZE_FUNC
    template<typename Packer>
    Packer& jserialize(Packer& p)
    {
        QString addressProtocol, addressText, addressScopeId;
        if (p.isWriter())
        {
            const bool ip6 = (address.protocol() == QAbstractSocket::IPv6Protocol);
            addressProtocol = ip6 ? "ip6" : "ip4";
            addressText = addressToText(address);
            if (ip6)
                addressScopeId = address.scopeId();
        }
        p.startObject();
        p.member("commandId") & commandId;
        p.member("socketType") & socketType;
        p.member("socketDescriptor") & socketDescriptor;
        p.member("socketName") & socketName;
        p.member("addressProtocol") & addressProtocol;
        p.member("address") & addressText;
        p.member("addressScopeId") & addressScopeId;
        p.member("port") & port;
        if (p.isReader())
        {
            address = QHostAddress(addressText);
            if (addressProtocol == "ip6")
                address.setScopeId(addressScopeId);
        }
        return p.endObject();
    }
};

// A message could not be processed
struct Error : Data<command::Error, Message::Type::Command>
{
    QUuidEx commandId;
    QUuidEx messageId;
    qint32 group = {0};
    QUuidEx code;
    QString description;

    serialization::bproto::RawVector toRaw() const;
    void fromRaw(const serialization::bproto::RawVector&);

    J_SERIALIZE_BEGIN
        J_SERIALIZE_ITEM(commandId)
        J_SERIALIZE_ITEM(messageId)
        J_SERIALIZE_ITEM(group)
        J_SERIALIZE_ITEM(code)
        J_SERIALIZE_ITEM(description)
    J_SERIALIZE_END
};

// A request to close the connection
struct CloseConnection : Data<command::CloseConnection, Message::Type::Command>
{
    qint32 code = {0};
    QString description;

    serialization::bproto::RawVector toRaw() const;
    void fromRaw(const serialization::bproto::RawVector&);

    J_SERIALIZE_BEGIN
        J_SERIALIZE_ITEM(code)
        J_SERIALIZE_ITEM(description)
    J_SERIALIZE_END
};

// Content of an answer with execution status Error
struct MessageError
{
    MessageError() = default;
    MessageError(const MessageError&) = default;
    MessageError& operator= (const MessageError&) = default;
    MessageError(qint32 group, const QUuidEx& code, const QString& description);
    MessageError(qint32 group, const QUuidEx& code, const char* description);

    qint32 group = {0};
    QUuidEx code;
    QString description;

    serialization::bproto::RawVector toRaw() const;
    void fromRaw(const serialization::bproto::RawVector&);

    J_SERIALIZE_BEGIN
        J_SERIALIZE_ITEM(group)
        J_SERIALIZE_ITEM(code)
        J_SERIALIZE_ITEM(description)
    J_SERIALIZE_END
};

// Content of an answer with execution status Failed
struct MessageFailed
{
    MessageFailed() = default;
    MessageFailed(const MessageFailed&) = default;
    MessageFailed& operator= (const MessageFailed&) = default;
    MessageFailed(qint32 group, const QUuidEx& code, const QString& description);
    MessageFailed(qint32 group, const QUuidEx& code, const char* description);

    qint32 group = {0};
    QUuidEx code;
    QString description;

    serialization::bproto::RawVector toRaw() const;
    void fromRaw(const serialization::bproto::RawVector&);

    J_SERIALIZE_BEGIN
        J_SERIALIZE_ITEM(group)
        J_SERIALIZE_ITEM(code)
        J_SERIALIZE_ITEM(description)
    J_SERIALIZE_END
};

// timeval on a data stream: seconds (64-bit), microseconds (32-bit)
QDataStream& operator<< (QDataStream&, const timeval&);
QDataStream& operator>> (QDataStream&, timeval&);

} // namespace data
} // namespace communication
