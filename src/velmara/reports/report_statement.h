#pragma once

// The grouping and ranking statement of an analytic report. List values and
// limits are bound parameters; only fixed column names and the group count
// are part of the text.

#include "commands/report.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace report {

struct RankingStatement
{
    QString sql;
    // Named parameters (":SCORE_ID", ":SCORE_LIMIT", the list values) and
    // their values
    QList<QPair<QString, QVariant>> binds;
};

// Values of a code list: empty (no condition) when the text is blank;
// otherwise blanks and apostrophes are dropped and the rest is split at
// commas (an empty piece is the empty code). Repeated values are kept once.
QStringList listValues(const QString& text);

RankingStatement rankingStatement(const communication::data::Report&);

} // namespace report
