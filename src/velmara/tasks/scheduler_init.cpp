// Start-up recovery, the standing tasks and the default group

#include "scheduler.h"
#include "clock.h"

#include "common/event_log.h"
#include "database/connect.h"
#include "database/sql_func.h"

#include "shared/logger/logger.h"

#include <QSqlQuery>

#define log_info_m alog::logger().info(alog_line_location, "Scheduler")

using namespace communication;

namespace task {

namespace {

// Rows left Running, Attempt or WaitSync by the previous run of the application; init only logs
// them here, one event per row with its task and user.
const char* selectBroken = "SELECT ID, USER_ID FROM TASK WHERE EXEC_STATUS IN (?, ?, ?)";
// Only Running and Attempt rows go back to NotRun here and WaitSync rows keep their status.
// Because init ends by emptying SYNC_PLANNING, the releaseWaiting step of loadTasks turns those
// rows into NotRun on its first pass.
const char* resetBroken = "UPDATE TASK SET EXEC_STATUS = ? WHERE EXEC_STATUS IN (?, ?)";

// Reports whose builder was stopped become failed, so that they can be deleted
const char* failReports = "UPDATE REPORT SET EXEC_STATUS = ? WHERE EXEC_STATUS = ?";
const char* failReportFed = "UPDATE REPORT_FED SET EXEC_STATUS = ? WHERE EXEC_STATUS = ?";
// Named REPORT and REPORT_FED status values, bound as the new status and the matched status of
// failReports and failReportFed.
const qint32 reportCreating = 1;
const qint32 reportFailed = 3;

// Run last in init, after the standing tasks exist; every planning entry is dropped, so no task
// stays tied to a synchronisation plan of the previous run.
const char* clearPlanning = "DELETE FROM SYNC_PLANNING";

// Keeps the one row of the type that the subquery picks and deletes the rest; the type is bound
// twice, once for each placeholder.
const char* deleteDuplicates =
    "DELETE FROM TASK WHERE TASK_TYPE = ?"
    " AND ID <> (SELECT FIRST 1 ID FROM TASK WHERE TASK_TYPE = ?)";
const char* countType = "SELECT COUNT(*) FROM TASK WHERE TASK_TYPE = ?";
const char* countPeriodicTasks = "SELECT COUNT(*) FROM TASK WHERE TASK_TYPE = ? AND IS_PERIODIC = 1";
const char* countDefaultGroup = "SELECT COUNT(*) FROM GROUPS WHERE IS_DEFAULT = 1";

const char* groupFields =
    "ID, NAME, LEARN_MODEL, APPLY_MODEL, REPORT, REPORT_FED, MONITORING, IS_DEFAULT";

// A task row created at start-up when missing; a zero month, day or hour leaves that regularity
// column out of the insert.
struct StandingTask
{
    TaskType type;
    const char* name;
    qint16 month;
    qint16 day;
    qint16 hour;
};

// Kinds that must have exactly one TASK row: extra rows are deleted and a missing one is inserted.
const StandingTask uniqueTasks[] = {
    {TaskType::SyncData, u8"Регулярная синхронизация данных", 0, 1, 1},
    {TaskType::ReportFed, u8"Регулярное создание отчета ЦДОРН", 1, 0, 0},
    {TaskType::SyncNsi, u8"Регулярная синхронизации справочников НСИ", 1, 0, 0},
};

// Kinds that need at least one periodic row; other rows of these kinds are left as they are.
const StandingTask periodicTasks[] = {
    {TaskType::LearnModel, u8"Регулярная задача обучения", 1, 0, 0},
    {TaskType::ScoreCalc, u8"Регулярная задача применения", 1, 0, 0},
};

// Count of the statement's one row; -1 when it failed
qint32 count(QSqlQuery& q, const char* sql, const QString& type)
{
    // A failed statement and an empty result both give -1, which the callers' <= 0 checks treat
    // like a zero count.
    if (!sql::exec(q, sql, type) || !q.first())
        return -1;
    qint32 n = 0;
    sql::assignValue(n, q.record(), "COUNT");
    return n;
}

bool insertStanding(QSqlQuery& q, const StandingTask& t)
{
    QString fields = "ID, TASK_TYPE, NAME, RUN_DATETIME";
    // The column names and the :NAME placeholders bound below must agree. For SyncData {0, 1, 1}
    // the columns are ID, TASK_TYPE, NAME, RUN_DATETIME, REGULARITY_DAY and REGULARITY_HOUR.
    if (t.month)
        fields += ", REGULARITY_MONTH";
    if (t.day)
        fields += ", REGULARITY_DAY";
    if (t.hour)
        fields += ", REGULARITY_HOUR";

    if (!q.prepare(sql::insertIntoStatement("TASK", fields)))
        return false;
    sql::bindValue(q, ":ID", QUuidEx(QUuid::createUuid()));
    sql::bindValue(q, ":TASK_TYPE", getTaskString(t.type));
    sql::bindValue(q, ":NAME", QString::fromUtf8(t.name));
    sql::bindValue(q, ":RUN_DATETIME", currentDateTime());
    if (t.month)
        sql::bindValue(q, ":REGULARITY_MONTH", t.month);
    if (t.day)
        sql::bindValue(q, ":REGULARITY_DAY", t.day);
    if (t.hour)
        sql::bindValue(q, ":REGULARITY_HOUR", t.hour);
    return q.exec();
}

} // namespace

// The first failed statement stops the recovery and returns false; the steps after it are not run.
bool Scheduler::init()
{
    QSqlQuery q {db::firebird::createResult(dbpool().connect())};

    if (!sql::exec(q, selectBroken, TaskExecStatus::Running, TaskExecStatus::Attempt,
                   TaskExecStatus::WaitSync))
        return false;
    while (q.next())
    {
        QUuidEx id;
        QUuidEx userId;
        sql::assignValue(id, q.record(), "ID");
        sql::assignValue(userId, q.record(), "USER_ID");
        log_info_m << EventLog(u8"Задача завершена из-за перезапуска приложения")
                   << EventTask(id, -1, -1) << EventUser(userId);
    }
    // A fetch error after the loop fails init before any row is reset.
    if (sql::fetchFailed(q))
        return false;

    if (!sql::exec(q, resetBroken, TaskExecStatus::NotRun, TaskExecStatus::Running,
                   TaskExecStatus::Attempt))
        return false;

    if (!sql::exec(q, failReports, reportFailed, reportCreating))
        return false;
    if (!sql::exec(q, failReportFed, reportFailed, reportCreating))
        return false;

    // The standing tasks and the default group are made before planning is cleared; a false from
    // initSingleTasks skips clearPlanning.
    if (!initSingleTasks())
        return false;

    return sql::exec(q, clearPlanning);
}

bool Scheduler::initSingleTasks()
{
    QSqlQuery q {db::firebird::createResult(dbpool().connect())};

    for (const StandingTask& t : uniqueTasks)
    {
        const QString type = getTaskString(t.type);
        // Its result is not checked; the count below decides on the insert either way.
        sql::exec(q, deleteDuplicates, type, type);
        if (count(q, countType, type) <= 0 && !insertStanding(q, t))
            return false;
    }
    for (const StandingTask& t : periodicTasks)
    {
        // Only periodic rows count here, so one-time rows of the same kind do not stop the insert.
        if (count(q, countPeriodicTasks, getTaskString(t.type)) <= 0 && !insertStanding(q, t))
            return false;
    }

    // The default group is created only when the count is zero or could not be read; a non-zero
    // count ends the method with true.
    if (sql::exec(q, countDefaultGroup) && q.first())
    {
        qint32 n = 0;
        sql::assignValue(n, q.record(), "COUNT");
        if (n != 0)
            return true;
    }

    // Keyed on a newly made ID, so the update-or-insert adds a row.
    if (!q.prepare(sql::updateOrInsertStatement("GROUPS", groupFields, "ID")))
        return false;
    sql::bindValue(q, ":ID", QUuidEx(QUuid::createUuid()));
    sql::bindValue(q, ":NAME", QString("default"));
    sql::bindValue(q, ":LEARN_MODEL", qint16(2));
    sql::bindValue(q, ":APPLY_MODEL", qint16(2));
    sql::bindValue(q, ":REPORT", qint16(2));
    sql::bindValue(q, ":REPORT_FED", qint16(0));
    sql::bindValue(q, ":MONITORING", qint16(0));
    sql::bindValue(q, ":IS_DEFAULT", qint16(1));
    return q.exec();
}

} // namespace task
