/*
 * A periodic task that starts a federal report. It finds the periodic task of type "score_calc"
 * and then the newest score that task created. It posts a TaskReportFedCreate command for that
 * score through _post, marked periodic, not a correction, order number 0. Success means only that
 * the command was posted; the report itself is built later by whoever handles the command. Each
 * query failure, or an empty result, ends the run through fail.
 */
#include "report_fed.h"
#include "tasks/clock.h"
#include "tasks/scheduler.h"

#include "common/event_log.h"
#include "database/connect.h"
#include "database/sql_func.h"

#include "commands/report_fed.h"

#include "shared/logger/logger.h"
#include "shared/qt/communication/functions.h"

#include <QSqlQuery>
#include <QThread>

#define log_error_m alog::logger().error(alog_line_location, "ReportFed")
#define log_info_m  alog::logger().info(alog_line_location, "ReportFed")

using namespace communication;

namespace task {

namespace {

const char* standingFedTitle = u8"Регулярное создание отчета ЦДОРН";

// With no ORDER BY, when several periodic scoring tasks exist the one used is whichever row the
// server returns first.
const char* selectScoreTask = "SELECT FIRST 1 ID FROM TASK WHERE TASK_TYPE = ? AND IS_PERIODIC = 1";
const char* selectNewestScore =
    "SELECT FIRST 1 ID FROM SCORE WHERE TASK_ID = ? ORDER BY CREATE_DATE DESC";


} // namespace

ReportFed::ReportFed(const QUuidEx& id, const QUuidEx& userId)
    : BaseTaskThread(TaskType::ReportFed, id, userId),
      _post([](const Message::Ptr& message) { scheduler().message(message); })
{}

void ReportFed::run()
{
    storeThreadId();
    // Reset on every run, so a task object that runs again does not carry over the previous result
    // or interruption.
    _retInfo = RetInfo(RetInfo::Undef);
    _interrupted = false;
    log_info_m << EventLog(u8"Старт задачи '%1'", standingFedTitle) << EventTask(id(), retCode(), 1)
               << EventUser(userId());

    QSqlQuery q {db::firebird::createResult(dbpool().connect())};
    if (!sql::exec(q, selectScoreTask, "score_calc"))
        return fail(RetInfo::Sql, QString::fromUtf8(sqlExecError));
    // An empty set and a failed fetch both leave first() false; fetchFailed tells them apart so
    // each gets its own error code.
    if (!q.first())
    {
        if (sql::fetchFailed(q))
            return fail(RetInfo::Sql, QString::fromUtf8(sqlExecError));
        return fail(RetInfo::General, QString::fromUtf8(u8"SQL запрос вернул пустой набор данных"));
    }
    QUuidEx scoreTaskId;
    sql::assignValue(scoreTaskId, q.record(), "ID");

    if (!sql::exec(q, selectNewestScore, scoreTaskId))
        return fail(RetInfo::Sql, QString::fromUtf8(sqlExecError));
    if (!q.first())
    {
        if (sql::fetchFailed(q))
            return fail(RetInfo::Sql, QString::fromUtf8(sqlExecError));
        return fail(
            RetInfo::General,
            EventLog(u8"Отсутствуют оценки, созданные задачей '%1'", scoreTaskId).descript());
    }
    QUuidEx scoreId;
    sql::assignValue(scoreId, q.record(), "ID");

    data::TaskReportFedCreate report;
    report.userId = userId();
    report.scoreId = scoreId;
    report.name = "Task Report Fed";
    report.createDate = currentDateTime();
    report.isPeriodic = true;
    report.isCorrection = false;
    report.orderNum = 0;
    // The command is posted without waiting, so a failure to build the report does not change this
    // task's Success.
    _post(createMessage(report));

    _retInfo = RetInfo(RetInfo::Success);
    QThread::msleep(1);
    log_info_m << EventLog(u8"Задача '%1' завершена успешно", standingFedTitle)
               << EventTask(id(), retCode(), 0) << EventUser(userId());
}

void ReportFed::fail(RetInfo::Error code, const QString& event)
{
    _retInfo = RetInfo(code);
    log_error_m << EventLog("%1", event) << EventTask(id(), retCode(), 1) << EventUser(userId());
    // sanitize runs after the error event is logged and before the closing event.
    sanitize();
    QThread::msleep(1);
    log_error_m << EventLog(u8"Задача '%1' завершена", standingFedTitle)
                << EventTask(id(), retCode(), 0) << EventUser(userId());
}

} // namespace task
