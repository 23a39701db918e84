#pragma once

// Typed named values in table SETTINGS, one row per name.

#include "database/connect.h"

#include <QSqlQuery>
#include <QString>

#include <type_traits>

namespace db {
namespace settings {

// Forms on the caller's query (its connection and transaction). getValue is
// false when the statement failed, the name has no row or the column's type
// does not fit the value; a NULL column leaves the value unchanged

bool getValue(QSqlQuery& q, const QString& name, qint64& value);
bool getValue(QSqlQuery& q, const QString& name, quint64& value);
bool getValue(QSqlQuery& q, const QString& name, double& value);
bool getValue(QSqlQuery& q, const QString& name, float& value);
bool getValue(QSqlQuery& q, const QString& name, QString& value);

// Other integer types through the 64-bit form
template<typename T>
std::enable_if_t<std::is_integral<T>::value && !std::is_same<T, qint64>::value
                     && !std::is_same<T, quint64>::value,
                 bool>
getValue(QSqlQuery& q, const QString& name, T& value)
{
    qint64 v = 0;
    if (!getValue(q, name, v))
        return false;
    value = static_cast<T>(v);
    return true;
}

bool setValue(QSqlQuery& q, const QString& name, qint64 value);
bool setValue(QSqlQuery& q, const QString& name, quint64 value);
bool setValue(QSqlQuery& q, const QString& name, double value);
bool setValue(QSqlQuery& q, const QString& name, float value);
bool setValue(QSqlQuery& q, const QString& name, const QString& value);

template<typename T>
std::enable_if_t<std::is_integral<T>::value && !std::is_same<T, qint64>::value
                     && !std::is_same<T, quint64>::value,
                 bool>
setValue(QSqlQuery& q, const QString& name, T value)
{
    return setValue(q, name, qint64(value));
}

bool removeValue(QSqlQuery& q, const QString& name);

// Forms on the calling thread's pool connection, each statement committed at once

template<typename T>
bool getValue(const QString& name, T& value)
{
    firebird::Driver::Ptr drv = dbpool().connect();
    QSqlQuery q {firebird::createResult(drv)};
    return getValue(q, name, value);
}

template<typename T>
bool setValue(const QString& name, const T& value)
{
    firebird::Driver::Ptr drv = dbpool().connect();
    QSqlQuery q {firebird::createResult(drv)};
    return setValue(q, name, value);
}

bool removeValue(const QString& name);

} // namespace settings
} // namespace db
