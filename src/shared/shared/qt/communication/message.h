/*
 * Declares the reference-counted message exchanged between peers: a header of id, command,
 * protocol versions, a packed flag word, optional extra flags, tags and lifetime, plus a content
 * buffer, and beside it local delivery data (socket type, source point, descriptor, name,
 * destination sets) that size does not count. Type, execution status, priority, compression,
 * content format and the emptiness bits share _flags at fixed shifts. The transport socket classes
 * and the JSON handler, as friends, fill private fields while decoding; content is written and
 * read through the bproto or JSON templates at the end, which also set the content format bits.
 */
#pragma once

#include "shared/clife_base.h"
#include "shared/clife_ptr.h"
#include "shared/defmac.h"
#include "shared/list.h"
#include "shared/qt/quuidex.h"
#include "shared/qt/communication/host_point.h"
#include "shared/qt/communication/serialization/bproto.h"
#include "shared/qt/communication/serialization/json.h"
#include "shared/qt/communication/serialization/sresult.h"

#include <QDataStream>
#include <QSet>
#include <QString>
#include <QVector>

#include <atomic>

// Protocol versions that this build speaks
#define BPROTOCOL_VERSION_LOW  0
#define BPROTOCOL_VERSION_HIGH 0

namespace communication {

typedef serialization::bproto::ByteArray BByteArray;

typedef qint32 SocketDescriptor;
typedef QSet<SocketDescriptor> SocketDescriptorSet;

enum class SerializationFormat : quint32
{
    BProto = 0,
    Json = 1
};

enum class SocketType : quint32
{
    Unknown = 0,
    Local = 1,
    Tcp = 2,
    Udp = 3
};

namespace detail {
struct MessageAccess;
}
class MessageJsonHandler;
namespace transport {
namespace base {
class Socket;
}
namespace tcp {
class Socket;
}
namespace local {
class Socket;
}
} // namespace transport

class Message : public clife_base
{
public:
    typedef clife_ptr<Message> Ptr;

    // Owning lists of messages hold one reference per item
    struct Allocator
    {
        // Removing a list item drops one reference through release instead of deleting, so a
        // message still held elsewhere survives.
        static void destroy(Message* x)
        {
            if (x)
                x->release();
        }
    };
    typedef lst::List<Message, lst::CompareItemDummy, Allocator> List;

    enum class Type : quint32
    {
        Unknown = 0,
        Command = 1,
        Answer = 2,
        Event = 3
    };

    enum class ExecStatus : quint32
    {
        Unknown = 0,
        Success = 1,
        Failed = 2,
        Error = 3
    };

    enum class Priority : quint32
    {
        High = 0,
        Normal = 1,
        Low = 2
    };

    // Stored in a 3-bit field, so 7 (Disable) is the largest value it can hold.
    enum class Compression : quint32
    {
        None = 0,
        Zip = 1,
        Lzma = 2,
        Ppmd = 3,
        Disable = 7
    };

    ~Message() override = default;
    DISABLE_DEFAULT_COPY(Message)

    static Ptr create(const QUuidEx& command, SerializationFormat contentFormat);
    Ptr cloneForAnswer() const;

    // Wire forms
    BByteArray toBProto() const;
    static Ptr fromBProto(const BByteArray&);
    // Takes the encoding over: a content that ends it is kept in place
    static Ptr fromBProto(BByteArray&&);
    void toDataStream(QDataStream&) const;
    // Appends the binary form to 'out' (same bytes as toDataStream)
    void appendBProto(QByteArray& out) const;
    static Ptr fromDataStream(QDataStream&);
    BByteArray toJson() const;
    static Ptr fromJson(const BByteArray&);

    QUuidEx id() const { return _id; }
    QUuidEx command() const { return _command; }
    quint16 protocolVersionLow() const { return _protocolVersionLow; }
    quint16 protocolVersionHigh() const { return _protocolVersionHigh; }

    // The whole flag word and the extra flags
    quint32 flags() const { return _flags; }
    quint32 flags2() const { return _flags2; }
    // A non-zero value adds 4 bytes to size and is written by toJson.
    void setFlags2(quint32 val) { _flags2 = val; }

