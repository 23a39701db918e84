#pragma once

// Helpers of the list handlers and the task code: a page of a select and
// the task type of a TASK row

#include "commands/paging.h"
#include "commands/task.h"

#include <QSqlRecord>
#include <QString>

// Turns the leading "SELECT" of the statement into
// "SELECT FIRST <limit> SKIP <offset> "; a limit of 0 leaves it unchanged
void pagingPrepare(const communication::data::PagingInfo& paging, QString& sql);

// The task type named by the row's TASK_TYPE text; Undefined for an unknown,
// empty or NULL text
void assignTaskT(communication::TaskType& type, const QSqlRecord& record);
