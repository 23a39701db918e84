// Binary wire form of a message

#include "shared/qt/communication/message.h"

namespace communication {

BByteArray Message::toBProto() const
{
    BByteArray ba;
    ba.reserve(size());
    {
        QDataStream stream {&ba, QIODevice::WriteOnly};
        serialization::bproto::setupStream(stream);
        toDataStream(stream);
    }
    return ba;
}

Message::Ptr Message::fromBProto(const BByteArray& ba)
{
    QDataStream stream {ba};
    serialization::bproto::setupStream(stream);
    return fromDataStream(stream);
}

void Message::toDataStream(QDataStream& stream) const
{
    initEmptyTraits();

    stream << static_cast<const QUuid&>(_id);
    stream << static_cast<const QUuid&>(_command);
    stream << _protocolVersionLow;
    stream << _protocolVersionHigh;
    stream << _flags;

    if (!bit(Flags2IsEmptyShift))
        stream << _flags2;

    if (!bit(TagsIsEmptyShift))
    {
        stream << quint8(_tags.count());
        for (quint64 tag : _tags)
            stream << tag;
    }

    if (!bit(MaxTimeLifeIsEmptyShift))
        stream << _maxTimeLife;

    if (!bit(ContentIsEmptyShift))
        stream << _content;
}

Message::Ptr Message::fromDataStream(QDataStream& stream)
{
    Ptr message {new Message};
    Message& m = *message;

    QUuid id, command;
    stream >> id;
    stream >> command;
    m._id = id;
    m._command = command;
    stream >> m._protocolVersionLow;
    stream >> m._protocolVersionHigh;
    stream >> m._flags;

    if (!m.bit(Flags2IsEmptyShift))
        stream >> m._flags2;

    if (!m.bit(TagsIsEmptyShift))
    {
        quint8 count = 0;
        stream >> count;
        m._tags.resize(count);
        for (int i = 0; i < count; ++i)
            stream >> m._tags[i];
    }

    if (!m.bit(MaxTimeLifeIsEmptyShift))
        stream >> m._maxTimeLife;

    if (!m.bit(ContentIsEmptyShift))
        stream >> m._content;

    return message;
}

} // namespace communication
