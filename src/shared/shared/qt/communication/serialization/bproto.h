#pragma once

// Versioned binary records: a record is written as a count byte and one
// byte array per version, each version filled by its own Qt 4.8 big-endian
// data stream.

#include <QByteArray>
#include <QDataStream>
#include <QString>
#include <QVector>

#include <type_traits>

#define QDATASTREAM_VERSION   QDataStream::Qt_4_8
#define QDATASTREAM_BYTEORDER QDataStream::BigEndian

namespace communication {
namespace serialization {
namespace bproto {

class ByteArray : public QByteArray
{
public:
    ByteArray() = default;
    ByteArray(const QByteArray& ba) : QByteArray(ba) {}
    ByteArray(QByteArray&& ba) noexcept : QByteArray(std::move(ba)) {}
    ByteArray(const char* data, qsizetype size = -1) : QByteArray(data, size) {}

    ByteArray& operator= (const QByteArray& ba)
    {
        QByteArray::operator= (ba);
        return *this;
    }
    ByteArray& operator= (QByteArray&& ba) noexcept
    {
        QByteArray::operator= (std::move(ba));
        return *this;
    }

    void reserve(qsizetype size = 0) { QByteArray::reserve(size); }
};

typedef QVector<ByteArray> RawVector;

// Byte-array form: 32-bit length and the bytes; 0xFFFFFFFF is a null array.
// A length beyond the data left sets ReadPastEnd and leaves the array empty.
QDataStream& operator<< (QDataStream&, const ByteArray&);
QDataStream& operator>> (QDataStream&, ByteArray&);

// Prepares a stream for the record forms
inline void setupStream(QDataStream& s)
{
    s.setByteOrder(QDATASTREAM_BYTEORDER);
    s.setVersion(QDATASTREAM_VERSION);
}

namespace detail {
[[noreturn]] void versionLimitExceeded();
} // namespace detail

template<typename T>
void putToStream(QDataStream& stream, const T& record)
{
    const RawVector rv = record.toRaw();
    if (rv.count() > 255)
        detail::versionLimitExceeded();

    stream << quint8(rv.count());
    for (const ByteArray& ba : rv)
        stream << ba;
}

template<typename T>
void getFromStream(QDataStream& stream, T& record)
{
    if (stream.atEnd())
        return;

    quint8 count = 0;
    stream >> count;
    RawVector rv;
    rv.reserve(count);
    for (int i = 0; i < count; ++i)
    {
        ByteArray ba;
        stream >> ba;
        rv.append(ba);
    }
    record.fromRaw(rv);
}

// Enumerations travel as 32-bit integers
template<typename T>
void putEnum(QDataStream& stream, T value)
{
    static_assert(std::is_enum<T>::value, "Enumeration expected");
    stream << qint32(value);
}

template<typename T>
void getEnum(QDataStream& stream, T& value)
{
    static_assert(std::is_enum<T>::value, "Enumeration expected");
    if (stream.atEnd())
        return;
    qint32 v = 0;
    stream >> v;
    value = static_cast<T>(v);
}

inline void putString(QDataStream& stream, const QString& s)
{
    stream << ByteArray(s.toUtf8());
}

// UTF-8 up to the first zero byte; a null array gives a null string
inline void getString(QDataStream& stream, QString& s)
{
    ByteArray ba;
    stream >> ba;
    s = ba.isNull() ? QString() : QString::fromUtf8(ba.constData());
}

} // namespace bproto
} // namespace serialization
} // namespace communication

// Helpers of toRaw(): one block per version
#define B_SERIALIZE_V1(STREAM)                                       \
    communication::serialization::bproto::RawVector to__raw__vect;   \
    {                                                                \
        communication::serialization::bproto::ByteArray to__raw__ba; \
        {                                                            \
            QDataStream STREAM {&to__raw__ba, QIODevice::WriteOnly}; \
            communication::serialization::bproto::setupStream(STREAM);

#define B_SERIALIZE_N(STREAM)                                        \
    }                                                                \
    to__raw__vect.append(to__raw__ba);                               \
    }                                                                \
    {                                                                \
        communication::serialization::bproto::ByteArray to__raw__ba; \
        {                                                            \
            QDataStream STREAM {&to__raw__ba, QIODevice::WriteOnly}; \
            communication::serialization::bproto::setupStream(STREAM);

#define B_SERIALIZE_V2(STREAM) B_SERIALIZE_N(STREAM)
#define B_SERIALIZE_V3(STREAM) B_SERIALIZE_N(STREAM)
#define B_SERIALIZE_V4(STREAM) B_SERIALIZE_N(STREAM)
#define B_SERIALIZE_V5(STREAM) B_SERIALIZE_N(STREAM)

#define B_SERIALIZE_RETURN             \
    }                                  \
    to__raw__vect.append(to__raw__ba); \
    }                                  \
    return to__raw__vect;

// Helpers of fromRaw(): version N is read only when the vector holds it
#define B_DESERIALIZE_V1(VECT, STREAM)   \
    if (VECT.count() >= 1)               \
    {                                    \
        QDataStream STREAM {VECT.at(0)}; \
        communication::serialization::bproto::setupStream(STREAM);

#define B_DESERIALIZE_N(VECT, STREAM, N)     \
    }                                        \
    if (VECT.count() >= N)                   \
    {                                        \
        QDataStream STREAM {VECT.at(N - 1)}; \
        communication::serialization::bproto::setupStream(STREAM);

#define B_DESERIALIZE_END }

#define B_QSTR_TO_UTF8(STREAM, STR) communication::serialization::bproto::putString(STREAM, STR);

#define B_QSTR_FROM_UTF8(STREAM, STR) communication::serialization::bproto::getString(STREAM, STR);
