#pragma once

// Yearly numbering of the federal reports: regular reports "RPE", corrections
// "RPES", then the two-digit year and the number padded to four digits. The
// counters in SETTINGS hold the last number used in the year; the first
// numbering of a new year restarts both at 1.

#include "commands/report_fed.h"

#include <QDate>

namespace task {

// Restarts both counters when the year of 'today' is not the stored one
void checkReportFedIndexes(const QDate& today);

// The next numbers: the stored counters plus one (a missing counter is 0)
void getReportFedIndex(communication::data::ReportFedNameA&);

// Names from the two numbers and the year of 'today'
void getReportFedName(communication::data::ReportFedNameA&, const QDate& today);

// Name of one report: prefix, two-digit year, number padded to four digits
QString reportFedName(const QString& prefix, const QDate& day, qint32 index);

extern const char* const rpeIndexSetting;
extern const char* const rpesIndexSetting;

} // namespace task
