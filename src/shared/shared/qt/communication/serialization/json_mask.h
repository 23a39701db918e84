#pragma once

#include <QByteArray>

namespace communication {
namespace serialization {
namespace json {

// Copy of a JSON text (also an incomplete or broken one) for log lines:
// the value of every member named "password" (in any letter case) is
// replaced by "***"
QByteArray hidePasswords(const QByteArray& json);

// Up to 'length' bytes of 'json' from 'offset' for log lines, with the
// bytes of password values replaced by "***"
QByteArray hidePasswordsExcerpt(const QByteArray& json, qsizetype offset, qsizetype length);

} // namespace json
} // namespace serialization
} // namespace communication
