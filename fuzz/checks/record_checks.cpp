// Binary records of the framework's messages

#include "checks/support.h"

#include "shared/qt/communication/commands_base.h"
#include "shared/qt/communication/functions.h"

#include <QDataStream>
#include <QtEndian>

namespace fuzz {

using namespace communication;

namespace {

// Fields equal; 'exact' tells null and empty strings apart (the binary
// form keeps the difference, the JSON form writes both as null)
bool sameText(const QString& a, const QString& b, bool exact)
{
    return exact ? sameString(a, b) : (a == b);
}

bool sameRecord(const data::Unknown& a, const data::Unknown& b, bool exact)
{
    // Protocol and scope id are compared on their own, besides the address itself.
    return a.commandId == b.commandId && a.socketType == b.socketType
           && a.socketDescriptor == b.socketDescriptor
           && sameText(a.socketName, b.socketName, exact)
           && a.address.protocol() == b.address.protocol() && a.address == b.address
           && a.address.scopeId() == b.address.scopeId() && a.port == b.port;
}

bool sameRecord(const data::Error& a, const data::Error& b, bool exact)
{
    return a.commandId == b.commandId && a.messageId == b.messageId && a.group == b.group
           && a.code == b.code && sameText(a.description, b.description, exact);
}

bool sameRecord(const data::CloseConnection& a, const data::CloseConnection& b, bool exact)
{
    return a.code == b.code && sameText(a.description, b.description, exact);
}

// Serves every other record type, here the two answer records; it needs group, code and
// description members.
template<typename T>
bool sameRecord(const T& a, const T& b, bool exact)
{
    return a.group == b.group && a.code == b.code && sameText(a.description, b.description, exact);
}

// The first string of a record and where its length stands in the record's
// version (behind fields of fixed size)
const QString& firstString(const data::Unknown& r)
{
    return r.socketName;
}
const QString& firstString(const data::Error& r)
{
    return r.description;
}
const QString& firstString(const data::CloseConnection& r)
{
    return r.description;
}
template<typename T>
const QString& firstString(const T& r)
{
    return r.description;
}

// Each offset is the byte count of the fixed fields ahead of the first string's length word: 16 +
// 4 + 8 = 28 for Unknown.
int firstStringOffset(const data::Unknown*)
{
    return 16 + 4 + 8;
}
int firstStringOffset(const data::Error*)
{
    return 16 + 16 + 4 + 16;
}
int firstStringOffset(const data::CloseConnection*)
{
    return 4;
}
// The template's offset of 20 applies to the two answer records.
template<typename T>
int firstStringOffset(const T*)
{
    return 4 + 16;
}

// A null byte array reads as a null string, an empty one as an empty string
template<typename T>
bool firstStringKept(const QByteArray& content, const T& value)
{
    // Count byte and length of the first version, then the version
    const int field = firstStringOffset(static_cast<const T*>(nullptr));
    // A count byte and a 4-byte version length come first, so for CloseConnection (field 4) the
    // string's length word starts at 1 + 4 + 4 = 9 and needs bytes 9 to 12, an input of at least
    // 13 bytes.
    const int offset = 1 + 4 + field;
    // Too short, or a zero count byte: no string was read from there, so there is nothing to
    // check.
    if (content.size() < offset + 4 || quint8(content.at(0)) == 0)
        return true;
    const quint32 version = qFromBigEndian<quint32>(content.constData() + 1);
    // A version length of all ones, or one too short to reach past the string's length word,
    // leaves the string out of what is checked.
    if (version == 0xFFFFFFFF || qint64(version) < field + 4)
        return true;
    const quint32 length = qFromBigEndian<quint32>(content.constData() + offset);
    // A length of all ones must read back as a null string, a zero length as an empty but not null
    // one; any other length is not checked here.
    if (length == 0xFFFFFFFF)
        return firstString(value).isNull();
    if (length == 0)
        return firstString(value).isEmpty() && !firstString(value).isNull();
    return true;
}

template<typename T>
QByteArray bytesOf(const T& record)
{
    QByteArray ba;
    QDataStream s {&ba, QIODevice::WriteOnly};
    // The stream gets the decoder's own setup, so these are the bytes the binary form carries.
    serialization::bproto::setupStream(s);
    serialization::bproto::putToStream(s, record);
    return ba;
}

template<typename T>
bool readBytes(const QByteArray& ba, T& record)
{
    QDataStream s {ba};
    serialization::bproto::setupStream(s);
    serialization::bproto::getFromStream(s, record);
    // A stream that ran past its end or met bad data leaves a status other than Ok, which counts
    // as a failed read.
    return s.status() == QDataStream::Ok;
}

// Reads the content as the receiver of such a message does; what was read
// comes back the same from its binary and its JSON form
template<typename T>
std::string readAndWriteAgain(const QUuid& commandId, Message::Type type,
                              Message::ExecStatus status, const QByteArray& content, Meter& meter)
{
    // Wrapped as a BProto message under the given command, type and status, the content goes
    // through the same reading call a receiver uses.
    const Message::Ptr m = Message::fromBProto(binaryMessage(commandId, type, status,
                                                             SerializationFormat::BProto, content));
    T value;
    meter.start();
    const bool read = bool(readFromMessage(m, value));
    const std::string failed = memoryCheck(meter, memoryLimit(size_t(content.size())),
                                           "record read");
    // A failed read is no finding by itself; only an excess of memory is reported then.
    if (!failed.empty() || !read)
        return failed;

    if (!firstStringKept(content, value))
        return failure("null and empty strings", excerpt(content.toHex()));

    const QByteArray written = bytesOf(value);
    T again;
    // The binary round trip compares exactly, null against empty.
    if (!readBytes(written, again) || !sameRecord(value, again, true))
        return failure("binary round trip", excerpt(written.toHex()));
    // Writing the re-read record must give the very same bytes as the first writing.
    if (bytesOf(again) != written)
        return failure("binary form not stable", excerpt(written.toHex()));

    T fromJson;
    const QByteArray json = value.toJson();
    // Loose comparison here, since the JSON form cannot keep null and empty strings apart.
    if (!fromJson.fromJson(json) || !sameRecord(value, fromJson, false))
        return failure("json round trip", excerpt(json));
    return std::string();
}

} // namespace

std::string checkRecords(const QByteArray& input, Meter& meter)
{
    // An empty input has no selector byte and passes.
    if (input.isEmpty())
        return std::string();
    const QByteArray content = input.mid(1);
    const Message::Type asCommand = Message::Type::Command;
    const Message::Type asAnswer = Message::Type::Answer;
    const Message::ExecStatus noStatus = Message::ExecStatus::Unknown;
    // The selector byte modulo 5 picks the record (byte 8 gives 3, MessageError); both answer
    // records go under CloseConnection's command id, with status Error or Failed.
    switch (quint8(input.at(0)) % 5)
    {
        case 0:
            return readAndWriteAgain<data::Unknown>(command::Unknown, asCommand, noStatus, content,
                                                    meter);
        case 1:
            return readAndWriteAgain<data::Error>(command::Error, asCommand, noStatus, content,
                                                  meter);
        case 2:
            return readAndWriteAgain<data::CloseConnection>(command::CloseConnection, asCommand,
                                                            noStatus, content, meter);
        case 3:
            return readAndWriteAgain<data::MessageError>(command::CloseConnection, asAnswer,
                                                         Message::ExecStatus::Error, content,
                                                         meter);
        default:
            return readAndWriteAgain<data::MessageFailed>(command::CloseConnection, asAnswer,
                                                          Message::ExecStatus::Failed, content,
                                                          meter);
    }
}

} // namespace fuzz
