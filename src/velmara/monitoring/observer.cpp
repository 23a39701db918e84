/*
 * Builds a monitoring snapshot about every 5 s and publishes it as a new object under _threadLock,
 * which get() hands out as a shared pointer. Each pass fills the hardware figures from SystemInfo
 * and reads the task counts and error count from the database at most every 20 s. Between
 * refreshes the pass copies the software figures of the last published snapshot. The link state
 * comes from DornEcho replies: run() sends an echo each pass, message() stores the reply and
 * restarts its timer, and dornIsActive() reads that state under the same lock. When the emulation
 * key is set, config values replace all of this.
 */
#include "observer.h"
#include "system_info.h"

#include "common/connections.h"
#include "common/functions.h"
#include "database/connect.h"
#include "database/sql_func.h"
#include "tasks/ret_info.h"

#include "commands/commands.h"

#include "shared/qt/config/config.h"
#include "shared/qt/logger/logger_operators.h"
#include "shared/safe_singleton.h"
#include "shared/thread/thread_utils.h"

#include <QSqlQuery>

#define log_error_m   alog::logger().error(alog_line_location, "Observer")
#define log_warn_m    alog::logger().warn(alog_line_location, "Observer")
#define log_info_m    alog::logger().info(alog_line_location, "Observer")
#define log_verbose_m alog::logger().verbose(alog_line_location, "Observer")
#define log_debug_m   alog::logger().debug(alog_line_location, "Observer")
#define log_debug2_m  alog::logger().debug2(alog_line_location, "Observer")

using namespace communication;
using namespace communication::transport;

