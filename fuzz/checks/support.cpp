/*
 * Shared helpers of the fuzz checks: failure texts, a memory check against a meter, comparison of
 * messages by their wire fields and of JSON texts by value, a builder of binary messages, the
 * reads done on receipt, a reference zlib inflate and printable excerpts. A check builds or
 * decodes a message between meter.start() and memoryCheck, then compares results through
 * wireFields and sameJson. Nothing here keeps state between calls.
 */
#include "checks/support.h"

#include "shared/qt/communication/commands_base.h"
#include "shared/qt/communication/functions.h"

#include <QtEndian>

#include <rapidjson/document.h>

#include <zlib.h>

#include <algorithm>
#include <cmath>

namespace fuzz {

using namespace communication;

std::string failure(const char* what, const std::string& detail)
{
    // failure("binary round trip", "ab") gives "binary round trip: ab"; an empty detail leaves
    // only the first part.
    return detail.empty() ? std::string(what) : std::string(what) + ": " + detail;
}

std::string memoryCheck(Meter& meter, size_t limit, const char* what)
{
    const size_t peak = meter.peak();
    // A peak equal to the limit still passes.
    if (peak <= limit)
        return std::string();
    return failure(what, "held " + std::to_string(peak) + " bytes at once, limit "
                             + std::to_string(limit));
}

bool WireFields::operator== (const WireFields& o) const
{
    // Content is compared byte for byte here; callers wanting value equality of JSON content use
    // sameJson on it first.
    return id == o.id && command == o.command && protocolVersionLow == o.protocolVersionLow
           && protocolVersionHigh == o.protocolVersionHigh && flags == o.flags && flags2 == o.flags2
           && tags == o.tags && maxTimeLife == o.maxTimeLife && content == o.content;
}

std::string WireFields::describe() const
{
    std::string s = "id " + id.toString().toStdString() + ", command "
                    + command.toString().toStdString() + ", versions "
                    + std::to_string(protocolVersionLow) + "-" + std::to_string(protocolVersionHigh)
                    + ", flags " + std::to_string(flags) + ", flags2 " + std::to_string(flags2)
                    + ", tags " + std::to_string(tags.size()) + ", maxTimeLife "
                    + std::to_string(maxTimeLife) + ", content " + excerpt(content);
    return s;
}

WireFields wireFields(const Message& m)
{
    // Bits 11, 12, 13 and 31 tell which optional parts are there
    const quint32 emptinessBits = (1u << 11) | (1u << 12) | (1u << 13) | (1u << 31);
    WireFields f;
    f.id = m.id();
    f.command = m.command();
    f.protocolVersionLow = m.protocolVersionLow();
    f.protocolVersionHigh = m.protocolVersionHigh();
    f.flags = m.flags() & ~emptinessBits;
    f.flags2 = m.flags2();
    f.tags = m.tags();
    f.maxTimeLife = m.maxTimeLife();
    f.content = m.content();
    return f;
}

namespace {

bool closeDoubles(double a, double b)
{
    // Equal values pass at once; otherwise the gap may be at most 1e-14 of the larger magnitude,
    // so 1.0 and 1.0 + 1e-15 are close while 1.0 and 1.0001 are not.
    if (a == b)
        return true;
    return std::fabs(a - b) <= 1e-14 * std::max(std::fabs(a), std::fabs(b));
}

bool sameValue(const rapidjson::Value& a, const rapidjson::Value& b)
{
    if (a.IsNumber() && b.IsNumber())
    {
        // If either side is a double both are compared as doubles, so 1 and 1.0 match; integers
        // compare exactly, as int64 when both fit and otherwise as uint64.
        if (a.IsDouble() || b.IsDouble())
            return closeDoubles(a.GetDouble(), b.GetDouble());
        if (a.IsInt64() && b.IsInt64())
            return a.GetInt64() == b.GetInt64();
        return a.IsUint64() && b.IsUint64() && a.GetUint64() == b.GetUint64();
    }
    if (a.GetType() != b.GetType())
        return false;
    // Strings compare by length and bytes, so embedded NUL characters count.
    if (a.IsString())
        return a.GetStringLength() == b.GetStringLength()
               && std::equal(a.GetString(), a.GetString() + a.GetStringLength(), b.GetString());
    if (a.IsArray())
    {
        if (a.Size() != b.Size())
            return false;
        for (rapidjson::SizeType i = 0; i < a.Size(); ++i)
            if (!sameValue(a[i], b[i]))
                return false;
        return true;
    }
    if (a.IsObject())
    {
        if (a.MemberCount() != b.MemberCount())
            return false;
        // Members are compared pairwise in order, so the same members in another order differ.
        for (auto ma = a.MemberBegin(), mb = b.MemberBegin(); ma != a.MemberEnd(); ++ma, ++mb)
            if (!sameValue(ma->name, mb->name) || !sameValue(ma->value, mb->value))
                return false;
        return true;
    }
    return a == b; // null, true, false
}

} // namespace

bool sameJson(const QByteArray& a, const QByteArray& b)
{
    // Byte-equal texts pass without parsing, even two that are not JSON; otherwise a parse error
    // on either side makes them differ.
    if (a == b)
        return true;
    rapidjson::Document da, db;
    da.Parse<rapidjson::kParseFullPrecisionFlag>(a.constData(), size_t(a.size()));
    db.Parse<rapidjson::kParseFullPrecisionFlag>(b.constData(), size_t(b.size()));
    if (da.HasParseError() || db.HasParseError())
        return false;
    return sameValue(da, db);
}

QByteArray binaryMessage(const QUuid& command, Message::Type type, Message::ExecStatus status,
                         SerializationFormat format, const QByteArray& content)
{
    // A fresh random id, then the command, then four zero bytes ahead of the flag word.
    QByteArray b = QUuid::createUuid().toRfc4122() + command.toRfc4122();
    b.append(4, '\0');
    // Normal priority; no flags2, tags or life time
    const quint32 flags = quint32(type) | (quint32(status) << 3) | (1u << 6) | (1u << 11)
                          | (1u << 12) | (content.isEmpty() ? (1u << 13) : 0)
                          | (quint32(format) << 24) | (1u << 31);
    char word[4];
    qToBigEndian<quint32>(flags, word);
    b.append(word, 4);
    if (!content.isEmpty())
    {
        // The content goes as a big-endian 32-bit length followed by its bytes.
        qToBigEndian<quint32>(quint32(content.size()), word);
        b.append(word, 4);
        b.append(content);
    }
    return b;
}

void engineReads(const Message::Ptr& m)
{
    // Only the three framework commands are read into records; the error description is read for
    // every message.
    if (m->command() == command::CloseConnection)
    {
        data::CloseConnection close;
        readFromMessage(m, close);
    }
    else if (m->command() == command::Unknown)
    {
        data::Unknown unknown;
        readFromMessage(m, unknown);
    }
    else if (m->command() == command::Error)
    {
        data::Error error;
        readFromMessage(m, error);
    }
    (void) errorDescription(m);
}

Inflated referenceInflate(const QByteArray& body, qint64 limit)
{
    Inflated res;
    if (body.size() < 4)
        return res;
    // The header counts as present once four bytes are there, even if the inflater then fails to
    // start.
    res.header = true;
    res.announced = qFromBigEndian<quint32>(body.constData());

    z_stream zs {};
    if (inflateInit(&zs) != Z_OK)
        return res;
    // Inflating starts past the 4-byte announced size.
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.constData())) + 4;
    zs.avail_in = uInt(body.size() - 4);
    char chunk[16384];
    for (;;)
    {
        zs.next_out = reinterpret_cast<Bytef*>(chunk);
        zs.avail_out = sizeof(chunk);
        const int r = inflate(&zs, Z_NO_FLUSH);
        const qint64 got = qint64(sizeof(chunk) - zs.avail_out);
        // At most limit + 1 bytes are kept, enough to show the limit was passed: with limit 10 and
        // 8 held, a chunk of 16 keeps 3, making 11.
        const qint64 room = limit + 1 - res.bytes.size();
        res.bytes.append(chunk, qsizetype(std::min(got, room)));
        if (r == Z_STREAM_END)
        {
            // The stream counts as ended only when its last chunk fit into that room.
            res.ended = (got <= room);
            break;
        }
        // Stops once past the limit, on any inflate error, or when a call gave nothing and no
        // input is left.
        if (res.bytes.size() > limit || (r != Z_OK) || (got == 0 && zs.avail_in == 0))
            break;
    }
    inflateEnd(&zs);
    return res;
}

std::string excerpt(const QByteArray& bytes, int length)
{
    std::string s;
    for (char c : bytes.left(length))
        s += (c >= 32 && c < 127) ? c : '.';
    if (bytes.size() > length)
        s += "... (" + std::to_string(bytes.size()) + " bytes)";
    return s;
}

} // namespace fuzz
