// Application: reference lists and the event log. Each request is served by
// a detached worker thread that queries on its own connection and sends the
// answer itself; the stop cancels its statement by thread id.

#include "service/application.h"
#include "common/connections.h"
#include "list_queries.h"

#include "database/connect.h"
#include "database/firebird_transact.h"
#include "database/sql_func.h"

#include "commands/error.h"
#include "commands/event_log.h"
#include "commands/nsi.h"

#include "shared/logger/logger.h"
#include "shared/qt/communication/functions.h"
#include "shared/qt/logger/logger_operators.h"

#include <QSqlQuery>
#include <QSqlRecord>

#include <exception>
#include <thread>
#include <type_traits>

// Each log line carries its source location and the "Application" module name.
#define log_error_m alog::logger().error(alog_line_location, "Application")
#define log_debug_m alog::logger().debug(alog_line_location, "Application")

using namespace communication;
using namespace communication::transport;

namespace {

// First character in upper case
QString capitalized(QString name)
{
    // The check keeps an empty name from being indexed. Otherwise only the first character
    // changes, so "ambulance" becomes "Ambulance".
    if (!name.isEmpty())
        name[0] = name[0].toUpper();
    return name;
}

// One overload per list type, each appending a single row to the list. listWorker picks the
// overload by T. The column names must match what the select of that list's query returns.
void readItem(data::NsiVidmpList& list, const QSqlRecord& rec)
{
    data::NsiVidmp item;
    sql::assignValue(item.id, rec, "NSI_VIDMP__ID");
    sql::assignValue(item.name, rec, "NSI_VIDMP__VMPNAME");
    // Only the vidmp and profile names are capitalized; LPU and MKB names are kept as they were
    // read.
    item.name = capitalized(item.name);
    list.items.append(item);
}

void readItem(data::NsiProfileList& list, const QSqlRecord& rec)
{
    data::NsiProfile item;
    sql::assignValue(item.id, rec, "NSI_PROFILE__ID");
    sql::assignValue(item.name, rec, "NSI_PROFILE__PRNAME");
    item.name = capitalized(item.name);
    list.items.append(item);
}

void readItem(data::NsiLpuList& list, const QSqlRecord& rec)
{
    data::NsiLpu item;
    sql::assignValue(item.code, rec, "NSI_LPU__CODE");
    sql::assignValue(item.fullName, rec, "NSI_LPU__FULL_NAME");
    sql::assignValue(item.shortName, rec, "NSI_LPU__SHORT_NAME");
    list.items.append(item);
}

void readItem(data::NsiMkbList& list, const QSqlRecord& rec)
{
    data::NsiMkb item;
    sql::assignValue(item.mkbCode, rec, "NSI_MKB__MKB_CODE");
    sql::assignValue(item.mkbName, rec, "NSI_MKB__MKB_NAME");
    list.items.append(item);
}

void readItem(data::EventLogList& list, const QSqlRecord& rec)
{
    data::EventLog item;
    sql::assignValue(item.createDate, rec, "CREATE_DATE");
    sql::assignValue(item.userId, rec, "USER_ID");
    sql::assignValue(item.taskId, rec, "TASK_ID");
    sql::assignValue(item.userName, rec, "USER_NAME");
    sql::assignValue(item.taskName, rec, "TASK_NAME");
    sql::assignValue(item.level, rec, "LOG_LEVEL");
    sql::assignValue(item.description, rec, "DESCRIPTION");
    sql::assignValue(item.location, rec, "LOCATION");
    list.items.append(item);
}

// Maps each list type to its query builder, so that listWorker can call listQuery(list) for any T.
// The builder receives the list as read from the request.
ListQuery listQuery(const data::NsiVidmpList& list)
{
    return nsiVidmpQuery(list);
}
ListQuery listQuery(const data::NsiProfileList& list)
{
    return nsiProfileQuery(list);
}
ListQuery listQuery(const data::NsiLpuList& list)
{
    return nsiLpuQuery(list);
}
ListQuery listQuery(const data::NsiMkbList& list)
{
    return nsiMkbQuery(list);
}
ListQuery listQuery(const data::EventLogList& list)
{
    return eventLogQuery(list);
}

// The count of all the rows of the list's conditions; -1 when it fails
qint32 countRows(const db::firebird::Transaction::Ptr& transact, const ListQuery& query)
{
    // Only the list's condition values are bound, positionally and in order, with no skip or
    // bound. The count therefore covers every matching row, not just the page.
    QSqlQuery q {db::firebird::createResult(transact)};
    if (!q.prepare(query.countSql))
        return -1;
    for (const QVariant& value : query.values)
        q.addBindValue(value, QSql::In);
    // A count that returns no row is treated as a failure, just like a failed statement.
    if (!q.exec() || !q.next())
        return -1;
    return q.value(0).toInt();
}

// The values of a page that begins where the start statement finds it: the
// lines to skip first, the bound last. 'page' false: the offset is past the
// lines, there is no page to read.
bool startValues(const db::firebird::Transaction::Ptr& transact, const ListQuery& query,
                 QVariantList& values, bool& page)
{
    QSqlQuery q {db::firebird::createResult(transact)};
    if (!q.prepare(query.startSql))
        return false;
    for (const QVariant& value : query.values)
        q.addBindValue(value, QSql::In);
    if (!q.exec())
        return false;

    // No row from the start statement means the requested offset lies past the end of the data.
    page = q.next();
    if (sql::fetchFailed(q))
        return false;
    if (page)
    {
        QDateTime start;
        sql::assignValue(start, q.record(), "PAGE_START");
        // The skip is prepended and the bound appended. For example, values [a, b] become [skip,
        // a, b, start], so the page's sql must have its skip placeholder first and its bound
        // placeholder last.
        values.prepend(q.value("SKIP_IN").toLongLong());
        values.append(sql::bindVariant(start));
    }
    return true;
}

void sendError(const Message::Ptr& message, const data::MessageError& error)
{
    // The answer is sent straight from the worker's thread, since the worker returns nothing to
    // the command handler.
    Message::Ptr answer = message->cloneForAnswer();
    writeToMessage(error, answer);
    webCon().send(answer);
}

// The worker of one list request; 'name' is the command's short name
template<typename T>
void listWorker(const Message::Ptr& message, trd::ThreadIdList& threadIds, const char* name)
{
    log_debug_m << "Begin func for " << name << " command";
    // The lock lives until the function returns on any path, so the thread id is listed for the
    // whole run, including the queries.
    trd::ThreadIdLock threadIdLock {&threadIds};

    T list;
    const SResult res = readFromMessage(message, list);
    // A request that does not parse runs no query; its answer carries the parser's own
    // description.
    if (!res)
    {
        data::MessageError error = error::json_parse_error;
        error.description = res.description();
        sendError(message, error);
        return;
    }

    Message::Ptr answer = message->cloneForAnswer();
    // Each worker takes its own connection from the pool, so that cancelling one worker's
    // statement does not touch another's.
    db::firebird::Driver::Ptr dbcon = dbpool().connect();

    // A stop that began before this thread registered could not cancel it
    if (Application::isStopped())
        return;

    const ListQuery query = listQuery(list);

    // The page and its count see the same state of the table
    db::firebird::Transaction::Ptr transact = db::firebird::createTransact(dbcon);
    // The worker only reads and never commits; the guard covers the transaction on every return
    // from here on.
    db::firebird::AutoRollbackTransact rollback {transact};
    if (!transact->begin())
    {
        sendError(message, error::select_sql_statement);
        return;
    }
    // A copy is taken because startValues adds the skip and the bound, while countRows must still
    // bind the plain condition values held in query.values.
    QVariantList values = query.values;
    bool page = true;
    // An empty startSql skips the page lookup: page stays true and the values are used as given.
    if (!query.startSql.isEmpty() && !startValues(transact, query, values, page))
    {
        sendError(message, error::select_sql_statement);
        return;
    }

    // Without a page the statement stays unprepared and gives no rows
    QSqlQuery q {db::firebird::createResult(transact)};
    // When there is no page, executed is true without any prepare, so the answer is an empty list
    // rather than an error.
    bool executed = !page || q.prepare(query.sql);
    if (executed && page)
    {
        for (const QVariant& value : values)
            q.addBindValue(value, QSql::In);
        executed = q.exec();
    }
    if (!executed)
    {
        sendError(message, error::select_sql_statement);
        return;
    }
    log_debug_m << "Exec SQL for " << name << " command";

    // The list read from the request may already hold items, so only the rows read here are sent
    // back.
    list.items.clear();
    while (page && q.next())
        readItem(list, q.record());
    log_debug_m << "Fetch data for " << name << " command";

    // An operation aborted by the stop sends no answer at all, not even an error.
    if (dbcon->operationIsAborted())
        return;
    if (sql::fetchFailed(q))
    {
        sendError(message, error::select_sql_statement);
        return;
    }

    // Only the event log sets a total. It is counted after the page, inside the same transaction,
    // and a failed count is sent as -1.
    if constexpr (std::is_same<T, data::EventLogList>::value)
    {
        list.paging.total = countRows(transact, query);
        log_debug_m << "Calc records count for EventLog command";
    }

    writeToMessage(list, answer);
    webCon().send(answer);
    log_debug_m << "End func for " << name << " command";
}

// Starts the worker on a detached thread counted in the application's workers
template<typename T>
void startWorker(Application& appl, const Message::Ptr& message, const char* name)
{
    // Both references point into appl, so appl must outlive every detached worker.
    WorkerCount& workers = appl.workers();
    trd::ThreadIdList& threadIds = appl.threadIds();

    // The count rises before the thread exists, and each path lowers it exactly once: inside the
    // thread after the worker finishes, or in the catch when the thread cannot be started.
    workers.add();
    try
    {
        // The lambda owns its own copy of the message pointer, so the request stays alive after
        // the handler returns. `name` is always a string literal.
        std::thread([request = Message::Ptr(message), name, &workers, &threadIds]() mutable {
            try
            {
                listWorker<T>(request, threadIds, name);
            }
            catch (const std::exception& e)
            {
                log_error_m << "Worker of " << name << " command throw a exception"
                            << ". Detail: " << e.what();
            }
            // The message is released before the count drops, so it no longer exists once the
            // worker is counted as done.
            request.reset();
            workers.done();
        }).detach();
    }
    catch (const std::exception& e)
    {
        // A std::thread that cannot start throws std::system_error, which derives from
        // std::exception, so the count taken above is still undone.
        workers.done();
        log_error_m << "Failed to start the worker of " << name << " command"
                    << ". Detail: " << e.what();
    }
}

} // namespace

