#pragma once

// The shared statements on table TASK

#include "commands/task.h"

#include "shared/qt/quuidex.h"

#include <QSqlQuery>

namespace task {

inline constexpr const char* updateTaskStatus = "UPDATE TASK SET EXEC_STATUS = ? WHERE ID = ?";
inline constexpr const char* updateNextRun = "UPDATE TASK SET NEXT_DATETIME = ? WHERE ID = ?";
inline constexpr const char* deletePlanning = "DELETE FROM SYNC_PLANNING WHERE TASK_ID = ?";

// Update-or-insert of a TASK row from the record, on the caller's query
// (and transaction). Fills the record's creation and run times; for a
// periodic learning or scoring task leaves its recomputed period in it.
bool mainTaskSqlQuery(QSqlQuery& q, bool createTask, communication::TaskType,
                      communication::data::Task& task);

// Deletes one learning ("learn_model" for LearnModel) or scoring task; a
// non-administrator only their own. True also when no row matched
bool taskDelete(QSqlQuery& q, communication::TaskType, const QUuidEx& taskId, const QUuidEx& userId,
                bool isAdmin);

} // namespace task
