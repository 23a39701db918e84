/*
 * Reads and writes one typed value per name in table SETTINGS through SQL run on the caller's
 * query. Each type keeps its own column: getValue selects that column and assigns it, while
 * setValue upserts the row and sets the other two value columns to NULL, so a name holds one value
 * at a time. Unsigned and float forms go through the 64-bit signed and double forms.
 */
#include "database/settings.h"
#include "database/sql_func.h"

namespace db {
namespace settings {

namespace {

const char* selectInt = "SELECT VALUE_INT FROM SETTINGS WHERE NAME = ?";
const char* selectDouble = "SELECT VALUE_DOUBLE FROM SETTINGS WHERE NAME = ?";
const char* selectString = "SELECT VALUE_STRING FROM SETTINGS WHERE NAME = ?";
const char* deleteName = "DELETE FROM SETTINGS WHERE NAME = ?";

// MATCHING (NAME) updates the existing row or inserts a new one, so repeated sets leave one row
// per name.
const char* upsertInt =
    "UPDATE OR INSERT INTO SETTINGS (NAME, VALUE_INT, VALUE_STRING, VALUE_DOUBLE)"
    " VALUES (?, ?, NULL, NULL) MATCHING (NAME)";
const char* upsertString =
    "UPDATE OR INSERT INTO SETTINGS (NAME, VALUE_INT, VALUE_STRING, VALUE_DOUBLE)"
    " VALUES (?, NULL, ?, NULL) MATCHING (NAME)";
const char* upsertDouble =
    "UPDATE OR INSERT INTO SETTINGS (NAME, VALUE_INT, VALUE_STRING, VALUE_DOUBLE)"
    " VALUES (?, NULL, NULL, ?) MATCHING (NAME)";

// Runs the select and moves to its row; false when it failed or found none
bool selectRow(QSqlQuery& q, const char* sql, const QString& name)
{
    // A select that succeeds but finds no row fails at q.first().
    return sql::exec(q, QString::fromLatin1(sql), name) && q.first();
}

template<typename T>
bool upsert(QSqlQuery& q, const char* sql, const QString& name, const T& value)
{
    return sql::exec(q, QString::fromLatin1(sql), name, value);
}

} // namespace

bool getValue(QSqlQuery& q, const QString& name, qint64& value)
{
    if (!selectRow(q, selectInt, name))
        return false;
    return sql::assignValue(value, q.record(), "VALUE_INT");
}

bool getValue(QSqlQuery& q, const QString& name, quint64& value)
{
    qint64 v = 0;
    if (!getValue(q, name, v))
        return false;
    // Stored as the same 64 bits: 18446744073709551615 is written as -1 and read back unchanged.
    value = quint64(v);
    return true;
}

bool getValue(QSqlQuery& q, const QString& name, double& value)
{
    if (!selectRow(q, selectDouble, name))
        return false;
    return sql::assignValue(value, q.record(), "VALUE_DOUBLE");
}

bool getValue(QSqlQuery& q, const QString& name, float& value)
{
    double v = 0;
    if (!getValue(q, name, v))
        return false;
    // The double is narrowed to float; setValue widens it back.
    value = float(v);
    return true;
}

bool getValue(QSqlQuery& q, const QString& name, QString& value)
{
    if (!selectRow(q, selectString, name))
        return false;
    return sql::assignValue(value, q.record(), "VALUE_STRING");
}

bool setValue(QSqlQuery& q, const QString& name, qint64 value)
{
    return upsert(q, upsertInt, name, value);
}

bool setValue(QSqlQuery& q, const QString& name, quint64 value)
{
    return upsert(q, upsertInt, name, qint64(value));
}

bool setValue(QSqlQuery& q, const QString& name, double value)
{
    return upsert(q, upsertDouble, name, value);
}

bool setValue(QSqlQuery& q, const QString& name, float value)
{
    return upsert(q, upsertDouble, name, double(value));
}

bool setValue(QSqlQuery& q, const QString& name, const QString& value)
{
    return upsert(q, upsertString, name, value);
}

bool removeValue(QSqlQuery& q, const QString& name)
{
    return sql::exec(q, QString::fromLatin1(deleteName), name);
}

bool removeValue(const QString& name)
{
    // Takes a connection from dbpool() for this one statement.
    firebird::Driver::Ptr drv = dbpool().connect();
    QSqlQuery q {firebird::createResult(drv)};
    return removeValue(q, name);
}

} // namespace settings
} // namespace db