    Type type() const { return Type(field(TypeShift, 0x7)); }
    void setType(Type val) { setField(TypeShift, 0x7, quint32(val)); }

    ExecStatus execStatus() const { return ExecStatus(field(ExecStatusShift, 0x7)); }
    void setExecStatus(ExecStatus val) { setField(ExecStatusShift, 0x7, quint32(val)); }

    Priority priority() const { return Priority(field(PriorityShift, 0x3)); }
    void setPriority(Priority val) { setField(PriorityShift, 0x3, quint32(val)); }

    Compression compression() const { return Compression(field(CompressionShift, 0x7)); }
    SerializationFormat contentFormat() const
    {
        return SerializationFormat(field(ContentFormatShift, 0x7));
    }

    QVector<quint64> tags() const { return _tags; }
    void setTags(const QVector<quint64>&);
    quint64 tag(qint32 index = 0) const;
    void setTag(quint64 value, qint32 index = 0);

    // quint64(-1) is the unset value: size does not count it and toJson omits it.
    quint64 maxTimeLife() const { return _maxTimeLife; }
    void setMaxTimeLife(quint64 val) { _maxTimeLife = val; }

    qint64 auxiliary() const { return _auxiliary; }
    void setAuxiliary(qint64 val) { _auxiliary = val; }

    // The bytes as stored, possibly compressed; readContent works on a decompressed copy.
    const BByteArray& content() const { return _content; }
    bool contentIsEmpty() const { return _content.isEmpty(); }

    SocketType socketType() const { return _socketType; }
    const HostPoint& sourcePoint() const { return _sourcePoint; }
    SocketDescriptor socketDescriptor() const { return _socketDescriptor; }
    const QString& socketName() const { return _socketName; }

    // Non-const overloads let the caller fill the destination sets in place.
    HostPoint::Set& destinationPoints() { return _destinationPoints; }
    const HostPoint::Set& destinationPoints() const { return _destinationPoints; }
    SocketDescriptorSet& destinationSocketDescriptors() { return _destinationSocketDescriptors; }
    const SocketDescriptorSet& destinationSocketDescriptors() const
    {
        return _destinationSocketDescriptors;
    }

    // The flag is atomic and mutable, so a message reached through a const pointer can be marked
    // from another thread without a data race.
    bool processed() const { return _processed.load(); }
    void markAsProcessed() const { _processed.store(true); }

    void compress(int level = -1, Compression compression = Compression::Zip);
    void decompress();

    // Exact length of the binary form
    int size() const;

    // Binary content of the record forms
    template<typename... Args>
    SResult writeContent(const Args&...);
    template<typename... Args>
    SResult readContent(Args&...) const;

    // JSON content
    template<typename T>
    SResult writeJsonContent(const T&);
    template<typename T>
    SResult readJsonContent(T&) const;

private:
    // Private, so messages exist only behind Ptr, made by static members such as create and
    // fromJson.
    Message();

    // Bit layout of _flags: type at 0-2, execution status 3-5, priority 6-7, compression 8-10,
    // emptiness of tags, lifetime and content at 11, 12 and 13, content format 24-26 and emptiness
    // of flags2 at 31.
    enum Shift
    {
        TypeShift = 0,
        ExecStatusShift = 3,
        PriorityShift = 6,
        CompressionShift = 8,
        TagsIsEmptyShift = 11,
        MaxTimeLifeIsEmptyShift = 12,
        ContentIsEmptyShift = 13,
        ContentFormatShift = 24,
        Flags2IsEmptyShift = 31
    };

    // Reads mask-wide bits at shift: for _flags = 0x102, type() gives 2 (Answer) and compression()
    // gives 1 (Zip).
    quint32 field(int shift, quint32 mask) const { return (_flags >> shift) & mask; }
    void setField(int shift, quint32 mask, quint32 val)
    {
        // Clears the field, then ORs in the value cut to the mask, so setField(PriorityShift, 0x3,
        // 5) stores 1 and leaves other fields intact.
        _flags = (_flags & ~(mask << shift)) | ((val & mask) << shift);
    }
    bool bit(int shift) const { return field(shift, 1); }

