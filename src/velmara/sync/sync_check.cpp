/*
 * Decides whether a task may work on its period of claim data. A task flagged skipSync passes at
 * once without touching the database. Otherwise the task's SYNC_PLANNING row is read: IS_COMPLETE
 * 1 gives Success and 0 gives NeedSync. When there is no row, or IS_COMPLETE holds another value,
 * a planning row for the task's period is written with IS_COMPLETE 0, and NeedSync is returned.
 * The caller then waits until that row is marked complete.
 */
#include "sync_check.h"
#include "tasks/clock.h"
#include "tasks/utils.h"

#include "common/event_log.h"
#include "database/connect.h"
#include "database/sql_func.h"

#include "shared/logger/logger.h"

#include <QSqlQuery>

#define log_error_m   alog::logger().error(alog_line_location, "BaseTask")
#define log_verbose_m alog::logger().verbose(alog_line_location, "BaseTask")

using namespace communication;

namespace task {

namespace {

const char* selectPlanning = "SELECT IS_COMPLETE FROM SYNC_PLANNING WHERE TASK_ID = ?";

const char* planningFields =
    "TASK_ID, USER_ID, CREATE_DATE, PERIOD_BEGIN, PERIOD_END, PERIOD_CURRENT,"
    " IS_COMPLETE, IS_PERIODIC";

} // namespace

RetInfo syncCheck(const BaseTask* task)
{
    const EventTask eventTask {task->id(), task->retCode(), 1};
    const EventUser eventUser {task->userId()};

    if (task->skipSync())
    {
        log_verbose_m << EventLog(u8"Синхронизация пропущена (SKIP_SYNC = TRUE)") << eventTask
                      << eventUser;
        return RetInfo(RetInfo::Success);
    }

    QSqlQuery q {db::firebird::createResult(dbpool().connect())};
    if (!sql::exec(q, selectPlanning, task->id()))
    {
        log_error_m << EventLog(u8"Ошибка выполнения SQL запроса") << eventTask << eventUser;
        return RetInfo(RetInfo::Sql);
    }

    // -1 stands for "no usable row": it stays when the select returns nothing, and any value other
    // than 0 or 1 also falls through to writing the row.
    qint32 complete = -1;
    // first() failing without a fetch error just means no planning row exists yet.
    if (q.first())
        sql::assignValue(complete, q.record(), "IS_COMPLETE");
    else if (sql::fetchFailed(q))
    {
        log_error_m << EventLog(u8"Ошибка выполнения SQL запроса") << eventTask << eventUser;
        return RetInfo(RetInfo::Sql);
    }
    if (complete == 0)
        return RetInfo(RetInfo::NeedSync);
    if (complete == 1)
        return RetInfo(RetInfo::Success);

    QDate begin = firstDay(task->period().begin);
    // Learning tasks take one extra month before the period, e.g. a begin of 1 March becomes 1
    // February.
    if (task->type() == TaskType::LearnModel)
        begin = begin.addMonths(-1);
    const QDate end = lastDay(task->period().end);

    // The same query object is reused. Update-or-insert keyed on TASK_ID overwrites a row with an
    // unexpected IS_COMPLETE instead of adding a second row for the task.
    if (!q.prepare(sql::updateOrInsertStatement("SYNC_PLANNING", planningFields, "TASK_ID")))
    {
        log_error_m << EventLog(u8"Ошибка подготовки SQL запроса") << eventTask << eventUser;
        return RetInfo(RetInfo::Sql);
    }
    sql::bindValue(q, ":TASK_ID", task->id());
    sql::bindValue(q, ":USER_ID", task->userId());
    sql::bindValue(q, ":CREATE_DATE", currentDateTime());
    sql::bindValue(q, ":PERIOD_BEGIN", begin);
    sql::bindValue(q, ":PERIOD_END", end);
    // An empty PERIOD_CURRENT together with IS_COMPLETE 0 marks the period as not started, so the
    // next check returns NeedSync until IS_COMPLETE becomes 1.
    sql::bindValue(q, ":PERIOD_CURRENT", QDate());
    sql::bindValue(q, ":IS_COMPLETE", qint16(0));
    sql::bindValue(q, ":IS_PERIODIC", task->isPeriodic());
    if (!q.exec())
    {
        log_error_m << EventLog(u8"Ошибка выполнения SQL запроса") << eventTask << eventUser;
        return RetInfo(RetInfo::Sql);
    }
    return RetInfo(RetInfo::NeedSync);
}

} // namespace task
