#pragma once

// The yardsticks of the month's data path: the month's lines written straight
// into SYNC_DATA by a plain batched insert through the Firebird C API (its
// own attachment, none of the service's code), committed; and the same lines
// staged and moved by UPDATE_SYNC_DATA, bare.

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

// The same blocks into the staging table SYNC_TMP_DATA, then UPDATE_SYNC_DATA
// and the commit in the same transaction: the writes the month's data path
// has to make, bare. Seconds from the first block to the end of the inserts
// and to the commit.
struct BareSteps
{
    double insert = {0};
    double total = {0};
};
BareSteps bareStagedMonth(const BareConnection&, const QList<communication::data::DataItem>&);

// The writes alone, with no line crossing the network: as many lines made
// inside the server (one EXECUTE BLOCK loop, texts present in the same
// share of lines and as long on average as the month's) staged, moved by
// UPDATE_SYNC_DATA and committed
BareSteps serverStagedMonth(const BareConnection&, const QList<communication::data::DataItem>&);

} // namespace bench
