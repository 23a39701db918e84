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

namespace {

// First room for the output: the announced size, but not more than a few
// times the input, so that a short input announcing much reserves little
qint64 firstCapacity(qint64 announced, qint64 inputSize, qint64 maxSize)
{
    const qint64 guess = std::min(announced, std::max<qint64>(4 * inputSize, 256));
    return std::min(std::max<qint64>(guess, 64), maxSize);
}

// Room after 'capacity' is full: doubled, not past the limit, and stopping
// at the announced size on the way
qint64 nextCapacity(qint64 capacity, qint64 announced, qint64 maxSize)
{
    const qint64 next = std::min(capacity * 2, maxSize);
    return (announced > capacity && announced < next) ? announced : next;
}

} // namespace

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
    maxSize = std::max<qint64>(maxSize, 1);

    z_stream zs {};
    if (inflateInit(&zs) != Z_OK)
        return Uncompress::Invalid;

    // The announced length is only a hint: the output grows with what the
    // stream gives, never past maxSize
    qint64 capacity = firstCapacity(announced, data.size() - 4, maxSize);
    out.reserve(qsizetype(capacity));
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
                break;
            }
            capacity = nextCapacity(capacity, announced, maxSize);
            out.reserve(qsizetype(capacity));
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
            break; // truncated stream
        if (res != Z_OK && res != Z_BUF_ERROR)
            break; // corrupted stream
    }
    inflateEnd(&zs);

    // A stream that fills the limit and does not end right there is too
    // large, also when it turns out broken in the same step
    if (result != Uncompress::Ok && produced >= maxSize)
        result = Uncompress::TooLarge;

    if (result == Uncompress::Ok)
        out.resize(qsizetype(produced));
    else
        out = QByteArray();
    return result;
}

} // namespace packet
} // namespace transport
} // namespace communication
