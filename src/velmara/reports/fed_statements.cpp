/*
 * Holds the risk bands and builds the SQL that counts a score's claim lines per month, kind and
 * band. periodStatement gets every month of a period in one grouped query, whose column order
 * matches periodColumn. The per-count statements stage one month into SYNC_DATA_FED, count it one
 * kind, count and band at a time, and need clearingStatement between months. The bind helpers fill
 * the named parameters of each statement.
 */
#include "fed_statements.h"

#include "database/sql_func.h"

#include <QStringList>

namespace report {
namespace fed {

// Each band excludes its low border, so a probability of exactly 0.0 lies in no band and is
// counted nowhere.
const Band bands[BandCount] = {
    {0.0, 0.5, "0-50"},
    {0.5, 0.75, "50-75"},
    {0.75, 1.0, "75-100"},
};

const char* stagingStatement =
    "INSERT INTO SYNC_DATA_FED (GKEY, DATE_OUT, MEE, EKMP)"
    " SELECT GKEY, DATE_OT_PER, MEE, EKMP FROM SYNC_DATA SY"
    " WHERE SY.DATE_OT_PER >= :CURRENT AND SY.DATE_OT_PER < :CURRENT_NEXT";

const char* clearingStatement = "DELETE FROM SYNC_DATA_FED";

namespace {

const char* countTemplate =
    "SELECT COUNT(%1) FROM SCORE_DATA SC"
    " LEFT JOIN SYNC_DATA_FED SY ON SY.GKEY = SC.GKEY"
    " WHERE SC.SCORE_ID = :SCORE_ID"
    " AND (SY.DATE_OT_PER >= :CURRENT AND SY.DATE_OT_PER < :CURRENT_NEXT)"
    " AND (%2 > :LOW_BORDER AND %2 <= :HIGH_BORDER)";

// The borders as floating literals, compared as the bound doubles were
QString literalBorder(double value)
{
    // The exponent makes Firebird read the literal as a double, so 0.75 becomes "0.75e0" and
    // compares as the bound double 0.75 would.
    return QString::number(value, 'g', 17) + "e0";
}

} // namespace

QString periodStatement()
{
    // The first day of the line's month
    const QString month = "DATEADD(DAY, 1 - EXTRACT(DAY FROM SY.DATE_OT_PER), SY.DATE_OT_PER)";
    QStringList columns {month + " AS MONTH_BEGIN"};
    for (Kind kind : {Kind::Mee, Kind::Ekmp})
    {
        const QString k = kindName(kind);
        for (const Band& b : bands)
        {
            const QString inBand = QString("SC.%1 > %2 AND SC.%1 <= %3")
                                       .arg(k, literalBorder(b.low), literalBorder(b.high));
            // The three columns per band must keep the Count order, because periodColumn relies on
            // it: EKMP, band 2, Defect is 1 + 9 + 6 + 2 = 18, the last of 19 columns. A CASE with
            // no ELSE yields NULL, which COUNT skips, so a NULL outcome is neither checked nor
            // defective.
            columns << QString("COUNT(CASE WHEN %1 THEN 1 END)").arg(inBand)
                    << QString("COUNT(CASE WHEN %1 AND SY.%2 >= 0 THEN 1 END)").arg(inBand, k)
                    << QString("COUNT(CASE WHEN %1 AND SY.%2 > 0 THEN 1 END)").arg(inBand, k);
        }
    }
    // The inner join keeps only lines that have a row of this score, and grouping by month means a
    // month with no such lines returns no row.
    return "SELECT " + columns.join(", ")
           + " FROM SYNC_DATA SY JOIN SCORE_DATA SC"
             " ON SC.SCORE_ID = :SCORE_ID AND SC.GKEY = SY.GKEY"
             " WHERE SY.DATE_OT_PER >= :PERIOD_BEGIN AND SY.DATE_OT_PER < :PERIOD_NEXT"
             " GROUP BY "
           + month;
}

void bindPeriod(QSqlQuery& q, const QVariant& scoreId, const QDate& begin, const QDate& next)
{
    sql::bindValue(q, ":SCORE_ID", scoreId);
    sql::bindValue(q, ":PERIOD_BEGIN", begin);
    sql::bindValue(q, ":PERIOD_NEXT", next);
}

const char* kindName(Kind kind)
{
    return (kind == Kind::Mee) ? "MEE" : "EKMP";
}

// Band counts the score column; Checked and Defect count the outcome column and add a condition on
// its sign.
QString countStatement(Kind kind, Count count)
{
    const QString k = kindName(kind);
    const QString score = "SC." + k;
    const QString outcome = "SY." + k;
    switch (count)
    {
        case Count::Band:
            return QString(countTemplate).arg(score, score);
        case Count::Checked:
            return QString(countTemplate).arg(outcome, score) + " AND " + outcome + " >= 0 ";
        case Count::Defect:
            return QString(countTemplate).arg(outcome, score) + " AND " + outcome + " > 0 ";
    }
    // Reached only for a value outside Count, which gives an empty statement.
    return QString();
}

void bindMonth(QSqlQuery& q, const QDate& current, const QDate& next)
{
    sql::bindValue(q, ":CURRENT", current);
    sql::bindValue(q, ":CURRENT_NEXT", next);
}

void bindCount(QSqlQuery& q, const QVariant& scoreId, const QDate& current, const QDate& next,
               const Band& band)
{
    sql::bindValue(q, ":SCORE_ID", scoreId);
    bindMonth(q, current, next);
    // The borders are bound as doubles, so the counts are compared against the same values that
    // literalBorder writes into periodStatement.
    sql::bindValue(q, ":LOW_BORDER", band.low);
    sql::bindValue(q, ":HIGH_BORDER", band.high);
}

} // namespace fed
} // namespace report
