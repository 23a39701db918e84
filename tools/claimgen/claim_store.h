#pragma once

// Writes generated claim lines into SYNC_DATA, as the synchronisation
// stores them: texts "", "NA" and "None" and zero dates as NULL.

#include "commands/sync_data_item.h"
#include "database/firebird_driver.h"

#include <QDate>
#include <QList>
#include <QString>

namespace claimgen {

// Inserts the lines with DATE_OT_PER = periodDate in one transaction;
// false (nothing stored, error text set) on a failure
bool store(const db::firebird::Driver::Ptr&, const QList<communication::data::DataItem>&,
           const QDate& periodDate, QString* error = nullptr);

} // namespace claimgen
