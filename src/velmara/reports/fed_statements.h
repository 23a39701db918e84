#pragma once

// The statements of the federal report: the month's counts of every kind and
// band in one statement; and the former per-count statements (the monthly
// staging, one statement per kind, band and count, the clearing), which
// give the same counts and serve as their reference

#include <QDate>
#include <QSqlQuery>
#include <QString>

namespace report {
namespace fed {

enum class Kind
{
    Mee = 0,
    Ekmp = 1
};

// What a counting statement counts
enum class Count
{
    Band = 0,    // lines with the probability in the band
    Checked = 1, // those with an expertise outcome of 0 or more
    Defect = 2   // those with an outcome above 0
};

struct Band
{
    double low;
    double high;
    const char* label;
};

// (0, 0.5], (0.5, 0.75], (0.75, 1.0]
constexpr int BandCount = 3;
extern const Band bands[BandCount];

// The counts of every month of the period in one pass over the period's
// claim lines: a row per month that has lines, its first day in column 0,
// then per kind (MEE, then EKMP) and band the three counts (band, checked,
// defect) in column 1 + kind * 9 + band * 3 + count. Binds :SCORE_ID,
// :PERIOD_BEGIN (a first day) and :PERIOD_NEXT (the day after the period).
QString periodStatement();
constexpr int periodColumn(Kind kind, int band, Count count)
{
    return 1 + int(kind) * 3 * BandCount + band * 3 + int(count);
}

void bindPeriod(QSqlQuery&, const QVariant& scoreId, const QDate& begin, const QDate& next);

extern const char* stagingStatement;
extern const char* clearingStatement;

const char* kindName(Kind);

// The counting template filled for the kind and the count
QString countStatement(Kind, Count);

// First day of the month and of the month after it
void bindMonth(QSqlQuery&, const QDate& current, const QDate& next);

// The five parameters of a counting statement
void bindCount(QSqlQuery&, const QVariant& scoreId, const QDate& current, const QDate& next,
               const Band&);

} // namespace fed
} // namespace report
