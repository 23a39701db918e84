#pragma once

// Scores: the application of a model to the claims of a period

#include "commands/commands.h"
#include "commands/filter.h"
#include "commands/model.h"
#include "commands/paging.h"
#include "commands/time_range.h"

#include <QDateTime>

namespace communication {

// State of sending a score's results to the fund server
enum class SendScoreStatus : quint32
{
    Undefined = 0, // not read from the database
    Created = 1,   // stored, not to be sent
    NeedSend = 2,
    IsSent = 3
};

namespace command {

extern const QUuidEx ScoreEdit;
extern const QUuidEx ScoreDelete;
extern const QUuidEx ScoreInfo;
extern const QUuidEx ScoreList;
extern const QUuidEx NeedSendScore;

} // namespace command

namespace data {

struct Score
{
    QUuidEx id;
    QUuidEx taskId;
    QUuidEx userId;
    QUuidEx modelId;
    QString name;
    QString description;
    QDateTime createDate = {QDateTime::currentDateTime()};
    TimeRange period;
    TimeRange periodReal; // carried, left null by the service
    bool isPublic = {false};
    bool isArchive = {false};
    qint32 rowsOutdated = {0}; // database only
    SendScoreStatus sendStatus = {SendScoreStatus::Undefined};
    QString taskName;
    QString modelName;
    bool isPeriodic = {false};

    J_SERIALIZE_BEGIN
        J_SERIALIZE_ITEM(id)
        J_SERIALIZE_ITEM(taskId)
        J_SERIALIZE_ITEM(userId)
        J_SERIALIZE_ITEM(modelId)
        J_SERIALIZE_ITEM(name)
        J_SERIALIZE_ITEM(description)
        J_SERIALIZE_ITEM(createDate)
        J_SERIALIZE_ITEM(period)
        J_SERIALIZE_OPT(periodReal)
        J_SERIALIZE_ITEM(isPublic)
        J_SERIALIZE_OPT(isArchive)
        J_SERIALIZE_ITEM(sendStatus)
        J_SERIALIZE_ITEM(taskName)
        J_SERIALIZE_ITEM(modelName)
        J_SERIALIZE_OPT(isPeriodic)
    J_SERIALIZE_END
};

struct ScoreEdit : RecordEdit,
                   Data<command::ScoreEdit, Message::Type::Command, Message::Type::Answer>
{};

struct ScoreDelete : RecordDelete,
                     Data<command::ScoreDelete, Message::Type::Command, Message::Type::Answer>
{};

struct ScoreInfo : RecordInfo,
                   Data<command::ScoreInfo, Message::Type::Command>
{};

struct ScoreInfoA : Score,
                    Data<command::ScoreInfo, Message::Type::Answer>
{};

struct ScoreList : Data<command::ScoreList, Message::Type::Command, Message::Type::Answer>
{
    ScoreFilter filter;
    PagingInfo paging;
    QList<Score> items;

    J_SERIALIZE_BEGIN
        J_SERIALIZE_ITEM(filter)
        J_SERIALIZE_ITEM(paging)
        J_SERIALIZE_ITEM(items)
    J_SERIALIZE_END
};

// Marks the score id for sending to the fund server
struct NeedSendScore : Data<command::NeedSendScore, Message::Type::Command, Message::Type::Answer>
{
    QUuidEx id;
    QUuidEx userId;

    J_SERIALIZE_BEGIN
        J_SERIALIZE_ITEM(id)
        J_SERIALIZE_ITEM(userId)
    J_SERIALIZE_END
};

} // namespace data
} // namespace communication
