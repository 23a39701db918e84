#pragma once

// Data synchronisation with the fund server: the records of a period from a
// time mark on, their count and checksum, and the settings of the periodic
// data-synchronisation task

#include "commands/commands.h"
#include "commands/sync_data_item.h"
#include "commands/task.h"
#include "commands/time_range.h"

#include <QDateTime>
#include <QList>

namespace communication {
namespace data {

// Records of a period from timeMark on. In a request count is the largest
// packet the answer may hold and items is empty; in an answer count is the
// packet size the fund server applied.
struct GetSyncData : Data<command::GetSyncData, Message::Type::Command, Message::Type::Answer>
{
    TimeRange period;
    QDateTime timeMark;
    qint32 count = {5000};
    QList<DataItem> items;

    J_SERIALIZE_BEGIN
        J_SERIALIZE_ITEM(period)
        J_SERIALIZE_ITEM(timeMark)
        J_SERIALIZE_ITEM(count)
        J_SERIALIZE_ITEM(items)
    J_SERIALIZE_END
};

// Number of records of a period the fund server still holds from timeMark on
struct SyncDataCount : Data<command::SyncDataCount, Message::Type::Command, Message::Type::Answer>
{
    TimeRange period;
    QDateTime timeMark;
    quint64 count = {0};

    J_SERIALIZE_BEGIN
        J_SERIALIZE_ITEM(period)
        J_SERIALIZE_ITEM(timeMark)
        J_SERIALIZE_ITEM(count)
    J_SERIALIZE_END
};

// The fund server's checksum over the records of a fetch; the request
// carries the number of distinct (TIME_MARK, GKEY) pairs received and crc 0
struct SyncDataCheck : Data<command::SyncDataCheck, Message::Type::Command, Message::Type::Answer>
{
    TimeRange period;
    QDateTime timeMark;
    quint64 count = {0};
    quint64 crc = {0};

    J_SERIALIZE_BEGIN
        J_SERIALIZE_ITEM(period)
        J_SERIALIZE_ITEM(timeMark)
        J_SERIALIZE_ITEM(count)
        J_SERIALIZE_ITEM(crc)
    J_SERIALIZE_END
};

// Settings of the data-synchronisation task (TASK row of type "sync_data")
struct TaskSyncData
{
    QUuidEx taskId;
    bool isEnabled = {false};
    QDateTime runDateTime = {QDateTime::currentDateTime()};
    QDateTime nextDateTime = {QDateTime::currentDateTime()};
    qint16 attemptLimit = {0};
    qint16 attemptInterval = {15};
    TaskExecStatus taskExecStatus = {TaskExecStatus::NotRun};
    qint16 relPeriodDuration = {0};

    // Progress of the synchronisation of the task's period; never travels
    qint32 current = {-1};
    qint32 total = {-1};

    J_SERIALIZE_BEGIN
        J_SERIALIZE_OPT(taskId)
        J_SERIALIZE_ITEM(isEnabled)
        J_SERIALIZE_ITEM(runDateTime)
        J_SERIALIZE_ITEM(nextDateTime)
        J_SERIALIZE_ITEM(attemptLimit)
        J_SERIALIZE_ITEM(attemptInterval)
        J_SERIALIZE_OPT(taskExecStatus)
        J_SERIALIZE_OPT(relPeriodDuration)
    J_SERIALIZE_END
};

struct TaskSyncDataInfoA : TaskSyncData,
                           Data<command::TaskSyncDataInfo, Message::Type::Answer>
{};

struct TaskSyncDataEdit : TaskSyncData,
                          Data<command::TaskSyncDataEdit, Message::Type::Command>
{};

} // namespace data
} // namespace communication
