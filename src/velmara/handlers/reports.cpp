// Analytic report commands

#include "common/event_log.h"
#include "handler_write.h"
#include "report_common.h"
#include "reports/report_rows.h"
#include "report_steps.h"

#include "tasks/scheduler.h"

#include "database/connect.h"
#include "database/sql_func.h"

#include "commands/error.h"
#include "commands/report.h"

#include "shared/logger/logger.h"
#include "shared/qt/logger/logger_operators.h"

#include <QSqlQuery>

// Every use of log_warn_m writes a warning tagged "Scheduler" at the line where the macro is used.
#define log_warn_m alog::logger().warn(alog_line_location, "Scheduler")

using namespace communication;

namespace task {

namespace {

// insertReport binds one value for each of these columns under the column name with a leading
// colon, so a column added here needs its pair added to the bindValues call as well.
const char* reportFields =
    "ID, TASK_ID, USER_ID, SCORE_ID, NAME, REPORT_TYPE, PERIOD_BEGIN, PERIOD_END, CODE_LPU,"
    " CODE_MKB, VIDMP, MED_PROFILE, THRESHOLD, RECORD_COUNT, RANGING_TYPE, SORT_TYPE,"
    " PRESENT_TYPE";

// Handed to order.finish for the new report; the LEFT JOIN keeps the report row even when SCORE_ID
// matches no score, and SCORE_NAME is then null.
const char* selectScoreName =
    "SELECT R.ID, S.NAME AS SCORE_NAME FROM REPORT R"
    " LEFT JOIN SCORE S ON S.ID = R.SCORE_ID WHERE R.ID = ?";

// Base statement given with the paging and filter to cmd::selectReports; the condition (1 = 1)
// holds for every row, so on its own it selects all reports with their score names.
const char* selectReports =
    "SELECT R.ID, R.TASK_ID, R.USER_ID, R.SCORE_ID, R.NAME, R.REPORT_TYPE, R.CREATE_DATE,"
    " R.PERIOD_BEGIN, R.PERIOD_END, R.CODE_LPU, R.CODE_MKB, R.VIDMP, R.MED_PROFILE,"
    " R.THRESHOLD, R.RECORD_COUNT, R.RANGING_TYPE, R.PRESENT_TYPE, R.SORT_TYPE, R.EXEC_STATUS,"
    " S.NAME AS SCORE_NAME"
    " FROM REPORT R LEFT JOIN SCORE S ON S.ID = R.SCORE_ID WHERE (1 = 1)";

// reportData appends ASC or DESC straight after this text, so the statement must keep ending with
// its ORDER BY column.
const char* selectReportData =
    "SELECT ID, REPORT_ID, RESULT_NAME, RESULT_CODE, RESULT_VALUE, RESULT_COUNT, CODE_LPU,"
    " NAME_LPU FROM REPORT_DATA WHERE REPORT_ID = ? ORDER BY RESULT_VALUE";

// renameReport is given both statements; the second one also requires the owner's USER_ID, so it
// changes nothing on a report of another user.
const char* renameReportSql = "UPDATE REPORT SET NAME = ? WHERE ID = ?";
const char* renameOwnReport = "UPDATE REPORT SET NAME = ? WHERE ID = ? AND USER_ID = ?";

// The columns handed to deleteCommand: the report's task, its execution status (compared there
// with ExecStatus::Creating) and its owner.
const char* selectDeleted = "SELECT TASK_ID, EXEC_STATUS, USER_ID FROM REPORT WHERE ID = ?";
// The report row and its result rows in REPORT_DATA are both deleted, as a list given to
// deleteCommand.
const char* deleteReportSql = "DELETE FROM REPORT WHERE ID = ?";
const char* deleteReportData = "DELETE FROM REPORT_DATA WHERE REPORT_ID = ?";

// The validation of an order; null when it passes
const error::Entry* orderError(const data::Report& r)
{
    // Trimming makes a name of spaces only count as missing, e.g. "   " gives an empty string and
    // report_name_undef.
    if (r.name.trimmed().isEmpty())
        return &error::report_name_undef;
    // The checks run in this order and the first failing one decides the error, so an order with
    // no name and no type gets report_name_undef.
    if (r.type == ReportType::Undefined)
        return &error::report_type_undef;
    if (r.ranging == ReportRanging::Undefined)
        return &error::report_ranging_undef;
    if (r.present == ReportPresent::Undefined)
        return &error::report_present_undef;
    return nullptr;
}

bool insertReport(QSqlQuery& q, const data::Report& r)
{
    // A failed prepare ends here with false; taskReportCreate then answers insert_sql_statement
    // through the write of the order.
    if (!q.prepare(sql::insertIntoStatement("REPORT", reportFields)))
        return false;
    sql::bindValues(q, ":ID", r.id, ":TASK_ID", r.taskId, ":USER_ID", r.userId, ":SCORE_ID",
                    r.scoreId, ":NAME", r.name, ":REPORT_TYPE", r.type, ":PERIOD_BEGIN",
                    r.period.begin, ":PERIOD_END", r.period.end, ":CODE_LPU", r.lpu, ":CODE_MKB",
                    r.mkb, ":VIDMP", r.vidmp, ":MED_PROFILE", r.medProfile, ":THRESHOLD",
                    r.threshold, ":RECORD_COUNT", r.recordCount, ":RANGING_TYPE", r.ranging,
                    ":SORT_TYPE", r.sort, ":PRESENT_TYPE", r.present);
    return q.exec();
}

} // namespace

// Reads each selected row with readReportRow; reportInfo and reportList both obtain their reports
// through this function.
bool reportList(data::PagingInfo& paging, const data::ReportFilter& filter,
                QList<data::Report>& reports)
{
    return cmd::selectReports(selectReports, paging, filter, reports, readReportRow);
}

namespace cmd {

void taskReportCreate(const Env& env, const Message::Ptr& message)
{
    data::TaskReportCreate report;
    if (!readContent(env, message, report))
        return;

    // The order is checked before any database work, so a refused order starts no transaction.
    if (const error::Entry* entry = orderError(report))
    {
        answerError(env, message, *entry);
        return;
    }

    // A user orders reports of his own only
    const Acting acting = cmd::acting(message);
    // A non-admin's userId is overwritten whatever the request carried; an administrator may order
    // a report for the user given in it.
    if (!acting.isAdmin)
        report.userId = acting.userId;

    ReportOrder order {env, message};
    // When begin fails, the function just returns; the answer is not sent here.
    if (!order.begin(report))
        return;
    // The insert uses the query of the order, so it takes part in the work started by order.begin.
    if (!insertReport(order.query(), report))
        return order.write().fail(error::insert_sql_statement);
    // The task type, the score-name statement and the two message templates let finish build the
    // task for the new report; hashId identifies the acting user.
    order.finish(TaskType::CreateReport, report, selectScoreName,
                 u8"Нижняя граница для отчета '%1' установлена в %2",
                 u8"Верхняя граница для отчета '%1' установлена в %2", acting.hashId);
}

void reportInfo(const Env& env, const Message::Ptr& message)
{
    infoCommand<data::ReportInfo, data::ReportInfoA, data::ReportFilter, data::Report>(
        env, message, task::reportList);
}

void reportList(const Env& env, const Message::Ptr& message)
{
    listCommand<data::ReportList>(env, message, task::reportList);
}

void reportData(const Env& env, const Message::Ptr& message)
{
    data::ReportData request;
    if (!readContent(env, message, request))
        return;

    // Only ReportSort::Ascending gives ASC; any other value, including one left undefined, sorts
    // by RESULT_VALUE descending.
    const QString sql = QString(selectReportData)
                        + ((request.reportSort == ReportSort::Ascending) ? " ASC " : " DESC ");
    QSqlQuery q {db::firebird::createResult(dbpool().connect())};
    if (!sql::exec(q, sql, request.reportId))
    {
        answerError(env, message, error::select_sql_statement);
        return;
    }
    // The request object also serves as the answer, so items sent by the client are cleared and
    // only rows read here are returned.
    request.items.clear();
    while (q.next())
    {
        const QSqlRecord r = q.record();
        data::ReportDataItem item;
        sql::assignValue(item.name, r, "RESULT_NAME");
        sql::assignValue(item.code, r, "RESULT_CODE");
        sql::assignValue(item.value, r, "RESULT_VALUE");
        sql::assignValue(item.nameLpu, r, "NAME_LPU");
        sql::assignValue(item.codeLpu, r, "CODE_LPU");
        request.items.append(item);
    }
    // next() returns false both at the end of the rows and on an error, and this check tells the
    // two apart so that a partly read list is never answered.
    if (sql::fetchFailed(q))
    {
        answerError(env, message, error::select_sql_statement);
        return;
    }
    answerWith(env, message, request);
}

void reportEdit(const Env& env, const Message::Ptr& message)
{
    data::ReportEdit edit;
    if (!readContent(env, message, edit))
        return;
    renameReport(env, message, edit, renameReportSql, renameOwnReport);
}

void reportDelete(const Env& env, const Message::Ptr& message)
{
    deleteCommand<data::ReportDelete>(env, message, selectDeleted,
                                      qint32(data::Report::ExecStatus::Creating),
                                      {deleteReportSql, deleteReportData});
}

} // namespace cmd
} // namespace task
