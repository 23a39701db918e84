// Fetching rows and describing results of the Firebird driver.

#include "database/firebird_result.h"
#include "database/firebird_result_log.h"

#include "shared/logger/logger.h"
#include "shared/qt/logger/logger_operators.h"
#include "shared/qt/quuidex.h"

#include <QSqlField>
#include <QSqlQuery>

#include <cmath>
#include <cstring>
#include <memory>

#define log_error_m alog::logger().error(alog_line_location, "FirebirdDrv")
#define log_warn_m  alog::logger().warn(alog_line_location, "FirebirdDrv")

namespace db {
namespace firebird {

namespace {

// Copies through memcpy so the column buffer need not be aligned for T.
template<typename T>
T readValue(const char* buf)
{
    T v;
    memcpy(&v, buf, sizeof(T));
    return v;
}

// Value of a scaled integer column
template<typename T>
double scaledColumn(const char* buf, int scale)
{
    // Divides by 10^-scale for scales 0 to -18, otherwise multiplies by std::pow(10, scale): a
    // SHORT holding 1234 at scale -2 reads as 12.34.
    static const double pow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8, 1e9,
                                   1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18};
    const double v = double(readValue<T>(buf));
    return (-scale < 19) ? v / pow10[-scale] : v * std::pow(10.0, scale);
}

// Meta-type a value is converted to by the numerical precision policy
int precisionType(QSql::NumericalPrecisionPolicy policy)
{
    // LowPrecisionDouble and any other policy map to Double.
    switch (policy)
    {
        case QSql::LowPrecisionInt32:
            return QMetaType::Int;
        case QSql::LowPrecisionInt64:
            return QMetaType::LongLong;
        case QSql::HighPrecision:
            return QMetaType::QString;
        default:
            return QMetaType::Double;
    }
}

} // namespace

// Reads the next row into the flat row cache, column j at index rowIdx + j (rowIdx 10, column 2
// goes to 12); a negative rowIdx only moves the cursor. Returns false at the end of rows, on abort
// or on a fetch error; end and abort also set the position after the last row.
bool Result::gotoNext(RowCache& row, int rowIdx)
{
    if (_drv->operationIsAborted())
    {
        // Not the end of the rows: the caller must not take them as complete.
        // The abort itself is logged by the driver
        setLastError(QSqlError(QLatin1String("FirebirdResult"),
                               QLatin1String("Sql-operation aborted"), QSqlError::UnknownError,
                               QLatin1String("1")));
        setAt(QSql::AfterLastRow);
        return false;
    }

    // An executed procedure is not fetched: its values are read from _sqlda as they stand, once,
    // and only for rowIdx 0.
    if (_queryType == isc_info_sql_stmt_exec_procedure)
    {
        if (rowIdx != 0 || _procRowFetched)
        {
            setAt(QSql::AfterLastRow);
            return false;
        }
        _procRowFetched = true;
    }
    else
    {
        Status status;
        const ISC_STATUS stat = isc_dsql_fetch(status.get(), &_stmt, SQL_DIALECT_V6, _sqlda.get());
        // Status 100 from isc_dsql_fetch means no more rows.
        if (stat == 100)
        {
            setAt(QSql::AfterLastRow);
            return false;
        }
        if (checkError("Could not fetch next item", QSqlError::StatementError, status.data(),
                       __func__, __LINE__))
            return false;
        if (rowIdx < 0)
            return true;
    }

    const QSql::NumericalPrecisionPolicy policy = numericalPrecisionPolicy();
    for (int j = 0; j < _sqlda->sqld; ++j)
    {
        const XSQLVAR& var = _sqlda->sqlvar[j];
        const int idx = rowIdx + j;

        // A null column gets a typed null QVariant; a Double type follows the precision policy, so
        // under HighPrecision it becomes a null QString.
        if ((var.sqltype & 1) && *var.sqlind != 0)
        {
            int type = qFirebirdTypeName2(var.sqltype, var.sqlscale < 0, var.sqlsubtype,
                                          var.sqllen);
            if (type == QMetaType::Double)
                type = precisionType(policy);
            // Types that qFirebirdTypeName2 reports as UnknownType give an untyped null.
            row.setNull(idx,
                        (type == QMetaType::UnknownType) ? QVariant() : QVariant(QMetaType(type)));
            continue;
        }

        QVariant v = columnValue(var);
        // Scaled columns come out of columnValue as double and are converted to the policy's type,
        // so under HighPrecision 12.34 becomes a QString.
        if (var.sqlscale < 0 && policy != QSql::LowPrecisionDouble)
        {
            // A failed convert leaves the variant cleared, so the conversion runs on a copy and v
            // keeps the double.
            QVariant c = v;
            if (c.convert(QMetaType(precisionType(policy))))
                v = std::move(c);
        }
        row.set(idx, std::move(v));
    }
    return true;
}

// Turns one column buffer into a QVariant by base type; unhandled types give an invalid QVariant.
QVariant Result::columnValue(const XSQLVAR& var)
{
    const char* buf = var.sqldata;
    switch (var.sqltype & ~1)
    {
        case SQL_SHORT:
            if (var.sqlscale < 0)
                return scaledColumn<qint16>(buf, var.sqlscale);
            return int(readValue<qint16>(buf));

        case SQL_LONG:
            if (var.sqllen == 4)
            {
                if (var.sqlscale < 0)
                    return scaledColumn<qint32>(buf, var.sqlscale);
                return int(readValue<qint32>(buf));
            }
            // A SQL_LONG of any length but 4 is read as an unscaled 64-bit integer, as bindParam
            // writes it.
            return qlonglong(readValue<qint64>(buf));

        case SQL_INT64:
            if (var.sqlscale < 0)
                return scaledColumn<qint64>(buf, var.sqlscale);
            return qlonglong(readValue<qint64>(buf));

        case SQL_FLOAT:
            return double(readValue<float>(buf));

        case SQL_DOUBLE:
            return readValue<double>(buf);

        case SQL_TIMESTAMP:
            return fromTimeStamp(buf);

        case SQL_TYPE_TIME:
            return fromTime(buf);

        case SQL_TYPE_DATE:
            return fromDate(buf);

        case SQL_VARYING:
        {
            // VARCHAR data is a 2-byte length followed by that many bytes of text.
            const short len = readValue<short>(buf);
            return decodeText(buf + sizeof(short), len, _drv->textCodec());
        }
        case SQL_TEXT:
            if (var.sqlsubtype == 1)
            {
                // A 16-byte OCTETS column is read as a UUID, the counterpart of bindParam writing
                // UUIDs as 16 RFC 4122 bytes; other lengths stay raw bytes.
                if (var.sqllen == 16)
                {
                    const QUuidEx uuid {QUuid::fromRfc4122(QByteArrayView(buf, 16))};
                    return QVariant::fromValue(uuid);
                }
                return QByteArray(buf, var.sqllen);
            }
            // CHAR data is padded to sqllen; trimmed() drops the padding along with any leading
            // whitespace.
            return decodeText(buf, var.sqllen, _drv->textCodec()).trimmed();

        case SQL_BLOB:
            // sqldata holds the blob id, not the blob's data.
            return fetchBlob(reinterpret_cast<ISC_QUAD*>(var.sqldata));

        case SQL_ARRAY:
            return fetchArray(var, reinterpret_cast<ISC_QUAD*>(var.sqldata));

        default:
            return QVariant();
    }
}

// Counts rows by running SELECT COUNT(*) over the prepared text from its first FROM, on the same
// transaction and with the same bound values; -1 on any failure.
int Result::size()
{
    if (!isActive() || !isSelectSql() || _preparedQuery.isEmpty())
    {
        log_error_m << "Size of result unavailable";
        return -1;
    }

    const Transaction::Ptr tr = _externalTransact ? _externalTransact : _internalTransact;
    if (!tr)
    {
        log_error_m << "Size of result unavailable. Detail: Transaction not created";
        return -1;
    }
    if (!tr->isActive())
    {
        log_error_m << "Size of result unavailable. Detail: Transaction not active";
        return -1;
    }

    // The match is case-sensitive, so a lowercase "from" gives -1. "SELECT A FROM T WHERE X = ?
    // ORDER BY A" becomes "SELECT COUNT(*) FROM T WHERE X = ? ".
    const int from = _preparedQuery.indexOf(QLatin1String("FROM"));
    if (from < 0)
    {
        log_error_m << "Size of result unavailable"
                    << ". Detail: Sql-statement not contains 'FROM' keyword";
        return -1;
    }
    QString sql = QLatin1String("SELECT COUNT(*) ") + _preparedQuery.mid(from);
    const int orderBy = sql.indexOf(QLatin1String("ORDER BY"));
    if (orderBy >= 0)
        sql.truncate(orderBy);

    QSqlQuery q {_drv->createResult(tr)};
    if (!q.prepare(sql))
    {
        log_error_m << "Size of result unavailable";
        return -1;
    }
    // Bound values are added in order as positional parameters.
    for (const QVariant& v : boundValues())
        q.addBindValue(v);

    if (!q.exec())
    {
        log_error_m << "Size of result unavailable";
        return -1;
    }
    q.first();
    return q.record().value(0).toInt();
}

// Asks the server for the statement's record counts and picks the one matching its type; -1 for
// other statement types or on error.
int Result::numRowsAffected()
{
    char countType;
    switch (_queryType)
    {
        case isc_info_sql_stmt_select:
            countType = isc_info_req_select_count;
            break;
        case isc_info_sql_stmt_insert:
            countType = isc_info_req_insert_count;
            break;
        case isc_info_sql_stmt_update:
            countType = isc_info_req_update_count;
            break;
        case isc_info_sql_stmt_delete:
            countType = isc_info_req_delete_count;
            break;
        default:
            log_warn_m << "numRowsAffected(): Unknown statement type (" << _queryType << ")";
            return -1;
    }

    // The reply is isc_info_sql_records, a 2-byte length, then clusters of item byte, 2-byte
    // length and value, ended by isc_info_end; scanning from offset 3 skips that header.
    char countInfo[] = {isc_info_sql_records};
    char countResult[33] = {0};
    Status status;
    isc_dsql_sql_info(status.get(), &_stmt, sizeof(countInfo), countInfo, sizeof(countResult),
                      countResult);
    if (checkError("Could not get statement info", QSqlError::StatementError, status.data(),
                   __func__, __LINE__))
        return -1;

    const char* end = countResult + sizeof(countResult);
    // The loop needs 3 bytes for an item and its length, and the check below keeps the value
    // inside the buffer.
    for (const char* c = countResult + 3; c + 3 <= end && *c != isc_info_end;)
    {
        const char item = *c++;
        // isc_vax_integer reads little-endian integers regardless of host byte order.
        const short len = short(isc_vax_integer(c, 2));
        c += 2;
        if (len < 0 || c + len > end)
            break;
        const ISC_LONG val = isc_vax_integer(c, len);
        c += len;
        if (item == countType)
            return int(val);
    }
    return -1;
}

// Built on the first call and kept in _record; later calls return a copy of it.
QSqlRecord Result::record() const
{
    if (!isActive() || !_sqlda)
        return QSqlRecord();

    if (!_record)
        _record = describeColumns();
    return *_record;
}

QSqlRecord Result::describeColumns() const
{
    static const char* scaleSql =
        "SELECT b.RDB$FIELD_PRECISION, b.RDB$FIELD_SCALE, b.RDB$FIELD_LENGTH, a.RDB$NULL_FLAG"
        "  FROM RDB$RELATION_FIELDS a, RDB$FIELDS b"
        " WHERE b.RDB$FIELD_NAME = a.RDB$FIELD_SOURCE"
        "   AND a.RDB$RELATION_NAME = ?"
        "   AND a.RDB$FIELD_NAME = ?";

    // One lookup statement for all scaled columns of this description
    std::unique_ptr<QSqlQuery> q;
    // Set once by the first prepare; if that fails q still exists, so no prepare is retried and
    // the remaining columns keep their descriptor values.
    bool lookupReady = false;

    QSqlRecord rec;
    for (int i = 0; i < _sqlda->sqld; ++i)
    {
        const XSQLVAR& var = _sqlda->sqlvar[i];
        // aliasname is not null-terminated, hence the explicit length; simplified() drops padding
        // blanks.
        const QString name = QString::fromLatin1(var.aliasname, var.aliasname_length).simplified();
        const int type = qFirebirdTypeName2(var.sqltype, var.sqlscale < 0, var.sqlsubtype,
                                            var.sqllen);
        QSqlField f {name, QMetaType(type)};
        f.setLength(var.sqllen);
        // Defaults from the descriptor: precision is the scale magnitude (scale -2 gives 2), and
        // the required status follows the null bit.
        f.setPrecision(qAbs(var.sqlscale));
        f.setRequiredStatus((var.sqltype & 1) ? QSqlField::Optional : QSqlField::Required);

        if (var.sqlscale < 0)
        {
            if (!q)
            {
                q.reset(new QSqlQuery {_drv->createResult()});
                lookupReady = q->prepare(QLatin1String(scaleSql));
            }
            if (lookupReady)
            {
                // Relation and column names are upper-cased before they are compared with the
                // system tables.
                q->addBindValue(QString::fromLatin1(var.relname, var.relname_length).toUpper());
                q->addBindValue(QString::fromLatin1(var.sqlname, var.sqlname_length).toUpper());
            }
            // A found row overrides the defaults: length from RDB$FIELD_PRECISION, precision from
            // the scale magnitude, required status from RDB$NULL_FLAG.
            if (lookupReady && q->exec() && q->next())
            {
                const QSqlRecord r = q->record();
                f.setLength(r.value(0).toInt());
                f.setPrecision(qAbs(r.value(1).toInt()));
                f.setRequiredStatus(r.value(3).toBool() ? QSqlField::Required
                                                        : QSqlField::Optional);
            }
        }
        // The raw sqltype is kept, null bit included.
        f.setSqlType(var.sqltype);
        rec.append(f);
    }
    return rec;
}

} // namespace firebird
} // namespace db
