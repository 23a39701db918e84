#pragma once

// Array buffers of the Firebird client library (isc_array_get/put_slice).

#include "database/firebird_convert.h"

#include <ibase.h>

#include <QList>
#include <QString>
#include <QVariant>

namespace db {
namespace firebird {

// Fills an array buffer from nested lists (one level per dimension); returns
// the position after what was written, null on error with 'error' set
// ("%1" in it stands for the field name)
char* createArrayBuffer(char* buffer, const char* end, const QList<QVariant>& list, int type,
                        short curDim, const ISC_ARRAY_DESC* desc, QString& error, const TextCodec&);

// Appends the elements of an array buffer to one flat list (storage order);
// returns the position after them
const char* readArrayBuffer(QList<QVariant>& list, const char* buffer, const char* end,
                            short curDim, const QList<short>& counts, const ISC_ARRAY_DESC* desc,
                            const TextCodec&);

} // namespace firebird
} // namespace db
