#pragma once

// Seeded generator of fund claim lines. The same (seed, year, month) always
// gives the same lines. About 10% of the lines per kind are not examined
// (outcome -1), about 20% of the examined ones are defective; the defect
// chance depends on the facility (CODE_LPU), the insurer (CODE_MSK), the
// length of stay, a shortfall of KOL_FACT against KOL_USL, the amount and
// the diagnosis group, so that a model can learn it. Some numeric fields
// hold exact zeros, some texts and dates are empty (stored as NULL).

#include "commands/sync_data_item.h"

#include <QDate>
#include <QList>
#include <QVector>
#include <QtGlobal>

namespace claimgen {

struct Options
{
    quint64 seed = 1;
    int claimsPerMonth = 2000;
};

// The chance of a defect that a line's outcome was drawn from, per kind
// (for an examined line: the outcome is above 0 with this chance). No
// classifier of the generated lines does better than these.
struct LineTruth
{
    QUuidEx gkey;
    double mee = {0.0};
    double ekmp = {0.0};
};

// The claim lines of one month; GKEY and IDSL are unique for every
// (seed, year, month, line), TIME_MARK lies inside the month. With truth
// given, it receives the chances of the lines in the same order.
QList<communication::data::DataItem> month(const Options&, int year, int month,
                                           QVector<LineTruth>* truth = nullptr);

// The chances of the lines of month() alone
QVector<LineTruth> truth(const Options&, int year, int month);

// Reporting-period date of the lines of a month (column DATE_OT_PER): the
// first day of the month
QDate periodDate(int year, int month);

} // namespace claimgen
