/*
 * Runs the synchronisation planner thread and the month-by-month walk of one planning row. Each
 * pass of run rereads the configuration, waits for the fund server link unless a skip option is
 * set, lists the waiting rows and picks the first one whose back-off is due. It stores that row's
 * task under _entryLock and resets _progress, then either marks the row complete without data or
 * walks its period through sync. In sync, checkPeriod and checkNewestMark decide whether a span
 * needs data, syncMonth repeats iterations until the server counts no line left, and
 * setPeriodCurrent records each finished span so a later pass resumes after it. On success run
 * marks the row complete and wakes the scheduler; on failure it records a pause in _backoff.
 */
#include "sync_plan.h"

#include "common/connections.h"
#include "common/event_log.h"
#include "common/functions.h"
#include "database/connect.h"
#include "database/sql_func.h"
#include "tasks/scheduler.h"
#include "tasks/utils.h"

#include "commands/sync_data.h"

#include "shared/logger/logger.h"
#include "shared/qt/communication/functions.h"
#include "shared/qt/config/config.h"
#include "shared/qt/logger/logger_operators.h"
#include "shared/safe_singleton.h"
#include "shared/thread/thread_utils.h"


#define log_error_m   alog::logger().error(alog_line_location, "SyncPlan")
#define log_warn_m    alog::logger().warn(alog_line_location, "SyncPlan")
#define log_info_m    alog::logger().info(alog_line_location, "SyncPlan")
#define log_verbose_m alog::logger().verbose(alog_line_location, "SyncPlan")
#define log_debug_m   alog::logger().debug(alog_line_location, "SyncPlan")
#define log_debug2_m  alog::logger().debug2(alog_line_location, "SyncPlan")

using namespace communication;
using namespace communication::transport;

