// Federal report commands and their numbering

#include "common/event_log.h"
#include "handler_write.h"
#include "report_common.h"
#include "report_numbering.h"
#include "reports/report_rows.h"
#include "report_steps.h"
#include "reports/fed_output.h"

#include "tasks/clock.h"
#include "tasks/scheduler.h"

#include "database/connect.h"
#include "database/settings.h"
#include "database/sql_func.h"

#include "commands/error.h"
#include "commands/report_fed.h"

#include "shared/logger/logger.h"
#include "shared/qt/config/config.h"
#include "shared/qt/logger/logger_operators.h"

#include <QFileInfo>
#include <QSqlQuery>

#include <algorithm>

#define log_warn_m alog::logger().warn(alog_line_location, "Scheduler")

using namespace communication;

namespace task {

namespace {

const char* reportFedFields =
    "ID, TASK_ID, USER_ID, SCORE_ID, NAME, PERIOD_BEGIN, PERIOD_END, IS_PERIODIC,"
    " IS_CORRECTION, ORDER_NUM";

const char* selectScoreName =
    "SELECT R.ID, S.NAME AS SCORE_NAME FROM REPORT_FED R"
    " LEFT JOIN SCORE S ON S.ID = R.SCORE_ID WHERE R.ID = ?";

const char* selectReports =
    "SELECT R.ID, R.TASK_ID, R.USER_ID, R.SCORE_ID, R.NAME, R.CREATE_DATE, R.PERIOD_BEGIN,"
    " R.PERIOD_END, R.XML_DATA, R.IS_PERIODIC, R.IS_CORRECTION, R.ORDER_NUM, R.EXEC_STATUS,"
    " S.NAME AS SCORE_NAME"
    " FROM REPORT_FED R LEFT JOIN SCORE S ON S.ID = R.SCORE_ID WHERE (1 = 1)";

const char* renameReportSql = "UPDATE REPORT_FED SET NAME = ? WHERE ID = ?";
const char* renameOwnReport = "UPDATE REPORT_FED SET NAME = ? WHERE ID = ? AND USER_ID = ?";

const char* selectDeleted = "SELECT TASK_ID, EXEC_STATUS, USER_ID FROM REPORT_FED WHERE ID = ?";
const char* deleteReportSql = "DELETE FROM REPORT_FED WHERE ID = ?";

const char* defaultDornCode = "01";

const char* selectNamed = "SELECT FIRST 1 ID FROM REPORT_FED WHERE NAME = ?";

const char* numberTaken = u8"Номер %1 уже занят: отчет '%2' уже существует";

// Automatic numbers skip at most this many taken names
const int freeNumberTries = 1000;

// The name is in use: a report row has it, or the archive of a periodic
// report with it lies in the store directory. Nothing can be said when the
// statement fails: false, with `failed` set
bool nameTaken(const QString& name, bool& failed)
{
    QSqlQuery q {db::firebird::createResult(dbpool().connect())};
    failed = !sql::exec(q, selectNamed, name);
    if (failed)
        return false;
    if (q.first())
        return true;
    return QFileInfo::exists(report::fed::storeDir() + "/" + name + ".oms");
}

void readReport(const QSqlRecord& r, data::ReportFed& t)
{
    readReportFedRow(r, t);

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
    auto read = [&scheduler](const QSqlRecord& r, data::ReportFed& report) {
        readReport(r, report);
        if (BaseTask* task = scheduler.heldTask(report.taskId))
        {
            const data::TaskProgress progress = task->progress();
            report.progressCurrent = progress.current;
            report.progressTotal = progress.total;
        }
    };
    return cmd::selectReports(selectReports, paging, filter, reports, read);
}

namespace cmd {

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
    const qint32 storedRpe = names.rpeIndex - 1;
    const qint32 storedRpes = names.rpesIndex - 1;
    if (report.orderNum != 0)
    {
        names.rpeIndex = report.orderNum;
        names.rpesIndex = report.orderNum;
    }
    getReportFedName(names, today);

    // A report name is also the name of its file and archive: a name in use
    // is never given a second time. A number given in the order is refused
    // then (the report would not carry the number asked for); an automatic
    // one moves on to the next free number, since nobody asked for it and a
    // periodic order must not be lost
    qint32& index = report.isCorrection ? names.rpesIndex : names.rpeIndex;
    for (int tries = 0;; ++tries)
    {
        const QString& name = report.isCorrection ? names.rpesName : names.rpeName;
        bool failed = false;
        if (!nameTaken(name, failed))
        {
            if (failed)
                return answerError(env, message, error::select_sql_statement);
            break;
        }
        if (report.orderNum != 0 || tries >= freeNumberTries)
        {
            data::MessageError taken = error::report_name_undef;
            taken.description = QString::fromUtf8(numberTaken).arg(index).arg(name);
            return answerWith(env, message, taken);
        }
        ++index;
        getReportFedName(names, today);
    }

    HandlerWrite write {message, env.send};
    if (!write.begin())
        return;
    QSqlQuery q = write.query();

    const QString orderName = report.name;
    Clamped clamped;
    if (!prepareOrder(write, q, report, clamped))
        return;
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
    if (!commitOrder(write, q, TaskType::CreateReportFed, report))
        return;

    if (clamped.begin)
        log_warn_m << EventLog(u8"Нижняя граница для фед-отчета '%1' установлена в %2", orderName,
                               report.period.begin)
                   << EventUser(acting.hashId);
    if (clamped.end)
        log_warn_m << EventLog(u8"Верхняя граница для фед-отчета '%1' установлена в %2", orderName,
                               report.period.end)
                   << EventUser(acting.hashId);

    answerOrder(env, message, selectScoreName, report);
}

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

void reportFedInfo(const Env& env, const Message::Ptr& message)
{
    data::ReportFedInfo request;
    if (!readContent(env, message, request))
        return;

    data::ReportFedFilter filter;
    filter.id = request.id;
    data::PagingInfo paging;
    QList<data::ReportFed> reports;
    const bool read = task::reportFedList(*env.scheduler, paging, filter, reports);
    answerReportInfo<data::ReportFedInfoA>(env, message, read, reports);
}

void reportFedList(const Env& env, const Message::Ptr& message)
{
    data::ReportFedList list;
    if (!readContent(env, message, list))
        return;
    const bool read = task::reportFedList(*env.scheduler, list.paging, list.filter, list.items);
    answerReportList(env, message, read, list);
}

void reportFedEdit(const Env& env, const Message::Ptr& message)
{
    data::ReportFedEdit edit;
    if (!readContent(env, message, edit))
        return;
    if (!plainFileName(edit.name))
    {
        answerError(env, message, error::report_name_undef);
        return;
    }
    renameReport(env, message, edit, renameReportSql, renameOwnReport);
}

void reportFedDelete(const Env& env, const Message::Ptr& message)
{
    data::ReportFedDelete del;
    if (!readContent(env, message, del))
        return;

    if (!deleteReport(env, message, del.id, selectDeleted,
                      qint32(data::ReportFed::ExecStatus::Creating), {deleteReportSql}))
        return;

    log_warn_m << EventLog(u8"Отчет '%1' удален", del.id) << EventUser(del.userId);
    answerWith(env, message, del);
}

} // namespace cmd
} // namespace task
