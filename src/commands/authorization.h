#pragma once

// Password messages with which a peer authorizes on a connection

#include "commands/commands.h"

namespace communication {
namespace command {

extern const QUuidEx KivuAuthorization;
extern const QUuidEx DornAuthorization;
extern const QUuidEx WebAuthorization;

} // namespace command

namespace data {

struct AuthorizationBase
{
    QString password;

    J_SERIALIZE_ONE(password)
};

// velmara to the fund server Dorn
struct DornAuthorization : AuthorizationBase,
                           Data<command::DornAuthorization, Message::Type::Command>
{};

// velmara to marlet
struct KivuAuthorization : AuthorizationBase,
                           Data<command::KivuAuthorization, Message::Type::Command>
{};

// The web application server to velmara
struct WebAuthorization : AuthorizationBase,
                          Data<command::WebAuthorization, Message::Type::Command>
{};

} // namespace data
} // namespace communication
