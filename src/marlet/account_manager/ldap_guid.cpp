#include "ldap_guid.h"

#include <QUuid>

namespace ldap_proto {

QString guidToText(const QByteArray& objectGuid)
{
    // fromRfc4122() gives the nil UUID for a size other than 16
    return QUuid::fromRfc4122(objectGuid).toString(QUuid::WithBraces);
}

} // namespace ldap_proto
