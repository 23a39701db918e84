// Metadata of the Firebird driver: tables, fields, primary index.

#include "database/firebird_driver.h"
#include "database/sql_func.h"

#include <QSqlQuery>

namespace db {
namespace firebird {

namespace {

// Table name as stored in the system tables
QString systemTableName(const Driver* drv, const QString& tableName)
{
    // A delimited name keeps its exact case, and an undelimited one is upper-cased, as Firebird
    // stores unquoted identifiers. E.g. orders becomes ORDERS, while "Orders" becomes Orders.
    if (drv->isIdentifierEscaped(tableName, QSqlDriver::TableName))
        return drv->stripDelimiters(tableName, QSqlDriver::TableName);
    return tableName.toUpper();
}

} // namespace

QStringList Driver::tables(QSql::TableType type) const
{
    QStringList res;
    if (!isOpen())
        return res;

    // The filter is appended after WHERE (1 = 1), so each condition starts with AND. SystemTables
    // alone, and SystemTables with Views, get their own filters.
    QString typeFilter;
    if (type == QSql::SystemTables)
    {
        typeFilter += QLatin1String(" AND RDB$SYSTEM_FLAG != 0 ");
    }
    else if (type == (QSql::SystemTables | QSql::Views))
    {
        typeFilter += QLatin1String(" AND (RDB$SYSTEM_FLAG != 0 OR RDB$VIEW_BLR IS NOT NULL) ");
    }
    else
    {
        // Each kind not asked for is excluded. E.g. Tables alone adds SYSTEM_FLAG = 0 and VIEW_BLR
        // IS NULL, which gives user tables; Tables with Views adds only SYSTEM_FLAG = 0.
        if (!(type & QSql::SystemTables))
            typeFilter += QLatin1String(" AND RDB$SYSTEM_FLAG = 0 ");
        if (!(type & QSql::Views))
            typeFilter += QLatin1String(" AND RDB$VIEW_BLR IS NULL ");
        if (!(type & QSql::Tables))
            typeFilter += QLatin1String(" AND RDB$VIEW_BLR IS NOT NULL ");
    }

    QSqlQuery q {createResult()};
    q.setForwardOnly(true);
    if (!q.exec(QLatin1String(" SELECT RDB$RELATION_NAME FROM RDB$RELATIONS  WHERE (1 = 1) ")
                + typeFilter))
        return res;

    // simplified() strips the padding of the fixed-length name column.
    while (q.next())
        res << q.value(0).toString().simplified();
    // When fetchFailed reports an error, the names already read are discarded instead of returning
    // a partial list.
    if (sql::fetchFailed(q))
        return QStringList();

    return res;
}

QSqlRecord Driver::record(const QString& tableName) const
{
    QSqlRecord rec;
    if (!isOpen())
        return rec;

    QSqlQuery q {createResult()};
    q.setForwardOnly(true);
    q.prepare(
        QLatin1String("SELECT a.RDB$FIELD_NAME, b.RDB$FIELD_TYPE, b.RDB$FIELD_LENGTH,"
                      "       b.RDB$FIELD_SCALE, b.RDB$FIELD_PRECISION, a.RDB$NULL_FLAG"
                      "  FROM RDB$RELATION_FIELDS a, RDB$FIELDS b"
                      " WHERE b.RDB$FIELD_NAME = a.RDB$FIELD_SOURCE"
                      "   AND a.RDB$RELATION_NAME = :TABLE_NAME"
                      " ORDER BY a.RDB$FIELD_POSITION"));
    // Bound as a parameter, so the name needs no quoting inside the query text.
    q.bindValue(QLatin1String(":TABLE_NAME"), systemTableName(this, tableName));
    if (!q.exec())
        return rec;

    while (q.next())
    {
        const int type = q.value(1).toInt();
        // A negative scale marks a fixed-point numeric. The declared precision then becomes the
        // length and the negated scale the precision. E.g. NUMERIC(10,2), stored with scale -2,
        // gives length 10 and precision 2.
        const bool hasScale = (q.value(3).toInt() < 0);
        QSqlField f {q.value(0).toString().simplified(),
                     QMetaType(qFirebirdTypeName(type, hasScale)), tableName};
        if (hasScale)
        {
            f.setLength(q.value(4).toInt());
            f.setPrecision(qAbs(q.value(3).toInt()));
        }
        else
        {
            f.setLength(q.value(2).toInt());
            f.setPrecision(0);
        }
        // A positive RDB$NULL_FLAG marks a NOT NULL column. A null flag reads as 0, so the column
        // is taken as optional.
        f.setRequiredStatus((q.value(5).toInt() > 0) ? QSqlField::Required : QSqlField::Optional);
        f.setSqlType(type);
        rec.append(f);
    }
    if (sql::fetchFailed(q))
        return QSqlRecord();
    return rec;
}

QSqlIndex Driver::primaryIndex(const QString& tableName) const
{
    QSqlIndex index {tableName};
    if (!isOpen())
        return index;

    QSqlQuery q {createResult()};
    q.setForwardOnly(true);
    q.prepare(QLatin1String(
        "SELECT a.RDB$INDEX_NAME, b.RDB$FIELD_NAME, d.RDB$FIELD_TYPE, d.RDB$FIELD_SCALE"
        "  FROM RDB$RELATION_CONSTRAINTS a, RDB$INDEX_SEGMENTS b,"
        "       RDB$RELATION_FIELDS c, RDB$FIELDS d"
        " WHERE a.RDB$CONSTRAINT_TYPE = 'PRIMARY KEY'"
        "   AND a.RDB$RELATION_NAME = :TABLE_NAME"
        "   AND a.RDB$INDEX_NAME = b.RDB$INDEX_NAME"
        "   AND c.RDB$RELATION_NAME = a.RDB$RELATION_NAME"
        "   AND c.RDB$FIELD_NAME = b.RDB$FIELD_NAME"
        "   AND d.RDB$FIELD_NAME = c.RDB$FIELD_SOURCE"
        " ORDER BY b.RDB$FIELD_POSITION"));
    q.bindValue(QLatin1String(":TABLE_NAME"), systemTableName(this, tableName));
    if (!q.exec())
        return index;

    // One row per key segment, in segment order. Every row carries the same index name, so
    // repeated setName calls set the same value.
    while (q.next())
    {
        QSqlField f {q.value(1).toString().simplified(),
                     QMetaType(qFirebirdTypeName(q.value(2).toInt(), q.value(3).toInt() < 0)),
                     tableName};
        index.append(f);
        index.setName(q.value(0).toString());
    }
    // On a fetch error the fields already appended are dropped, and an empty index with only the
    // table name is returned.
    if (sql::fetchFailed(q))
        return QSqlIndex(tableName);
    return index;
}

} // namespace firebird
} // namespace db
