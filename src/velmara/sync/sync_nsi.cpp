/*
 * Refreshes four reference tables from the server inside one database transaction. Each step
 * empties its table and refills it from the answers to low-priority requests. The transaction is
 * committed only after all four steps succeed; any earlier return leaves it to the
 * AutoRollbackTransact guard. Two tables arrive as whole lists through syncList. The LPU and MKB
 * tables are fetched in pages of up to 5000 rows, with a cursor that must move forward on every
 * page. The task-control overrides map the task interface onto the QThreadEx and QThread calls.
 */
#include "sync_nsi.h"

#include "common/connections.h"
#include "common/event_log.h"
#include "database/connect.h"
#include "database/sql_func.h"

#include "commands/commands.h"
#include "commands/dorn.h"

#include "shared/logger/logger.h"
#include "shared/qt/communication/functions.h"
#include "shared/thread/thread_utils.h"

#include <QElapsedTimer>
#include <QSqlQuery>
#include <QThread>

#define log_error_m  alog::logger().error(alog_line_location, "SyncNsi")
#define log_info_m   alog::logger().info(alog_line_location, "SyncNsi")
#define log_debug2_m alog::logger().debug2(alog_line_location, "SyncNsi")

using namespace communication;
using namespace communication::transport;

namespace task {

namespace {

const char* syncNsiName = u8"Регулярная синхронизации справочников НСИ";
const char* jsonErrorText = u8"Ошибка разбора json-выражения полученного от ДОРН сервера";
const char* stalledText = u8"Постраничная выборка справочника %1 не продвигается";

const char* deleteVidmp = "DELETE FROM NSI_VIDMP";
const char* deleteProfile = "DELETE FROM NSI_PROFILE";
const char* deleteLpu = "DELETE FROM NSI_LPU";
const char* deleteMkb = "DELETE FROM NSI_MKB";

const QString& rowVidmp()
{
    static const QString s = sql::updateOrInsertStatement("NSI_VIDMP", "ID, VMPNAME", "ID");
    return s;
}
const QString& rowProfile()
{
    static const QString s = sql::updateOrInsertStatement("NSI_PROFILE", "ID, PRNAME", "ID");
    return s;
}
const QString& rowLpu()
{
    static const QString s = sql::updateOrInsertStatement("NSI_LPU", "CODE, FULL_NAME, SHORT_NAME",
                                                          "CODE");
    return s;
}
const QString& rowMkb()
{
    static const QString s = sql::updateOrInsertStatement("NSI_MKB", "MKB_CODE, MKB_NAME",
                                                          "MKB_CODE");
    return s;
}

} // namespace

// The four commands given to SyncTransfer are exactly those the steps send and wait for.
SyncNsi::SyncNsi(const QUuidEx& id, const QUuidEx& userId)
    : SyncTransfer({command::SyncNsiVidmp, command::SyncNsiProfile, command::SyncNsiLpu,
                    command::SyncNsiMkb}),
      BaseTask(TaskType::SyncNsi, id, userId)
{}

void SyncNsi::interrupt()
{
    // _interrupted records that the stop came through this method, which endInterrupted uses to
    // log the end at info rather than error level.
    QThreadEx::stop(0);
    _interrupted = true;
}

bool SyncNsi::taskIsRunning()
{
    return QThread::isRunning();
}

bool SyncNsi::taskIsFinished()
{
    return QThread::isFinished();
}

void SyncNsi::taskStart()
{
    QThreadEx::start(QThread::InheritPriority);
}

bool SyncNsi::taskStop(unsigned long timeout)
{
    return QThreadEx::stop(timeout);
}

void SyncNsi::taskTerminate()
{
    QThread::terminate();
}

// Both log the failure and return the matching code, so a step can end with return jsonError() or
// return sqlError(text).
RetInfo SyncNsi::jsonError()
{
    log_error_m << EventLog(jsonErrorText) << EventTask(id(), retCode(), 1) << EventUser(userId());
    return RetInfo(RetInfo::JsonParse);
}

RetInfo SyncNsi::sqlError(const char* text)
{
    log_error_m << EventLog(text) << EventTask(id(), retCode(), 1) << EventUser(userId());
    return RetInfo(RetInfo::Sql);
}

RetInfo SyncNsi::exchange(const Message::Ptr& message, const QUuidEx& expectCommand,
                          Message::Ptr& answer)
{
    // Every request goes out at low priority. A failed send returns its code without waiting;
    // otherwise the answer carrying the expected command is awaited.
    message->setPriority(Message::Priority::Low);
    RetInfo res = send(message);
    if (!res)
        return res;
    return waitMessage(answer, expectCommand);
}

void SyncNsi::endFailed()
{
    sanitize();
    QThread::msleep(1);
    log_error_m << EventLog(u8"Задача '%1' завершена", syncNsiName) << EventTask(id(), retCode(), 0)
                << EventUser(userId());
}

void SyncNsi::endInterrupted()
{
    sanitize();
    QThread::msleep(1);
    if (_interrupted)
        log_info_m << EventLog(u8"Выполнение задачи '%1' прервано пользователем", syncNsiName)
                   << EventTask(id(), retCode(), 0) << EventUser(userId());
    else
        log_error_m << EventLog(u8"Выполнение задачи '%1' прервано", syncNsiName)
                    << EventTask(id(), retCode(), 0) << EventUser(userId());
}

void SyncNsi::run()
{
    _threadId = trd::gettid();
    _retInfo = RetInfo(RetInfo::Undef);

    log_info_m << EventLog(u8"Старт задачи '%1'", syncNsiName) << EventTask(id(), retCode(), 1)
               << EventUser(userId());

    // Checked before any transaction is opened, so no table is emptied without a server
    // connection.
    if (!dornCon().isAuthorized())
    {
        _retInfo = RetInfo(RetInfo::Dorn);
        log_error_m << EventLog(u8"Соединение с ДОРН сервером отсутствует")
                    << EventTask(id(), retCode(), 1) << EventUser(userId());
        endFailed();
        return;
    }

    db::firebird::Driver::Ptr dbcon = dbpool().connect();
    db::firebird::Transaction::Ptr transact = dbcon->createTransact();
    if (!transact->begin())
    {
        _retInfo = RetInfo(RetInfo::Sql);
        log_error_m << EventLog(u8"Ошибка старта SQL транзакции") << EventTask(id(), retCode(), 1)
                    << EventUser(userId());
        endFailed();
        return;
    }
    // Created only after begin() succeeded; every return below that comes before commit() leaves
    // the deletes to this guard.
    db::firebird::AutoRollbackTransact autoRollback {transact};

    typedef RetInfo (SyncNsi::*Step)(const db::firebird::Transaction::Ptr&);
    // The steps run in this order and the first failure stops the rest. Interrupt is tested before
    // the generic failure, so a stop request gets its own ending and message.
    for (Step step :
         {&SyncNsi::syncVidmp, &SyncNsi::syncProfile, &SyncNsi::syncLpu, &SyncNsi::syncMkb})
    {
        _retInfo = (this->*step)(transact);
        if (_retInfo.correspond(RetInfo::Interrupt))
        {
            endInterrupted();
            return;
        }
        if (!_retInfo)
        {
            endFailed();
            return;
        }
    }

    // Committed only here, after all four tables were refilled, so the tables are replaced all
    // together or not at all.
    if (!transact->commit())
    {
        _retInfo = RetInfo(RetInfo::Sql);
        log_error_m << EventLog(u8"Ошибка подтверждения SQL транзакции")
                    << EventTask(id(), retCode(), 1) << EventUser(userId());
        endFailed();
        return;
    }
    _retInfo = RetInfo(RetInfo::Success);
    QThread::msleep(1);
    log_info_m << EventLog(u8"Задача '%1' завершена успешно", syncNsiName)
               << EventTask(id(), retCode(), 0) << EventUser(userId());
}

namespace {

// A whole list: the request without content, the answer's items replace the table
template<typename Answer, typename BindFunc>
RetInfo syncList(SyncNsi* task, const Message::Ptr& message, Message::Ptr& answer,
                 const db::firebird::Transaction::Ptr& transact, const char* deleteSql,
                 const QString& rowSql, BindFunc bind, RetInfo (SyncNsi::*jsonError)(),
                 RetInfo (SyncNsi::*sqlError)(const char*))
{
    // The answer is parsed before the table is emptied, so an unreadable answer stops the step
    // while the old rows are still in place.
    Answer data;
    if (!readFromMessage(answer, data))
        return (task->*jsonError)();

    QSqlQuery q {db::firebird::createResult(transact)};
    if (!sql::exec(q, deleteSql))
        return (task->*sqlError)(u8"Ошибка выполнения SQL запроса");
    if (!q.prepare(rowSql))
        return (task->*sqlError)(u8"Ошибка подготовки SQL запроса");
    for (const auto& item : data.items)
    {
        // Tested before each row, so a stop request ends the step between inserts, with the table
        // only partly refilled inside the uncommitted transaction.
        if (task->threadStop())
            return RetInfo(RetInfo::Interrupt);
        // One prepared statement is rebound and executed for every item.
        bind(q, item);
        if (!q.exec())
            return (task->*sqlError)(u8"Ошибка выполнения SQL запроса");
    }
    (void) message;
    return RetInfo(RetInfo::Success);
}

} // namespace

RetInfo SyncNsi::syncVidmp(const db::firebird::Transaction::Ptr& transact)
{
    Message::Ptr message = Message::create(command::SyncNsiVidmp, SerializationFormat::Json);
    Message::Ptr answer;
    // The timer covers both the send and the wait, and the log shows whole seconds, so anything
    // under 1 s logs 0.
    QElapsedTimer timer;
    timer.start();
    RetInfo res = exchange(message, command::SyncNsiVidmp, answer);
    if (!res)
        return res;
    log_debug2_m << "NSI Vidmp recieved: " << (timer.elapsed() / 1000) << " seconds";
    return syncList<data::SyncNsiVidmpA>(
        this, message, answer, transact, deleteVidmp, rowVidmp(),
        [](QSqlQuery& q, const data::NsiVidmp& item) {
            sql::bindValue(q, ":ID", item.id);
            sql::bindValue(q, ":VMPNAME", item.name);
        },
        &SyncNsi::jsonError, &SyncNsi::sqlError);
}

RetInfo SyncNsi::syncProfile(const db::firebird::Transaction::Ptr& transact)
{
    Message::Ptr message = Message::create(command::SyncNsiProfile, SerializationFormat::Json);
    Message::Ptr answer;
    QElapsedTimer timer;
    timer.start();
    RetInfo res = exchange(message, command::SyncNsiProfile, answer);
    if (!res)
        return res;
    log_debug2_m << "NSI Profile recieved: " << (timer.elapsed() / 1000) << " seconds";
    return syncList<data::SyncNsiProfileA>(
        this, message, answer, transact, deleteProfile, rowProfile(),
        [](QSqlQuery& q, const data::NsiProfile& item) {
            sql::bindValue(q, ":ID", item.id);
            sql::bindValue(q, ":PRNAME", item.name);
        },
        &SyncNsi::jsonError, &SyncNsi::sqlError);
}

RetInfo SyncNsi::syncLpu(const db::firebird::Transaction::Ptr& transact)
{
    // Unlike the list steps, the table is emptied before the first page is requested, and the
    // pages then go through one prepared statement.
    QSqlQuery q {db::firebird::createResult(transact)};
    if (!sql::exec(q, deleteLpu))
        return sqlError(u8"Ошибка выполнения SQL запроса");
    if (!q.prepare(rowLpu()))
        return sqlError(u8"Ошибка подготовки SQL запроса");

    // code is the paging cursor sent with each request. After a full page it becomes the highest
    // code received plus 1, e.g. 1 to 5000 received gives 5001 for the next request.
    data::SyncNsiLpu request;
    request.code = 0;
    request.count = 5000;
    for (int page = 0;; ++page)
    {
        if (threadStop())
            return RetInfo(RetInfo::Interrupt);
        // The page cap ends the loop even when a server keeps sending full pages; reaching it is
        // reported as a stall.
        if (page >= maxPages)
        {
            log_error_m << EventLog(stalledText, "NSI_LPU") << EventTask(id(), retCode(), 1)
                        << EventUser(userId());
            return RetInfo(RetInfo::Dorn);
        }

        QElapsedTimer timer;
        timer.start();
        Message::Ptr answer;
        RetInfo res = exchange(createMessage(request), command::SyncNsiLpu, answer);
        if (!res)
            return res;
        log_debug2_m << "NSI Lpu packet recieved: " << (timer.elapsed() / 1000) << " seconds";

        // The answer is parsed into request itself, so the code that was asked for is kept before
        // the parse can change it.
        const qint32 requested = request.code;
        if (!readFromMessage(answer, request))
            return jsonError();

        timer.restart();
        // Starts at 0, so a full page holding only codes below the requested one is caught as a
        // stall below.
        qint32 highest = 0;
        for (const data::NsiLpu& item : request.items)
        {
            if (threadStop())
                return RetInfo(RetInfo::Interrupt);
            sql::bindValue(q, ":CODE", item.code);
            sql::bindValue(q, ":FULL_NAME", item.fullName);
            sql::bindValue(q, ":SHORT_NAME", item.shortName);
            if (!q.exec())
                return sqlError(u8"Ошибка выполнения SQL запроса");
            highest = qMax(highest, item.code);
        }
        log_debug2_m << "NSI Lpu packet saved: " << (timer.elapsed() / 1000) << " seconds";

        // A page shorter than count, or an empty one, is the last page: with count 5000, a page of
        // 3120 items ends the step with Success.
        if (request.items.count() != request.count || request.items.isEmpty())
            return RetInfo(RetInfo::Success);

        // The next page must start past the one asked for
        if (highest < requested || highest == std::numeric_limits<qint32>::max())
        {
            // E.g. asking from 10001 and getting 9000 as the highest would not move the cursor
            // forward, and a highest code of qint32 max would overflow highest + 1.
            log_error_m << EventLog(stalledText, "NSI_LPU") << EventTask(id(), retCode(), 1)
                        << EventUser(userId());
            return RetInfo(RetInfo::Dorn);
        }
        request.code = highest + 1;
        // The items are cleared before request is sent again as the next page's request.
        request.items.clear();
    }
}

RetInfo SyncNsi::syncMkb(const db::firebird::Transaction::Ptr& transact)
{
    QSqlQuery q {db::firebird::createResult(transact)};
    if (!sql::exec(q, deleteMkb))
        return sqlError(u8"Ошибка выполнения SQL запроса");
    if (!q.prepare(rowMkb()))
        return sqlError(u8"Ошибка подготовки SQL запроса");

    // mkbCode starts at its default and, after each page, holds the code of the page's last item,
    // which the next request carries.
    data::SyncNsiMkb request;
    request.count = 5000;
    for (int page = 0;; ++page)
    {
        if (threadStop())
            return RetInfo(RetInfo::Interrupt);
        if (page >= maxPages)
        {
            log_error_m << EventLog(stalledText, "NSI_MKB") << EventTask(id(), retCode(), 1)
                        << EventUser(userId());
            return RetInfo(RetInfo::Dorn);
        }

        QElapsedTimer timer;
        timer.start();
        Message::Ptr answer;
        RetInfo res = exchange(createMessage(request), command::SyncNsiMkb, answer);
        if (!res)
            return res;
        log_debug2_m << "NSI Mkb packet recieved: " << (timer.elapsed() / 1000) << " seconds";

        const QString requested = request.mkbCode;
        if (!readFromMessage(answer, request))
            return jsonError();

        timer.restart();
        for (const data::NsiMkb& item : request.items)
        {
            if (threadStop())
                return RetInfo(RetInfo::Interrupt);
            sql::bindValue(q, ":MKB_CODE", item.mkbCode);
            sql::bindValue(q, ":MKB_NAME", item.mkbName);
            if (!q.exec())
                return sqlError(u8"Ошибка выполнения SQL запроса");
            // The cursor follows the last item rather than the largest code, so it moves forward
            // only as far as the answer's order allows.
            request.mkbCode = item.mkbCode;
        }
        log_debug2_m << "NSI Mkb packet saved: " << (timer.elapsed() / 1000) << " seconds";

        if (request.items.count() != request.count || request.items.isEmpty())
            return RetInfo(RetInfo::Success);

        // A page that ends where the request began would be asked for again
        if (request.mkbCode == requested)
        {
            // E.g. asking from "A00" and getting a full page whose last code is also "A00" would
            // repeat the same request forever.
            log_error_m << EventLog(stalledText, "NSI_MKB") << EventTask(id(), retCode(), 1)
                        << EventUser(userId());
            return RetInfo(RetInfo::Dorn);
        }
        request.items.clear();
    }
}

} // namespace task
