#pragma once

// Helpers of the fuzz checks

#include "checks/checks.h"

#include "shared/qt/communication/message.h"

#include <QString>
#include <QUuid>
#include <QVector>

#include <string>

namespace fuzz {

// "what: detail"
std::string failure(const char* what, const std::string& detail = std::string());

// Empty when the meter's peak since start() is within 'limit'
std::string memoryCheck(Meter&, size_t limit, const char* what);

// What a decode of 'bytes' input bytes may hold at once
inline size_t memoryLimit(size_t bytes)
{
    return MemoryFactor * bytes + MemorySlack;
}

// Fields of a message that its wire forms carry. The emptiness bits of the
// flag word are left out: the encoders compute them again.
struct WireFields
{
    QUuid id;
    QUuid command;
    quint16 protocolVersionLow = {0};
    quint16 protocolVersionHigh = {0};
    quint32 flags = {0};
    quint32 flags2 = {0};
    QVector<quint64> tags;
    quint64 maxTimeLife = {0};
    QByteArray content;

    bool operator== (const WireFields&) const;
    bool operator!= (const WireFields& o) const { return !(*this == o); }
    std::string describe() const;
};
WireFields wireFields(const communication::Message&);

// The two JSON texts hold the same values; numbers that are not integers
// may differ in their last bits (the reader parses with RapidJSON's normal
// precision, so a written double need not read back to the very same bits)
bool sameJson(const QByteArray& a, const QByteArray& b);

// Equal texts, null and empty told apart
inline bool sameString(const QString& a, const QString& b)
{
    return a == b && a.isNull() == b.isNull();
}

// Binary form of a message with the given content (no flags2, tags or life time)
QByteArray binaryMessage(const QUuid& command, communication::Message::Type,
                         communication::Message::ExecStatus, communication::SerializationFormat,
                         const QByteArray& content);

// What the connection engine reads at once from a message a peer sent
// (close requests, reports of unknown commands), and what handlers read
// from every answer (its error description)
void engineReads(const communication::Message::Ptr&);

// Reference inflate of a body in the qCompress form: the bytes it gives,
// never more than limit + 1 of them
struct Inflated
{
    bool header = {false}; // the 4-byte announced size is there
    quint32 announced = {0};
    QByteArray bytes;
    bool ended = {false}; // the stream ended properly after 'bytes'
};
Inflated referenceInflate(const QByteArray& body, qint64 limit);

// Printable excerpt of bytes
std::string excerpt(const QByteArray&, int length = 64);

} // namespace fuzz
