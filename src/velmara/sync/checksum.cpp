/*
 * Gives the 64-bit values that the transfer checksums are built from, for a time mark and for a
 * claim UUID.
 */
#include "checksum.h"

namespace dornsync {

quint64 timeMarkValue(const QDateTime& timeMark)
{
    return quint64(timeMark.toMSecsSinceEpoch());
}

quint64 uuidValue(const QUuid& uuid)
{
    // data1 fills bits 0–31, data2 bits 32–47 and data3 bits 48–63.
    const quint64 a = quint64(uuid.data1) | (quint64(uuid.data2) << 32)
                      | (quint64(uuid.data3) << 48);
    quint64 b = 0;
    for (int i = 0; i < 8; ++i)
        b |= quint64(uuid.data4[i]) << (8 * i);
    return a ^ b;
}

} // namespace dornsync
