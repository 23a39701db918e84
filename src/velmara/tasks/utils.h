#pragma once

// Periods of the periodic learning and scoring tasks, month arithmetic and
// the conversions of fund data texts into statement values. All dates are
// local time; "now" is task::taskClock().

#include "commands/time_range.h"

#include <QDate>
#include <QDateTime>
#include <QSqlRecord>
#include <QString>
#include <QVariant>

namespace task {

// The rel + 1 whole months ending two months before the current one
void initLearnPeriod(communication::data::TimeRange& period, quint16 rel);

// The previous calendar month
void initScorePeriod(communication::data::TimeRange& period);

// First and last day of the month of the date-time; null for a null one
QDate firstDay(const QDateTime&);
QDate lastDay(const QDateTime&);

// Midnight at the start of the date-time's date
QDateTime dateOnly(const QDateTime&);

// Midnight of a date (local time)
QDateTime startOfDay(const QDate&);

// Texts: empty, "NA" and "None" give a typed NULL, any other text is kept
// for the driver to convert
QVariant toVarchar(const QString&);
QVariant toSmallint(const QString&);
QVariant toDate(const QString&);
QVariant toDouble(const QString&);
QVariant toBigint(const QString&);

QVariant toVarchar(int);
QVariant toSmallint(int); // low 16 bits, signed
QVariant toDouble(double);

// Seconds since the epoch as a local calendar date; 0 gives a NULL date
QVariant toDate(int seconds);

} // namespace task
