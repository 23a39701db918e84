/*
 * Runs the periodic synchronisation task on its own thread. It checks initialisation and the
 * period, then calls syncCheck. On NeedSync it logs the start and returns, leaving the planning
 * row filed and the result as NeedSync, so the task waits for the data. On success (the period is
 * already complete, or synchronisation is skipped) it deletes the task's planning row and finishes
 * with Success. The failure paths go through endTask, which calls sanitize() and logs the end at
 * error level.
 */
#include "sync_data.h"

#include "tasks/task_table.h"
#include "sync_check.h"

#include "common/event_log.h"
#include "database/connect.h"
#include "database/sql_func.h"

#include "shared/logger/logger.h"

#include <QSqlQuery>
#include <QThread>

#define log_error_m alog::logger().error(alog_line_location, "SyncData")
#define log_info_m  alog::logger().info(alog_line_location, "SyncData")

using namespace communication;

namespace task {

namespace {

const char* syncDataName = u8"Регулярная синхронизация данных";

} // namespace

SyncData::SyncData(const QUuidEx& id, const QUuidEx& userId)
    : BaseTaskThread(TaskType::SyncData, id, userId)
{}

void SyncData::endTask()
{
    sanitize();
    QThread::msleep(1);
    log_error_m << EventLog(u8"Задача '%1' завершена", syncDataName)
                << EventTask(id(), retCode(), 0) << EventUser(userId());
}

void SyncData::run()
{
    storeThreadId();
    // Both are reset at every start, so nothing from an earlier run of this object leaks into this
    // one.
    _retInfo = RetInfo(RetInfo::Undef);
    _interrupted = false;

    if (!_baseInit)
    {
        _retInfo = RetInfo(RetInfo::Init);
        log_error_m << EventLog(u8"Ошибка инициализации задачи") << EventTask(id(), retCode(), 1)
                    << EventUser(userId());
        endTask();
        return;
    }

    _retInfo = initPeriod();
    if (!_retInfo)
    {
        log_error_m << EventLog(u8"Ошибка инициализации параметров задачи '%1'", syncDataName)
                    << EventTask(id(), retCode(), 1) << EventUser(userId());
        endTask();
        return;
    }

    _retInfo = syncCheck(this);
    // NeedSync is tested before the generic failure check below, so waiting for data is never
    // reported as an error. The thread returns without endTask.
    if (_retInfo.correspond(RetInfo::NeedSync))
    {
        log_info_m << EventLog(u8"Старт задачи '%1'", syncDataName) << EventTask(id(), retCode(), 1)
                   << EventUser(userId());
        return;
    }
    if (!_retInfo)
    {
        log_error_m << EventLog(u8"Ошибка запуска задачи регулярной синхронизации")
                    << EventTask(id(), retCode(), 1) << EventUser(userId());
        endTask();
        return;
    }

    QSqlQuery q {db::firebird::createResult(dbpool().connect())};
    // Reached only after syncCheck passed, i.e. the period was already complete or skipped, so the
    // planning row is no longer needed.
    if (!sql::exec(q, deletePlanning, id()))
    {
        log_error_m << EventLog(u8"Ошибка выполнения SQL запроса") << EventTask(id(), retCode(), 1)
                    << EventUser(userId());
        _retInfo = RetInfo(RetInfo::Sql);
        return;
    }

    _retInfo = RetInfo(RetInfo::Success);
    QThread::msleep(1);
    log_info_m << EventLog(u8"Задача '%1' завершена успешно", syncDataName)
               << EventTask(id(), retCode(), 0) << EventUser(userId());
}

} // namespace task
