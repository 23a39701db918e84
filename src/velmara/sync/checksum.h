#pragma once

// Transfer checksums agreed with the fund server

#include <QDateTime>
#include <QUuid>

namespace dornsync {

// Claim line: the time mark as milliseconds since the epoch (the stored
// timestamp taken as local time), as its 64-bit two's-complement pattern
quint64 timeMarkValue(const QDateTime&);

// Claim identifier: the two little-endian 64-bit words of the UUID's
// in-memory layout (32-, 16-, 16-bit fields little-endian, then 8 bytes)
// XOR-ed together. The nil UUID gives 0.
quint64 uuidValue(const QUuid&);

// Checksum of a score's claims: the XOR of uuidValue() of each claim and
// their number; the order of the claims does not matter
struct ClaimChecksum
{
    quint64 crc = {0};
    quint64 count = {0};

    void add(const QUuid& idsl)
    {
        crc ^= uuidValue(idsl);
        ++count;
    }
};

} // namespace dornsync
