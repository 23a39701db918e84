#pragma once

// Steps shared by the analytic and the federal report commands

#include "handler_write.h"
#include "task_command_support.h"

#include "database/sql_func.h"

#include "commands/report.h"
#include "commands/report_fed.h"
#include "commands/time_range.h"

#include <QSqlQuery>
#include <QString>

#include <type_traits>

namespace task {
namespace cmd {

// Reads the period of the score into begin and end; false after the
// answer (select_sql_statement, score_not_found)
bool readScorePeriod(HandlerWrite&, QSqlQuery&, const QUuidEx& scoreId, QDateTime& begin,
                     QDateTime& end);

// Which bounds of the period were moved to the score's
struct Clamped
{
    bool begin = {false};
    bool end = {false};
};

// A bound that is null or outside the score's period becomes the score's
Clamped clampPeriod(communication::data::TimeRange& period, const QDateTime& scoreBegin,
                    const QDateTime& scoreEnd);

// Posts the start of the new report task into the scheduler's queue, with
// the internal mark
void postStart(const Env&, const QUuidEx& taskId, const QUuidEx& userId);

// Name of the score of the report; false when the statement fails
bool readScoreName(const char* sql, const QUuidEx& reportId, QString& scoreName);

// The conditions of a report list filter, appended to "WHERE (1 = 1)", and
// their values
template<typename Filter>
QString filterConditions(const Filter& f)
{
    QString sql;
    if (!f.id.isNull())
        sql += " AND R.ID = :ID ";
    if (!f.userId.isNull())
        sql += " AND R.USER_ID = :USER_ID ";
    if (!f.name.isEmpty())
        sql += " AND R.NAME CONTAINING :NAME ";
    if constexpr (std::is_same<Filter, communication::data::ReportFilter>::value)
        if (f.type != communication::ReportType::Undefined)
            sql += " AND R.REPORT_TYPE = :REPORT_TYPE ";
    if (f.createDate.begin.isValid())
        sql += " AND R.CREATE_DATE >= :CREATE_DATE_BEGIN ";
    if (f.createDate.end.isValid())
        sql += " AND R.CREATE_DATE <= :CREATE_DATE_END ";
    if (f.dataPeriod.begin.isValid() && f.dataPeriod.end.isValid())
        sql += " AND R.PERIOD_BEGIN <= :PERIOD_END AND R.PERIOD_END >= :PERIOD_BEGIN ";
    if (!f.scoreId.isNull())
        sql += " AND R.SCORE_ID = :SCORE_ID ";
    return sql;
}

template<typename Filter>
void bindFilter(QSqlQuery& q, const Filter& f)
{
    if (!f.id.isNull())
        sql::bindValue(q, ":ID", f.id);
    if (!f.userId.isNull())
        sql::bindValue(q, ":USER_ID", f.userId);
    if (!f.name.isEmpty())
        sql::bindValue(q, ":NAME", f.name);
    if constexpr (std::is_same<Filter, communication::data::ReportFilter>::value)
        if (f.type != communication::ReportType::Undefined)
            sql::bindValue(q, ":REPORT_TYPE", f.type);
    if (f.createDate.begin.isValid())
        sql::bindValue(q, ":CREATE_DATE_BEGIN", f.createDate.begin);
    if (f.createDate.end.isValid())
        sql::bindValue(q, ":CREATE_DATE_END", f.createDate.end);
    if (f.dataPeriod.begin.isValid() && f.dataPeriod.end.isValid())
    {
        sql::bindValue(q, ":PERIOD_END", f.dataPeriod.end);
        sql::bindValue(q, ":PERIOD_BEGIN", f.dataPeriod.begin);
    }
    if (!f.scoreId.isNull())
        sql::bindValue(q, ":SCORE_ID", f.scoreId);
}

} // namespace cmd
} // namespace task
