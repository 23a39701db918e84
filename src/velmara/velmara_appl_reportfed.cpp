// Application: federal report commands and their numbering

#include "velmara_appl.h"
#include "event_log.h"
#include "functions.h"
#include "handler_write.h"
#include "report_common.h"
#include "report_numbering.h"

#include "tasks/clock.h"
#include "tasks/scheduler.h"
#include "tasks/task_table.h"

#include "database/connect.h"
#include "database/settings.h"
#include "database/sql_func.h"

#include "commands/error.h"
#include "commands/report_fed.h"

#include "shared/logger/logger.h"
#include "shared/qt/config/config.h"
#include "shared/qt/logger/logger_operators.h"

#include <QSqlQuery>

#include <algorithm>

#define log_warn_m alog::logger().warn(alog_line_location, "Scheduler")

using namespace communication;

namespace task {

namespace {

// The insert binds exactly these columns. CREATE_DATE, XML_DATA and EXEC_STATUS are left to the
// database or to later statements.
const char* reportFedFields =
    "ID, TASK_ID, USER_ID, SCORE_ID, NAME, PERIOD_BEGIN, PERIOD_END, IS_PERIODIC,"
    " IS_CORRECTION, ORDER_NUM";

const char* selectScoreName =
    "SELECT R.ID, S.NAME AS SCORE_NAME FROM REPORT_FED R"
    " LEFT JOIN SCORE S ON S.ID = R.SCORE_ID WHERE R.ID = ?";

// The filter conditions are appended after WHERE (1 = 1) and before orderReports, so each
// condition is written as an extra clause after it.
const char* selectReports =
    "SELECT R.ID, R.TASK_ID, R.USER_ID, R.SCORE_ID, R.NAME, R.CREATE_DATE, R.PERIOD_BEGIN,"
    " R.PERIOD_END, R.XML_DATA, R.IS_PERIODIC, R.IS_CORRECTION, R.ORDER_NUM, R.EXEC_STATUS,"
    " S.NAME AS SCORE_NAME"
    " FROM REPORT_FED R LEFT JOIN SCORE S ON S.ID = R.SCORE_ID WHERE (1 = 1)";
const char* orderReports = " ORDER BY R.CREATE_DATE DESC";

const char* renameReport = "UPDATE REPORT_FED SET NAME = ? WHERE ID = ?";
const char* renameOwnReport = "UPDATE REPORT_FED SET NAME = ? WHERE ID = ? AND USER_ID = ?";

// Owner and status are read before deleting, so that other users' reports and reports still being
// built can be refused.
const char* selectDeleted = "SELECT TASK_ID, EXEC_STATUS, USER_ID FROM REPORT_FED WHERE ID = ?";
const char* deleteTask = "DELETE FROM TASK WHERE ID = ?";
const char* deleteReport = "DELETE FROM REPORT_FED WHERE ID = ?";

const char* defaultDornCode = "01";

// XML_DATA arrives as bytes and is decoded as UTF-8.
void readReport(const QSqlRecord& r, data::ReportFed& t)
{
    sql::assignValue(t.id, r, "ID");
    sql::assignValue(t.taskId, r, "TASK_ID");
    sql::assignValue(t.userId, r, "USER_ID");
    sql::assignValue(t.scoreId, r, "SCORE_ID");
    sql::assignValue(t.name, r, "NAME");
    sql::assignValue(t.createDate, r, "CREATE_DATE");
    sql::assignValue(t.period.begin, r, "PERIOD_BEGIN");
    sql::assignValue(t.period.end, r, "PERIOD_END");
    sql::assignValue(t.isPeriodic, r, "IS_PERIODIC");
    sql::assignValue(t.isCorrection, r, "IS_CORRECTION");
    sql::assignValue(t.orderNum, r, "ORDER_NUM");
    sql::assignValue(t.execStatus, r, "EXEC_STATUS");
    sql::assignValue(t.scoreName, r, "SCORE_NAME");

    QByteArray xml;
    sql::assignValue(xml, r, "XML_DATA");
    t.xmlData = QString::fromUtf8(xml);
}

bool insertReport(QSqlQuery& q, const data::ReportFed& r)
{
    if (!q.prepare(sql::insertIntoStatement("REPORT_FED", reportFedFields)))
        return false;
    sql::bindValue(q, ":ID", r.id);
    sql::bindValue(q, ":TASK_ID", r.taskId);
    sql::bindValue(q, ":USER_ID", r.userId);
    sql::bindValue(q, ":SCORE_ID", r.scoreId);
    sql::bindValue(q, ":NAME", r.name);
    sql::bindValue(q, ":PERIOD_BEGIN", r.period.begin);
    sql::bindValue(q, ":PERIOD_END", r.period.end);
    sql::bindValue(q, ":IS_PERIODIC", r.isPeriodic);
    sql::bindValue(q, ":IS_CORRECTION", r.isCorrection);
    sql::bindValue(q, ":ORDER_NUM", r.orderNum);
    return q.exec();
}

// The name becomes a file name of the report: no directory steps in it
bool plainFileName(const QString& name)
{
    return !name.contains('/') && name != "." && name != "..";
}

} // namespace

bool reportFedList(const Scheduler& scheduler, data::PagingInfo& paging,
                   const data::ReportFedFilter& filter, QList<data::ReportFed>& reports)
{
    reports.clear();
    // cmd::bindFilter below must bind the placeholders that filterConditions puts into this text,
    // in the same statement.
    QString sql = selectReports + cmd::filterConditions(filter) + orderReports;
    pagingPrepare(paging, sql);

    QSqlQuery q {db::firebird::createResult(dbpool().connect())};
    if (!q.prepare(sql))
        return false;
    cmd::bindFilter(q, filter);
    if (!q.exec())
        return false;

    while (q.next())
    {
        data::ReportFed report;
        readReport(q.record(), report);
        // Only tasks the scheduler holds report progress. Other reports keep the default progress
        // fields.
        if (BaseTask* task = scheduler.heldTask(report.taskId))
        {
            const data::TaskProgress progress = task->progress();
            report.progressCurrent = progress.current;
            report.progressTotal = progress.total;
        }
        reports.append(report);
    }
    paging.total = q.size();
    return true;
}

namespace cmd {

// Creates a report row and its task in one transaction, then starts the task. The report number
// comes from the stored counters, unless the order gives its own number.
void taskReportFedCreate(const Env& env, const Message::Ptr& message)
{
    data::TaskReportFedCreate report;
    if (!readContent(env, message, report))
        return;

    const Acting acting = cmd::acting(message);
    if (!acting.isAdmin)
        report.userId = acting.userId;

    // The numbers are read before the transaction begins: the year check
    // commits its restart on statements of its own
    const QDate today = currentDateTime().date();
    checkReportFedIndexes(today);
    data::ReportFedNameA names;
    getReportFedIndex(names);
    // These are the counters as they were before this order, taken as one below the indexes just
    // read. They guard the max below.
    const qint32 storedRpe = names.rpeIndex - 1;
    const qint32 storedRpes = names.rpesIndex - 1;
    // A non-zero order number replaces both indexes, so the generated name carries that number.
    if (report.orderNum != 0)
    {
        names.rpeIndex = report.orderNum;
        names.rpesIndex = report.orderNum;
    }
    getReportFedName(names, today);

    HandlerWrite write {message, env.send};
    if (!write.begin())
        return;
    QSqlQuery q = write.query();

    QDateTime scoreBegin, scoreEnd;
    if (!readScorePeriod(write, q, report.scoreId, scoreBegin, scoreEnd))
        return;
    // The order's own name is kept for the log messages, because report.name is overwritten with
    // the generated name below.
    const QString orderName = report.name;
    // The clamp flags are only logged after the commit, so a rolled-back order leaves no log
    // entry.
    const Clamped clamped = clampPeriod(report.period, scoreBegin, scoreEnd);

    report.taskId = QUuidEx(QUuid::createUuid());
    report.id = QUuidEx(QUuid::createUuid());
    // Correction orders take the rpes name; all other orders take the rpe name.
    report.name = report.isCorrection ? names.rpesName : names.rpeName;
    if (!insertReport(q, report))
        return write.fail(error::insert_sql_statement);

    // The counter of the kind never goes back: a smaller number given in
    // the order leaves it as it is
    const bool stored = report.isCorrection
                            ? db::settings::setValue(q, rpesIndexSetting,
                                                     std::max(storedRpes, names.rpesIndex))
                            : db::settings::setValue(q, rpeIndexSetting,
                                                     std::max(storedRpe, names.rpeIndex));
    if (!stored)
        return write.fail(error::insert_sql_statement);

    data::Task task;
    task.id = report.taskId;
    task.userId = report.userId;
    task.name = report.name;
    task.period = report.period;
    task.runDateTime = currentDateTime();
    // The next run is set to the creation moment itself.
    task.nextDateTime = task.runDateTime;
    if (!mainTaskSqlQuery(q, true, TaskType::CreateReportFed, task))
        return write.fail(error::insert_sql_statement);
    if (!write.commit())
        return;

    if (clamped.begin)
        log_warn_m << EventLog(u8"Нижняя граница для фед-отчета '%1' установлена в %2", orderName,
                               report.period.begin)
                   << EventUser(acting.hashId);
    if (clamped.end)
        log_warn_m << EventLog(u8"Верхняя граница для фед-отчета '%1' установлена в %2", orderName,
                               report.period.end)
                   << EventUser(acting.hashId);

    report.createDate = task.createDate;
    // This runs after the commit. If it fails, an error is answered while the report and task stay
    // stored, and postStart is not reached.
    if (!readScoreName(selectScoreName, report.id, report.scoreName))
    {
        answerError(env, message, error::select_sql_statement);
        return;
    }
    postStart(env, report.taskId, report.userId);
    answerWith(env, message, report);
}

// Previews the next report names without storing any counter. The dorn code is "01" unless the
// dorn.code config key gives one.
void reportFedName(const Env& env, const Message::Ptr& message)
{
    const QDate today = currentDateTime().date();
    checkReportFedIndexes(today);
    data::ReportFedNameA names;
    getReportFedIndex(names);
    getReportFedName(names, today);
    names.dornCode = defaultDornCode;
    config::base().getValue("dorn.code", names.dornCode);
    answerWith(env, message, names);
}

// Looks the report up through the list query with only the id filter. An empty result answers
// report_not_found.
void reportFedInfo(const Env& env, const Message::Ptr& message)
{
    data::ReportFedInfo request;
    if (!readContent(env, message, request))
        return;

    data::ReportFedFilter filter;
    filter.id = request.id;
    data::PagingInfo paging;
    QList<data::ReportFed> reports;
    if (!task::reportFedList(*env.scheduler, paging, filter, reports))
    {
        answerError(env, message, error::select_sql_statement);
        return;
    }
    if (reports.isEmpty())
    {
        answerError(env, message, error::report_not_found);
        return;
    }
    data::ReportFedInfoA info;
    // Copies the found report into the ReportFed base of the answer.
    static_cast<data::ReportFed&>(info) = reports.first();
    answerWith(env, message, info);
}

void reportFedList(const Env& env, const Message::Ptr& message)
{
    data::ReportFedList list;
    if (!readContent(env, message, list))
        return;
    if (!task::reportFedList(*env.scheduler, list.paging, list.filter, list.items))
    {
        answerError(env, message, error::select_sql_statement);
        return;
    }
    answerWith(env, message, list);
}

void reportFedEdit(const Env& env, const Message::Ptr& message)
{
    data::ReportFedEdit edit;
    if (!readContent(env, message, edit))
        return;
    // The check rejects '/', "." and ".." only.
    if (!plainFileName(edit.name))
    {
        answerError(env, message, error::report_name_undef);
        return;
    }

    // A user renames his own reports only
    const Acting acting = cmd::acting(message);
    QSqlQuery q {db::firebird::createResult(dbpool().connect())};
    // For a non-admin, the USER_ID condition makes another user's report match no row.
    const bool done = acting.isAdmin
                          ? sql::exec(q, renameReport, edit.name, edit.id)
                          : sql::exec(q, renameOwnReport, edit.name, edit.id, acting.userId);
    if (!done)
    {
        answerError(env, message, error::update_sql_statement);
        return;
    }
    // Zero affected rows covers both an unknown id and another user's report, and both answer
    // report_not_found.
    if (q.numRowsAffected() <= 0)
    {
        answerError(env, message, error::report_not_found);
        return;
    }
    answerWith(env, message, edit);
}

// Deletes a report together with its task row. An id that matches no row deletes nothing, commits,
// and still answers with the request.
void reportFedDelete(const Env& env, const Message::Ptr& message)
{
    data::ReportFedDelete del;
    if (!readContent(env, message, del))
        return;

    const Acting acting = cmd::acting(message);
    HandlerWrite write {message, env.send};
    if (!write.begin())
        return;
    QSqlQuery q = write.query();

    if (!sql::exec(q, selectDeleted, del.id))
        return write.fail(error::select_sql_statement);
    if (q.first())
    {
        QUuidEx taskId;
        QUuidEx ownerId;
        qint32 status = 0;
        sql::assignValue(taskId, q.record(), "TASK_ID");
        sql::assignValue(status, q.record(), "EXEC_STATUS");
        sql::assignValue(ownerId, q.record(), "USER_ID");
        // Releases the select's result so the same query object can run the deletes.
        q.finish();

        // Another user's report counts as not there for a user
        if (!acting.isAdmin && !acting.owns(ownerId))
            return write.fail(error::report_not_found);

        // A task the scheduler still holds, or a report still in the Creating status, is not
        // deleted.
        if (env.scheduler->heldTask(taskId)
            || status == qint32(data::ReportFed::ExecStatus::Creating))
        {
            // A refusal, not a failure: the guard rolls the select back
            answerFailed(env, message, error::report_task_running);
            return;
        }
        // The task row goes first, then the report row, both in the same transaction.
        if (!sql::exec(q, deleteTask, taskId) || !sql::exec(q, deleteReport, del.id))
            return write.fail(error::delete_sql_statement);
    }
    if (!write.commit())
        return;

    log_warn_m << EventLog(u8"Отчет '%1' удален", del.id) << EventUser(del.userId);
    answerWith(env, message, del);
}

} // namespace cmd
} // namespace task

