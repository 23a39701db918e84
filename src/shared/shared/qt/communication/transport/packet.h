#pragma once

// Packet bodies: compression in Qt's qCompress form (4-byte big-endian
// uncompressed length, then a zlib stream) and its bounded inverse

#include <QByteArray>

namespace communication {
namespace transport {
namespace packet {

// qCompress form of 'data' at the zlib level (-1 .. 9)
QByteArray compress(const QByteArray& data, int level);

enum class Uncompress
{
    Ok,      // 'out' holds the data
    Invalid, // not a valid compressed form; 'out' is empty
    TooLarge // announced or inflated size above the limit; 'out' is empty
};

// Inverse of compress(); never produces more than 'maxSize' bytes
Uncompress uncompress(const QByteArray& data, qint64 maxSize, QByteArray& out,
                      qint64* announcedSize = nullptr);

} // namespace packet
} // namespace transport
} // namespace communication
