#pragma once

// The yardstick of the month's data path: the month's lines written straight
// into SYNC_DATA by a plain batched insert through the Firebird C API (its
// own attachment, none of the service's code), committed.

#include "commands/sync_data_item.h"

#include <QList>
#include <QString>

namespace bench {

struct BareConnection
{
    QString host;
    int port = {0};
    QString path;
    QString user;
    QString password;
};

// Seconds from the first block to the commit
double bareBulkInsert(const BareConnection&, const QList<communication::data::DataItem>&);

} // namespace bench
