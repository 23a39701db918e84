/*
 * Declares a value type pairing a QHostAddress with a 16-bit port, compared field by field and
 * hashed by the qHash below, so it can be stored in the Set typedef. A default-constructed or
 * reset value has a null address and port 0, which is what isNull tests.
 */
#pragma once

#include "shared/qt/communication/serialization/bproto.h"

#include <QHostAddress>
#include <QSet>

namespace communication {

// Address and port of a peer or of a listener
class HostPoint
{
public:
    typedef QSet<HostPoint> Set;

    HostPoint() = default;
    HostPoint(const QHostAddress& address, int port);

    const QHostAddress& address() const { return _address; }
    void setAddress(const QHostAddress& address) { _address = address; }

    quint16 port() const { return _port; }

    // Throws std::logic_error for a port outside 1..65535
    void setPort(int port);

    bool operator== (const HostPoint& hp) const
    {
        return (_address == hp._address) && (_port == hp._port);
    }
    bool operator!= (const HostPoint& hp) const { return !operator== (hp); }

    // Both parts must be empty: a null address with port 80 is not null.
    bool isNull() const { return _address.isNull() && (_port == 0); }
    void reset();

    serialization::bproto::RawVector toRaw() const;
    void fromRaw(const serialization::bproto::RawVector&);

private:
    QHostAddress _address;
    quint16 _port = {0};
};

size_t qHash(const HostPoint&, size_t seed = 0);

} // namespace communication
