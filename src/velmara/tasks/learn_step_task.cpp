/*
 * Runs a step task's fixed sequence on its own thread: the init check, settings, period,
 * synchronisation check, the kind's own steps, then the content event and the success hook. Each
 * outcome is stored in _retInfo and logged with the task and user ids. Each failure path of run
 * and stepCheck calls sanitize() before returning. stepCheck is the shared gate that decides
 * whether a step's result lets the run go on. Progress changes go out as events through
 * _sendEvent.
 */
#include "learn_step_task.h"
#include "sync_check.h"

#include "event_log.h"

#include "shared/logger/logger.h"
#include "shared/qt/communication/functions.h"
#include "shared/qt/logger/logger_operators.h"

#include <QThread>

#include <exception>

#define log_error_m alog::logger().error(alog_line_location, _module)
#define log_info_m  alog::logger().info(alog_line_location, _module)

using namespace communication;

namespace task {

StepTask::StepTask(TaskType type, const QUuidEx& taskId, const QUuidEx& userId, const char* title,
                   const char* module)
    : BaseTaskThread(type, taskId, userId), _title(title), _module(module)
{}

void StepTask::sendProgress()
{
    _sendEvent(createMessage(progress()));
}

void StepTask::setProgress(qint32 value)
{
    _progressCurrent = value;
    sendProgress();
}

void StepTask::stepProgress(qint32 cap)
{
    // Clamps at cap: with cap 90, a value of 89 becomes 90 and 90 stays 90. The read and the write
    // are two separate atomic operations.
    const qint32 v = _progressCurrent;
    _progressCurrent = (v < cap) ? v + 1 : cap;
    sendProgress();
}

void StepTask::endLine()
{
    QThread::msleep(1);
    log_error_m << EventLog(u8"Задача '%1' завершена", _title) << EventTask(id(), retCode(), 0)
                << EventUser(userId());
}

bool StepTask::stepCheck(const RetInfo& ret, const char* errorText, const QString& arg)
{
    // The result is stored before any check, so retCode() in the log lines below and retInfo()
    // afterwards both reflect this step.
    _retInfo = ret;
    // An Interrupt code or the user's flag ends the run without the closing endLine entry; the
    // flag chooses between the info line and the error line.
    if (ret.correspond(RetInfo::Interrupt) || _interrupted)
    {
        sanitize();
        QThread::msleep(1);
        if (_interrupted)
            log_info_m << EventLog(u8"Выполнение задачи '%1' прервано пользователем", _title)
                       << EventTask(id(), retCode(), 0) << EventUser(userId());
        else
            log_error_m << EventLog(u8"Выполнение задачи '%1' прервано", _title)
                        << EventTask(id(), retCode(), 0) << EventUser(userId());
        return false;
    }
    if (!ret.isSuccess())
    {
        // An empty arg selects the message form that takes no argument.
        if (arg.isEmpty())
            log_error_m << EventLog(errorText) << EventTask(id(), retCode(), 1)
                        << EventUser(userId());
        else
            log_error_m << EventLog(errorText, arg) << EventTask(id(), retCode(), 1)
                        << EventUser(userId());
        sanitize();
        endLine();
        return false;
    }
    return true;
}

void StepTask::run()
{
    storeThreadId();
    // Cleared before anything can fail, so the start line logs the Undef code and an earlier
    // interrupt flag does not carry into this run.
    _retInfo = RetInfo(RetInfo::Undef);
    _interrupted = false;

    log_info_m << EventLog(u8"Старт задачи '%1'", _title) << EventTask(id(), retCode(), 1)
               << EventUser(userId());

    // _baseInit is false when the constructor could not read the TASK row.
    if (!_baseInit)
    {
        _retInfo = RetInfo(RetInfo::Init);
        log_error_m << EventLog(u8"Ошибка инициализации задачи") << EventTask(id(), retCode(), 1)
                    << EventUser(userId());
        sanitize();
        endLine();
        return;
    }

    // Progress is counted in percent: total 100, starting at 0.
    _progressTotal = 100;
    setProgress(0);
    readSettings();

    try
    {
        if (!stepCheck(initPeriod(), u8"Ошибка инициализации задачи"))
            return;

        const RetInfo sync = syncCheck(this);
        _retInfo = sync;
        // NeedSync is not treated as a failure: the task is logged as paused, endLine is not
        // written, and _retInfo keeps NeedSync for whoever reads the result.
        if (sync.correspond(RetInfo::NeedSync))
        {
            sanitize();
            QThread::msleep(1);
            log_info_m << EventLog(u8"Задача '%1' приостановлена (требуется синхронизация)", _title)
                       << EventTask(id(), retCode(), 0) << EventUser(userId());
            return;
        }
        if (!sync.isSuccess())
        {
            log_error_m << EventLog(u8"Ошибка синхронизации данных для задачи")
                        << EventTask(id(), retCode(), 1) << EventUser(userId());
            sanitize();
            endLine();
            return;
        }

        // A false result from runSteps ends the run here, with no content event and no success
        // hook.
        if (!runSteps())
            return;
    }
    catch (std::exception& e)
    {
        // Any std::exception from the steps becomes General; exceptions of other types are not
        // caught here.
        _retInfo = RetInfo(RetInfo::General);
        log_error_m << EventLog(u8"Необработанная ошибка в задаче %1. Детали: %2", _title,
                                QString::fromUtf8(e.what()))
                    << EventTask(id(), retCode(), 1) << EventUser(userId());
        sanitize();
        endLine();
        return;
    }

    // Only a successful run reaches this point. The event carries the ids and contentId(), which
    // is nil unless the task kind overrides it.
    data::TaskContentCreate content;
    content.taskType = type();
    content.taskId = id();
    content.userId = userId();
    content.contentId = contentId();
    content.isPeriodic = isPeriodic();
    _sendEvent(createMessage(content));

    afterSuccess();

    // Success is stored only after afterSuccess() has run, so the result never reads as success
    // before that hook.
    _retInfo = RetInfo(RetInfo::Success);
    QThread::msleep(1);
    log_info_m << EventLog(u8"Задача '%1' завершена успешно", _title)
               << EventTask(id(), retCode(), 0) << EventUser(userId());
}

} // namespace task
