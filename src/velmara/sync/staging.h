#pragma once

// The staging insert of one claim line into SYNC_TMP_DATA

#include "commands/sync_data_item.h"

#include <QSqlQuery>
#include <QString>

namespace dornsync {

// INSERT INTO SYNC_TMP_DATA with the 80 columns as named parameters
const QString& stagingInsert();

// Binds the line's values to the parameters of stagingInsert(): texts
// "", "NA", "None" and date fields of 0 become NULL
void bindItem(QSqlQuery&, const communication::data::DataItem&);

} // namespace dornsync
