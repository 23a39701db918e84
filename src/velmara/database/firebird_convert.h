#pragma once

// Conversions between Qt values and the Firebird client library's buffers.

#include <ibase.h>

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QStringConverter>
#include <QTime>

#include <optional>

namespace db {
namespace firebird {

// Text encoding of a connection; empty = UTF-8
using TextCodec = std::optional<QStringConverter::Encoding>;

QByteArray encodeText(const QString&, const TextCodec&);
QString decodeText(const char* data, qsizetype size, const TextCodec&);

// Server forms of dates and times (days since 17.11.1858, 1/10000 s)
ISC_DATE toDate(const QDate&);
ISC_TIME toTime(const QTime&);
ISC_TIMESTAMP toTimeStamp(const QDateTime&);
QDate fromDate(const char* buffer);
QTime fromTime(const char* buffer);
QDateTime fromTimeStamp(const char* buffer);

// Writes a string into a text buffer, returns the position after buflen bytes
char* qFillBufferWithString(char* buffer, qint16 buflen, const QString&, bool varying, bool array,
                            const TextCodec&);

// The same for bytes (columns of character set OCTETS)
char* qFillBufferWithByteArray(char* buffer, qint16 buflen, const QByteArray&, bool varying);

// Value type of a column (type id of QMetaType)
int qFirebirdTypeName2(int iType, bool hasScale, int subType, int subLength);

// Value type of a field type code of the system tables or of an array element
int qFirebirdTypeName(int iType, bool hasScale);

// Meta-type id of QUuidEx, registered on first use
int uuidExTypeId();

} // namespace firebird
} // namespace db
