#pragma once

// Messages of the user-directory exchange between velmara and marlet

#include "commands/commands.h"

namespace communication {
namespace command {

extern const QUuidEx KivuUserList;
extern const QUuidEx KivuValidUsers;
extern const QUuidEx KivuChangesNotify;
extern const QUuidEx KivuUserAuth;

} // namespace command

namespace data {

// One directory account
struct KivuUserInfo
{
    QString sid;
    QString login;
    QString name;
    bool isAdmin = {false};
    bool isValid = {false};

    J_SERIALIZE_BEGIN
        J_SERIALIZE_ITEM(sid)
        J_SERIALIZE_ITEM(login)
        J_SERIALIZE_ITEM(name)
        J_SERIALIZE_ITEM(isAdmin)
        J_SERIALIZE_ITEM(isValid)
    J_SERIALIZE_END
};

// The directory's users (written by marlet)
struct KivuUserList : Data<command::KivuUserList, Message::Type::Command, Message::Type::Answer>
{
    QList<KivuUserInfo> items;

    J_SERIALIZE_ONE(items)
};

// The accounts that velmara knows
struct KivuValidUsers : Data<command::KivuValidUsers, Message::Type::Command>
{
    QList<KivuUserInfo> items;

    J_SERIALIZE_ONE(items)
};

// Differences between the directory and velmara's users
struct KivuChangesNotify : Data<command::KivuChangesNotify, Message::Type::Event>
{
    QList<KivuUserInfo> changeUsers;
    QList<KivuUserInfo> newUsers;
    QList<QString> deleteUsers; // sid values

    J_SERIALIZE_BEGIN
        J_SERIALIZE_ITEM(changeUsers)
        J_SERIALIZE_ITEM(newUsers)
        J_SERIALIZE_ITEM(deleteUsers)
    J_SERIALIZE_END
};

// Authentication of a user by the directory. In an Answer the password is
// always written as null (see the content writer below).
struct KivuUserAuth : Data<command::KivuUserAuth, Message::Type::Command, Message::Type::Answer>
{
    QString login;
    QString password;
    QString name;
    QString sid;
    QUuidEx id;
    quint64 hashId = {0};
    bool isAdmin = {false};
    bool status = {false};

    J_SERIALIZE_BEGIN
        J_SERIALIZE_ITEM(login)
        J_SERIALIZE_ITEM(password)
        J_SERIALIZE_ITEM(name)
        J_SERIALIZE_ITEM(sid)
        J_SERIALIZE_ITEM(id)
        J_SERIALIZE_ITEM(hashId)
        J_SERIALIZE_ITEM(isAdmin)
        J_SERIALIZE_OPT(status)
    J_SERIALIZE_END
};

} // namespace data

// The JSON content of a KivuUserAuth: an Answer never carries the password,
// whatever path writes it (writeToMessage, createMessage or directly)
template<>
SResult Message::writeJsonContent(const data::KivuUserAuth&);

} // namespace communication
