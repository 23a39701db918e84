#pragma once

#include <QString>

namespace ldap_proto {

// Escapes a value for use as an assertion value of an LDAP search filter
// (RFC 4515): '*', '(', ')', '\' and NUL become '\' and two hex digits.
QString escapeFilterValue(const QString& value);

} // namespace ldap_proto
