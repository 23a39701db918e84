// Binding of parameter values of the Firebird driver's statements.

#include "database/firebird_result.h"
#include "database/firebird_result_log.h"

#include "shared/logger/logger.h"
#include "shared/qt/quuidex.h"

#include <cmath>
#include <cstring>

// An unknown base type is logged with the connection and transaction handles but bindParam still
// returns true, so the statement runs with that slot's buffer left as it was.
#define log_error_m alog::logger().error(alog_line_location, "FirebirdDrv")

namespace db {
namespace firebird {

namespace {

// Exact powers of ten for magnitudes 0 to 19; pow10 falls back to std::pow outside that range.
const double pow10Table[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,
                             1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19};

// 10^n for a scale magnitude n
double pow10(int n)
{
    return (n >= 0 && n < 20) ? pow10Table[n] : std::pow(10.0, n);
}

// Value scaled to the integer form of a NUMERIC, rounded half up
double scaledValue(const QVariant& val, int scale)
{
    // The value is multiplied by 10^-scale and rounded half toward positive infinity: 1.25 at
    // scale -1 gives floor(12.5 + 0.5) = 13, and -1.25 gives floor(-12.5 + 0.5) = -12.
    return std::floor(val.toDouble() * pow10(-scale) + 0.5);
}

bool isUuid(const QVariant& val)
{
    const int id = val.metaType().id();
    return (id == uuidExTypeId()) || (id == QMetaType::QUuid);
}

// Callers check isUuid first; a value that is not a QUuid is read as QUuidEx.
QUuid uuidValue(const QVariant& val)
{
    if (val.metaType().id() == QMetaType::QUuid)
        return val.toUuid();
    return val.value<QUuidEx>();
}

} // namespace

// Writes val into the slot's own buffer in the slot's Firebird type; blobs and arrays return their
// writer's result, every other path returns true.
bool Result::bindParam(XSQLVAR& var, const QVariant& val)
{
    // The low bit of sqltype marks a nullable slot, which has an indicator; a null value, or a
    // null UUID, sets it to -1 and leaves sqldata unwritten.
    if (var.sqltype & 1)
    {
        if (val.isNull() || (isUuid(val) && uuidValue(val).isNull()))
        {
            *var.sqlind = -1;
            return true;
        }
        *var.sqlind = 0;
    }

    char* buf = var.sqldata;
    switch (var.sqltype & ~1)
    {
        case SQL_SHORT:
        {
            // A negative sqlscale means a NUMERIC or DECIMAL stored as an integer: 12.34 at scale
            // -2 is stored as 1234.
            const qint16 v = (var.sqlscale < 0) ? qint16(scaledValue(val, var.sqlscale))
                                                : qint16(val.toInt());
            // memcpy writes into the char buffer without assuming it is aligned for the target
            // type.
            memcpy(buf, &v, sizeof(v));
            break;
        }
        case SQL_LONG:
            // Only a 4-byte SQL_LONG is scaled; any other length is written as an unscaled 64-bit
            // integer.
            if (var.sqllen == 4)
            {
                const qint32 v = (var.sqlscale < 0) ? qint32(scaledValue(val, var.sqlscale))
                                                    : qint32(val.toInt());
                memcpy(buf, &v, sizeof(v));
            }
            else
            {
                const qint64 v = val.toLongLong();
                memcpy(buf, &v, sizeof(v));
            }
            break;

        case SQL_INT64:
        {
            const qint64 v = (var.sqlscale < 0) ? qint64(scaledValue(val, var.sqlscale))
                                                : qint64(val.toLongLong());
            memcpy(buf, &v, sizeof(v));
            break;
        }
        case SQL_FLOAT:
        {
            const float v = float(val.toDouble());
            memcpy(buf, &v, sizeof(v));
            break;
        }
        case SQL_DOUBLE:
        {
            const double v = val.toDouble();
            memcpy(buf, &v, sizeof(v));
            break;
        }
        case SQL_TIMESTAMP:
        {
            const ISC_TIMESTAMP v = toTimeStamp(val.toDateTime());
            memcpy(buf, &v, sizeof(v));
            break;
        }
        case SQL_TYPE_TIME:
        {
            const ISC_TIME v = toTime(val.toTime());
            memcpy(buf, &v, sizeof(v));
            break;
        }
        case SQL_TYPE_DATE:
        {
            const ISC_DATE v = toDate(val.toDate());
            memcpy(buf, &v, sizeof(v));
            break;
        }
        case SQL_VARYING:
        case SQL_TEXT:
        {
            const bool varying = ((var.sqltype & ~1) == SQL_VARYING);
            // Character set 1 (OCTETS) takes raw bytes; a UUID becomes its 16 RFC 4122 bytes, the
            // form columnValue turns back into a UUID.
            if (var.sqlsubtype == 1)
            {
                const QByteArray bytes = isUuid(val) ? uuidValue(val).toRfc4122()
                                                     : val.toByteArray();
                qFillBufferWithByteArray(buf, var.sqllen, bytes, varying);
            }
            else
                qFillBufferWithString(buf, var.sqllen, val.toString(), varying, false,
                                      _drv->textCodec());
            break;
        }
        case SQL_BLOB:
            return writeBlob(var, val.toByteArray());

        case SQL_ARRAY:
            return writeArray(var, val.toList());

        default:
            log_error_m << "Unknown datatype: " << (var.sqltype & ~1)
                        << TrSuffix {_drv->ibaseHandle(), transactHandle()};
            break;
    }
    return true;
}

} // namespace firebird
} // namespace db
