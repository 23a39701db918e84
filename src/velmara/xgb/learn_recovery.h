#pragma once

// Rows of learning and scoring runs that a crash of the service cut short.
// A model is whole once both kinds have their trained bytes and F-measure; a
// score once its SCORE row is there (written last, after all its data).

#include <QSqlQuery>

#include "shared/qt/quuidex.h"

namespace task {

// Deletes every row of the model, the MODEL row last; false when a statement
// failed (the others are still run)
bool removeModelRows(QSqlQuery&, const QUuidEx& modelId);

// Before the scheduler resets the tasks left running: removes the incomplete
// models of the learning tasks among them and the model and score rows that
// have no MODEL or SCORE row; false when a statement failed
bool removeBrokenRuns();

} // namespace task
