#pragma once

// Fast text forms of the JSON value types (the packers' hot paths)

#include <QDate>
#include <QString>
#include <QTime>
#include <QUuid>

#include <string>

namespace communication {
namespace serialization {
namespace json {
namespace text {

// 36 lower-case hexadecimal characters in 8-4-4-4-12 groups
void uuidToText(const QUuid&, char* out36);

// As QUuid::fromString(QLatin1String(s, len))
QUuid uuidFromText(const char* s, size_t len);

// "yyyy-MM-dd" (10 characters); false when the year has no 4-digit form
bool dateToText(const QDate&, char* out10);

// "hh:mm:ss.zzz" (12 characters)
void timeToText(const QTime&, char* out12);

// As QDate::fromString(s, "yyyy-MM-dd") and QTime::fromString(s, "hh:mm:ss.zzz")
QDate dateFromText(const char* s, size_t len);
QTime timeFromText(const char* s, size_t len);

// UTF-8 form of a string into a reused buffer
void toUtf8(const QString&, std::string& out);

} // namespace text
} // namespace json
} // namespace serialization
} // namespace communication
