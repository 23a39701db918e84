#pragma once

// Inputs a hostile peer sends: nesting far past any message, message bodies
// built byte by byte, compressed streams that end badly

#include "shared/qt/communication/message.h"

#include <QByteArray>
#include <QUuid>
#include <QtEndian>

#include <zlib.h>

namespace test {

// Deeper than the default 8 MiB stack took while parsing had no limit
constexpr int HostileDepth = 200000;

// An object holding arrays, 'levels' deep in all; 'gap' goes after its key
inline QByteArray nested(int levels, const char* gap = "")
{
    return "{\"v\":" + QByteArray(gap) + QByteArray("[").repeated(levels - 1)
           + QByteArray("]").repeated(levels - 1) + "}";
}

// Binary form of a message with a JSON content (answers with status Success)
inline QByteArray binaryMessage(const QUuid& command, communication::Message::Type type,
                                const QByteArray& content)
{
    QByteArray b = QUuid::createUuid().toRfc4122() + command.toRfc4122();
    b.append(4, '\0');
    // Normal priority, JSON content; no flags2, tags or life time
    const quint32 flags = quint32(type) | (1u << 3) | (1u << 6) | (1u << 11) | (1u << 12)
                          | (1u << 24) | (1u << 31);
    char word[4];
    qToBigEndian<quint32>(flags, word);
    b.append(word, 4);
    qToBigEndian<quint32>(quint32(content.size()), word);
    b.append(word, 4);
    return b + content;
}

// qCompress form made of stored blocks holding 'data', ended properly or by
// a block of the invalid type 3
inline QByteArray storedStream(const QByteArray& data, bool brokenEnd)
{
    QByteArray z("\x78\x01", 2);
    for (qsizetype pos = 0; pos < data.size(); pos += 65535)
    {
        const quint16 len = quint16(qMin<qsizetype>(65535, data.size() - pos));
        const quint16 nlen = quint16(~len);
        const char header[5] = {0, char(len & 0xFF), char(len >> 8), char(nlen & 0xFF),
                                char(nlen >> 8)};
        z.append(header, 5);
        z.append(data.constData() + pos, len);
    }
    if (brokenEnd)
    {
        z.append(char(0x07));
    }
    else
    {
        z.append("\x01\x00\x00\xff\xff", 5);
        quint32 a = 1, b = 0;
        for (char c : data)
        {
            a = (a + quint8(c)) % 65521;
            b = (b + a) % 65521;
        }
        char check[4];
        qToBigEndian<quint32>((b << 16) | a, check);
        z.append(check, 4);
    }
    char announced[4];
    qToBigEndian<quint32>(quint32(data.size()), announced);
    return QByteArray(announced, 4) + z;
}

// qCompress form of 'data' deflated (so far smaller), followed by a block of
// the invalid type 3
inline QByteArray deflatedThenBroken(const QByteArray& data)
{
    QByteArray out(4 + compressBound(uLong(data.size())) + 16, '\0');
    z_stream zs {};
    deflateInit(&zs, 9);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    zs.avail_in = uInt(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data() + 4);
    zs.avail_out = uInt(out.size() - 4);
    deflate(&zs, Z_SYNC_FLUSH);
    out.resize(qsizetype(4 + zs.total_out));
    deflateEnd(&zs);
    out.append(char(0x07));
    qToBigEndian<quint32>(quint32(data.size()), out.data());
    return out;
}

// The same compressed form announcing another size
inline QByteArray withAnnounced(QByteArray wire, quint32 announced)
{
    qToBigEndian<quint32>(announced, wire.data());
    return wire;
}

} // namespace test
