#pragma once

// Users of the service: active flag, info and list

#include "commands/commands.h"
#include "commands/hash64.h"

namespace communication {
namespace command {

extern const QUuidEx UserActiveStatus;
extern const QUuidEx UserActiveSet;
extern const QUuidEx UserResetAuth;
extern const QUuidEx UserLogout;
extern const QUuidEx UserInfo;
extern const QUuidEx UserList;

} // namespace command

namespace data {

// One user of the service (a row of table USERS)
struct User
{
    QUuidEx id;
    quint64 hashId = {0}; // hash64(id)
    QString login;
    QString name;
    bool isActive = {false};
    bool isValid = {false};
    bool isAdmin = {false};
    QUuidEx groupId;

    J_SERIALIZE_BEGIN
        J_SERIALIZE_ITEM(id)
        J_SERIALIZE_ITEM(hashId)
        J_SERIALIZE_ITEM(login)
        J_SERIALIZE_ITEM(name)
        J_SERIALIZE_ITEM(isActive)
        J_SERIALIZE_ITEM(isValid)
        J_SERIALIZE_ITEM(isAdmin)
        J_SERIALIZE_ITEM(groupId)
    J_SERIALIZE_END
};

// Active flag of a user: the answer's result, or the flag to set
struct UserActiveFlag
{
    QUuidEx id;
    bool value = {true};

    J_SERIALIZE_BEGIN
        J_SERIALIZE_ITEM(id)
        J_SERIALIZE_ITEM(value)
    J_SERIALIZE_END
};

struct UserActiveStatus
    : UserActiveFlag,
      Data<command::UserActiveStatus, Message::Type::Command, Message::Type::Answer>
{};

struct UserActiveSet : UserActiveFlag,
                       Data<command::UserActiveSet, Message::Type::Command, Message::Type::Answer>
{};

struct UserInfo : Data<command::UserInfo, Message::Type::Command>
{
    QUuidEx id;

    J_SERIALIZE_ONE(id)
};

struct UserInfoA : User,
                   Data<command::UserInfo, Message::Type::Answer>
{};

// filterByLogin is carried and written back; it does not restrict the list
struct UserList : Data<command::UserList, Message::Type::Command, Message::Type::Answer>
{
    QString filterByLogin;
    QList<User> items;

    J_SERIALIZE_BEGIN
        J_SERIALIZE_ITEM(filterByLogin)
        J_SERIALIZE_ITEM(items)
    J_SERIALIZE_END
};

} // namespace data
} // namespace communication
