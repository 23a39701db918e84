/*
 * Creates, copies and measures messages, bounds their tag lists to 255 entries, and compresses or
 * decompresses their content. create gives a new command with a random id; cloneForAnswer copies
 * the header and delivery fields of a received message into an answer sharing its id, without the
 * content. size and initEmptyTraits follow the same rule for which optional fields are present,
 * and compress relies on size to leave short messages alone.
 */
#include "shared/qt/communication/message.h"

#include "shared/logger/logger.h"
#include "shared/qt/logger/logger_operators.h"
#include "shared/prog_abort.h"
#include "shared/qt/communication/transport/base.h"
#include "shared/qt/communication/transport/packet.h"

#include <QRandomGenerator>

#define log_error_m alog::logger().error(alog_line_location, "Message")

namespace communication {

Message::Message() = default;

namespace {

// Random (version 4) UUID as QUuid::createUuid makes it, from the
// process-wide generator instead of a system call per message
QUuid newUuid()
{
    quint32 r[4];
    QRandomGenerator::global()->fillRange(r);
    QUuid u;
    u.data1 = r[0];
    // The upper 16 bits of r[1] fill data2 and its low 12 bits data3, whose top four bits are then
    // set to version 4; data4[0] keeps six random bits under the variant bits 10, as random UUIDs
    // require.
    u.data2 = ushort(r[1] >> 16);
    u.data3 = ushort((r[1] & 0x0FFF) | 0x4000);
    u.data4[0] = uchar(((r[2] >> 24) & 0x3F) | 0x80);
    u.data4[1] = uchar(r[2] >> 16);
    u.data4[2] = uchar(r[2] >> 8);
    u.data4[3] = uchar(r[2]);
    u.data4[4] = uchar(r[3] >> 24);
    u.data4[5] = uchar(r[3] >> 16);
    u.data4[6] = uchar(r[3] >> 8);
    u.data4[7] = uchar(r[3]);
    return u;
}

} // namespace

Message::Ptr Message::create(const QUuidEx& command, SerializationFormat contentFormat)
{
    // The constructor is private, so new messages start here with the header of a normal-priority,
    // uncompressed command.
    Ptr message {new Message};
    message->_id = newUuid();
    message->_command = command;
    message->setType(Type::Command);
    message->setExecStatus(ExecStatus::Unknown);
    message->setPriority(Priority::Normal);
    message->setCompression(Compression::None);
    message->setContentFormat(contentFormat);
    return message;
}

Message::Ptr Message::cloneForAnswer() const
{
    // Content and destination sets are not copied, so the answer starts empty and its compression
    // is reset to None below; priority and content format come over in the copied flag word.
    Ptr message {new Message};
    message->_id = _id;
    message->_command = _command;
    message->_protocolVersionLow = _protocolVersionLow;
    message->_protocolVersionHigh = _protocolVersionHigh;
    message->_flags = _flags;
    message->_flags2 = _flags2;
    message->_tags = _tags;
    message->_maxTimeLife = _maxTimeLife;
    message->_socketType = _socketType;
    message->_sourcePoint = _sourcePoint;
    message->_socketDescriptor = _socketDescriptor;
    message->_socketName = _socketName;
    message->_auxiliary = _auxiliary;

    message->setType(Type::Answer);
    message->setExecStatus(ExecStatus::Success);
    message->setCompression(Compression::None);
    return message;
}

void Message::setTags(const QVector<quint64>& tags)
{
    if (tags.count() > 255)
    {
        log_error_m << "Size of tags array great then 255. Array will be truncated to 255";
        _tags = tags.mid(0, 255);
        return;
    }
    _tags = tags;
}

quint64 Message::tag(qint32 index) const
{
    // Valid indexes are 0..254, matching the 255-tag limit; out-of-range and never-set indexes
    // both read as 0.
    if (index < 0 || index > 254)
    {
        log_error_m << "Index value not in range [0..254]";
        return 0;
    }
    if (index >= _tags.count())
        return 0;
    return _tags.at(index);
}

void Message::setTag(quint64 value, qint32 index)
{
    if (index < 0 || index > 254)
    {
        log_error_m << "Index value not in range [0..254]";
        return;
    }
    // Writing past the end grows the vector with zero tags, e.g. setTag(7, 3) on an empty list
    // gives [0, 0, 0, 7].
    if (_tags.count() < index + 1)
        _tags.resize(index + 1);
    _tags[index] = value;
}

int Message::size() const
{
    // The fixed part is 40 bytes: two 16-byte UUIDs, two 16-bit versions and the 32-bit flag word.
    // Each optional field counts only when non-default; for one tag and 100 bytes of content the
    // size is 40 + 9 + 104 = 153.
    int sz = 16 + 16 + 2 + 2 + 4;
    if (_flags2 != 0)
        sz += 4;
    if (!_tags.isEmpty())
        sz += 1 + 8 * _tags.count();
    if (_maxTimeLife != quint64(-1))
        sz += 8;
    if (!_content.isEmpty())
        sz += 4 + int(_content.size());
    return sz;
}

void Message::initEmptyTraits() const
{
    // setField is non-const; since _flags is mutable, a const message can refresh these bits
    // before a wire form is written.
    Message* self = const_cast<Message*>(this);
    self->setField(Flags2IsEmptyShift, 1, _flags2 == 0);
    self->setField(TagsIsEmptyShift, 1, _tags.isEmpty());
    self->setField(MaxTimeLifeIsEmptyShift, 1, _maxTimeLife == quint64(-1));
    self->setField(ContentIsEmptyShift, 1, _content.isEmpty());
}

void Message::compress(int level, Compression compression)
{
    // compress returns at once for content already compressed or marked Disable.
    if (this->compression() != Compression::None)
        return;

    if (compression == Compression::Disable)
    {
        setCompression(Compression::Disable);
        return;
    }

    // Levels above 9 become 9 and negative ones -1, the qCompress default; level 0 means no
    // compression.
    if (level > 9)
        level = 9;
    else if (level < 0)
        level = -1;
    if (level == 0)
        return;

    // Small messages stay as they are: with 400 bytes of content and no other optional field,
    // size() + 4 is 40 + 404 + 4 = 448, under the limit.
    if (size() + 4 <= 508)
        return;

    if (compression == Compression::Zip)
    {
        _content = qCompress(_content, level);
        setCompression(Compression::Zip);
        return;
    }

    log_error_m << "Unsupported compression algorithm";
    // Any other requested algorithm, for a message large enough, ends the program.
    prog_abort();
}

bool Message::decompress(BByteArray& content) const
{
    switch (compression())
    {
        case Compression::Zip:
        {
            // The announced size comes from the peer: inflate within the
            // same limit as a packet body
            const qint64 limit = transport::base::Properties::DefaultMaxPacketSize;
            qint64 announced = 0;
            // The limit bounds the inflated size; announced receives the size the compressed data
            // claims, which is used here only in the log.
            switch (transport::packet::uncompress(_content, limit, content, &announced))
            {
                case transport::packet::Uncompress::Ok:
                    return true;
                case transport::packet::Uncompress::TooLarge:
                    log_error_m << "Decompressed content size exceeds the limit of " << limit
                                << " bytes (announced size: " << announced << ")";
                    return false;
                case transport::packet::Uncompress::Invalid:
                    log_error_m << "Failed decompress message content";
                    return false;
            }
            // Reached only for a result outside the three listed values.
            return false;
        }

        case Compression::None:
        case Compression::Disable:
            content = _content;
            return true;

        default:
            log_error_m << "Unsupported decompression algorithm";
            content.clear();
            return false;
    }
}

void Message::decompress()
{
    if (compression() == Compression::None)
        return;

    BByteArray content;
    // On failure the message keeps its compressed content and flag; the error has already been
    // logged.
    if (decompress(content))
    {
        _content = content;
        setCompression(Compression::None);
    }
}

} // namespace communication
