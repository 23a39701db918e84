/*
 * Registers command and error identifiers and implements the binary form of the Unknown, Error and
 * CloseConnection payloads and of the MessageError and MessageFailed structures. Each toRaw writes
 * its fields through the serialization macros in a fixed order, and the matching fromRaw must read
 * them in that same order. The two error structures share one template pair. Stream operators give
 * timeval a fixed-width form.
 */
#include "shared/qt/communication/commands_base.h"

namespace communication {
namespace command {

int frameworkCommandsLink()
{
    return 0;
}

REGISTRY_COMMAND(Unknown, "4aef29d6-5b1a-4323-8655-ef0d4f1bb79d")
REGISTRY_COMMAND(Error, "b18b98cc-b026-4bfe-8e33-e7afebfbe78b")
REGISTRY_COMMAND(ProtocolCompatible, "173cbbeb-1d81-4e01-bf3c-5d06f9c878c3")
REGISTRY_COMMAND(CloseConnection, "e71921fd-e5b3-4f9b-8be7-283e8bb2a531")

} // namespace command

namespace error {

REGISTRY_GERROR(MessageContentParse, "d603db4a-bf1a-4a55-8df7-ab667684bf3e")

} // namespace error

namespace data {

using serialization::bproto::RawVector;

RawVector Unknown::toRaw() const
{
    // commandId is written through QUuid's stream operator by a cast, and fromRaw reads it into a
    // plain QUuid, so both sides use the same format.
    B_SERIALIZE_V1(stream)
    stream << static_cast<const QUuid&>(commandId);
    serialization::bproto::putEnum(stream, socketType);
    stream << socketDescriptor;
    B_QSTR_TO_UTF8(stream, socketName)
    if (address.protocol() == QAbstractSocket::IPv6Protocol)
    {
        // Tag 1 marks IPv6, followed by 16 bytes and the scope id text. Tag 0 marks IPv4, followed
        // by one 32-bit value. Tag 0xFF means no address.
        stream << quint8(1);
        const Q_IPV6ADDR a = address.toIPv6Address();
        for (int i = 0; i < 16; ++i)
            stream << quint8(a[i]);
        B_QSTR_TO_UTF8(stream, address.scopeId())
    }
    else if (address.protocol() == QAbstractSocket::IPv4Protocol)
    {
        stream << quint8(0);
        stream << quint32(address.toIPv4Address());
    }
    else
    {
        // No address: a tag of neither kind, which reads back as none
        stream << quint8(0xFF);
    }
    // The port follows in every case, after whichever address form was written.
    stream << port;
    B_SERIALIZE_RETURN
}

QString Unknown::addressToText(const QHostAddress& address)
{
    // Only a scope id containing '%' is dropped from the text; any other scope id stays in what
    // toString produces.
    if (!address.scopeId().contains(QLatin1Char('%')))
        return address.toString();
    QHostAddress bare {address};
    bare.setScopeId(QString());
    return bare.toString();
}

void Unknown::fromRaw(const RawVector& vect)
{
    B_DESERIALIZE_V1(vect, stream)
    QUuid id;
    stream >> id;
    commandId = id;
    serialization::bproto::getEnum(stream, socketType);
    stream >> socketDescriptor;
    B_QSTR_FROM_UTF8(stream, socketName)

    address.clear();
    // Any tag other than 0 or 1 leaves the address cleared, and the port is read next.
    quint8 tag = 0xFF;
    stream >> tag;
    if (tag == 0)
    {
        quint32 ip4 = 0;
        stream >> ip4;
        address.setAddress(ip4);
    }
    else if (tag == 1)
    {
        Q_IPV6ADDR a;
        for (int i = 0; i < 16; ++i)
        {
            quint8 b = 0;
            stream >> b;
            a[i] = b;
        }
        QString scopeId;
        B_QSTR_FROM_UTF8(stream, scopeId)
        address.setAddress(a);
        address.setScopeId(scopeId);
    }
    stream >> port;
    B_DESERIALIZE_END
}

RawVector Error::toRaw() const
{
    // Field order is commandId, messageId, group, code, description, and fromRaw reads them back
    // in that order.
    B_SERIALIZE_V1(stream)
    stream << static_cast<const QUuid&>(commandId);
    stream << static_cast<const QUuid&>(messageId);
    stream << group;
    stream << static_cast<const QUuid&>(code);
    B_QSTR_TO_UTF8(stream, description)
    B_SERIALIZE_RETURN
}

void Error::fromRaw(const RawVector& vect)
{
    B_DESERIALIZE_V1(vect, stream)
    QUuid u;
    // One temporary is reused for each of the three identifiers.
    stream >> u;
    commandId = u;
    stream >> u;
    messageId = u;
    stream >> group;
    stream >> u;
    code = u;
    B_QSTR_FROM_UTF8(stream, description)
    B_DESERIALIZE_END
}

RawVector CloseConnection::toRaw() const
{
    B_SERIALIZE_V1(stream)
    stream << code;
    B_QSTR_TO_UTF8(stream, description)
    B_SERIALIZE_RETURN
}

void CloseConnection::fromRaw(const RawVector& vect)
{
    B_DESERIALIZE_V1(vect, stream)
    stream >> code;
    B_QSTR_FROM_UTF8(stream, description)
    B_DESERIALIZE_END
}

namespace {

// Shared by MessageError and MessageFailed: group, code and description, in that order.
template<typename T>
RawVector errorToRaw(const T& d)
{
    B_SERIALIZE_V1(stream)
    stream << d.group;
    stream << static_cast<const QUuid&>(d.code);
    B_QSTR_TO_UTF8(stream, d.description)
    B_SERIALIZE_RETURN
}

template<typename T>
void errorFromRaw(const RawVector& vect, T& d)
{
    B_DESERIALIZE_V1(vect, stream)
    stream >> d.group;
    QUuid u;
    stream >> u;
    d.code = u;
    B_QSTR_FROM_UTF8(stream, d.description)
    B_DESERIALIZE_END
}

} // namespace

MessageError::MessageError(qint32 group, const QUuidEx& code, const QString& description)
    : group(group), code(code), description(description)
{}

// The C string is decoded as UTF-8.
MessageError::MessageError(qint32 group, const QUuidEx& code, const char* description)
    : group(group), code(code), description(QString::fromUtf8(description))
{}

RawVector MessageError::toRaw() const
{
    return errorToRaw(*this);
}
void MessageError::fromRaw(const RawVector& vect)
{
    errorFromRaw(vect, *this);
}

MessageFailed::MessageFailed(qint32 group, const QUuidEx& code, const QString& description)
    : group(group), code(code), description(description)
{}

MessageFailed::MessageFailed(qint32 group, const QUuidEx& code, const char* description)
    : group(group), code(code), description(QString::fromUtf8(description))
{}

RawVector MessageFailed::toRaw() const
{
    return errorToRaw(*this);
}
void MessageFailed::fromRaw(const RawVector& vect)
{
    errorFromRaw(vect, *this);
}

QDataStream& operator<< (QDataStream& s, const timeval& tv)
{
    // Seconds are written as 64 bits and microseconds as 32 bits, so the form takes 12 bytes
    // whatever the platform's timeval field widths.
    return s << qint64(tv.tv_sec) << qint32(tv.tv_usec);
}

QDataStream& operator>> (QDataStream& s, timeval& tv)
{
    qint64 sec = 0;
    qint32 usec = 0;
    // Values are read into fixed-width locals first, then assigned to the platform's fields.
    s >> sec >> usec;
    tv.tv_sec = sec;
    tv.tv_usec = usec;
    return s;
}

} // namespace data
} // namespace communication
