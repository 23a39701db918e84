#pragma once

// Models: the result of a learning run

#include "commands/commands.h"
#include "commands/filter.h"
#include "commands/paging.h"
#include "commands/time_range.h"

#include <QDateTime>

namespace communication {
namespace command {

extern const QUuidEx ModelEdit;
extern const QUuidEx ModelDelete;
extern const QUuidEx ModelInfo;
extern const QUuidEx ModelList;

} // namespace command

namespace data {

struct Model
{
    QUuidEx id;
    QUuidEx taskId;
    QUuidEx userId;
    QString name;
    QString description;
    QDateTime createDate = {QDateTime::currentDateTime()};
    TimeRange period;
    TimeRange periodReal; // carried, left null by the service
    bool isPublic = {false};
    bool isArchive = {false};
    qint32 rowsOutdated = {0}; // database only
    bool isPeriodic = {false};

    J_SERIALIZE_BEGIN
        J_SERIALIZE_ITEM(id)
        J_SERIALIZE_ITEM(taskId)
        J_SERIALIZE_ITEM(userId)
        J_SERIALIZE_ITEM(name)
        J_SERIALIZE_ITEM(description)
        J_SERIALIZE_ITEM(createDate)
        J_SERIALIZE_ITEM(period)
        J_SERIALIZE_OPT(periodReal)
        J_SERIALIZE_ITEM(isPublic)
        J_SERIALIZE_OPT(isArchive)
        J_SERIALIZE_OPT(isPeriodic)
    J_SERIALIZE_END
};

// Changes name, description and isPublic of a model or a score
struct RecordEdit
{
    QUuidEx id;
    QUuidEx userId; // the requesting user
    QString name;
    QString description;
    bool isPublic = {false};

    J_SERIALIZE_BEGIN
        J_SERIALIZE_ITEM(id)
        J_SERIALIZE_ITEM(userId)
        J_SERIALIZE_ITEM(name)
        J_SERIALIZE_ITEM(description)
        J_SERIALIZE_ITEM(isPublic)
    J_SERIALIZE_END
};

// Archives a model or a score; force archives it in spite of dependants
struct RecordDelete
{
    QUuidEx id;
    QUuidEx userId; // the requesting user
    bool force = {false};

    J_SERIALIZE_BEGIN
        J_SERIALIZE_ITEM(id)
        J_SERIALIZE_ITEM(userId)
        J_SERIALIZE_OPT(force)
    J_SERIALIZE_END
};

// Asks for one model or score; userId is read but not used for the lookup
struct RecordInfo
{
    QUuidEx id;
    QUuidEx userId;

    J_SERIALIZE_BEGIN
        J_SERIALIZE_ITEM(id)
        J_SERIALIZE_ITEM(userId)
    J_SERIALIZE_END
};

struct ModelEdit : RecordEdit,
                   Data<command::ModelEdit, Message::Type::Command, Message::Type::Answer>
{};

struct ModelDelete : RecordDelete,
                     Data<command::ModelDelete, Message::Type::Command, Message::Type::Answer>
{};

struct ModelInfo : RecordInfo,
                   Data<command::ModelInfo, Message::Type::Command>
{};

struct ModelInfoA : Model,
                    Data<command::ModelInfo, Message::Type::Answer>
{};

struct ModelList : Data<command::ModelList, Message::Type::Command, Message::Type::Answer>
{
    ModelFilter filter;
    PagingInfo paging;
    QList<Model> items;

    J_SERIALIZE_BEGIN
        J_SERIALIZE_ITEM(filter)
        J_SERIALIZE_ITEM(paging)
        J_SERIALIZE_ITEM(items)
    J_SERIALIZE_END
};

} // namespace data
} // namespace communication
