/*
 * Runs one analytic report task on its thread. It marks the REPORT row Creating, reads it, runs
 * the ranking statement built from it and copies the result rows into REPORT_DATA, then marks the
 * row Success and announces the new content. Status updates use their own pooled connection, while
 * the ranking and the inserts share one transaction, so the rows are committed together. Every
 * failure goes through fail(), which records the error code, logs and calls sanitize() to mark the
 * report Failed and delete its rows. Progress is sent at 0 and at 100 through the event sink.
 */
#include "create_report.h"

#include "reports/report_statement.h"

#include "common/event_log.h"
#include "report_rows.h"
#include "database/connect.h"
#include "database/firebird_transact.h"
#include "database/sql_func.h"

#include "shared/logger/logger.h"
#include "shared/qt/communication/functions.h"
#include "shared/qt/logger/logger_operators.h"

#include <QSqlQuery>
#include <QThread>

#define log_error_m alog::logger().error(alog_line_location, "CreateReport")
#define log_info_m  alog::logger().info(alog_line_location, "CreateReport")
#define log_debug_m alog::logger().debug(alog_line_location, "CreateReport")

using namespace communication;

namespace task {

namespace {

const char* reportTitle = u8"Отчет";

const char* updateReportStatus = "UPDATE REPORT SET EXEC_STATUS = ? WHERE TASK_ID = ?";
const char* deleteRows = "DELETE FROM REPORT_DATA WHERE REPORT_ID = ?";
const char* selectReportRow =
    "SELECT ID, TASK_ID, USER_ID, SCORE_ID, NAME, REPORT_TYPE, CREATE_DATE,"
    " PERIOD_BEGIN, PERIOD_END, CODE_LPU, CODE_MKB, VIDMP, MED_PROFILE, THRESHOLD,"
    " RECORD_COUNT, RANGING_TYPE, PRESENT_TYPE, SORT_TYPE, EXEC_STATUS"
    " FROM REPORT WHERE TASK_ID = ?";
const char* dataFields = "ID, REPORT_ID, RESULT_NAME, RESULT_CODE, RESULT_VALUE, RESULT_COUNT";


} // namespace

CreateReport::CreateReport(const QUuidEx& id, const QUuidEx& userId)
    : BaseTaskThread(TaskType::CreateReport, id, userId)
{}

const QUuidEx& CreateReport::contentId() const
{
    return _report.id;
}

void CreateReport::run()
{
    storeThreadId();
    _retInfo = RetInfo(RetInfo::Undef);
    log_info_m << EventLog(u8"Старт задачи '%1'", reportTitle) << EventTask(id(), retCode(), 1)
               << EventUser(userId());

    QSqlQuery q {db::firebird::createResult(dbpool().connect())};
    // The status goes to Creating before anything else; every failure after this point resets it
    // to Failed through fail().
    if (!sql::exec(q, updateReportStatus, data::Report::ExecStatus::Creating, id()))
        return fail(RetInfo::Sql, sqlExecError);

    if (!readReport())
        return;

    _progressTotal = 100;
    _progressCurrent = 0;
    sendProgress();

    if (!storeRows())
        return;

    if (!sql::exec(q, updateReportStatus, data::Report::ExecStatus::Success, id()))
        return fail(RetInfo::Sql, sqlExecError);

    _progressCurrent = 100;
    sendProgress();
    sendContentCreate();

    _retInfo = RetInfo(RetInfo::Success);
    QThread::msleep(1);
    log_info_m << EventLog(u8"Задача '%1' завершена успешно", reportTitle)
               << EventTask(id(), retCode(), 0) << EventUser(userId());
}

bool CreateReport::readReport()
{
    QSqlQuery q {db::firebird::createResult(dbpool().connect())};
    if (!sql::exec(q, selectReportRow, id()))
    {
        fail(RetInfo::Sql, sqlExecError);
        return false;
    }
    // A fetch error and an empty result are told apart: the first is an SQL error, the second a
    // general one meaning no REPORT row has this task id.
    if (!q.first())
    {
        if (sql::fetchFailed(q))
            fail(RetInfo::Sql, sqlExecError);
        else
            fail(RetInfo::General, u8"SQL запрос вернул пустой набор данных");
        return false;
    }
    readReportRow(q.record(), _report);

    log_debug_m << "Report name: " << _report.name << ". Id: " << _report.id;
    return true;
}

// The ranking statement and the inserts of its rows in one transaction
bool CreateReport::storeRows()
{
    const report::RankingStatement st = report::rankingStatement(_report);
    log_debug_m << "Report statement: " << st.sql;

    // This is a connection of its own from the pool, separate from the one run() uses for status
    // updates.
    db::firebird::Driver::Ptr drv = dbpool().connect();
    db::firebird::Transaction::Ptr transact = drv->createTransact();
    if (!transact->begin())
    {
        fail(RetInfo::Sql, u8"Ошибка старта SQL транзакции");
        return false;
    }
    // The guard lives to the end of the function, across every early return before the commit.
    db::firebird::AutoRollbackTransact rollback {transact};

    QSqlQuery q {db::firebird::createResult(transact)};
    if (!q.prepare(st.sql))
    {
        fail(RetInfo::Sql, sqlPrepareError);
        return false;
    }
    // The ranking statement's parameters are bound by the names it lists.
    for (const auto& bind : st.binds)
        sql::bindValue(q, bind.first, bind.second);
    if (!q.exec())
    {
        fail(RetInfo::Sql, sqlExecError);
        return false;
    }

    QSqlQuery ins {db::firebird::createResult(transact)};
    if (!ins.prepare(sql::insertIntoStatement("REPORT_DATA", dataFields)))
    {
        fail(RetInfo::Sql, sqlPrepareError);
        return false;
    }
    while (q.next())
    {
        const QSqlRecord r = q.record();
        // Each stored row gets a fresh random id. The ranking columns CNT, PREDICT, CODE and NAME
        // map to the count, value, code and name fields.
        sql::bindValue(ins, ":ID", QUuidEx(QUuid::createUuid()));
        sql::bindValue(ins, ":REPORT_ID", _report.id);
        sql::bindValue(ins, ":RESULT_COUNT", r.value("CNT").toLongLong());
        sql::bindValue(ins, ":RESULT_VALUE", r.value("PREDICT").toDouble());
        sql::bindValue(ins, ":RESULT_CODE", r.value("CODE").toString());
        sql::bindValue(ins, ":RESULT_NAME", r.value("NAME").toString());
        if (!ins.exec())
        {
            fail(RetInfo::Sql, sqlExecError);
            return false;
        }
    }
    // next() returning false may mean an error rather than the end of the rows; committing then
    // would store a partial list.
    if (sql::fetchFailed(q))
    {
        fail(RetInfo::Sql, sqlExecError);
        return false;
    }
    if (!transact->commit())
    {
        fail(RetInfo::Sql, u8"Ошибка подтверждения SQL транзакции");
        return false;
    }
    return true;
}

void CreateReport::sanitize()
{
    QSqlQuery q {db::firebird::createResult(dbpool().connect())};
    // Both statements run whatever the outcome of the other.
    sql::exec(q, updateReportStatus, data::Report::ExecStatus::Failed, id());
    sql::exec(q, deleteRows, _report.id);
}

void CreateReport::fail(RetInfo::Error code, const char* event)
{
    // Each failure path returns right after this call, so the task ends with this code.
    _retInfo = RetInfo(code);
    log_error_m << EventLog(event) << EventTask(id(), retCode(), 1) << EventUser(userId());
    sanitize();
    QThread::msleep(1);
    log_error_m << EventLog(u8"Задача '%1' завершена", reportTitle) << EventTask(id(), retCode(), 0)
                << EventUser(userId());
}

void CreateReport::sendProgress()
{
    const data::TaskProgress p = progress();
    _sendEvent(createMessage(p));
}

void CreateReport::sendContentCreate()
{
    data::TaskContentCreate content;
    content.taskType = TaskType::CreateReport;
    content.taskId = id();
    content.userId = userId();
    content.contentId = contentId();
    // The content id is the report id read from its row, and this event is sent only after the
    // Success status and the rows are in place.
    content.isPeriodic = isPeriodic();
    _sendEvent(createMessage(content));
}

} // namespace task
