#pragma once

// The filtered, paged list of models or scores (also one row for Info): the
// statement built from the filter, its bound values and the reading of rows

#include "commands/model.h"
#include "commands/score.h"

#include "shared/qt/quuidex.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>

namespace models {

// Who asks: an administrator sees every row, a user his own and public ones
struct Viewer
{
    bool isAdmin = {true};
    QUuidEx userId;
};

// Statement texts with named parameters and their values (every statement
// takes all of them). sql is the whole list in one statement: the page (or
// all rows for a limit of 0) in the list's order; countSql the number of rows
// without the page. The rest lets a page be read along the creation-date
// index one group of the order at a time (runList).
struct ListStatement
{
    QString sql;
    QString countSql;
    QList<QPair<QString, QVariant>> values;

    QString table;      // "MODEL" or "SCORE"
    QString conditions; // " AND ..." of the filter
    quint32 limit = {0};
    quint32 offset = {0};
};

// table is "MODEL" or "SCORE"; modelId is the score filter's model (null for models)
ListStatement listStatement(const QString& table, const communication::data::PagingInfo&,
                            const communication::data::ModelFilter&, const QUuidEx& modelId,
                            const Viewer&);

// Empties list, fills it and paging.total (rows of the filter without the
// page; -1 when not counted); false when the page's statement fails
bool contentList(const QString& table, communication::data::PagingInfo& paging,
                 const communication::data::ModelFilter& filter,
                 QList<communication::data::Model>& list, const Viewer&);

bool contentList(const QString& table, communication::data::PagingInfo& paging,
                 const communication::data::ScoreFilter& filter,
                 QList<communication::data::Score>& list, const Viewer&);

} // namespace models
