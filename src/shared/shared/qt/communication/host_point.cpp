/*
 * Keeps an IP address with a port, rejects ports outside 1..65535 on assignment, writes the pair
 * to the bproto binary form and reads it back, and mixes both parts into one hash for QSet.
 */
#include "shared/qt/communication/host_point.h"

#include <stdexcept>

namespace communication {

HostPoint::HostPoint(const QHostAddress& address, int port) : _address(address)
{
    // Going through setPort makes the constructor throw for a bad port instead of storing it.
    setPort(port);
}

void HostPoint::setPort(int port)
{
    if (port < 1 || port > 65535)
    {
        const QString msg =
            QString("A port must be in interval 1 - 65535. Assigned value: %1").arg(port);
        throw std::logic_error(msg.toUtf8().toStdString());
    }
    _port = quint16(port);
}

void HostPoint::reset()
{
    _address.clear();
    _port = 0;
}

serialization::bproto::RawVector HostPoint::toRaw() const
{
    B_SERIALIZE_V1(stream)
    stream << _address;
    stream << _port;
    B_SERIALIZE_RETURN
}

void HostPoint::fromRaw(const serialization::bproto::RawVector& vect)
{
    B_DESERIALIZE_V1(vect, stream)
    stream >> _address;
    // Fields are read in the order toRaw writes them; the port is stored directly, without the
    // range check of setPort.
    stream >> _port;
    B_DESERIALIZE_END
}

size_t qHash(const HostPoint& hp, size_t seed)
{
    const size_t h = ::qHash(hp.address(), seed);
    // Rotating left by 16 moves the address hash away from the low bits the port occupies: with a
    // 64-bit size_t, h = 0x1 gives 0x10000, and port 80 then yields 0x10050.
    const size_t rotated = (h << 16) | (h >> (sizeof(size_t) * 8 - 16));
    return rotated ^ size_t(hp.port());
}

} // namespace communication