    // Private, so only members and friends can change the compression bits.
    void setCompression(Compression val) { setField(CompressionShift, 0x7, quint32(val)); }
    void setContentFormat(SerializationFormat val)
    {
        setField(ContentFormatShift, 0x7, quint32(val));
    }

    void setSocketType(SocketType val) { _socketType = val; }
    void setSourcePoint(const HostPoint& val) { _sourcePoint = val; }
    void setSocketDescriptor(SocketDescriptor val) { _socketDescriptor = val; }
    void setSocketName(const QString& val) { _socketName = val; }

    // Recomputes the emptiness bits from the fields
    void initEmptyTraits() const;

    bool decompress(BByteArray& content) const;

    friend struct detail::MessageAccess;
    friend class MessageJsonHandler;
    friend class transport::base::Socket;
    friend class transport::tcp::Socket;
    friend class transport::local::Socket;

private:
    QUuidEx _id;
    QUuidEx _command;
    quint16 _protocolVersionLow = {0};
    quint16 _protocolVersionHigh = {0};
    // Mutable so the const initEmptyTraits and toJson can refresh the emptiness bits.
    mutable quint32 _flags = {0};
    quint32 _flags2 = {0};
    QVector<quint64> _tags;
    // All bits set marks the lifetime as unset.
    quint64 _maxTimeLife = {quint64(-1)};
    BByteArray _content;

    SocketType _socketType = {SocketType::Unknown};
    HostPoint _sourcePoint;
    HostPoint::Set _destinationPoints;
    // -1 until a descriptor is set.
    SocketDescriptor _socketDescriptor = {-1};
    SocketDescriptorSet _destinationSocketDescriptors;
    QString _socketName;
    qint64 _auxiliary = {0};
    mutable std::atomic_bool _processed = {false};
};

template<typename... Args>
SResult Message::writeContent(const Args&... args)
{
    // Any previous content is dropped and the format bits say BProto, even if the content was JSON
    // before.
    _content.clear();
    setContentFormat(SerializationFormat::BProto);

    QDataStream stream {&_content, QIODevice::WriteOnly};
    serialization::bproto::setupStream(stream);
    ((stream.status() == QDataStream::Ok ? serialization::bproto::putToStream(stream, args)
                                         : void()),
     ...);

    // Each argument is written only while the stream is Ok, so after a failure the rest are
    // skipped and the result reports false.
    return SResult(stream.status() == QDataStream::Ok, 0, QString());
}

template<typename... Args>
SResult Message::readContent(Args&... args) const
{
    BByteArray content;
    // Decompresses into a local copy, so the message itself is not changed.
    if (!decompress(content))
        return SResult(false, 0, QString());

    QDataStream stream {content};
    serialization::bproto::setupStream(stream);
    ((stream.status() == QDataStream::Ok ? serialization::bproto::getFromStream(stream, args)
                                         : void()),
     ...);

    // Reading stops at the first stream error in the same way; arguments after it keep their
    // values.
    return SResult(stream.status() == QDataStream::Ok, 0, QString());
}

template<typename T>
SResult Message::writeJsonContent(const T& value)
{
    setContentFormat(SerializationFormat::Json);

    serialization::json::Writer writer;
    // jserialize is a non-const member, hence the cast.
    const_cast<T&>(value).jserialize(writer);
    if (!writer.good())
    {
        _content.clear();
        return SResult(false, 0, QString("Failed write json content"));
    }
    // The content is replaced only after the writer succeeds; on failure it is left empty.
    _content = QByteArray(writer.getString(), writer.getSize());
    return SResult();
}

template<typename T>
SResult Message::readJsonContent(T& value) const
{
    serialization::json::Reader reader;
    // When parsing fails, jserialize is not called and value keeps its state.
    if (reader.parse(_content))
        value.jserialize(reader);
    return reader.result();
}

} // namespace communication

Q_DECLARE_METATYPE(communication::Message::Ptr)
