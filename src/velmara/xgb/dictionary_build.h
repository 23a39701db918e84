#pragma once

// The dictionaries of a learning period, counted here rather than in a sort
// of the database

#include "database/firebird_transact.h"

#include "shared/qt/quuidex.h"

#include <QByteArray>
#include <QDateTime>

namespace task {

// Every non-NULL code of the dictionary fields of the period's lines with its
// count and its rank in its field (1 the most frequent, ties by code in the
// database's order: UTF-8 bytes, trailing spaces not counted), written into
// MODEL_DICTIONARY of the model in place of its rows; the lines are read once
bool buildDictionary(const db::firebird::Transaction::Ptr&, const QUuidEx& model,
                     const QDateTime& periodBegin, const QDateTime& periodEnd);

// Order of two codes as the database compares them: byte by byte, the
// shorter padded with spaces
bool codeLess(const QByteArray& a, const QByteArray& b);

} // namespace task
