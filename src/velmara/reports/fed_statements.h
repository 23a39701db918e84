#pragma once

// The statements of the federal report: the monthly staging of claim lines,
// the counting statements per kind and band, and the clearing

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
