#pragma once

// Steps of the report commands that the analytic and the federal reports
// take alike, each kind on its own table and statements

#include "common/functions.h"
#include "handler_write.h"
#include "report_common.h"

#include "tasks/clock.h"
#include "tasks/task_table.h"

#include "database/connect.h"
#include "database/sql_func.h"

#include <QList>
#include <QSqlQuery>

#include <initializer_list>
#include <optional>

namespace task {
namespace cmd {

// One page of the reports that the filter selects, newest first; `read`
// fills a report from a row. Sets paging.total; false when the statement fails
template<typename Item, typename Filter, typename Read>
bool selectReports(const char* select, communication::data::PagingInfo& paging,
                   const Filter& filter, QList<Item>& reports, Read read)
{
    reports.clear();
    QString sql = select + filterConditions(filter) + " ORDER BY R.CREATE_DATE DESC";
    pagingPrepare(paging, sql);

    QSqlQuery q {db::firebird::createResult(dbpool().connect())};
    if (!q.prepare(sql))
        return false;
    bindFilter(q, filter);
    if (!q.exec())
        return false;

    while (q.next())
    {
        Item report;
        read(q.record(), report);
        reports.append(report);
    }
    if (sql::fetchFailed(q))
        return false;
    paging.total = q.size();
    return true;
}

// Answers an info request with the one report of the list: select_sql_statement
// when the list was not read, report_not_found when it is empty
template<typename InfoA, typename Item>
void answerReportInfo(const Env& env, const communication::Message::Ptr& message, bool read,
                      const QList<Item>& reports)
{
    if (!read)
    {
        answerError(env, message, communication::error::select_sql_statement);
        return;
    }
    if (reports.isEmpty())
    {
        answerError(env, message, communication::error::report_not_found);
        return;
    }
    InfoA info;
    static_cast<Item&>(info) = reports.first();
    answerWith(env, message, info);
}

// Answers a list request with the list read, or with select_sql_statement
template<typename List>
void answerReportList(const Env& env, const communication::Message::Ptr& message, bool read,
                      const List& list)
{
    if (!read)
    {
        answerError(env, message, communication::error::select_sql_statement);
        return;
    }
    answerWith(env, message, list);
}

// The info command of a report kind: the one report with the id that
// `select` (paging, filter, reports) reads
template<typename Request, typename InfoA, typename Filter, typename Item, typename Select>
void infoCommand(const Env& env, const communication::Message::Ptr& message, Select select)
{
    Request request;
    if (!readContent(env, message, request))
        return;

    Filter filter;
    filter.id = request.id;
    communication::data::PagingInfo paging;
    QList<Item> reports;
    const bool read = select(paging, filter, reports);
    answerReportInfo<InfoA>(env, message, read, reports);
}

// The list command of a report kind: the page that `select` reads
template<typename List, typename Select>
void listCommand(const Env& env, const communication::Message::Ptr& message, Select select)
{
    List list;
    if (!readContent(env, message, list))
        return;
    const bool read = select(list.paging, list.filter, list.items);
    answerReportList(env, message, read, list);
}

// Reads the score's period into the ordered report's one (a bound outside
// it becomes the score's) and gives the report and its task new ids; false
// after the answer
template<typename Report>
bool prepareOrder(HandlerWrite& write, QSqlQuery& q, Report& report, Clamped& clamped)
{
    QDateTime scoreBegin, scoreEnd;
    if (!readScorePeriod(write, q, report.scoreId, scoreBegin, scoreEnd))
        return false;
    clamped = clampPeriod(report.period, scoreBegin, scoreEnd);

    report.taskId = QUuidEx(QUuid::createUuid());
    report.id = QUuidEx(QUuid::createUuid());
    return true;
}

// Writes the task of the ordered report, to run now, and commits; the
// report gets the task's creation time. False after the answer
template<typename Report>
bool commitOrder(HandlerWrite& write, QSqlQuery& q, communication::TaskType type, Report& report)
{
    communication::data::Task task;
    task.id = report.taskId;
    task.userId = report.userId;
    task.name = report.name;
    task.period = report.period;
    task.runDateTime = currentDateTime();
    task.nextDateTime = task.runDateTime;
    if (!mainTaskSqlQuery(q, true, type, task))
    {
        write.fail(communication::error::insert_sql_statement);
        return false;
    }
    if (!write.commit())
        return false;
    report.createDate = task.createDate;
    return true;
}

// Answers the order with the report and its score's name, and starts its task
template<typename Report>
void answerOrder(const Env& env, const communication::Message::Ptr& message,
                 const char* selectScoreName, Report& report)
{
    if (!readScoreName(selectScoreName, report.id, report.scoreName))
    {
        answerError(env, message, communication::error::select_sql_statement);
        return;
    }
    postStart(env, report.taskId, report.userId);
    answerWith(env, message, report);
}

// Warns of the bounds of the ordered period that became the score's: lower
// and upper are the event texts (%1 the order's name, %2 the new bound)
void warnClamped(const Clamped&, const char* lower, const char* upper, const QString& orderName,
                 const communication::data::TimeRange& period, quint64 hashId);

// The write of an ordered report: its transaction and prepareOrder, the
// report's own row by the caller, then commitOrder, the warnings of moved
// bounds and answerOrder
class ReportOrder
{
public:
    ReportOrder(const Env& env, const communication::Message::Ptr& message)
        : _env(env), _message(message), _write(message, env.send)
    {}

