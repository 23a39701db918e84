#pragma once

// Binding of program values to statement parameters and reading of columns
// into program values; statement text builders.

#include "shared/logger/logger.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QString>
#include <QVariant>

#include <type_traits>
#include <utility>

namespace sql {

template<typename T>
using is_enum_type = std::enable_if_t<std::is_enum<T>::value, int>;

template<typename T>
using not_enum_type = std::enable_if_t<!std::is_enum<T>::value, int>;

QVariant bindVariant(bool);
QVariant bindVariant(qint16);
QVariant bindVariant(quint16);
QVariant bindVariant(qint32);
QVariant bindVariant(quint32);
QVariant bindVariant(qint64);
QVariant bindVariant(quint64);
QVariant bindVariant(const char*);

// Null values become typed NULL variants (stored as NULL)
QVariant bindVariant(const QString&);
QVariant bindVariant(const QByteArray&);
QVariant bindVariant(const QDate&);
QVariant bindVariant(const QDateTime&);

QVariant bindVariant(const QVariant&);

// Enumerations are stored as 32-bit integers
template<typename T, is_enum_type<T> = 0>
QVariant bindVariant(T value)
{
    return bindVariant(quint32(value));
}

template<typename T, not_enum_type<T> = 0>
QVariant bindVariant(const T& value)
{
    return QVariant::fromValue(value);
}

// Binds a value to the named marker (blanks around the name are ignored)
template<typename T>
void bindValue(QSqlQuery& q, const QString& name, const T& value)
{
    q.bindValue(name.trimmed(), bindVariant(value), QSql::In);
}

// Binds each value to the marker named before it: bindValues(q, ":A", a, ":B", b)
template<typename T, typename... Rest>
void bindValues(QSqlQuery& q, const char* name, const T& value, const Rest&... rest)
{
    bindValue(q, name, value);
    if constexpr (sizeof...(Rest) > 0)
        bindValues(q, rest...);
}

// Appends the values as the next positional parameters
inline void addBindValue(QSqlQuery&)
{}

template<typename... Args>
void addBindValue(QSqlQuery& q, const Args&... args)
{
    (q.addBindValue(bindVariant(args), QSql::In), ...);
}

// Prepares the statement, binds the values in order and executes it
template<typename... Args>
bool exec(QSqlQuery& q, const QString& sql, const Args&... args)
{
    if (!q.prepare(sql))
        return false;
    addBindValue(q, args...);
    return q.exec();
}

namespace detail {

// Index of a present, non-NULL column, or -1
int valueIndex(const QSqlRecord&, const QString& fieldName);

bool toInt32(const QVariant&, qint32& result);
bool toInt64(const QVariant&, qint64& result);

// Logs a column whose type does not match the variable's
void typeMismatch(int valueType, int varType, const QString& fieldName);

template<typename T>
struct AssignRule
{
    static constexpr bool int32 = std::is_same<T, bool>::value || std::is_same<T, qint16>::value
                                  || std::is_same<T, quint16>::value
                                  || std::is_same<T, qint32>::value
                                  || std::is_same<T, quint32>::value || std::is_enum<T>::value;
    static constexpr bool int64 = std::is_same<T, qint64>::value || std::is_same<T, quint64>::value;
};

} // namespace detail

// Reads a column of the record into the variable; an absent or NULL column
// leaves the variable unchanged. False when the column's type does not fit
// the variable (the schema and the code disagree): the variable is left
// unchanged too, and for the exact-type rule the mismatch is logged
template<typename T>
bool assignValue(T& value, const QSqlRecord& rec, const QString& fieldName)
{
    const int idx = detail::valueIndex(rec, fieldName);
    if (idx < 0)
        return true;

    const QVariant v = rec.value(idx);
    if constexpr (detail::AssignRule<T>::int32)
    {
        qint32 i;
        if (!detail::toInt32(v, i))
            return false;
        if constexpr (std::is_same<T, bool>::value)
            value = (i != 0);
        else
            value = static_cast<T>(i);
    }
    else if constexpr (detail::AssignRule<T>::int64)
    {
        qint64 i;
        if (!detail::toInt64(v, i))
            return false;
        value = static_cast<T>(i);
    }
    else
    {
        if (v.metaType() != QMetaType::fromType<T>())
        {
            detail::typeMismatch(v.metaType().id(), QMetaType::fromType<T>().id(),
                                 rec.fieldName(idx));
            return false;
        }
        value = v.value<T>();
    }
    return true;
}

// assignValue of each field from the column named after it:
// assignValues(rec, a, "A", b, "B"); the results are not looked at
template<typename T, typename... Rest>
void assignValues(const QSqlRecord& rec, T& value, const char* fieldName, Rest&&... rest)
{
    assignValue(value, rec, fieldName);
    if constexpr (sizeof...(Rest) > 0)
        assignValues(rec, std::forward<Rest>(rest)...);
}

// After a loop over next(): true when the rows ended on an error (a failed
// fetch, a value that could not be read, a cancelled statement) and not after
// the last row. The driver has logged the error
bool fetchFailed(const QSqlQuery&);

// Makes a page of a select: its leading "SELECT" becomes
// "SELECT FIRST <limit> SKIP <offset> "; a limit of 0 leaves it unchanged
void pagingPrepare(quint32 limit, quint32 offset, QString& sql);

// "ID, NAME" -> ":ID, :NAME"
QString fieldsToPlaceholders(QString fields);

// "INSERT INTO %1 (%2) VALUES (%3)"
QString insertIntoStatement(const QString& tableName, const QString& fields);

// "UPDATE OR INSERT INTO %1 (%2) VALUES (%3) MATCHING (%4)"
QString updateOrInsertStatement(const QString& tableName, const QString& fields,
                                const QString& matching);

} // namespace sql