void Application::registerNsiHandlers()
{
    // Each command id is bound to its member handler, which is called on this application.
    _funcInvoker.registration(command::NsiVidmpList, &Application::command_NsiVidmpList, this);
    _funcInvoker.registration(command::NsiProfileList, &Application::command_NsiProfileList, this);
    _funcInvoker.registration(command::NsiLpuList, &Application::command_NsiLpuList, this);
    _funcInvoker.registration(command::NsiMkbList, &Application::command_NsiMkbList, this);
    _funcInvoker.registration(command::EventLogList, &Application::command_EventLogList, this);
}

void Application::command_NsiVidmpList(const Message::Ptr& message)
{
    // Every handler returns immediately; the answer, whether data or an error, is sent later by
    // the worker.
    startWorker<data::NsiVidmpList>(*this, message, "NsiVidmp");
}

void Application::command_NsiProfileList(const Message::Ptr& message)
{
    startWorker<data::NsiProfileList>(*this, message, "NsiProfile");
}

void Application::command_NsiLpuList(const Message::Ptr& message)
{
    startWorker<data::NsiLpuList>(*this, message, "NsiLpu");
}

void Application::command_NsiMkbList(const Message::Ptr& message)
{
    startWorker<data::NsiMkbList>(*this, message, "NsiMkb");
}

void Application::command_EventLogList(const Message::Ptr& message)
{
    startWorker<data::EventLogList>(*this, message, "EventLog");
}
