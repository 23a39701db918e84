/*
 * Keeps the yearly counters of the federal reports in the settings and builds the report names
 * from them. The expected order of calls is checkReportFedIndexes, then getReportFedIndex, then
 * getReportFedName. Nothing here writes the advanced counters back.
 */
#include "report_numbering.h"

#include "database/settings.h"

namespace task {

const char* const rpeIndexSetting = "dorn.report_fed.rpe_index";
const char* const rpesIndexSetting = "dorn.report_fed.rpes_index";

namespace {

const char* const currentYearSetting = "dorn.report_fed.current_year";

} // namespace

void checkReportFedIndexes(const QDate& today)
{
    qint32 year = 0;
    // A missing year reads as 0, which never equals a real year, so the first call always resets
    // both counters.
    if (!db::settings::getValue(currentYearSetting, year))
        year = 0;
    if (year == today.year())
        return;

    db::settings::setValue(currentYearSetting, qint32(today.year()));
    db::settings::setValue(rpeIndexSetting, qint32(1));
    db::settings::setValue(rpesIndexSetting, qint32(1));
}

void getReportFedIndex(communication::data::ReportFedNameA& names)
{
    qint32 rpe = 0;
    qint32 rpes = 0;
    if (!db::settings::getValue(rpeIndexSetting, rpe))
        rpe = 0;
    if (!db::settings::getValue(rpesIndexSetting, rpes))
        rpes = 0;
    names.rpeIndex = rpe + 1;
    names.rpesIndex = rpes + 1;
}

QString reportFedName(const QString& prefix, const QDate& day, qint32 index)
{
    // The field width is a minimum, so index 7 becomes "0007" while 12345 keeps all five digits.
    return prefix + day.toString("yy") + QString("%1").arg(index, 4, 10, QChar('0'));
}

void getReportFedName(communication::data::ReportFedNameA& names, const QDate& today)
{
    names.rpeName = reportFedName("RPE", today, names.rpeIndex);
    names.rpesName = reportFedName("RPES", today, names.rpesIndex);
}

} // namespace task
