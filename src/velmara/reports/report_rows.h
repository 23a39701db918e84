#pragma once

// A REPORT or REPORT_FED row read into its record: the columns the statement
// selects, an absent one leaves its field as it is

#include "commands/report.h"
#include "commands/report_fed.h"

#include <QSqlRecord>

namespace task {

// Every column of REPORT, and SCORE_NAME
void readReportRow(const QSqlRecord&, communication::data::Report&);

// Every column of REPORT_FED but XML_DATA, and SCORE_NAME
void readReportFedRow(const QSqlRecord&, communication::data::ReportFed&);

} // namespace task
