#pragma once

// Helpers of the list handlers and the task code: a page of a select, a
// select of all rows or of one, and the task type of a TASK row

#include "commands/paging.h"
#include "commands/task.h"

#include "shared/qt/quuidex.h"

#include <QSqlQuery>
#include <QSqlRecord>
#include <QString>

// Turns the leading "SELECT" of the statement into
// "SELECT FIRST <limit> SKIP <offset> "; a limit of 0 leaves it unchanged
void pagingPrepare(const communication::data::PagingInfo& paging, QString& sql);

// Prepares and runs a select of all rows; an id that is not nil narrows it
// with `byId`, a condition that names the value `idName`. `order` ends the
// statement. False when the statement fails
bool execAllOrOne(QSqlQuery& q, const char* select, const char* byId, const char* idName,
                  const QUuidEx& id, const char* order = "");

// The task type named by the row's TASK_TYPE text; Undefined for an unknown,
// empty or NULL text
void assignTaskT(communication::TaskType& type, const QSqlRecord& record);
