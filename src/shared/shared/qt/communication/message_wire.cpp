// Binary wire form of a message

#include "shared/qt/communication/message.h"

#include <QtEndian>

#include <cstring>

namespace communication {

BByteArray Message::toBProto() const
{
    BByteArray ba;
    appendBProto(ba);
    return ba;
}

namespace {

// Writes fields as a big-endian data stream writes them
class WireWriter
{
public:
    // Writes into a buffer already sized by the caller, with no bounds check, so every put must
    // fit the room reserved.
    explicit WireWriter(char* p) : _p(p) {}

    template<typename T>
    void put(T val)
    {
        qToBigEndian<T>(val, _p);
        _p += sizeof(T);
    }
    // Gives the same 16 bytes as the data stream's QUuid form: three big-endian fields, then data4
    // as raw bytes.
    void put(const QUuid& val)
    {
        put(val.data1);
        put(val.data2);
        put(val.data3);
        memcpy(_p, val.data4, 8);
        _p += 8;
    }
    void put(const char* data, qsizetype size)
    {
        memcpy(_p, data, size_t(size));
        _p += size;
    }

private:
    char* _p;
};

} // namespace

// Grows out by size() and fills the new bytes in place, so size() must equal exactly the bytes
// these puts write.
void Message::appendBProto(QByteArray& out) const
{
    // Must run first, because the empty bits tested below decide which optional fields are
    // written.
    initEmptyTraits();

    const qsizetype start = out.size();
    out.resize(start + size());
    WireWriter w {out.data() + start};

    w.put(static_cast<const QUuid&>(_id));
    w.put(static_cast<const QUuid&>(_command));
    w.put(_protocolVersionLow);
    w.put(_protocolVersionHigh);
    w.put(_flags);

    if (!bit(Flags2IsEmptyShift))
        w.put(_flags2);

    if (!bit(TagsIsEmptyShift))
    {
        // The tag count travels as a single byte.
        w.put(quint8(_tags.count()));
        for (quint64 tag : _tags)
            w.put(tag);
    }

    if (!bit(MaxTimeLifeIsEmptyShift))
        w.put(_maxTimeLife);

    if (!bit(ContentIsEmptyShift))
    {
        // A 32-bit length, then the bytes, which is the form a data stream gives a non-null byte
        // array.
        w.put(quint32(_content.size()));
        w.put(_content.constData(), _content.size());
    }
}

// Copies ba so the moving overload can take the copy over.
Message::Ptr Message::fromBProto(const BByteArray& ba)
{
    return fromBProto(BByteArray(ba));
}

namespace {

// Reads the fields of a whole binary encoding straight from its bytes, as a
// big-endian data stream reads them
class WireReader
{
public:
    // Each get checks the bytes left first and leaves the position unchanged when they are too
    // few.
    WireReader(const char* data, qsizetype size) : _p(data), _end(data + size) {}

    template<typename T>
    bool get(T& val)
    {
        if (_end - _p < qsizetype(sizeof(T)))
            return false;
        val = qFromBigEndian<T>(_p);
        _p += sizeof(T);
        return true;
    }
    // The 16 bytes are read in RFC 4122 order, which is the big-endian order WireWriter writes.
    bool get(QUuidEx& val)
    {
        if (_end - _p < 16)
            return false;
        val = QUuid::fromRfc4122(QByteArrayView(_p, 16));
        _p += 16;
        return true;
    }
    qsizetype left() const { return _end - _p; }
    const char* pos() const { return _p; }

private:
    const char* _p;
    const char* _end;
};

} // namespace

Message::Ptr Message::fromBProto(BByteArray&& ba)
{
    // A complete encoding is read directly; anything short or odd takes the
    // data stream, which settles every such case
    Ptr message {new Message};
    Message& m = *message;
    WireReader r {ba.constData(), ba.size()};

    // The optional fields below are chosen by bit(), so they are read only after this fixed head.
    bool ok = r.get(m._id) && r.get(m._command) && r.get(m._protocolVersionLow)
              && r.get(m._protocolVersionHigh) && r.get(m._flags);
    if (ok && !m.bit(Flags2IsEmptyShift))
        ok = r.get(m._flags2);
    if (ok && !m.bit(TagsIsEmptyShift))
    {
        quint8 count = 0;
        // All tag bytes are checked up front, so the gets in the loop cannot fail; for example, a
        // count of 3 needs 24 bytes left.
        ok = r.get(count) && (r.left() >= qsizetype(count) * 8);
        if (ok)
        {
            m._tags.resize(count);
            for (int i = 0; i < count; ++i)
                r.get(m._tags[i]);
        }
    }
    if (ok && !m.bit(MaxTimeLifeIsEmptyShift))
        ok = r.get(m._maxTimeLife);
    if (ok && !m.bit(ContentIsEmptyShift))
    {
        quint32 len = 0;
        // 0xFFFFFFFF is the stream's null-array marker; it, like a length beyond the bytes left,
        // is sent to the stream path.
        ok = r.get(len) && (len != 0xFFFFFFFF) && (qsizetype(len) <= r.left());
        if (ok)
        {
            // When the content ends the input, the buffer is moved in and its head removed, so no
            // second copy is made; otherwise the bytes are copied and any trailing bytes are
            // ignored.
            if (qsizetype(len) == r.left())
            {
                // The content ends the encoding: drop the head, keep the bytes
                const qsizetype head = r.pos() - ba.constData();
                m._content = std::move(ba);
                m._content.remove(0, head);
            }
            else
                m._content = BByteArray(r.pos(), qsizetype(len));
        }
    }
    if (ok)
        return message;

    // ba is still whole here, because it is moved only on the success path.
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

// The message is returned whatever the stream status, so the caller must check the stream for
// short input.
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
        // resize first, so each tag is read straight into its slot.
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
