/*
 * Implements the task record, which reads its flags, title and period from the TASK row, and the
 * thread-backed task, whose control calls map onto QThreadEx. The constructor reads SKIP_SYNC and
 * IS_PERIODIC once. progress() fills the fixed part of the progress record on its first call and
 * only refreshes the counters after that. initPeriod() reads the period and, for a periodic task,
 * replaces it with one computed from the task clock. BaseTaskThread keeps the kernel thread id so
 * that a stop can cancel that thread's database statement.
 */
#include "base_task.h"
#include "clock.h"
#include "utils.h"

#include "common/event_log.h"
#include "database/connect.h"
#include "database/sql_func.h"

#include "shared/logger/logger.h"
#include "shared/thread/thread_utils.h"

#include <QSqlQuery>

#define log_error_m alog::logger().error(alog_line_location, "BaseTask")

using namespace communication;

namespace task {

namespace {

const char* selectFlags = "SELECT SKIP_SYNC, IS_PERIODIC FROM TASK WHERE ID = ?";
const char* selectTitle = "SELECT NAME, DESCRIPTION, CREATE_DATE FROM TASK WHERE ID = ?";
const char* selectTaskPeriod =
    "SELECT PERIOD_BEGIN, PERIOD_END, REL_PERIOD_DURATION FROM TASK WHERE ID = ?";

} // namespace

BaseTask::BaseTask(TaskType type, const QUuidEx& id, const QUuidEx& userId)
    : _type(type), _id(id), _userId(userId)
{
    QSqlQuery q {db::firebird::createResult(dbpool().connect())};
    // A failed statement and a missing row both clear _baseInit; the flags keep their false
    // defaults, and StepTask::run then ends with an Init error instead of working on an unread
    // row.
    if (sql::exec(q, selectFlags, _id) && q.first())
    {
        sql::assignValue(_skipSync, q.record(), "SKIP_SYNC");
        sql::assignValue(_isPeriodic, q.record(), "IS_PERIODIC");
    }
    else
        _baseInit = false;
}

const QUuidEx& BaseTask::contentId() const
{
    static const QUuidEx nil;
    return nil;
}

data::TaskProgress BaseTask::progress() const
{
    QMutexLocker locker {&_progressLock};
    // TaskType::Undefined marks a record not filled yet. taskType is set before the title query
    // runs, so that query runs only once per task; if it fails, the name fields stay empty and are
    // never retried.
    if (_progress.taskType == TaskType::Undefined)
    {
        _progress.taskType = _type;
        _progress.taskId = _id;
        _progress.taskExecStatus = TaskExecStatus::Running;
        _progress.isPeriodic = _isPeriodic;
        _progress.userId = _userId;

        QSqlQuery q {db::firebird::createResult(dbpool().connect())};
        if (sql::exec(q, selectTitle, _id) && q.first())
        {
            sql::assignValue(_progress.taskName, q.record(), "NAME");
            sql::assignValue(_progress.taskDescript, q.record(), "DESCRIPTION");
            sql::assignValue(_progress.taskCreateDate, q.record(), "CREATE_DATE");
        }
    }
    // The counters are atomics written by the task thread, so they are copied in on every call to
    // keep the returned copy current.
    _progress.current = _progressCurrent.load();
    _progress.total = _progressTotal.load();
    return _progress;
}

RetInfo BaseTask::initPeriod()
{
    QSqlQuery q {db::firebird::createResult(dbpool().connect())};
    if (!sql::exec(q, selectTaskPeriod, _id))
    {
        log_error_m << EventLog(u8"Ошибка выполнения SQL запроса") << EventTask(_id, retCode(), 1)
                    << EventUser(_userId);
        return RetInfo(RetInfo::Sql);
    }
    if (!q.first())
    {
        // A fetch error and an empty result set get different log lines, but both return Sql.
        log_error_m << EventLog(sql::fetchFailed(q) ? u8"Ошибка выполнения SQL запроса"
                                                    : u8"SQL запрос вернул пустой набор данных")
                    << EventTask(_id, retCode(), 1) << EventUser(_userId);
        return RetInfo(RetInfo::Sql);
    }
    sql::assignValue(_period.begin, q.record(), "PERIOD_BEGIN");
    sql::assignValue(_period.end, q.record(), "PERIOD_END");
    sql::assignValue(_relPeriodDuration, q.record(), "REL_PERIOD_DURATION");

    // The row's PERIOD_BEGIN and PERIOD_END are overwritten here. With _relPeriodDuration 2, begin
    // is moved two months back from the start of firstDay(now), and end is the start of
    // lastDay(now), not its end.
    if (_isPeriodic)
    {
        const QDateTime now = currentDateTime();
        _period.begin = startOfDay(firstDay(now)).addMonths(-_relPeriodDuration);
        _period.end = startOfDay(lastDay(now));
    }
    return RetInfo(RetInfo::Success);
}

BaseTaskThread::BaseTaskThread(TaskType type, const QUuidEx& id, const QUuidEx& userId)
    : QThreadEx(), BaseTask(type, id, userId)
{}

void BaseTaskThread::interrupt()
{
    // The flag is set before the stop request, so stepCheck reports the run as interrupted by the
    // user.
    _interrupted = true;
    QThreadEx::stop(0);
}

bool BaseTaskThread::taskIsRunning()
{
    return QThread::isRunning();
}

bool BaseTaskThread::taskIsFinished()
{
    return QThread::isFinished();
}

void BaseTaskThread::taskStart()
{
    QThreadEx::start(QThread::InheritPriority);
}

bool BaseTaskThread::taskStop(unsigned long timeout)
{
    return QThreadEx::stop(timeout);
}

void BaseTaskThread::taskTerminate()
{
    QThread::terminate();
}

void BaseTaskThread::threadStopEstablished()
{
    // Zero means run() has not stored its id yet, so there is no statement of this thread to
    // cancel.
    if (const pid_t tid = _threadId.load())
        dbpool().abortOperation(tid);
}

void BaseTaskThread::storeThreadId()
{
    _threadId = trd::gettid();
}

} // namespace task
