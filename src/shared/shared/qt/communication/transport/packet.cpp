#include "shared/qt/communication/transport/packet.h"

#include <QtEndian>

#include <zlib.h>

#include <algorithm>
#include <climits>

namespace communication {
namespace transport {
namespace packet {

QByteArray compress(const QByteArray& data, int level)
{
    return qCompress(data, level);
}

Uncompress uncompress(const QByteArray& data, qint64 maxSize, QByteArray& out,
                      qint64* announcedSize)
{
    out.clear();
    if (data.size() < 4)
        return Uncompress::Invalid;

    const qint64 announced = qFromBigEndian<quint32>(data.constData());
    if (announcedSize)
        *announcedSize = announced;
    if (announced > maxSize)
        return Uncompress::TooLarge;

    z_stream zs {};
    if (inflateInit(&zs) != Z_OK)
        return Uncompress::Invalid;

    // The announced length is only a hint: the output grows as needed,
    // never past maxSize
    qint64 capacity = std::max<qint64>(announced, 64);
    capacity = std::min<qint64>(capacity, std::max<qint64>(maxSize, 1));
    out.resize(qsizetype(capacity));

    const Bytef* in = reinterpret_cast<const Bytef*>(data.constData()) + 4;
    qint64 inLeft = data.size() - 4;
    qint64 produced = 0;
    Uncompress result = Uncompress::Invalid;

    for (;;)
    {
        if (zs.avail_in == 0 && inLeft > 0)
        {
            const uInt chunk = uInt(std::min<qint64>(inLeft, UINT_MAX));
            zs.next_in = const_cast<Bytef*>(in);
            zs.avail_in = chunk;
            in += chunk;
            inLeft -= chunk;
        }
        if (produced == capacity)
        {
            if (capacity >= maxSize)
            {
                // Room is exhausted: fine only when the stream ends here
                Bytef probe;
                zs.next_out = &probe;
                zs.avail_out = 1;
                const int res = inflate(&zs, Z_NO_FLUSH);
                if (res == Z_STREAM_END && zs.avail_out == 1)
                    result = Uncompress::Ok;
                else if (res == Z_OK || res == Z_STREAM_END || res == Z_BUF_ERROR)
                    result = (zs.avail_out == 0) ? Uncompress::TooLarge : Uncompress::Invalid;
                break;
            }
            capacity = std::min<qint64>(capacity * 2, maxSize);
            out.resize(qsizetype(capacity));
        }

        const qint64 room = std::min<qint64>(capacity - produced, UINT_MAX);
        zs.next_out = reinterpret_cast<Bytef*>(out.data()) + produced;
        zs.avail_out = uInt(room);
        const int res = inflate(&zs, Z_NO_FLUSH);
        produced += room - zs.avail_out;

        if (res == Z_STREAM_END)
        {
            result = Uncompress::Ok;
            break;
        }
        if (res == Z_BUF_ERROR && zs.avail_in == 0 && inLeft == 0 && zs.avail_out > 0)
            break;  // truncated stream
        if (res != Z_OK && res != Z_BUF_ERROR)
            break;  // corrupted stream
    }
    inflateEnd(&zs);

    if (result == Uncompress::Ok)
        out.resize(qsizetype(produced));
    else
        out.clear();
    return result;
}

} // namespace packet
} // namespace transport
} // namespace communication
