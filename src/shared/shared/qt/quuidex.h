#pragma once

// QUuid with its own ordering: the first 8 bytes of the UUID record, read as
// an unsigned 64-bit little-endian number, are compared first, then the last
// 8 bytes read the same way.

#include <QByteArray>
#include <QHash>
#include <QMetaType>
#include <QString>
#include <QUuid>
#include <QtEndian>

#include <cstring>

template<int N>
class QUuidT : public QUuid
{
public:
    QUuidT() noexcept = default;
    QUuidT(const QUuid& u) noexcept : QUuid(u) {}
    explicit QUuidT(const char* text) : QUuid(QUuid::fromString(QLatin1String(text))) {}
    explicit QUuidT(const QString& text) : QUuid(QUuid::fromString(text)) {}
    explicit QUuidT(const QByteArray& text) : QUuid(QUuid::fromString(QLatin1String(text))) {}

    QUuidT& operator= (const QUuid& u) noexcept
    {
        QUuid::operator= (u);
        return *this;
    }

    // Sort key halves (first and last 8 bytes of the record)
    quint64 key1() const noexcept { return qFromLittleEndian<quint64>(bytes()); }
    quint64 key2() const noexcept { return qFromLittleEndian<quint64>(bytes() + 8); }

    // -1, 0 or 1
    int compare(const QUuid& other) const noexcept
    {
        const QUuidT& o = static_cast<const QUuidT&>(other);
        quint64 a = key1(), b = o.key1();
        if (a != b)
            return (a < b) ? -1 : 1;
        a = key2();
        b = o.key2();
        if (a != b)
            return (a < b) ? -1 : 1;
        return 0;
    }

    bool operator== (const QUuidT& u) const noexcept { return compare(u) == 0; }
    bool operator!= (const QUuidT& u) const noexcept { return compare(u) != 0; }
    bool operator<(const QUuidT& u) const noexcept { return compare(u) < 0; }
    bool operator> (const QUuidT& u) const noexcept { return compare(u) > 0; }
    bool operator<= (const QUuidT& u) const noexcept { return compare(u) <= 0; }
    bool operator>= (const QUuidT& u) const noexcept { return compare(u) >= 0; }

    bool operator== (const QUuid& u) const noexcept { return compare(u) == 0; }
    bool operator!= (const QUuid& u) const noexcept { return compare(u) != 0; }

    // 36 lower-case hex characters, no braces
    QByteArray toText() const { return toByteArray(QUuid::WithoutBraces); }

private:
    const uchar* bytes() const noexcept { return reinterpret_cast<const uchar*>(this); }
};

static_assert(sizeof(QUuidT<0>) == 16, "QUuidT must keep the layout of QUuid");

typedef QUuidT<0> QUuidEx;

template<int N>
inline size_t qHash(const QUuidT<N>& u, size_t seed = 0) noexcept
{
    return qHash(static_cast<const QUuid&>(u), seed);
}

Q_DECLARE_METATYPE(QUuidEx)
