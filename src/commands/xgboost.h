#pragma once

// Stored XGBoost training parameters; the nil id names the default set

#include "commands/commands.h"

namespace communication {
namespace command {

extern const QUuidEx ModelXgbDelete;
extern const QUuidEx ModelXgbInfo;
extern const QUuidEx ModelXgbEdit;
extern const QUuidEx ModelXgbOption;

} // namespace command

namespace data {

// One parameter of a set
struct XgbParam
{
    QString name;
    QString value;
    bool enabled = {true};

    J_SERIALIZE_BEGIN
        J_SERIALIZE_ITEM(name)
        J_SERIALIZE_ITEM(value)
        J_SERIALIZE_ITEM(enabled)
    J_SERIALIZE_END
};

// A parameter set
struct XgbParamSet
{
    QUuidEx id;
    QList<XgbParam> items;

    J_SERIALIZE_BEGIN
        J_SERIALIZE_ITEM(id)
        J_SERIALIZE_ITEM(items)
    J_SERIALIZE_END
};

// The set an answer is about
struct XgbSetId
{
    QUuidEx id;

    J_SERIALIZE_ONE(id)
};

struct ModelXgbInfo : XgbSetId,
                      Data<command::ModelXgbInfo, Message::Type::Command>
{};

struct ModelXgbInfoA : XgbParamSet,
                       Data<command::ModelXgbInfo, Message::Type::Answer>
{};

struct ModelXgbEdit : XgbParamSet,
                      Data<command::ModelXgbEdit, Message::Type::Command>
{};

struct ModelXgbEditA : XgbSetId,
                       Data<command::ModelXgbEdit, Message::Type::Answer>
{};

// Removes the parameters named by the items (value and enabled unused)
struct ModelXgbDelete : XgbParamSet,
                        Data<command::ModelXgbDelete, Message::Type::Command>
{};

struct ModelXgbDeleteA : XgbSetId,
                         Data<command::ModelXgbDelete, Message::Type::Answer>
{};

// Sets the enabled flag of parameter name of the set
struct ModelXgbOption : Data<command::ModelXgbOption, Message::Type::Command>
{
    QUuidEx id;
    QString name;
    bool enable = {true};

    J_SERIALIZE_BEGIN
        J_SERIALIZE_ITEM(id)
        J_SERIALIZE_ITEM(name)
        J_SERIALIZE_ITEM(enable)
    J_SERIALIZE_END
};

struct ModelXgbOptionA : XgbSetId,
                         Data<command::ModelXgbOption, Message::Type::Answer>
{};

} // namespace data
} // namespace communication