// These handlers register with the task scheduler, not with the application's function invoker.
void Application::registerReportFedHandlers()
{
    task::Scheduler& s = task::scheduler();
    s.registration(command::TaskReportFedCreate, &Application::command_TaskReportFedCreate, this);
    s.registration(command::ReportFedName, &Application::command_ReportFedName, this);
    s.registration(command::ReportFedInfo, &Application::command_ReportFedInfo, this);
    s.registration(command::ReportFedList, &Application::command_ReportFedList, this);
    s.registration(command::ReportFedEdit, &Application::command_ReportFedEdit, this);
    s.registration(command::ReportFedDelete, &Application::command_ReportFedDelete, this);
}

// Each command slot forwards to task::cmd with the service environment.
void Application::command_TaskReportFedCreate(const Message::Ptr& m)
{
    task::cmd::taskReportFedCreate(task::cmd::serviceEnv(), m);
}

void Application::command_ReportFedName(const Message::Ptr& m)
{
    task::cmd::reportFedName(task::cmd::serviceEnv(), m);
}

void Application::command_ReportFedInfo(const Message::Ptr& m)
{
    task::cmd::reportFedInfo(task::cmd::serviceEnv(), m);
}

void Application::command_ReportFedList(const Message::Ptr& m)
{
    task::cmd::reportFedList(task::cmd::serviceEnv(), m);
}

void Application::command_ReportFedEdit(const Message::Ptr& m)
{
    task::cmd::reportFedEdit(task::cmd::serviceEnv(), m);
}

void Application::command_ReportFedDelete(const Message::Ptr& m)
{
    task::cmd::reportFedDelete(task::cmd::serviceEnv(), m);
}
