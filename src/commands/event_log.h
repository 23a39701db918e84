#pragma once

// The event log, page by page

#include "commands/commands.h"
#include "commands/paging.h"
#include "commands/time_range.h"

#include "shared/logger/logger.h"

#include <QDateTime>

namespace communication {
namespace command {

extern const QUuidEx EventLogList;

} // namespace command

namespace data {

// Selection of events. The JSON form names taskId before userId.
struct EventFilter
{
    QUuidEx userId;           // only this user's events (with selectAll also those without a user)
    QUuidEx taskId;           // only this task's events
    bool selectAll = {false}; // include the events without a user
    bool descendSort = {false};
    TimeRange createDate;

    J_SERIALIZE_BEGIN
        J_SERIALIZE_ITEM(taskId)
        J_SERIALIZE_ITEM(userId)
        J_SERIALIZE_ITEM(selectAll)
        J_SERIALIZE_ITEM(descendSort)
        J_SERIALIZE_ITEM(createDate)
    J_SERIALIZE_END
};

// One entry of the event log (a row of table EVENT_LOG)
struct EventLog
{
    QDateTime createDate = {QDateTime::currentDateTime()};
    QUuidEx userId;
    QUuidEx taskId;
    QString userName;
    QString taskName;
    alog::Level level = {alog::Level::Info};
    QString description;
    QString location; // "file:line"

    J_SERIALIZE_BEGIN
        J_SERIALIZE_ITEM(createDate)
        J_SERIALIZE_ITEM(userId)
        J_SERIALIZE_ITEM(taskId)
        J_SERIALIZE_ITEM(userName)
        J_SERIALIZE_ITEM(taskName)
        J_SERIALIZE_ITEM(level)
        J_SERIALIZE_ITEM(description)
        J_SERIALIZE_ITEM(location)
    J_SERIALIZE_END
};

struct EventLogList : Data<command::EventLogList, Message::Type::Command, Message::Type::Answer>
{
    EventFilter filter;
    PagingInfo paging;
    QList<EventLog> items;

    J_SERIALIZE_BEGIN
        J_SERIALIZE_ITEM(filter)
        J_SERIALIZE_ITEM(paging)
        J_SERIALIZE_ITEM(items)
    J_SERIALIZE_END
};

} // namespace data
} // namespace communication
