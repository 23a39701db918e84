/*
 * Converts between Qt values and the client library's buffer forms. Text goes through the
 * connection's encoding, with UTF-8 when none is set. Dates and times go to and from the library's
 * day and tick counts. Strings and bytes are placed into fixed or varying column buffers, and
 * column or element type codes are mapped to QMetaType ids. The only state is the QUuidEx
 * meta-type id, registered once on first use.
 */
#include "database/firebird_convert.h"

#include "shared/logger/logger.h"
#include "shared/qt/quuidex.h"

#include <cstring>

#define log_warn_m alog::logger().warn(alog_line_location, "FirebirdDrv")

namespace db {
namespace firebird {

namespace {

// Julian day of 17 November 1858, day zero of ISC_DATE
constexpr qint64 iscDateBase = 2400001;

} // namespace

// An empty codec and UTF-8 both take QString's own UTF-8 conversion; any other encoding goes
// through a QStringEncoder made for this one call.
QByteArray encodeText(const QString& text, const TextCodec& codec)
{
    if (!codec || *codec == QStringConverter::Utf8)
        return text.toUtf8();

    QStringEncoder encoder {*codec};
    return encoder.encode(text);
}

// Mirrors encodeText: the same codec rule picks UTF-8 or a fresh QStringDecoder for this one call.
QString decodeText(const char* data, qsizetype size, const TextCodec& codec)
{
    if (!codec || *codec == QStringConverter::Utf8)
        return QString::fromUtf8(data, size);

    QStringDecoder decoder {*codec};
    return decoder.decode(QByteArrayView(data, size));
}

// The Julian day is shifted by iscDateBase, so Julian day 2451545 becomes 51544. An invalid date
// gives 0, which reads back as the base day itself.
ISC_DATE toDate(const QDate& date)
{
    if (!date.isValid())
        return 0;
    return ISC_DATE(date.toJulianDay() - iscDateBase);
}

// Milliseconds times 10 gives ten-thousandths of a second: 01:00:00.250 is 3600250 ms, stored as
// 36002500. An invalid time gives 0, which is midnight.
ISC_TIME toTime(const QTime& time)
{
    if (!time.isValid())
        return 0;
    return ISC_TIME(time.msecsSinceStartOfDay()) * 10;
}

ISC_TIMESTAMP toTimeStamp(const QDateTime& dateTime)
{
    ISC_TIMESTAMP ts;
    ts.timestamp_date = toDate(dateTime.date());
    ts.timestamp_time = toTime(dateTime.time());
    return ts;
}

QDate fromDate(const char* buffer)
{
    ISC_DATE d;
    memcpy(&d, buffer, sizeof(d));
    return QDate::fromJulianDay(iscDateBase + d);
}

QTime fromTime(const char* buffer)
{
    ISC_TIME t;
    memcpy(&t, buffer, sizeof(t));
    // Dividing by 10 drops the sub-millisecond digit.
    return QTime::fromMSecsSinceStartOfDay(int(t / 10));
}

QDateTime fromTimeStamp(const char* buffer)
{
    // The time part follows the date part directly in the buffer; the result is taken as local
    // time.
    return QDateTime(fromDate(buffer), fromTime(buffer + sizeof(ISC_DATE)), Qt::LocalTime);
}

// A non-positive buflen writes nothing. For a varying column a 2-byte length is followed by the
// text, yet the return points only buflen bytes past buffer, without the prefix. A varying array
// element gets the text padded with zero bytes and no prefix. A fixed column is padded with
// spaces, so "abc" into 5 bytes becomes "abc  ". Longer text is cut at buflen bytes.
char* qFillBufferWithString(char* buffer, qint16 buflen, const QString& string, bool varying,
                            bool array, const TextCodec& codec)
{
    const QByteArray str = encodeText(string, codec);
    const int len = (buflen > 0) ? buflen : 0;
    if (varying)
    {
        const short n = short(qMin(int(str.length()), len));
        if (array)
        {
            memcpy(buffer, str.constData(), size_t(n));
            memset(buffer + n, 0, size_t(len - n));
        }
        else
        {
            memcpy(buffer, &n, sizeof(n));
            memcpy(buffer + sizeof(n), str.constData(), size_t(n));
        }
    }
    else
    {
        const int n = qMin(int(str.length()), len);
        memcpy(buffer, str.constData(), size_t(n));
        memset(buffer + n, ' ', size_t(len - n));
    }
    return buffer + len;
}

// Same layout as qFillBufferWithString without an encoding step, but a fixed column is padded with
// zero bytes instead of spaces.
char* qFillBufferWithByteArray(char* buffer, qint16 buflen, const QByteArray& bytes, bool varying)
{
    const int len = (buflen > 0) ? buflen : 0;
    if (varying)
    {
        const short n = short(qMin(int(bytes.length()), len));
        memcpy(buffer, &n, sizeof(n));
        memcpy(buffer + sizeof(n), bytes.constData(), size_t(n));
    }
    else
    {
        const int n = qMin(int(bytes.length()), len);
        memcpy(buffer, bytes.constData(), size_t(n));
        memset(buffer + n, 0, size_t(len - n));
    }
    return buffer + len;
}

int uuidExTypeId()
{
    // A function-local static runs the registration only on the first call, even when several
    // threads call it at once.
    static const int id = qRegisterMetaType<QUuidEx>("QUuidEx");
    return id;
}

// Clearing the low bit drops the nullable flag of the column type, so a type code and its nullable
// form map alike. Text of subtype 1 maps to bytes, or to QUuidEx when it is exactly 16 bytes long.
int qFirebirdTypeName2(int iType, bool hasScale, int subType, int subLength)
{
    switch (iType & ~1)
    {
        case SQL_VARYING:
        case SQL_TEXT:
            if (subType == 1)
                return (subLength == 16) ? uuidExTypeId() : int(QMetaType::QByteArray);
            return QMetaType::QString;

        case SQL_LONG:
        case SQL_SHORT:
            return hasScale ? QMetaType::Double : QMetaType::Int;

        case SQL_INT64:
            return hasScale ? QMetaType::Double : QMetaType::LongLong;

        case SQL_FLOAT:
        case SQL_DOUBLE:
            return QMetaType::Double;

        case SQL_TIMESTAMP:
            return QMetaType::QDateTime;

        case SQL_TYPE_TIME:
            return QMetaType::QTime;

        case SQL_TYPE_DATE:
            return QMetaType::QDate;

        case SQL_BLOB:
            return QMetaType::QByteArray;

        case SQL_ARRAY:
            return QMetaType::QVariantList;

        default:
            return QMetaType::UnknownType;
    }
}

// Maps type codes from array descriptors and the system tables; a scale turns integer codes into
// Double, and an unknown code is logged and yields UnknownType.
int qFirebirdTypeName(int iType, bool hasScale)
{
    switch (iType)
    {
        case blr_short:
        case blr_long:
        case blr_quad:
            return hasScale ? QMetaType::Double : QMetaType::Int;

        case blr_int64:
            return hasScale ? QMetaType::Double : QMetaType::LongLong;

        case blr_float:
        case blr_d_float:
        case blr_double:
            return QMetaType::Double;

        case blr_sql_date:
            return QMetaType::QDate;

        case blr_sql_time:
            return QMetaType::QTime;

        case blr_timestamp:
            return QMetaType::QDateTime;

        case blr_text:
        case blr_varying:
        case blr_varying2:
        case blr_cstring:
        case blr_cstring2:
            return QMetaType::QString;

        case blr_blob:
            return QMetaType::QByteArray;

        default:
            log_warn_m << "qFirebirdTypeName(): unknown datatype: " << iType;
            return QMetaType::UnknownType;
    }
}

} // namespace firebird
} // namespace db
