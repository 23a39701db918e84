/*
 * Converts program values into QVariants for statement parameters and backs the column-reading
 * templates of the header with small helpers. Unsigned and narrow integers are widened or
 * reinterpreted as signed 32- or 64-bit values. Null strings, byte arrays, dates and date-times
 * become typed null variants. The detail functions find a present, non-NULL column, convert it to
 * an integer and log type mismatches for assignValue. The text builders produce Firebird paging
 * ("SELECT FIRST ... SKIP") and INSERT or UPDATE OR INSERT ... MATCHING statements, with the
 * placeholders derived from the field list itself.
 */
#include "database/sql_func.h"

#include "shared/qt/logger/logger_operators.h"

#include <QRegularExpression>
#include <QSqlError>

#define log_error_m alog::logger().error(alog_line_location, "SqlFunc")

namespace sql {

QVariant bindVariant(bool value)
{
    // Stored as a 32-bit 1 or 0, which assignValue reads back through toInt32 and the test i != 0.
    return QVariant(qint32(value ? 1 : 0));
}

QVariant bindVariant(qint16 value)
{
    return QVariant(qint32(value));
}

QVariant bindVariant(quint16 value)
{
    // Reinterpreted as qint16 first, so 40000 is stored as -25536. Reading it back into a quint16
    // through static_cast restores 40000.
    return QVariant(qint32(qint16(value)));
}

QVariant bindVariant(qint32 value)
{
    return QVariant(value);
}

QVariant bindVariant(quint32 value)
{
    // Values above 2147483647 wrap, for example 4294967295 is stored as -1 and static_cast
    // restores it on reading. Enumerations reach this overload through the header template.
    return QVariant(qint32(value));
}

QVariant bindVariant(qint64 value)
{
    return QVariant(value);
}

QVariant bindVariant(quint64 value)
{
    // Bit-for-bit reinterpretation, so quint64 values above the qint64 range are stored as
    // negative numbers.
    return QVariant(qint64(value));
}

QVariant bindVariant(const char* value)
{
    // Decoded as Latin-1 and not passed through the QString overload, so the null check there does
    // not apply.
    return QVariant(QString::fromLatin1(value));
}

QVariant bindVariant(const QString& value)
{
    // Only a null string becomes a typed NULL variant, so the parameter is bound as SQL NULL. An
    // empty but non-null string is bound as a value.
    return value.isNull() ? QVariant(QMetaType::fromType<QString>()) : QVariant(value);
}

QVariant bindVariant(const QByteArray& value)
{
    return value.isNull() ? QVariant(QMetaType::fromType<QByteArray>()) : QVariant(value);
}

QVariant bindVariant(const QDate& value)
{
    return value.isNull() ? QVariant(QMetaType::fromType<QDate>()) : QVariant(value);
}

QVariant bindVariant(const QDateTime& value)
{
    return value.isNull() ? QVariant(QMetaType::fromType<QDateTime>()) : QVariant(value);
}

QVariant bindVariant(const QVariant& value)
{
    return value;
}

namespace detail {

int valueIndex(const QSqlRecord& rec, const QString& fieldName)
{
    // The name is trimmed, so " NAME " finds NAME. An absent column and a NULL column both give
    // -1, and assignValue treats that as success without touching the variable.
    const int idx = rec.indexOf(fieldName.trimmed());
    if (idx < 0 || rec.isNull(idx))
        return -1;
    return idx;
}

bool toInt32(const QVariant& v, qint32& result)
{
    // canConvert tests whether the types are convertible. Only when it fails does the caller see
    // false.
    if (!v.canConvert<qint32>())
        return false;
    result = v.toInt();
    return true;
}

bool toInt64(const QVariant& v, qint64& result)
{
    if (!v.canConvert<qint64>())
        return false;
    result = v.toLongLong();
    return true;
}

void typeMismatch(int valueType, int varType, const QString& fieldName)
{
    // Logs the metatype ids of the column and of the variable, not type names.
    log_error_m << "Unable convert QVariant type " << valueType << " to value type " << varType
                << " for field " << fieldName;
}

} // namespace detail

void pagingPrepare(quint32 limit, quint32 offset, QString& sql)
{
    // A limit of 0 means the whole result, so the text is kept unchanged.
    if (limit == 0)
        return;

    // Finds the first, case-sensitive "SELECT"; text without it is left as is.
    const int idx = sql.indexOf(QLatin1String("SELECT"));
    if (idx < 0)
        return;

    // Everything up to and including the keyword is replaced. For "  SELECT ID FROM T" with limit
    // 10 and offset 20, idx is 2 and characters 0..7 become "SELECT FIRST 10 SKIP 20 ", giving
    // "SELECT FIRST 10 SKIP 20  ID FROM T".
    sql.replace(0, idx + 6, QString("SELECT FIRST %1 SKIP %2 ").arg(limit).arg(offset));
}

bool fetchFailed(const QSqlQuery& q)
{
    // Checked after a next() loop, an error set on the query tells an aborted fetch from a normal
    // end of rows.
    return q.lastError().isValid();
}

QString fieldsToPlaceholders(QString fields)
{
    // Static, so the pattern is compiled once and shared across calls.
    static const QRegularExpression spaces {QStringLiteral("\\s+")};
    // All whitespace is removed first: "ID, NAME" becomes "ID,NAME", then "ID, :NAME" after the
    // replace, then ":ID, :NAME" after the prepend.
    fields.remove(spaces);
    fields.replace(QLatin1String(","), QLatin1String(", :"));
    fields.prepend(QLatin1Char(':'));
    return fields;
}

QString insertIntoStatement(const QString& tableName, const QString& fields)
{
    // The field list is copied verbatim into the column list, and the placeholders are derived
    // from it, so every name needs a matching bound marker.
    return QString("INSERT INTO %1 (%2) VALUES (%3)")
        .arg(tableName)
        .arg(fields)
        .arg(fieldsToPlaceholders(fields));
}

QString updateOrInsertStatement(const QString& tableName, const QString& fields,
                                const QString& matching)
{
    // MATCHING names the columns Firebird uses to choose between update and insert.
    return QString("UPDATE OR INSERT INTO %1 (%2) VALUES (%3) MATCHING (%4)")
        .arg(tableName)
        .arg(fields)
        .arg(fieldsToPlaceholders(fields))
        .arg(matching);
}

} // namespace sql
