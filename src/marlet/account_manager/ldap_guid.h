#pragma once

#include <QByteArray>
#include <QString>

namespace ldap_proto {

// Identifier text of a directory entry: the 16 bytes of its objectGUID taken
// as an RFC 4122 UUID in the order received (no byte swapping), lower-case
// hex in braces. A value of any other length gives the nil UUID text.
QString guidToText(const QByteArray& objectGuid);

} // namespace ldap_proto
