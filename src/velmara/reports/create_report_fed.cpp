/*
 * Builds a federal report task. It marks the REPORT_FED row Creating, then inside one transaction
 * reads the row, counts every month of its period with a single statement, adds each month to a
 * Document and passes the text to writeOutput(). The Success status is written in the same
 * transaction before the commit, and the content is announced only after the commit. threadStop()
 * is checked between steps and inside the month loop: a stop goes to stopped() and an error to
 * fail(). Both call sanitize(), which rolls back _transact before marking the row Failed on
 * another connection.
 */
#include "create_report_fed.h"
#include "tasks/clock.h"
#include "tasks/utils.h"

#include "common/event_log.h"
#include "report_rows.h"
#include "database/connect.h"
#include "database/sql_func.h"

#include "shared/logger/logger.h"
#include "shared/qt/communication/functions.h"
#include "shared/qt/logger/logger_operators.h"

#include <QSqlError>
#include <QThread>

#define log_error_m alog::logger().error(alog_line_location, "CreateRepFed")
#define log_info_m  alog::logger().info(alog_line_location, "CreateRepFed")
#define log_debug_m alog::logger().debug(alog_line_location, "CreateRepFed")

using namespace communication;
using namespace report::fed;

namespace task {

namespace {

const char* reportFedTitle = u8"Отчет (федеральный)";

const char* updateReportFedStatus = "UPDATE REPORT_FED SET EXEC_STATUS = ? WHERE TASK_ID = ?";
const char* selectReportFedRow =
    "SELECT R.ID ,R.TASK_ID ,R.USER_ID ,R.SCORE_ID ,R.NAME ,R.CREATE_DATE"
    " ,R.PERIOD_BEGIN ,R.PERIOD_END ,R.IS_PERIODIC ,R.IS_CORRECTION ,R.ORDER_NUM"
    " ,R.EXEC_STATUS ,S.NAME AS SCORE_NAME"
    " FROM REPORT_FED R LEFT JOIN SCORE S ON S.ID = R.SCORE_ID WHERE R.TASK_ID = ?";


// Debug texts of the counts, per kind and band
const char* bandLines[2][BandCount] = {
    {"MEE ZAPH count (0-50): ", "MEE ZAPH count (50-75): ", "MEE ZAPH count (75-100): "},
    {"EKMP ZAPH count (0-50): ", "EKMP ZAPH count (50-75): ", "EKMP ZAPH count (75-100): "},
};
// These tables are indexed by int(Kind) and then by band, as countMonth() reads them.
const char* checkedLines[2][BandCount] = {
    {"MEE EXP count (0-50): ", "MEE EXP count (50-75): ", "MEE EXP count (75-100): "},
    {"EKMP EXP count (0-50): ", "EKMP EXP count (50-75): ", "EKMP EXP count (75-100): "},
};
const char* defectLines[2][BandCount] = {
    {"MEE EXP defects (0-50): ", "MEE EXP defects (50-75): ", "MEE EXP defects (75-100): "},
    {"EKMP EXP defects (0-50): ", "EKMP EXP deects (50-75): ", "EKMP EXP defects (75-100): "},
};

// Progress steps of a month
const int monthProgressSteps = 20;

// Turns the UTF-8 constants, sqlExecError among them, into the QString that fail() takes.
QString text(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

} // namespace

CreateReportFed::CreateReportFed(const QUuidEx& id, const QUuidEx& userId)
    : BaseTaskThread(TaskType::CreateReportFed, id, userId)
{}

const QUuidEx& CreateReportFed::contentId() const
{
    return _report.id;
}

void CreateReportFed::run()
{
    build();
    // The connection goes back to the pool with the thread's end
    _transact = db::firebird::Transaction::Ptr();
}

void CreateReportFed::build()
{
    storeThreadId();
    _retInfo = RetInfo(RetInfo::Undef);
    log_info_m << EventLog(u8"Старт задачи '%1'", reportFedTitle) << EventTask(id(), retCode(), 1)
               << EventUser(userId());

    db::firebird::Driver::Ptr drv = dbpool().connect();
    {
        QSqlQuery q {db::firebird::createResult(drv)};
        // This status update runs on the plain connection in its own scope, before the transaction
        // exists, so sanitize() has nothing to roll back if it fails.
        if (!sql::exec(q, updateReportFedStatus, data::ReportFed::ExecStatus::Creating, id()))
            return fail(RetInfo::Sql, text(sqlExecError));
    }

    _transact = drv->createTransact();
    if (!_transact->begin())
        return fail(RetInfo::Sql, text(u8"Ошибка старта SQL транзакции"));
    // The guard lives to the end of build(), while the transaction stays reachable through
    // _transact so that sanitize() can roll it back.
    db::firebird::AutoRollbackTransact rollback {_transact};
    QSqlQuery q {db::firebird::createResult(_transact)};

    // readReport() has already called fail() whenever it does not return Done.
    if (readReport(q) != Step::Done)
        return;

    _progressTotal = 100;
    _progressCurrent = 0;
    sendProgress();

    const QDate created = currentDateTime().date();

    // Bounds that are not dates give a period without months
    QDate begin = firstDay(_report.period.begin);
    // Going one month forward and one day back gives the last day of the end bound's month, so the
    // period covers whole months.
    QDate end = firstDay(_report.period.end).addMonths(1).addDays(-1);
    log_debug_m << "Period range: " << begin << " / " << end;
    log_debug_m << "Period range (test): " << begin << " / " << lastDay(_report.period.end);

    Document doc {_report.name, created, begin, end};

    int months = 0;
    // Counts months from the first day of begin's month up to end: a begin in the first month and
    // an end in the third give 3, and an end before begin gives 0.
    if (begin.isValid() && end.isValid())
        for (QDate m = begin; m <= end; m = m.addMonths(1))
            ++months;
    log_debug_m << "Month count: " << months;

    // This is the integer step per progress call: 1 month gives 4, 2 months give 2, 3 or 4 give 1,
    // and 5 or more give 0. With one month, progress reaches 4 + 20 × 4 = 84 before the final 100.
    _progressStep = (months > 0) ? qint32(4.762 / months) : 0;
    addProgress();

    PeriodCounts counts;
    if (months > 0)
    {
        // The exclusive upper bound is the first day after the last month, so one statement covers
        // the whole period.
        const Step step = countPeriod(q, begin, begin.addMonths(months), counts);
        if (step == Step::Failed)
            return;
        if (step == Step::Stopped)
            return stopped();
    }

    QDate current = begin;
    QDate next = begin.addMonths(1);
    for (int i = 0; i < months; ++i)
    {
        if (threadStop())
            return stopped();

        // A month without lines counts 0 everywhere
        const MonthCounts month = counts.value(current);
        if (countMonth(current, next, month) == Step::Stopped)
            return stopped();

        // The month is added with its first and last day, the last being the day before the next
        // month starts.
        doc.addMonth(current, next.addDays(-1), month.mee, month.ekmp);
        current = current.addMonths(1);
        next = next.addMonths(1);
    }

    // writeOutput() gets the transaction's query object. A code other than None comes with the
    // event text that is passed to fail().
    const OutputResult out = writeOutput(q, doc.text(), _report.name, _report.isPeriodic, id(),
                                         userId(), retCode(), _outputParams);
    if (out.code != RetInfo::None)
        return fail(out.code, out.event);

    if (!sql::exec(q, updateReportFedStatus, data::ReportFed::ExecStatus::Success, id()))
        return fail(RetInfo::Sql, text(sqlExecError));

    // The Success status is written inside the transaction and only takes effect with this commit;
    // a failed commit goes through fail() like any other error.
    if (!_transact->commit())
        return fail(RetInfo::Sql, text(u8"Ошибка подтверждения SQL транзакции"));

    _progressCurrent = 100;
    sendProgress();

    data::TaskContentCreate content;
    content.taskType = TaskType::CreateReportFed;
    content.taskId = id();
    content.userId = userId();
    content.contentId = contentId();
    content.isPeriodic = isPeriodic();
    _sendEvent(createMessage(content));

    _retInfo = RetInfo(RetInfo::Success);
    QThread::msleep(1);
    log_info_m << EventLog(u8"Задача '%1' завершена успешно", reportFedTitle)
               << EventTask(id(), retCode(), 0) << EventUser(userId());
}

CreateReportFed::Step CreateReportFed::readReport(QSqlQuery& q)
{
    if (!sql::exec(q, selectReportFedRow, id()))
    {
        fail(RetInfo::Sql, text(sqlExecError));
        return Step::Failed;
    }
    if (!q.first())
    {
        if (sql::fetchFailed(q))
            fail(RetInfo::Sql, text(sqlExecError));
        else
            fail(RetInfo::General, text(u8"SQL запрос вернул пустой набор данных"));
        return Step::Failed;
    }
    readReportFedRow(q.record(), _report);

    log_debug_m << "Report name: " << _report.name << ". Id: " << _report.id;
    log_debug_m << "Report score: '" << _report.scoreName << "'"
                << ". Id: " << _report.scoreId;
    log_debug_m << "Report periodic: " << _report.isPeriodic
                << ", correction: " << _report.isCorrection;
    return Step::Done;
}

// All months' counts in one statement over the period's lines
CreateReportFed::Step CreateReportFed::countPeriod(QSqlQuery& q, const QDate& begin,
                                                   const QDate& next, PeriodCounts& counts)
{
    // Built once per process, on the first call, and reused by later tasks.
    static const QString sql = periodStatement();
    if (threadStop())
        return Step::Stopped;
    if (!q.prepare(sql))
    {
        fail(RetInfo::Sql, text(sqlPrepareError));
        return Step::Failed;
    }
    if (threadStop())
        return Step::Stopped;

    // Binds the score id and the period bounds: begin and the first day after the period.
    bindPeriod(q, sql::bindVariant(_report.scoreId), begin, next);
    if (!q.exec())
    {
        fail(RetInfo::Sql, text(sqlExecError));
        return Step::Failed;
    }
    while (q.next())
    {
        // Column 0 is the month; operator[] creates an entry for a month seen for the first time.
        MonthCounts& month = counts[q.value(0).toDate()];
        for (int b = 0; b < BandCount; ++b)
            for (const auto& kind :
                 {std::make_pair(Kind::Mee, &month.mee), std::make_pair(Kind::Ekmp, &month.ekmp)})
            {
                KindCounts& c = *kind.second;
                // Each kind, band and count type has its own column, found through periodColumn().
                c.band[b] = q.value(periodColumn(kind.first, b, Count::Band)).toLongLong();
                c.checked[b] = q.value(periodColumn(kind.first, b, Count::Checked)).toLongLong();
                c.defect[b] = q.value(periodColumn(kind.first, b, Count::Defect)).toLongLong();
            }
    }
    // A fetch that failed (a cancel among them) must not pass for fewer lines
    if (q.lastError().isValid())
    {
        fail(RetInfo::Sql, text(sqlExecError));
        return Step::Failed;
    }
    // Releases the result set so the same query object can run the output statements later.
    q.finish();
    if (threadStop())
        return Step::Stopped;
    return Step::Done;
}

// The month's counts were taken with the period's; the month is still worth
// the 20 steps of progress that its staging, counts and clearing took
CreateReportFed::Step CreateReportFed::countMonth(const QDate& current, const QDate& next,
                                                  const MonthCounts& month)
{
    log_debug_m << "Date range: " << current << " / " << next;

    const std::pair<Kind, const KindCounts*> kinds[] = {{Kind::Mee, &month.mee},
                                                        {Kind::Ekmp, &month.ekmp}};
    for (const auto& kind : kinds)
        for (int b = 0; b < BandCount; ++b)
            log_debug_m << bandLines[int(kind.first)][b] << kind.second->band[b];
    for (const auto& kind : kinds)
        for (int b = 0; b < BandCount; ++b)
        {
            log_debug_m << checkedLines[int(kind.first)][b] << kind.second->checked[b];
            log_debug_m << defectLines[int(kind.first)][b] << kind.second->defect[b];
        }

    // A stop is checked before every step, so a stop request is honoured within one step.
    for (int i = 0; i < monthProgressSteps; ++i)
    {
        if (threadStop())
            return Step::Stopped;
        addProgress();
    }
    return Step::Done;
}

void CreateReportFed::sanitize()
{
    // The run's transaction may hold the report row: end it first, or the
    // update below waits for it on the same thread
    if (_transact && _transact->isActive())
        _transact->rollback();

    QSqlQuery q {db::firebird::createResult(dbpool().connect())};
    // Runs on a fresh pooled connection, after the rollback above.
    sql::exec(q, updateReportFedStatus, data::ReportFed::ExecStatus::Failed, id());
}

void CreateReportFed::fail(RetInfo::Error code, const QString& event)
{
    _retInfo = RetInfo(code);
    log_error_m << EventLog("%1", event) << EventTask(id(), retCode(), 1) << EventUser(userId());
    sanitize();
    QThread::msleep(1);
    log_error_m << EventLog(u8"Задача '%1' завершена", reportFedTitle)
                << EventTask(id(), retCode(), 0) << EventUser(userId());
}

void CreateReportFed::stopped()
{
    // Unlike fail(), a stop logs no error event first. The closing line is an info when
    // _interrupted is set and an error otherwise.
    _retInfo = RetInfo(RetInfo::Interrupt);
    sanitize();
    QThread::msleep(1);
    if (_interrupted)
        log_info_m << EventLog(u8"Выполнение задачи '%1' прервано пользователем", reportFedTitle)
                   << EventTask(id(), retCode(), 0) << EventUser(userId());
    else
        log_error_m << EventLog(u8"Выполнение задачи '%1' прервано", reportFedTitle)
                    << EventTask(id(), retCode(), 0) << EventUser(userId());
}

void CreateReportFed::sendProgress()
{
    const data::TaskProgress p = progress();
    _sendEvent(createMessage(p));
}

void CreateReportFed::addProgress()
{
    // Adds the step computed in build() and sends the new value at once.
    _progressCurrent += _progressStep;
    sendProgress();
}

} // namespace task
