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

const char* selectFedScoreName =
    "SELECT R.ID, S.NAME AS SCORE_NAME FROM REPORT_FED R"
    " LEFT JOIN SCORE S ON S.ID = R.SCORE_ID WHERE R.ID = ?";

const char* selectFedReports =
    "SELECT R.ID, R.TASK_ID, R.USER_ID, R.SCORE_ID, R.NAME, R.CREATE_DATE, R.PERIOD_BEGIN,"
    " R.PERIOD_END, R.XML_DATA, R.IS_PERIODIC, R.IS_CORRECTION, R.ORDER_NUM, R.EXEC_STATUS,"
    " S.NAME AS SCORE_NAME"
    " FROM REPORT_FED R LEFT JOIN SCORE S ON S.ID = R.SCORE_ID WHERE (1 = 1)";

const char* renameFedReportSql = "UPDATE REPORT_FED SET NAME = ? WHERE ID = ?";
const char* renameOwnFedReport = "UPDATE REPORT_FED SET NAME = ? WHERE ID = ? AND USER_ID = ?";

const char* selectDeletedFed = "SELECT TASK_ID, EXEC_STATUS, USER_ID FROM REPORT_FED WHERE ID = ?";
const char* deleteFedReportSql = "DELETE FROM REPORT_FED WHERE ID = ?";

const char* fedDefaultDornCode = "01";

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
    failed = sql::fetchFailed(q);
    if (failed)
        return false;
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
    sql::bindValues(q, ":ID", r.id, ":TASK_ID", r.taskId, ":USER_ID", r.userId, ":SCORE_ID",
                    r.scoreId, ":NAME", r.name, ":PERIOD_BEGIN", r.period.begin, ":PERIOD_END",
                    r.period.end, ":IS_PERIODIC", r.isPeriodic, ":IS_CORRECTION", r.isCorrection,
                    ":ORDER_NUM", r.orderNum);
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
    return cmd::selectReports(selectFedReports, paging, filter, reports, read);
}

namespace cmd {

namespace {

// reportFedList with the scheduler of the environment
auto selectWithProgress(const Env& env)
{
    return [&env](data::PagingInfo& paging, const data::ReportFedFilter& filter,
                  QList<data::ReportFed>& reports) {
        return task::reportFedList(*env.scheduler, paging, filter, reports);
    };
}

} // namespace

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

    ReportOrder order {env, message};
    if (!order.begin(report))
        return;
    HandlerWrite& write = order.write();
    QSqlQuery& q = order.query();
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
    order.finish(TaskType::CreateReportFed, report, selectFedScoreName,
                 u8"Нижняя граница для фед-отчета '%1' установлена в %2",
                 u8"Верхняя граница для фед-отчета '%1' установлена в %2", acting.hashId);
}

void reportFedName(const Env& env, const Message::Ptr& message)
{
    const QDate today = currentDateTime().date();
    checkReportFedIndexes(today);
    data::ReportFedNameA names;
    getReportFedIndex(names);
    getReportFedName(names, today);
    names.dornCode = fedDefaultDornCode;
    config::base().getValue("dorn.code", names.dornCode);
    answerWith(env, message, names);
}

void reportFedInfo(const Env& env, const Message::Ptr& message)
{
    infoCommand<data::ReportFedInfo, data::ReportFedInfoA, data::ReportFedFilter, data::ReportFed>(
        env, message, selectWithProgress(env));
}

void reportFedList(const Env& env, const Message::Ptr& message)
{
    listCommand<data::ReportFedList>(env, message, selectWithProgress(env));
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
    renameReport(env, message, edit, renameFedReportSql, renameOwnFedReport);
}

void reportFedDelete(const Env& env, const Message::Ptr& message)
{
    deleteCommand<data::ReportFedDelete>(env, message, selectDeletedFed,
                                         qint32(data::ReportFed::ExecStatus::Creating),
                                         {deleteFedReportSql});
}

} // namespace cmd
} // namespace task
