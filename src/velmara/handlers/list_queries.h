#pragma once

// Statements of the reference lists and of the event-log list: the text and
// its positional values, built from the request's filter. The handlers run
// them on their worker threads; the benchmark runs the same text bare.

#include "commands/event_log.h"
#include "commands/nsi.h"

#include <QList>
#include <QString>
#include <QVariant>

struct ListQuery
{
    QString sql;
    QVariantList values; // in the order of the '?' markers
    QString countSql;    // the rows of the conditions, with the same values; lists that count

    // Where a page far down the order begins, with the same values: one row of
    // the bound of its hour (PAGE_START) and the lines to skip from there
    // (SKIP_IN); no row when the offset is past the lines (no page). When it
    // is set the page takes SKIP_IN before its values and PAGE_START after them.
    QString startSql;
};

ListQuery nsiVidmpQuery(const communication::data::NsiVidmpList&);
ListQuery nsiProfileQuery(const communication::data::NsiProfileList&);
ListQuery nsiLpuQuery(const communication::data::NsiLpuList&);
ListQuery nsiMkbQuery(const communication::data::NsiMkbList&);

// One page (FIRST/SKIP of the paging) in the order of the filter, and the
// count of all the rows of the filter
ListQuery eventLogQuery(const communication::data::EventLogList&);