namespace task {

namespace {

// Run executes this before each listing, so planning rows whose TASK row is gone are never chosen.
const char* deleteOrphans =
    "DELETE FROM SYNC_PLANNING SP WHERE NOT EXISTS (SELECT T.ID FROM TASK T WHERE T.ID = SP.TASK_ID)";

// Only incomplete rows whose task has the bound exec status are listed. Order: non-periodic rows
// first, then tasks whose type differs from the bound string (priority 1) before those of that
// type (priority 0), then the oldest planning row first. PERIOD_CURRENT2 falls back to
// PERIOD_BEGIN for a row not yet started.
const char* selectList =
    "SELECT SP.TASK_ID, SP.USER_ID, SP.PERIOD_BEGIN, SP.PERIOD_END, SP.PERIOD_CURRENT,"
    "       COALESCE(SP.PERIOD_CURRENT, SP.PERIOD_BEGIN) AS PERIOD_CURRENT2,"
    "       SP.IS_COMPLETE, SP.IS_PERIODIC, T.NAME AS TASK_NAME, SP.CREATE_DATE AS PLAN_DATE,"
    "       T.EXEC_STATUS AS TASK_EXEC_STATUS, T.TASK_TYPE,"
    "       T.DESCRIPTION AS TASK_DESCRIPTION, T.CREATE_DATE AS TASK_CREATE_DATE"
    "  FROM SYNC_PLANNING SP"
    "  LEFT JOIN TASK T ON T.ID = SP.TASK_ID"
    "  LEFT JOIN (SELECT ID, IIF(TASK_TYPE = CAST(? AS VARCHAR(32)), 0, 1) AS PRIORITY"
    "               FROM TASK) TASKPRI ON TASKPRI.ID = SP.TASK_ID"
    " WHERE SP.IS_COMPLETE = 0 AND T.EXEC_STATUS = ?"
    " ORDER BY SP.IS_PERIODIC ASC, TASKPRI.PRIORITY DESC, SP.CREATE_DATE ASC";

const char* updatePlanningComplete = "UPDATE SYNC_PLANNING SET IS_COMPLETE = 1 WHERE TASK_ID = ?";
const char* updateCurrent = "UPDATE SYNC_PLANNING SET PERIOD_CURRENT = ? WHERE TASK_ID = ?";

// MAX gives NULL when the period has no stored line; checkPeriod then starts from startMark.
const char* selectMaxMark =
    "SELECT MAX(TIME_MARK) AS \"MAX\" FROM SYNC_DATA WHERE DATE_OT_PER BETWEEN ? AND ?";
// checkNewestMark runs this twice: at the newest mark and at the millisecond before it.
const char* selectMarkCount =
    "SELECT COUNT(*) AS RECCOUNT FROM SYNC_DATA"
    " WHERE DATE_OT_PER BETWEEN ? AND ? AND TIME_MARK = ?";
// A result of 0 means this server line (GKEY at TIME_MARK) is not stored.
const char* selectLineStored =
    "SELECT COUNT(*) AS RECCOUNT FROM SYNC_DATA WHERE GKEY = ? AND TIME_MARK = ?";

// The LEFT JOIN still yields the period when the task row is gone; T_ID is then null and
// progressUpdate keeps the task fields it has.
const char* selectProgress =
    "SELECT SP.PERIOD_BEGIN, SP.PERIOD_END,"
    "       COALESCE(SP.PERIOD_CURRENT, SP.PERIOD_BEGIN) AS PERIOD_CURRENT2,"
    "       T.ID AS T_ID, T.NAME, T.DESCRIPTION, T.CREATE_DATE, T.TASK_TYPE"
    "  FROM SYNC_PLANNING SP LEFT JOIN TASK T ON T.ID = SP.TASK_ID"
    " WHERE SP.TASK_ID = ?";

// What makes a planning row another one for its back-off: its period, its
// progress and its creation
QString rowState(const QSqlRecord& r, const QDate& current)
{
    // The parts are joined with "/", so two states match only when all four parts match.
    QDate begin, end;
    QDateTime created;
    sql::assignValue(begin, r, "PERIOD_BEGIN");
    sql::assignValue(end, r, "PERIOD_END");
    sql::assignValue(created, r, "PLAN_DATE");
    return begin.toString(Qt::ISODate) + "/" + end.toString(Qt::ISODate) + "/"
           + current.toString(Qt::ISODate) + "/" + created.toString(Qt::ISODateWithMs);
}

// Unlike PERIOD_CURRENT2, this gives no fallback, so a row not yet started yields an invalid date.
// This matches _periodCurrent, which run reads from the same column.
QDate storedCurrent(const QSqlRecord& r)
{
    QDate current;
    sql::assignValue(current, r, "PERIOD_CURRENT");
    return current;
}

} // namespace

QDateTime SyncPlan::startMark()
{
    // Earlier than any stored mark; checkPeriod asks for lines from one millisecond after it when
    // the period holds nothing.
    return QDateTime(QDate(1900, 1, 1), QTime(0, 0));
}


// Share of the period's days up to current, truncated
qint32 periodPercent(const QDate& begin, const QDate& end, const QDate& current)
{
    // Example: begin Jan 1, end Jan 31, current Jan 16 gives all = 30 and 15 / 30 * 100 = 50. When
    // begin equals end, all is 0, and the result is 100 once current reaches end and 0 before
    // that.
    const qint64 all = begin.daysTo(end);
    if (all <= 0)
        return (current >= end) ? 100 : 0;
    const float share = float(begin.daysTo(current)) / float(all) * 100.0f;
    return qint32(share);
}

// The base receives the command set of this transfer.
SyncPlan::SyncPlan()
    : SyncTransfer({command::GetSyncData, command::SyncDataCheck, command::SyncDataCount,
                    command::KeepWaitCommand})
{}

QUuidEx SyncPlan::taskId() const
{
    // Run writes these fields under the same lock, so other threads read a consistent task.
    QMutexLocker locker {&_entryLock};
    return _taskId;
}

bool SyncPlan::isPeriodic() const
{
    QMutexLocker locker {&_entryLock};
    return _isPeriodic;
}

bool SyncPlan::isSystem() const
{
    QMutexLocker locker {&_entryLock};
    // True for rows whose task type is SyncData, which the listing order serves last among
    // non-periodic rows.
    return _taskType == TaskType::SyncData;
}

void SyncPlan::setSizes(qint32 recvSize, qint32 bufferSize)
{
    // Run calls this at the start of every pass with the configured values.
    _recvSize = recvSize;
    _bufferSize = bufferSize;
}

void SyncPlan::setTask(const QUuidEx& taskId, const QUuidEx& userId)
{
    QMutexLocker locker {&_entryLock};
    _taskId = taskId;
    _userId = userId;
}

bool SyncPlan::sqlList(QSqlQuery& q)
{
    // Binds the SyncData type string to the priority test and WaitSync to the status filter.
    return sql::exec(q, selectList, getTaskString(TaskType::SyncData), TaskExecStatus::WaitSync);
}

QList<data::SyncInfo> SyncPlan::syncList()
{
    QList<data::SyncInfo> list;
    QSqlQuery q {db::firebird::createResult(dbpool().connect())};
    if (!sqlList(q))
        return list;
    while (q.next())
    {
        const QSqlRecord r = q.record();
        data::SyncInfo* info = &list.emplace_back();
        sql::assignValue(info->taskId, r, "TASK_ID");
        sql::assignValue(info->userId, r, "USER_ID");
        sql::assignValue(info->taskName, r, "TASK_NAME");
        assignTaskT(info->taskType, r);
        QDate begin, end, current;
        sql::assignValue(begin, r, "PERIOD_BEGIN");
        sql::assignValue(end, r, "PERIOD_END");
        sql::assignValue(current, r, "PERIOD_CURRENT2");
        // Uses the same percentage as progressUpdate, so the list and the live progress agree.
        info->current = periodPercent(begin, end, current);
        info->total = 100;
    }
    // A fetch error discards the rows already read, so the caller never gets a partial list.
    if (sql::fetchFailed(q))
        return {};
    return list;
}

void SyncPlan::run()
{
    log_info_m << "Started";
    _threadId = trd::gettid();

    while (true)
    {
        CHECK_QTHREADEX_STOP

        bool workWithoutSync = false;
        bool skipSync = false;
        // The settings are read again on every pass, so a changed configuration applies to the
        // next row without a restart.
        config::base().getValue("dorn.work_without_sync", workWithoutSync, false);
        config::base().getValue("dorn.skip_sync", skipSync, false);
        qint32 recvSize = 5000;
        qint32 bufferSize = 200000;
        config::base().getValue("dorn.sync_packet_size", recvSize, false);
        config::base().getValue("dorn.sync_buffer_size", bufferSize, false);
        // Example: a packet of 300000 with a buffer of 200000 becomes 200000.
        if (recvSize > bufferSize)
        {
            recvSize = bufferSize;
            log_warn_m << "Config parameter dorn.sync_packet_size is incorrect"
                       << ". Parameter set to " << recvSize;
        }
        setSizes(recvSize, bufferSize);
        qint32 retryPause = 5;
        qint32 retryPauseMax = 300;
        config::base().getValue("dorn.sync_retry_pause", retryPause, false);
        config::base().getValue("dorn.sync_retry_pause_max", retryPauseMax, false);
        // Both pauses are configured in seconds and handed to the back-off as durations.
        _backoff.setPauses(std::chrono::seconds(retryPause), std::chrono::seconds(retryPauseMax));

        const bool linkUp = dornCon().isConnected() && dornCon().isAuthorized();
        // Without a link and with neither skip option set, no row is served; the loop checks again
        // after 10 s.
        if (!skipSync && !linkUp && !workWithoutSync)
        {
            sleep(10);
            continue;
        }
        // Cleared before each row, so an interrupt of the previous row does not stop this one.
        _interrupt = false;

        QSqlQuery q {db::firebird::createResult(dbpool().connect())};
        sql::exec(q, deleteOrphans);

        // An SQL failure waits up to 60 s, or ends the thread if a stop was asked for.
        if (!sqlList(q))
        {
            log_error_m << EventLog(u8"Ошибка выполнения SQL запроса");
            if (threadStop())
                break;
            waitWork(60000);
            continue;
        }
        // The first row that is not pausing after a failure
        QSqlRecord r;
        QList<QUuidEx> planned;
        // Reading goes on after a due row is found, so every listed id reaches retain below.
        while (q.next())
        {
            QUuidEx rowId;
            sql::assignValue(rowId, q.record(), "TASK_ID");
            planned.append(rowId);
            if (r.isEmpty() && _backoff.due(rowId, rowState(q.record(), storedCurrent(q.record()))))
                r = q.record();
        }
        // Releases the result before sync runs its own queries.
        q.finish();
        _backoff.retain(planned);
        if (r.isEmpty())
        {
            if (threadStop())
                break;
            // Woken when the earliest pausing row is due
            const qint64 pause = _backoff.untilNext().count();
            // Example: with 90000 left until the earliest due row, the wait is capped at 60000; a
            // value of zero or less also gives 60000.
            waitWork((pause > 0) ? ulong(qMin<qint64>(pause, 60000)) : 60000);
            continue;
        }

        QUuidEx taskId, userId;
        bool periodic = false;
        TaskType taskType = TaskType::Undefined;
        sql::assignValue(taskId, r, "TASK_ID");
        sql::assignValue(userId, r, "USER_ID");
        sql::assignValue(periodic, r, "IS_PERIODIC");
        assignTaskT(taskType, r);
        QString taskName, taskDescript;
        QDateTime taskCreateDate;
        QDate periodBegin, periodEnd, periodCurrent;
        sql::assignValue(taskName, r, "TASK_NAME");
        sql::assignValue(taskDescript, r, "TASK_DESCRIPTION");
        sql::assignValue(taskCreateDate, r, "TASK_CREATE_DATE");
        sql::assignValue(periodBegin, r, "PERIOD_BEGIN");
        sql::assignValue(periodEnd, r, "PERIOD_END");
        sql::assignValue(periodCurrent, r, "PERIOD_CURRENT");
        // Kept apart from _progress, so a failure can record the state as far as sync moved it.
        _periodCurrent = periodCurrent;
        {
            QMutexLocker locker {&_entryLock};
            _taskId = taskId;
            _userId = userId;
            _isPeriodic = periodic;
            _taskType = taskType;
        }
        _progress = data::TaskProgress();
        _progress.taskId = taskId;
        _progress.userId = userId;
        _progress.taskExecStatus = TaskExecStatus::WaitSync;
        _progress.isPeriodic = periodic;

        const char* skipEvent = nullptr;
        // skip_sync passes over every task but SyncData ones; otherwise work_without_sync passes
        // over rows while the service is not authorised. A skipped row is marked complete with no
        // data. If that update fails, the row stays listed and is met again on the next pass.
        if (skipSync && taskType != TaskType::SyncData)
            skipEvent = u8"Синхронизация пропущена (dorn.skip_sync = TRUE). Задача '%1'";
        else if (!dornCon().isAuthorized() && workWithoutSync)
            skipEvent = u8"Синхронизация пропущена (dorn.work_without_sync = TRUE). Задача '%1'";
        if (skipEvent)
        {
            if (setComplete())
            {
                log_verbose_m << EventLog(skipEvent, taskName) << EventTask(_taskId, -1, -1)
                              << EventUser(_userId);
                scheduler().awake();
            }
            continue;
        }

        _progress.taskType = taskType;
        _progress.taskName = taskName;
        _progress.taskDescript = taskDescript;
        _progress.taskCreateDate = taskCreateDate;
        _progress.current = 0;
        _progress.total = 100;
        _progress.waitPosition = 0;
        // The first progress report of the row is 0 of 100.
        sendProgress();

        // periodCurrent is the last finished day, so sync resumes on the day after it.
        if (sync(periodBegin, periodEnd, periodCurrent))
        {
            // Success clears the row's failure count before the row leaves the listing.
            _backoff.succeeded(taskId);
            if (setComplete())
                scheduler().awake();
            else
                log_error_m << EventLog(u8"Ошибка выполнения SQL запроса")
                            << EventTask(_taskId, -1, -1) << EventUser(_userId);
        }
        else
        {
            // An interrupted row is served again at once; a failed one
            // pauses while the other rows go on
            const bool interrupted = _interrupt || threadStop();
            log_error_m << EventLog(u8"Ошибка синхронизации данных для задачи")
                        << EventTask(_taskId, -1, -1) << EventUser(_userId);
            if (!interrupted)
            {
                // _periodCurrent may have advanced during sync, so the recorded state includes the
                // spans already finished.
                const auto pause = _backoff.failed(taskId, rowState(r, _periodCurrent));
                log_debug_m << "Synchronisation of task " << taskId << " failed "
                            << _backoff.failures(taskId) << " time(s) in a row; next attempt in "
                            << qint64(pause.count()) << " ms";
            }
        }
    }
    log_info_m << "Stopped";
}

void SyncPlan::retryNow()
{
    // With all pauses forgotten, the next pass may pick any listed row.
    _backoff.reset();
    awake();
}

bool SyncPlan::setComplete()
{
    QSqlQuery q {db::firebird::createResult(dbpool().connect())};
    // Once IS_COMPLETE is 1, the listing no longer returns the row.
    return sql::exec(q, updatePlanningComplete, _taskId);
}

bool SyncPlan::setPeriodCurrent(const QDate& date)
{
    QSqlQuery q {db::firebird::createResult(dbpool().connect())};
    // _periodCurrent changes only when the statement succeeds, so it always equals the stored
    // column.
    if (sql::exec(q, updateCurrent, date, _taskId))
    {
        _periodCurrent = date;
        return true;
    }
    log_error_m << EventLog(u8"Ошибка выполнения SQL запроса") << EventTask(_taskId, -1, -1)
                << EventUser(_userId);
    return false;
}

void SyncPlan::sendProgress()
{
    // Sends a message built from _progress as it is now; callers refresh it first.
    webCon().send(createMessage(_progress));
}

bool SyncPlan::sync(QDate periodBegin, QDate periodEnd, QDate startDay)
{
    const EventTask eventTask {_taskId, -1, -1};
    const EventUser eventUser {_userId};

    log_verbose_m << EventLog(u8"Начало синхронизации периода: %1 / %2", periodBegin, periodEnd)
                  << eventTask << eventUser;
    // Example: period Jan 1 – Mar 31 with PERIOD_CURRENT Jan 31 starts at Feb 1. periodBegin is
    // reassigned, so the closing log shows the resumed start.
    if (startDay.isValid())
        periodBegin = startDay.addDays(1);
    QDate current = periodBegin;

    while (current <= periodEnd)
    {
        if (threadStop() || _interrupt)
            return false;

        // Each pass covers [current, border], and border is clipped so the last span ends on
        // periodEnd.
        QDate border = lastDay(startOfDay(current));
        if (border > periodEnd)
            border = periodEnd;
        bool needSync = true;

        const RetInfo check = checkPeriod(current, border, needSync);
        // A failed check retries the same span until it passes, or until a stop or interrupt
        // returns false.
        if (!check)
        {
            log_warn_m << EventLog(u8"Неудачная проверка. Период: %1.%2", current.month(),
                                   current.year())
                       << eventTask << eventUser;
            // A failing statement or answer is not asked again at once
            sleep(check.correspond(RetInfo::Dorn) ? 30 : 1);
            continue;
        }

        // Spans with nothing to fetch still advance PERIOD_CURRENT and the progress.
        if (!needSync)
        {
            if (!setPeriodCurrent(border))
                return false;
            progressUpdate();
            sendProgress();
            current = border.addDays(1);
            continue;
        }

        // Returning before setPeriodCurrent leaves the previous border stored, so a retry repeats
        // this span from its first day.
        if (!syncMonth(current, border))
            return false;

        if (!setPeriodCurrent(border))
            return false;
        current = border.addDays(1);
        progressUpdate();
        sendProgress();
    }

    log_verbose_m << EventLog(u8"Окончание синхронизации периода: %1 / %2", periodBegin, periodEnd)
                  << eventTask << eventUser;
    return true;
}

bool SyncPlan::linkUp() const
{
    // Run itself tests the same two conditions directly, not through this virtual.
    return dornCon().isConnected() && dornCon().isAuthorized();
}

bool SyncPlan::syncMonth(const QDate& current, const QDate& border)
{
    const EventTask eventTask {_taskId, -1, -1};
    const EventUser eventUser {_userId};

    QDateTime prevTimemark;
    int iterations = 0;
    while (true)
    {
        if (threadStop() || _interrupt)
            return false;
        // Waits in one-second steps while the link is down; a stop or interrupt ends the wait with
        // failure.
        while (!linkUp())
        {
            sleep(1);
            if (threadStop() || _interrupt)
                return false;
        }

        // Each iteration starts from startMark; syncIteration moves lastTimemark to where the
        // server's remaining lines are counted from.
        QDateTime lastTimemark = startMark();
        quint64 received = 0;
        const RetInfo iteration = syncIteration(current, border, lastTimemark, &received);
        if (!iteration)
        {
            // An interrupt or a stop is no error of the iteration
            if (!iteration.correspond(RetInfo::Interrupt) && !threadStop())
                log_error_m << EventLog(u8"Ошибка в итерации синхронизации") << eventTask
                            << eventUser;
            return false;
        }

        quint64 remains = 0;
        // A failed count fails the span, so no half-checked span is recorded as done.
        if (!requestCount(current, border, lastTimemark, remains))
            return false;
        log_debug2_m << "Records remains on DORN server: " << remains;
        if (remains == 0)
            break;

        // Lines remain: the next iteration must start past this one
        const bool stalled = (received == 0)
                             || (prevTimemark.isValid() && lastTimemark <= prevTimemark);
        if (stalled || ++iterations >= maxIterations)
        {
            log_error_m << EventLog(u8"Синхронизация периода не продвигается: %1 / %2", current,
                                    border)
                        << eventTask << eventUser;
            return false;
        }
        prevTimemark = lastTimemark;
    }
    return true;
}

RetInfo SyncPlan::checkPeriod(const QDate& periodBegin, const QDate& periodEnd, bool& needSync)
{
    log_debug_m << "Check period: " << periodBegin << " / " << periodEnd;

    QDateTime storedMark;
    {
        QSqlQuery q {db::firebird::createResult(dbpool().connect())};
        // MAX returns one row even for an empty range, so first() fails only on an empty result or
        // a fetch error.
        if (!sql::exec(q, selectMaxMark, periodBegin, periodEnd))
        {
            log_error_m << EventLog(u8"Ошибка выполнения SQL запроса") << EventTask(_taskId, -1, -1)
                        << EventUser(_userId);
            return RetInfo(RetInfo::Sql);
        }
        if (q.first())
            sql::assignValue(storedMark, q.record(), "MAX");
        else if (sql::fetchFailed(q))
        {
            log_error_m << EventLog(u8"Ошибка выполнения SQL запроса") << EventTask(_taskId, -1, -1)
                        << EventUser(_userId);
            return RetInfo(RetInfo::Sql);
        }
    }
    // Example: a newest stored mark of 10:00:00.000 asks for lines from 10:00:00.001; an empty
    // period asks from 1900-01-01 00:00:00.001.
    const QDateTime maxTimeMark = (storedMark.isValid() ? storedMark : startMark()).addMSecs(1);
    log_debug2_m << "Max TimeMark for period: " << maxTimeMark;

    // A stop asked for during the query ends the check as a general failure before any request is
    // sent.
    if (threadStop())
        return RetInfo(RetInfo::General);

    data::GetSyncData getSyncData;
    getSyncData.period.begin = startOfDay(periodBegin);
    getSyncData.period.end = startOfDay(periodEnd);
    getSyncData.timeMark = maxTimeMark;
    // One line is enough to learn whether the server has anything newer.
    getSyncData.count = 1;

    data::GetSyncData syncData;
    RetInfo res = requestPacket(getSyncData, syncData);
    if (!res)
        return res;
    // Any returned line means newer data exists; the newest-mark test runs only when nothing newer
    // was found and something is stored.
    needSync = !syncData.items.isEmpty();
    if (!needSync && storedMark.isValid())
    {
        // An iteration that ended inside a group of lines of one mark and
        // was not followed by its next one leaves lines of the newest
        // stored mark on the server only
        res = checkNewestMark(periodBegin, periodEnd, storedMark, needSync);
        if (!res)
            return res;
    }
    if (needSync)
        log_debug_m << "Need sync period: " << periodBegin << " / " << periodEnd;
    return RetInfo(RetInfo::Success);
}

RetInfo SyncPlan::checkNewestMark(const QDate& periodBegin, const QDate& periodEnd,
                                  const QDateTime& storedMark, bool& needSync)
{
    // Stored lines at the newest mark (k) and a millisecond before it (j)
    const QDateTime before = storedMark.addMSecs(-1);
    qint64 atMark = 0, atBefore = 0;
    {
        QSqlQuery q {db::firebird::createResult(dbpool().connect())};
        // The chain stops at the first failed step, so any failed statement, empty result or
        // unreadable count gives an SQL error.
        const bool ok = sql::exec(q, selectMarkCount, periodBegin, periodEnd, storedMark)
                        && q.first() && sql::assignValue(atMark, q.record(), "RECCOUNT")
                        && sql::exec(q, selectMarkCount, periodBegin, periodEnd, before)
                        && q.first() && sql::assignValue(atBefore, q.record(), "RECCOUNT");
        if (!ok)
        {
            log_error_m << EventLog(u8"Ошибка выполнения SQL запроса") << EventTask(_taskId, -1, -1)
                        << EventUser(_userId);
            return RetInfo(RetInfo::Sql);
        }
    }

    // The server's lines after the millisecond before: j + k + later ones
    // when it reads the mark's own lines in, k + later ones when not. More
    // than j + k, or more than k with j = 0, means lines to fetch under
    // either reading; k or fewer means none.
    quint64 count = 0;
    RetInfo res = requestCount(periodBegin, periodEnd, before, count);
    if (!res)
        return res;
    log_debug2_m << "Lines at the newest mark " << storedMark << ": stored " << atMark << " (and "
                 << atBefore << " a millisecond before), on the server from it " << count;
    // Example: k = 3 and j = 2. A server count of 3 or less means none are missing, and more than
    // 5 means some are. A count of 4 or 5 fits either reading, so the lines are fetched and
    // checked.
    if (count <= quint64(atMark))
    {
        needSync = false;
        return RetInfo(RetInfo::Success);
    }
    if (count > quint64(atMark + atBefore))
    {
        needSync = true;
        return RetInfo(RetInfo::Success);
    }

    // Either reading may explain the count: the lines themselves tell
    data::GetSyncData getSyncData;
    getSyncData.period.begin = startOfDay(periodBegin);
    getSyncData.period.end = startOfDay(periodEnd);
    getSyncData.timeMark = before;
    // Example: j = 2 and k = 3 ask for 6 lines, one more than both groups hold, so a later line
    // would show too. The buffer size plus one caps the request.
    getSyncData.count = qint32(qMin<qint64>(atMark + atBefore + 1, _bufferSize + 1));
    data::GetSyncData lines;
    res = requestPacket(getSyncData, lines);
    if (!res)
        return res;
    QSqlQuery q {db::firebird::createResult(dbpool().connect())};
    // needSync stays false when every returned line is stored, or when none is returned.
    needSync = false;
    for (const data::DataItem& item : lines.items)
    {
        qint64 stored = 0;
        if (!sql::exec(q, selectLineStored, item.GKEY, item.TIME_MARK) || !q.first()
            || !sql::assignValue(stored, q.record(), "RECCOUNT"))
        {
            log_error_m << EventLog(u8"Ошибка выполнения SQL запроса") << EventTask(_taskId, -1, -1)
                        << EventUser(_userId);
            return RetInfo(RetInfo::Sql);
        }
        // The first unstored line settles the answer, so the remaining lines are not queried.
        if (stored == 0)
        {
            needSync = true;
            break;
        }
    }
    return RetInfo(RetInfo::Success);
}

RetInfo SyncPlan::requestCount(const QDate& periodBegin, const QDate& periodEnd,
                               const QDateTime& timeMark, quint64& count)
{
    data::SyncDataCount syncDataCount;
    syncDataCount.period.begin = startOfDay(periodBegin);
    syncDataCount.period.end = startOfDay(periodEnd);
    syncDataCount.timeMark = timeMark;
    // The same structure carries the request and, once the answer is read into it, the server's
    // count.
    syncDataCount.count = 0;
    Message::Ptr message = createMessage(syncDataCount);
    // Low priority, like the GetSyncData packets of requestPacket.
    message->setPriority(Message::Priority::Low);
    Message::Ptr answer;
    const RetInfo res = exchange(message, command::SyncDataCount, answer);
    if (!res)
        return res;
    if (!readFromMessage(answer, syncDataCount))
    {
        log_error_m << EventLog(u8"Ошибка разбора json-выражения полученного от ДОРН сервера")
                    << EventTask(_taskId, -1, -1) << EventUser(_userId);
        return RetInfo(RetInfo::JsonParse);
    }
    count = syncDataCount.count;
    return RetInfo(RetInfo::Success);
}

void SyncPlan::progressUpdate()
{
    QSqlQuery q {db::firebird::createResult(dbpool().connect())};
    // A failed query leaves _progress as it was, and the caller still sends it.
    if (!sql::exec(q, selectProgress, _progress.taskId) || !q.first())
        return;
    const QSqlRecord r = q.record();
    QDate begin, end, current;
    sql::assignValue(begin, r, "PERIOD_BEGIN");
    sql::assignValue(end, r, "PERIOD_END");
    sql::assignValue(current, r, "PERIOD_CURRENT2");

    QUuidEx taskRow;
    sql::assignValue(taskRow, r, "T_ID");
    // A missing task row keeps the names already in _progress; the percentage is still refreshed
    // from the period.
    if (!taskRow.isNull())
    {
        sql::assignValue(_progress.taskName, r, "NAME");
        sql::assignValue(_progress.taskDescript, r, "DESCRIPTION");
        sql::assignValue(_progress.taskCreateDate, r, "CREATE_DATE");
        assignTaskT(_progress.taskType, r);
    }
    // Computed from the PERIOD_CURRENT just stored by setPeriodCurrent, so the report follows the
    // database.
    _progress.current = periodPercent(begin, end, current);
    _progress.total = 100;
    _progress.waitPosition = 0;
}

SyncPlan& syncPlan()
{
    // Every caller shares the one planner that safe_singleton provides.
    return ::safe_singleton<SyncPlan>();
}

} // namespace task
