#pragma once

// Exchange with the fund server beyond the claim data: its wait extensions,
// the question whether it supports a command, the reference-data pages and
// the settings of the periodic reference-data synchronisation task

#include "commands/commands.h"
#include "commands/nsi.h"
#include "commands/task.h"

#include <QDateTime>
#include <QList>
#include <QString>

namespace communication {
namespace data {

// The answer to the request messageId (command commandId) takes longer:
// timeToAdd seconds are added to the wait for it
struct KeepWaitCommand : Data<command::KeepWaitCommand, Message::Type::Command>
{
    QUuidEx commandId;
    QUuidEx messageId;
    qint32 timeToAdd = {0};

    J_SERIALIZE_BEGIN
        J_SERIALIZE_ITEM(commandId)
        J_SERIALIZE_ITEM(messageId)
        J_SERIALIZE_ITEM(timeToAdd)
    J_SERIALIZE_END
};

// Whether the peer handles the command commandId
struct SupportCommand : Data<command::SupportCommand, Message::Type::Command, Message::Type::Answer>
{
    QUuidEx commandId;
    bool isSupport = {false};

    J_SERIALIZE_BEGIN
        J_SERIALIZE_ITEM(commandId)
        J_SERIALIZE_ITEM(isSupport)
    J_SERIALIZE_END
};

// Whole table of the kinds of medical care
struct SyncNsiVidmpA : Data<command::SyncNsiVidmp, Message::Type::Answer>
{
    QList<NsiVidmp> items;

    J_SERIALIZE_ONE(items)
};

// Whole table of the medical profiles
struct SyncNsiProfileA : Data<command::SyncNsiProfile, Message::Type::Answer>
{
    QList<NsiProfile> items;

    J_SERIALIZE_ONE(items)
};

// One page of clinics from the code on
struct SyncNsiLpu : Data<command::SyncNsiLpu, Message::Type::Command, Message::Type::Answer>
{
    qint32 code = {0};
    qint32 count = {5000}; // page size
    QList<NsiLpu> items;

    J_SERIALIZE_BEGIN
        J_SERIALIZE_OPT(code)
        J_SERIALIZE_ITEM(count)
        J_SERIALIZE_ITEM(items)
    J_SERIALIZE_END
};

// One page of diagnoses continuing from mkbCode (empty in the first request)
struct SyncNsiMkb : Data<command::SyncNsiMkb, Message::Type::Command, Message::Type::Answer>
{
    QString mkbCode;
    qint32 count = {5000}; // page size
    QList<NsiMkb> items;

    J_SERIALIZE_BEGIN
        J_SERIALIZE_OPT(mkbCode)
        J_SERIALIZE_ITEM(count)
        J_SERIALIZE_ITEM(items)
    J_SERIALIZE_END
};

// Settings of the reference-data synchronisation task (TASK row of type
// "sync_nsi")
struct TaskSyncNsi
{
    QUuidEx taskId;
    bool isEnabled = {false};
    QDateTime runDateTime = {QDateTime::currentDateTime()};
    QDateTime nextDateTime = {QDateTime::currentDateTime()};
    qint16 attemptLimit = {0};
    qint16 attemptInterval = {15};
    TaskExecStatus taskExecStatus = {TaskExecStatus::NotRun};

    J_SERIALIZE_BEGIN
        J_SERIALIZE_OPT(taskId)
        J_SERIALIZE_ITEM(isEnabled)
        J_SERIALIZE_ITEM(runDateTime)
        J_SERIALIZE_ITEM(nextDateTime)
        J_SERIALIZE_ITEM(attemptLimit)
        J_SERIALIZE_ITEM(attemptInterval)
        J_SERIALIZE_OPT(taskExecStatus)
    J_SERIALIZE_END
};

struct TaskSyncNsiInfoA : TaskSyncNsi,
                          Data<command::TaskSyncNsiInfo, Message::Type::Answer>
{};

struct TaskSyncNsiEdit : TaskSyncNsi,
                         Data<command::TaskSyncNsiEdit, Message::Type::Command>
{};

} // namespace data
} // namespace communication
