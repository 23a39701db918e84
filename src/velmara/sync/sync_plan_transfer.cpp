// The data path of the planner: one iteration of a month's claim lines

#include "sync_plan.h"
#include "checksum.h"
#include "staging.h"

#include "common/event_log.h"
#include "database/connect.h"
#include "database/sql_func.h"
#include "tasks/utils.h"

#include "commands/sync_data.h"

#include "shared/logger/logger.h"
#include "shared/qt/communication/functions.h"
#include "shared/qt/logger/logger_operators.h"

#include <QElapsedTimer>
#include <QPair>
#include <QSet>

#include <limits>

// Each of the three loggers tags its lines with the "SyncPlan" module name.
#define log_error_m  alog::logger().error(alog_line_location, "SyncPlan")
#define log_debug_m  alog::logger().debug(alog_line_location, "SyncPlan")
#define log_debug2_m alog::logger().debug2(alog_line_location, "SyncPlan")

using namespace communication;

namespace task {

namespace {

// Counts the period's lines already stored; the MAX query below runs only when this finds some, so
// an empty period keeps the start mark from startMark().
const char* selectPeriodCount =
    "SELECT COUNT(*) AS RECCOUNT FROM SYNC_DATA WHERE DATE_OT_PER BETWEEN ? AND ?";
const char* selectPeriodMax =
    "SELECT MAX(TIME_MARK) AS \"MAX\" FROM SYNC_DATA WHERE DATE_OT_PER BETWEEN ? AND ?";
// DISTINCT gives each (mark, key) pair one row, so a line staged twice is counted and checksummed
// once.
const char* selectCrcRows =
    "SELECT DISTINCT TIME_MARK, GKEY FROM SYNC_TMP_DATA ORDER BY TIME_MARK, GKEY";
// Column indexes of selectCrcRows; they must follow the order of its select list.
const int crcTimeMark = 0;
const int crcGkey = 1;
// Runs only after the checksum matched and the staging holds at least one line, and just before
// the commit.
const char* executeUpdate = "EXECUTE PROCEDURE UPDATE_SYNC_DATA;";

// A received line: its key and its time mark in epoch milliseconds
typedef QPair<QUuid, qint64> LineKey;

} // namespace

// Doubles the packet size, computed in 64 bits so it cannot overflow. With a buffer size of 1000,
// 300 gives 600 and 700 gives 1000; from 1000 on, 1000 gives 2000, and any count above half of the
// 32-bit maximum gives that maximum.
qint32 SyncPlan::largerCount(qint32 count) const
{
    // Up to the buffer size; past it only for a group of lines of one mark
    // that a buffer-sized packet does not get past
    if (count < _bufferSize)
        return qMin(qint64(count) * 2, qint64(_bufferSize));
    return qint32(qMin(qint64(count) * 2, qint64(std::numeric_limits<qint32>::max())));
}

// Reads one period's lines from the server into the staging, checks them against the server's
// checksum, and commits on a match. lastTimemark receives the mark the next iteration starts from,
// and received, when given, the number of distinct lines. Every failure returns before the commit.
RetInfo SyncPlan::syncIteration(const QDate& dayStart, const QDate& dayEnd, QDateTime& lastTimemark,
                                quint64* received)
{
    const EventTask eventTask {_taskId, -1, -1};
    const EventUser eventUser {_userId};
    // Zeroed first so that every failure path leaves zero; the real count is written only on
    // success.
    if (received)
        *received = 0;

    log_debug_m << "Begin sync for [" << dayStart << ", " << dayEnd << "]";

    db::firebird::Driver::Ptr dbcon = dbpool().connect();
    db::firebird::Transaction::Ptr transact = dbcon->createTransact();
    QSqlQuery q {db::firebird::createResult(transact)};
    if (!transact->begin())
    {
        log_error_m << EventLog(u8"Ошибка старта SQL транзакции") << eventTask << eventUser;
        return RetInfo(RetInfo::DBError);
    }
    // Constructed only after begin() succeeded, so it never guards a transaction that did not
    // start.
    db::firebird::AutoRollbackTransact autoRollback {transact};

    // The staging's statements go before the transaction ends
    _staging.reset(new dornsync::Staging(transact));
    // Its destructor empties _staging at every exit from the function. It is declared after
    // autoRollback, so it is destroyed first, and the staging goes before the transaction guard
    // does.
    struct StagingEnd
    {
        std::unique_ptr<dornsync::Staging>& staging;
        ~StagingEnd() { staging.reset(); }
    } stagingEnd {_staging};

    // The fund server pages by time mark alone and may read "after a mark"
    // with or without the mark's own lines. Every request asks from a
    // millisecond before the newest mark it already has, so that the lines
    // sharing that mark come along under both readings.
    QDateTime maxTimeMark = startMark();
    {
        // Stays 0 when no row is fetched, which skips the MAX query.
        qint32 count = 0;
        if (!sql::exec(q, selectPeriodCount, dayStart, dayEnd))
        {
            log_error_m << EventLog(u8"Ошибка выполнения SQL запроса") << eventTask << eventUser;
            return RetInfo(RetInfo::Sql);
        }
        if (q.first())
            sql::assignValue(count, q.record(), "RECCOUNT");
        else if (sql::fetchFailed(q))
        {
            log_error_m << EventLog(u8"Ошибка выполнения SQL запроса") << eventTask << eventUser;
            return RetInfo(RetInfo::Sql);
        }
        if (count > 0)
        {
            if (!sql::exec(q, selectPeriodMax, dayStart, dayEnd))
            {
                log_error_m << EventLog(u8"Ошибка выполнения SQL запроса") << eventTask
                            << eventUser;
                return RetInfo(RetInfo::Sql);
            }
            if (q.first())
                sql::assignValue(maxTimeMark, q.record(), "MAX");
            else if (sql::fetchFailed(q))
            {
                log_error_m << EventLog(u8"Ошибка выполнения SQL запроса") << eventTask
                            << eventUser;
                return RetInfo(RetInfo::Sql);
            }
            // For example, a newest stored mark of 12:00:00.500 gives a request mark of
            // 12:00:00.499.
            maxTimeMark = maxTimeMark.addMSecs(-1);
        }
        // Releases the result set before q is reused for the update procedure.
        q.finish();
    }
    log_debug2_m << "Max TimeMark: " << maxTimeMark << " (for period: " << dayStart << " - "
                 << dayEnd << ")";

    if (threadStop())
        return RetInfo(RetInfo::General);

    data::GetSyncData getSyncData;
    getSyncData.period.begin = startOfDay(dayStart);
    getSyncData.period.end = startOfDay(dayEnd);
    getSyncData.timeMark = maxTimeMark;
    // Starts at the configured receive size; the loop may enlarge it for one request and sets it
    // back once the mark advances.
    getSyncData.count = _recvSize;

    QElapsedTimer timer;
    timer.start();
    // Counts every received line, repeats included; uniqueCount holds the distinct lines staged.
    qint32 recivedCount = 0;
    quint64 uniqueCount = 0;
    qint64 stagedCount = 0;

    // Lines received at the marks from the current request's mark on: the
    // next packet brings them again first
    QSet<LineKey> tail;

    while (true)
    {
        if (threadStop())
        {
            log_debug_m << "Thread stop command received";
            break;
        }
        if (_interrupt)
        {
            // The pending request's id goes to the ignore list, so an answer that comes late is
            // dropped.
            setIgnore();
            return RetInfo(RetInfo::Interrupt);
        }

        data::GetSyncData getSyncDataAnswer;
        RetInfo res = requestPacket(getSyncData, getSyncDataAnswer);
        if (!res)
            return res;
        const qint32 itemCount = qint32(getSyncDataAnswer.items.count());
        log_debug2_m << "Sync packet recieved: " << itemCount << " rows";
        recivedCount += itemCount;

        // Staged once: the lines the request brought again are left out
        QDateTime packetMark;
        data::GetSyncData fresh;
        fresh.items.reserve(getSyncDataAnswer.items.count());
        for (const data::DataItem& item : getSyncDataAnswer.items)
        {
            // The newest mark over the whole packet, repeated lines included.
            if (!packetMark.isValid() || item.TIME_MARK > packetMark)
                packetMark = item.TIME_MARK;
            // Marks are compared in milliseconds. A key repeated within the same packet is also
            // staged once.
            const LineKey key {item.GKEY, item.TIME_MARK.toMSecsSinceEpoch()};
            if (tail.contains(key))
                continue;
            tail.insert(key);
            fresh.items.append(item);
        }

        timer.restart();
        res = saveToDB(transact, fresh);
        if (!res)
            return res;
        stagedCount += fresh.items.count();
        // Counted as the lines go in: no recount of the whole staging
        uniqueCount = _staging->distinctCount();
        log_debug2_m << "Now in table 'SYNC_TMP_DATA' " << uniqueCount << " records.";
        log_debug2_m << "Sync rows saved: " << (timer.elapsed() / 1000) << " seconds";

        // A short or an empty packet is the server's last one: the remainder
        // is counted past its newest line. The mark never goes back.
        if (getSyncDataAnswer.count != itemCount || itemCount == 0)
        {
            lastTimemark = getSyncData.timeMark;
            if (packetMark.isValid())
                lastTimemark = qMax(packetMark, lastTimemark).addMSecs(1);
            log_debug2_m << "Shift TimeMark: " << getSyncData.timeMark << " --> " << lastTimemark;
            break;
        }

        // One millisecond before the newest mark, so the next packet brings the lines of that mark
        // again; tail drops them.
        const QDateTime nextMark = packetMark.addMSecs(-1);
        // Example: asked from 10:00:00.499 with 100 lines, all at 10:00:00.500. Then nextMark is
        // .499, which is not past the request mark, so the count grows from 100 to 200 and the
        // same mark is asked again.
        if (nextMark <= getSyncData.timeMark)
        {
            // All the packet's lines share the marks it was asked from: the
            // same request would bring the same lines again
            const qint32 count = largerCount(getSyncData.count);
            log_debug_m << "Sync packet does not advance past " << packetMark << ": packet size "
                        << getSyncData.count << " --> " << count;
            getSyncData.count = count;
            continue;
        }
        log_debug2_m << "Shift TimeMark: " << getSyncData.timeMark << " --> " << nextMark;
        getSyncData.timeMark = nextMark;
        lastTimemark = nextMark;

        // Lines older than the new request mark will not come back, so their keys leave tail.
        // Those at nextMark and later stay.
        const qint64 nextMs = nextMark.toMSecsSinceEpoch();
        for (auto it = tail.begin(); it != tail.end();)
            it = (it->second < nextMs) ? tail.erase(it) : std::next(it);
        // The packet must hold more than the lines it repeats. With a receive size of 100 and 250
        // keys in tail, the count grows 100, 200, 400 (when the buffer size allows). The 32-bit
        // check stops the loop once largerCount can grow no further.
        getSyncData.count = _recvSize;
        while (qint64(tail.count()) >= qint64(getSyncData.count)
               && getSyncData.count < std::numeric_limits<qint32>::max())
            getSyncData.count = largerCount(getSyncData.count);

        // The buffer limit ends the iteration only past a mark: the lines
        // of the newest mark are asked for again by the next iteration
        if (stagedCount >= _bufferSize)
            break;
    }

    // Read again here, since the loop may have ended before any packet was staged.
    uniqueCount = _staging->distinctCount();
    log_debug2_m << "Now in table 'SYNC_TMP_DATA' " << uniqueCount << " records.";

    data::SyncDataCheck syncDataCheck;
    syncDataCheck.period = getSyncData.period;
    // The start mark of this iteration, not the mark reached. The server fills crc in its answer
    // into this same structure.
    syncDataCheck.timeMark = maxTimeMark;
    syncDataCheck.count = uniqueCount;
    syncDataCheck.crc = 0;
    {
        Message::Ptr message = createMessage(syncDataCheck);
        message->setPriority(Message::Priority::Low);
        timer.restart();
        Message::Ptr answer;
        const RetInfo res = exchange(message, command::SyncDataCheck, answer);
        if (!res)
            return res;
        log_debug2_m << "Sync crc recieved: " << (timer.elapsed() / 1000) << " seconds";
        if (!readFromMessage(answer, syncDataCheck))
        {
            log_error_m << EventLog(u8"Ошибка разбора json-выражения полученного от ДОРН сервера")
                        << eventTask << eventUser;
            return RetInfo(RetInfo::JsonParse);
        }
    }

    quint64 crc = 0;
    quint64 crcRows = 0;
    // crcRows counts the distinct (mark, key) pairs found by the same pass that makes the
    // checksum.
    if (!calcCrc(transact, crc, &crcRows))
    {
        log_error_m << EventLog(u8"Ошибка вычисления контрольной суммы для временных меток")
                    << eventTask << eventUser;
        return RetInfo(RetInfo::General);
    }
    if (crc != syncDataCheck.crc)
    {
        log_error_m << EventLog(
            u8"Не сошлась контрольная сумма для временных меток."
            u8" Период: [%1, %2]",
            dayStart, dayEnd)
                    << eventTask << eventUser;
        return RetInfo(RetInfo::General);
    }
    log_debug2_m << "TimeMark CRC: " << crc;

    // The distinct lines as the checksum's pass over the staging found them
    uniqueCount = crcRows;
    log_debug2_m << "Now in table 'SYNC_TMP_DATA' " << uniqueCount << " records.";
    log_debug_m << "Records received: " << recivedCount << ". Records unique: " << uniqueCount;

    // Nothing staged: the transaction is rolled back instead of committed.
    if (uniqueCount != 0)
    {
        QElapsedTimer updateTimer;
        updateTimer.start();
        if (!q.exec(executeUpdate))
        {
            log_error_m << EventLog(u8"Ошибка выполнения SQL запроса") << eventTask << eventUser;
            return RetInfo(RetInfo::General);
        }
        if (!transact->commit())
        {
            log_error_m << EventLog(u8"Ошибка подтверждения SQL транзакции") << eventTask
                        << eventUser;
            return RetInfo(RetInfo::General);
        }
        log_debug_m << "Sync rows commited: " << (updateTimer.elapsed() / 1000) << " seconds";
    }
    else if (!transact->rollback())
    {
        log_error_m << EventLog(u8"Ошибка отмены SQL транзакции") << eventTask << eventUser;
        return RetInfo(RetInfo::General);
    }

    if (received)
        *received = uniqueCount;
    log_debug_m << "End sync for period: " << dayStart << " - " << dayEnd
                << ". Rows recieved: " << uniqueCount;
    return RetInfo(RetInfo::Success);
}

// Sends the request, then waits for an answer to expectCommand. A failed send returns without
// waiting.
RetInfo SyncPlan::exchange(const Message::Ptr& request, const QUuidEx& expectCommand,
                           Message::Ptr& answer)
{
    const RetInfo res = send(request);
    if (!res)
        return res;
    return waitMessage(answer, expectCommand);
}

// One packet request. The reply is parsed into answer, and a parse failure gives JsonParse.
RetInfo SyncPlan::requestPacket(const data::GetSyncData& request, data::GetSyncData& answer)
{
    Message::Ptr message = createMessage(request);
    message->setPriority(Message::Priority::Low);
    QElapsedTimer timer;
    timer.start();
    Message::Ptr reply;
    const RetInfo res = exchange(message, command::GetSyncData, reply);
    if (!res)
        return res;
    log_debug2_m << "Sync packet recieved: " << (timer.elapsed() / 1000) << " seconds";

    if (!readFromMessage(reply, answer))
    {
        log_error_m << EventLog(u8"Ошибка разбора json-выражения полученного от ДОРН сервера")
                    << EventTask(_taskId, -1, -1) << EventUser(_userId);
        return RetInfo(RetInfo::JsonParse);
    }
    return RetInfo(RetInfo::Success);
}

// Inserts the lines into the staging in blocks whose size nextRows chooses. An empty packet
// returns at once.
RetInfo SyncPlan::saveToDB(const db::firebird::Transaction::Ptr& transact,
                           const data::GetSyncData& data)
{
    if (data.items.isEmpty())
        return RetInfo(RetInfo::Success);

    QElapsedTimer timer;
    timer.start();

    // A staging made for another transaction is replaced, so the inserts always go through the
    // given one.
    if (!_staging || _staging->transact().get() != transact.get())
        _staging.reset(new dornsync::Staging(transact));
    if (!_staging->prepare(data.items))
    {
        log_error_m << EventLog(u8"Ошибка подготовки SQL запроса") << EventTask(_taskId, -1, -1)
                    << EventUser(_userId);
        return RetInfo(RetInfo::Sql);
    }
    // The lines go in blocks; the checks run before each block, the wait
    // time-out check at each block that holds a line 0, 25, 50, ...
    const int count = int(data.items.count());
    for (int i = 0; i < count;)
    {
        if (threadStop())
            return RetInfo(RetInfo::Interrupt);
        if (_interrupt)
        {
            setIgnore();
            return RetInfo(RetInfo::Interrupt);
        }
        const int rows = _staging->nextRows(count - i);
        // True when the block holds a line whose index is a multiple of 25. For example, i=20 with
        // 10 rows spans 20..29, and 20/25=0 differs from 29/25=1, so the check runs; i=26 with 10
        // rows spans 26..35 and skips it.
        if (i % 25 == 0 || i / 25 != (i + rows - 1) / 25)
        {
            // The time-out is shared with the socket thread, which changes it in message().
            QMutexLocker locker {&_threadLock};
            // With a time-out of 60 seconds, more than about 52.2 s of inserting raises it to 75.
            if (double(timer.elapsed()) * 1.15 > double(_waitTimeout) * 1000.0)
            {
                const qint32 newTimeout = qint32(double(_waitTimeout) * 1.25);
                log_debug2_m << "Database increase wait timeout: " << _waitTimeout << " -> "
                             << newTimeout;
                _waitTimeout = newTimeout;
            }
        }
        int failed = -1;
        if (!_staging->insert(data.items, i, rows, failed))
        {
            // The failing line's index when insert reports one; otherwise the first line of the
            // block.
            const data::DataItem& item = data.items.at(failed < 0 ? i : failed);
            log_error_m << EventLog(u8"Ошибка вставки записи ('%1')",
                                    "GKEY: " + item.GKEY.toString(QUuid::WithBraces))
                        << EventTask(_taskId, -1, -1) << EventUser(_userId);
            return RetInfo(RetInfo::DBError);
        }
        i += rows;
    }
    return RetInfo(RetInfo::Success);
}

// Counts the distinct (mark, key) pairs of the named table. The name is put into the SQL text as
// given.
bool SyncPlan::countRecords(const db::firebird::Transaction::Ptr& transact,
                            const QString& tablename, quint64& recCount)
{
    QSqlQuery q {db::firebird::createResult(transact)};
    const QString sql = "SELECT COUNT(*) AS \"COUNT\" FROM (SELECT DISTINCT TIME_MARK, GKEY FROM "
                        + tablename + ")";
    if (!sql::exec(q, sql))
    {
        log_error_m << EventLog(u8"Ошибка выполнения SQL запроса") << EventTask(_taskId, -1, -1)
                    << EventUser(_userId);
        return false;
    }
    recCount = 0;
    if (q.first())
        sql::assignValue(recCount, q.record(), "COUNT");
    else if (sql::fetchFailed(q))
    {
        log_error_m << EventLog(u8"Ошибка выполнения SQL запроса") << EventTask(_taskId, -1, -1)
                    << EventUser(_userId);
        return false;
    }
    log_debug2_m << "Now in table 'SYNC_TMP_DATA' " << recCount << " records.";
    return true;
}

// XORs the millisecond value of each distinct pair's mark. XOR does not depend on row order, so
// the ORDER BY only orders the debug log. crc and rows are zeroed first, so a failure leaves
// zeros.
bool SyncPlan::calcCrc(const db::firebird::Transaction::Ptr& transact, quint64& crc, quint64* rows)
{
    crc = 0;
    if (rows)
        *rows = 0;
    QSqlQuery q {db::firebird::createResult(transact)};
    // Rows are read once, in order, with no backward scrolling.
    q.setForwardOnly(true);
    if (!sql::exec(q, selectCrcRows))
    {
        log_error_m << EventLog(u8"Ошибка выполнения SQL запроса") << EventTask(_taskId, -1, -1)
                    << EventUser(_userId);
        return false;
    }
    qint64 number = 0;
    while (q.next())
    {
        // Columns by their index: no record copy per row
        const QVariant timeMark = q.value(crcTimeMark);
        const QVariant gkey = q.value(crcGkey);
        const quint64 msecs = dornsync::timeMarkValue(timeMark.toDateTime());
        ++number;
        log_debug2_m << "uuid " << gkey.value<QUuidEx>() << " rec number: " << number << " msecs "
                     << qint64(msecs);
        crc ^= msecs;
    }
    if (sql::fetchFailed(q))
    {
        log_error_m << EventLog(u8"Ошибка выполнения SQL запроса") << EventTask(_taskId, -1, -1)
                    << EventUser(_userId);
        return false;
    }
    if (rows)
        *rows = quint64(number);
    log_debug2_m << "calcCrc result: " << crc;
    return true;
}

} // namespace task
