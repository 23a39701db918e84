/*
 * Works out the calendar periods of the learning and scoring tasks from the current date-time, and
 * turns fund data texts and numbers into QVariant values for statements. Each period begins at
 * midnight of a computed date and ends at midnight of the last day of a month. All text converters
 * share one rule: a no-value marker gives a null QVariant of the requested type, and any other
 * text passes through unchanged.
 */
#include "utils.h"
#include "clock.h"

namespace task {

namespace {

bool isNoValue(const QString& text)
{
    return text.isEmpty() || text == QLatin1String("NA") || text == QLatin1String("None");
}

QVariant textOrNull(const QString& text, QMetaType type)
{
    if (isNoValue(text))
        return QVariant(type);
    return QVariant(text);
}

QDate monthStart(const QDate& date)
{
    return QDate(date.year(), date.month(), 1);
}

} // namespace

QDateTime startOfDay(const QDate& date)
{
    return QDateTime(date, QTime(0, 0));
}

// On 15 May with rel = 3: m is 1 May, last is 1 March and first is 1 December. The period runs
// from midnight 1 December to midnight 31 March, which is four whole months.
void initLearnPeriod(communication::data::TimeRange& period, quint16 rel)
{
    const QDate m = monthStart(currentDateTime().date());
    const QDate last = m.addMonths(-2);
    const QDate first = last.addMonths(-int(rel));
    period.begin = startOfDay(first);
    period.end = startOfDay(lastDay(startOfDay(last)));
}

void initScorePeriod(communication::data::TimeRange& period)
{
    // On 15 May, m is 1 April, so the period runs from midnight 1 April to midnight 30 April.
    const QDate m = monthStart(currentDateTime().date()).addMonths(-1);
    period.begin = startOfDay(m);
    period.end = startOfDay(lastDay(startOfDay(m)));
}

QDate firstDay(const QDateTime& dt)
{
    if (!dt.isValid())
        return QDate();
    return monthStart(dt.date());
}

QDate lastDay(const QDateTime& dt)
{
    if (!dt.isValid())
        return QDate();
    const QDate d = dt.date();
    return QDate(d.year(), d.month(), d.daysInMonth());
}

QDateTime dateOnly(const QDateTime& dt)
{
    return startOfDay(dt.date());
}

QVariant toVarchar(const QString& text)
{
    return textOrNull(text, QMetaType::fromType<QString>());
}
QVariant toSmallint(const QString& text)
{
    return textOrNull(text, QMetaType::fromType<int>());
}
QVariant toDate(const QString& text)
{
    return textOrNull(text, QMetaType::fromType<QDate>());
}
QVariant toDouble(const QString& text)
{
    return textOrNull(text, QMetaType::fromType<double>());
}
QVariant toBigint(const QString& text)
{
    return textOrNull(text, QMetaType::fromType<qlonglong>());
}

QVariant toVarchar(int value)
{
    return QVariant(value);
}
// The qint16 cast keeps the low 16 bits as a signed value, so 40000 becomes -25536.
QVariant toSmallint(int value)
{
    return QVariant(int(qint16(value)));
}
QVariant toDouble(double value)
{
    return QVariant(value);
}

QVariant toDate(int seconds)
{
    // Zero means no date. Any other value becomes milliseconds and is read in local time, so the
    // resulting date follows the service's time zone.
    if (seconds == 0)
        return QVariant(QMetaType::fromType<QDate>());
    return QVariant(QDateTime::fromMSecsSinceEpoch(qint64(seconds) * 1000).date());
}

} // namespace task