    // false after the answer
    template<typename Report>
    bool begin(Report& report)
    {
        _orderName = report.name;
        if (!_write.begin())
            return false;
        return prepareOrder(_write, _q.emplace(_write.query()), report, _clamped);
    }

    // lower, upper: the warnings' event texts
    template<typename Report>
    void finish(communication::TaskType type, Report& report, const char* selectScoreName,
                const char* lower, const char* upper, quint64 hashId)
    {
        if (!commitOrder(_write, *_q, type, report))
            return;
        warnClamped(_clamped, lower, upper, _orderName, report.period, hashId);
        answerOrder(_env, _message, selectScoreName, report);
    }

    HandlerWrite& write() { return _write; }
    // After a begin that passed
    QSqlQuery& query() { return *_q; }

private:
    const Env& _env;
    const communication::Message::Ptr& _message;
    HandlerWrite _write;
    std::optional<QSqlQuery> _q;
    QString _orderName;
    Clamped _clamped;
};

// Renames the report: an administrator any, a user his own only (`renameOwn`
// takes the user as its third value)
template<typename Edit>
void renameReport(const Env& env, const communication::Message::Ptr& message, const Edit& edit,
                  const char* rename, const char* renameOwn)
{
    const Acting acting = cmd::acting(message);
    QSqlQuery q {db::firebird::createResult(dbpool().connect())};
    const bool done = acting.isAdmin ? sql::exec(q, rename, edit.name, edit.id)
                                     : sql::exec(q, renameOwn, edit.name, edit.id, acting.userId);
    if (!done)
    {
        answerError(env, message, communication::error::update_sql_statement);
        return;
    }
    if (q.numRowsAffected() <= 0)
    {
        answerError(env, message, communication::error::report_not_found);
        return;
    }
    answerWith(env, message, edit);
}

// Deletes the report with its task in one transaction: `selectDeleted` reads
// TASK_ID, EXEC_STATUS and USER_ID of the report, `deletes` take the report
// id. Another user's report is not there for a user; a report whose task
// runs or that is being built (status `creating`) is refused. True when
// committed, also when there was no such report; false after the answer
bool deleteReport(const Env&, const communication::Message::Ptr&, const QUuidEx& reportId,
                  const char* selectDeleted, qint32 creating,
                  std::initializer_list<const char*> deletes);


// The event line of a deleted report
void logDeleted(const QUuidEx& reportId, const QUuidEx& userId);

// The delete command of a report kind (deleteReport), its event line and
// its answer
template<typename Delete>
void deleteCommand(const Env& env, const communication::Message::Ptr& message,
                   const char* selectDeleted, qint32 creating,
                   std::initializer_list<const char*> deletes)
{
    Delete del;
    if (!readContent(env, message, del))
        return;
    if (!deleteReport(env, message, del.id, selectDeleted, creating, deletes))
        return;
    logDeleted(del.id, del.userId);
    answerWith(env, message, del);
}

} // namespace cmd
} // namespace task