namespace monitoring {

namespace {

// One row per task type and execution status, with the number of tasks in it.
const char* const sqlTaskCounts =
    " SELECT TASK_TYPE, EXEC_STATUS, COUNT(*)  FROM TASK GROUP BY TASK_TYPE, EXEC_STATUS";

// End-of-task events of the last day with an error result; a task that
// suspends itself to wait for fund data (NeedSync) has not failed
const char* const sqlErrorCount =
    " SELECT COUNT(*) FROM EVENT_LOG "
    " WHERE TASK_ID IS NOT NULL AND "
    " TASK_LIFE = 0 AND TASK_RET_CODE > 0 AND TASK_RET_CODE <> ? AND "
    " CREATE_DATE > DATEADD (-1 DAY TO CURRENT_TIMESTAMP)";

// The database figures are read at most this often.
const qint64 softwareRefreshMs = 20000;
// An echo reply older than this no longer counts as a live link.
const qint64 echoLifeMs = 12000;

// The counter of the software item that a task type and status feed
quint32* taskCounter(data::MonitorSoftware& sw, TaskType type, qint32 status)
{
    data::MonitorSoftItem* item = nullptr;
    // Only running and deferred tasks are counted. For example, ScoreCalc with status Running
    // feeds inWork.scoreCount, and any other status gives null.
    if (status == qint32(TaskExecStatus::Running))
        item = &sw.inWork;
    else if (status == qint32(TaskExecStatus::Deffered))
        item = &sw.inDeferred;
    if (!item)
        return nullptr;

    switch (type)
    {
        case TaskType::LearnModel:
            return &item->modelCount;
        case TaskType::ScoreCalc:
            return &item->scoreCount;
        case TaskType::CreateReport:
            return &item->reportCount;
        default:
            return nullptr;
    }
}

template<typename T>
void readEmulation(const char* key, T& value)
{
    // Keys live under "monitoring.emulation.", and each one found replaces the preset value set in
    // fillEmulation().
    config::base().getValue(std::string("monitoring.emulation.") + key, value);
}

} // namespace

Observer::Observer() : _monitor(initialSnapshot())
{
    // The echo age counts from construction until the first reply.
    _dornEchoTimeout.start();
    // The reply handler is attached only if the link has a socket when the observer is built.
    if (tcp::Socket::Ptr socket = dornCon().socket())
        connect(socket.get(), &tcp::Socket::message, this, &Observer::message,
                Qt::ConnectionType(Qt::DirectConnection | Qt::UniqueConnection));
}

data::Monitoring::Ptr Observer::initialSnapshot()
{
    data::Monitoring::Ptr m {new data::Monitoring};
    // -1 marks an error count that has not been read, and it stays so when the count query fails.
    m->software.errorCount = -1;
    m->software.dornIsActive = false;
    return m;
}

data::Monitoring::Ptr Observer::get() const
{
    QMutexLocker locker {&_threadLock};
    // Each pass publishes a new object, so a pointer returned here keeps the values of one pass.
    return _monitor;
}

void Observer::message(const Message::Ptr& msg)
{
    if (msg->processed())
        return;
    if (msg->command() != command::DornEcho)
        return;

    // The reply is marked as handled so that other receivers of the message skip it.
    msg->markAsProcessed();
    QMutexLocker locker {&_threadLock};
    _dornEcho = msg;
    _dornEchoTimeout.restart();
}

void Observer::dornCommandProcessed(bool ok)
{
    // A failed command marks the link as down in dornIsActive() until a later call with true
    // clears it.
    _dornError = !ok;
}

void Observer::threadStopEstablished()
{
    dbpool().abortOperation(_threadId);
}

void Observer::fillEmulation(data::Monitoring& m)
{
    data::MonitorHardware& hw = m.hardware;
    // Preset figures for emulation mode: each triple is system, process and total, and the config
    // keys below can replace any of them.
    hw.cpu = {20, 80, 100};
    hw.ram = {500, 200, 4000};
    hw.hdd = {800, 4000, 6000};
    hw.cpuMaxCoreTemp = 80.0;

    data::MonitorSoftware& sw = m.software;
    sw.inWork = {20, 20, 20};
    sw.inDeferred = {20, 20, 20};
    sw.errorCount = 20;
    sw.dornIsActive = true;

    readEmulation("hardware.cpu.system", hw.cpu.system);
    readEmulation("hardware.cpu.process", hw.cpu.process);
    readEmulation("hardware.cpu.total", hw.cpu.total);
    readEmulation("hardware.ram.system", hw.ram.system);
    readEmulation("hardware.ram.process", hw.ram.process);
    readEmulation("hardware.ram.total", hw.ram.total);
    readEmulation("hardware.hdd.system", hw.hdd.system);
    readEmulation("hardware.hdd.process", hw.hdd.process);
    readEmulation("hardware.hdd.total", hw.hdd.total);
    readEmulation("hardware.cpu_max_core_temp", hw.cpuMaxCoreTemp);
    readEmulation("software.in_work.model_count", sw.inWork.modelCount);
    readEmulation("software.in_work.score_count", sw.inWork.scoreCount);
    readEmulation("software.in_work.report_count", sw.inWork.reportCount);
    readEmulation("software.in_deferred.model_count", sw.inDeferred.modelCount);
    readEmulation("software.in_deferred.score_count", sw.inDeferred.scoreCount);
    readEmulation("software.in_deferred.report_count", sw.inDeferred.reportCount);
    readEmulation("software.error_count", sw.errorCount);
    readEmulation("software.dorn_active", sw.dornIsActive);
}

bool Observer::refreshSoftware(data::MonitorSoftware& sw)
{
    db::firebird::Driver::Ptr drv = dbpool().connect();
    {
        QSqlQuery q {db::firebird::createResult(drv)};
        // A stop that arrives during the statement, for example through abortOperation, ends the
        // refresh before any rows are read.
        const bool ok = sql::exec(q, sqlTaskCounts);
        if (threadStop())
            return false;
        // Counts of a failed read are not shown, as for a failed statement
        const data::MonitorSoftware before = sw;
        // Only counters that have a row are set. A type and status with no tasks keeps the value
        // of the new snapshot.
        while (ok && q.next())
        {
            const QSqlRecord r = q.record();
            TaskType type = TaskType::Undefined;
            assignTaskT(type, r);
            qint32 status = -1;
            sql::assignValue(status, r, "EXEC_STATUS");
            quint32 count = 0;
            sql::assignValue(count, r, "COUNT");
            if (quint32* counter = taskCounter(sw, type, status))
                *counter = count;
        }
        if (sql::fetchFailed(q))
            sw = before;
    }
    {
        QSqlQuery q {db::firebird::createResult(drv)};
        // NeedSync is bound as the return code to leave out.
        if (sql::exec(q, sqlErrorCount, qint32(task::RetInfo::NeedSync)) && q.next())
            sw.errorCount = qint32(q.value(0).toUInt());
    }
    return !threadStop();
}

bool Observer::dornIsActive()
{
    bool active = false;
    // The link counts as active only while authorized, with a reply newer than 12 s whose status
    // is Success. Otherwise the stored reply is dropped, so an old one cannot count again.
    if (dornCon().isAuthorized() && _dornEchoTimeout.elapsed() <= echoLifeMs)
    {
        active = !_dornEcho.empty() && _dornEcho->execStatus() == Message::ExecStatus::Success;
    }
    else
    {
        _dornEcho = Message::Ptr();
    }
    if (_dornError)
        active = false;
    return active;
}

void Observer::run()
{
    log_info_m << "Started";
    _threadId = trd::gettid();

    SystemInfo systemInfo;
    // An invalid timer makes the first pass refresh the database figures.
    QElapsedTimer refreshTimer; // invalid: the last refresh counts as long ago

    while (true)
    {
        CHECK_QTHREADEX_STOP

        data::Monitoring::Ptr snapshot = initialSnapshot();

        // Optional key: absent means no emulation, without a word
        bool emulation = false;
        // Checked on every pass, so emulation can be turned on or off without a restart.
        config::base().getValue("monitoring.emulation.active", emulation, false);
        if (emulation)
        {
            fillEmulation(*snapshot);
            {
                QMutexLocker locker {&_threadLock};
                _monitor = snapshot;
            }
            sleep(5);
            continue;
        }

        if (dornCon().isAuthorized())
        {
            // The reply arrives later through message(), so the state published in this pass
            // reflects earlier replies.
            Message::Ptr echo = Message::create(command::DornEcho, SerializationFormat::Json);
            echo->setPriority(Message::Priority::Normal);
            dornCon().send(echo);
        }

        systemInfo.update(snapshot->hardware);

        bool refreshed = false;
        if (!refreshTimer.isValid() || refreshTimer.elapsed() > softwareRefreshMs)
        {
            if (!refreshSoftware(snapshot->software))
            {
                log_debug_m << "Thread stop command received";
                // refreshSoftware() returns false only when a stop was requested.
                break;
            }
            refreshTimer.restart();
            refreshed = true;
        }

        {
            QMutexLocker locker {&_threadLock};
            if (!refreshed)
                snapshot->software = _monitor->software;
            _monitor = snapshot;
            // Set while the lock is held, because dornIsActive() reads _dornEcho, which message()
            // writes under the same lock.
            snapshot->software.dornIsActive = dornIsActive();
        }
        sleep(5);
    }

    log_info_m << "Stopped";
}

Observer& observer()
{
    // One instance for the whole process, read by the notifier.
    return safe_singleton<Observer>();
}

} // namespace monitoring
