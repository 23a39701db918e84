#pragma once

// User groups and their permission levels

#include "commands/commands.h"

namespace communication {
namespace command {

extern const QUuidEx GroupCreate;
extern const QUuidEx GroupEdit;
extern const QUuidEx GroupDelete;
extern const QUuidEx GroupInfo;
extern const QUuidEx GroupList;
extern const QUuidEx AssignGroup;

} // namespace command

namespace data {

// One group of user rights (a row of table GROUPS)
struct Group
{
    // Permission in one area; read without a range check
    enum class Level : quint32
    {
        Disable = 0,
        Read = 1,
        Write = 2
    };

    QUuidEx id;
    QString name;
    Level canLearnModel = {Level::Disable};
    Level canApplyModel = {Level::Disable};
    Level canRWReport = {Level::Disable};
    Level canReportFed = {Level::Disable};
    Level canMonitoring = {Level::Disable};
    bool isDefault = {false};
    quint16 userCount = {0}; // filled from USERS, never stored

    J_SERIALIZE_BEGIN
        J_SERIALIZE_ITEM(id)
        J_SERIALIZE_ITEM(name)
        J_SERIALIZE_ITEM(canLearnModel)
        J_SERIALIZE_ITEM(canApplyModel)
        J_SERIALIZE_ITEM(canRWReport)
        J_SERIALIZE_OPT(canReportFed)
        J_SERIALIZE_ITEM(canMonitoring)
        J_SERIALIZE_ITEM(isDefault)
        J_SERIALIZE_ITEM(userCount)
    J_SERIALIZE_END
};

struct GroupCreate : Group,
                     Data<command::GroupCreate, Message::Type::Command, Message::Type::Answer>
{};

struct GroupEdit : Group,
                   Data<command::GroupEdit, Message::Type::Command, Message::Type::Answer>
{};

struct GroupDelete : Data<command::GroupDelete, Message::Type::Command, Message::Type::Answer>
{
    QUuidEx id;

    J_SERIALIZE_ONE(id)
};

// Failed answer of GroupDelete: the group still has users
struct GroupDeleteFail : MessageFailed
{
    GroupDeleteFail() = default;
    GroupDeleteFail(const MessageFailed& failed, const QUuidEx& id) : MessageFailed(failed), id(id)
    {}

    QUuidEx id;

    J_SERIALIZE_BEGIN
        J_SERIALIZE_ITEM(group)
        J_SERIALIZE_ITEM(code)
        J_SERIALIZE_ITEM(description)
        J_SERIALIZE_OPT(id)
    J_SERIALIZE_END
};

struct GroupInfo : Data<command::GroupInfo, Message::Type::Command>
{
    QUuidEx id;

    J_SERIALIZE_ONE(id)
};

struct GroupInfoA : Group,
                    Data<command::GroupInfo, Message::Type::Answer>
{};

struct GroupList : Data<command::GroupList, Message::Type::Command, Message::Type::Answer>
{
    QList<Group> items;

    J_SERIALIZE_ONE(items)
};

// The user userId is to belong to the group groupId
struct AssignGroup : Data<command::AssignGroup, Message::Type::Command, Message::Type::Answer>
{
    QUuidEx groupId;
    QUuidEx userId;

    J_SERIALIZE_BEGIN
        J_SERIALIZE_ITEM(groupId)
        J_SERIALIZE_ITEM(userId)
    J_SERIALIZE_END
};

} // namespace data
} // namespace communication
