/*
 * Defines the JSON messages that create, edit, delete, read and list notification addresses and
 * triggers, each bound to one of the command identifiers declared below. Create and Edit carry the
 * whole record, while Delete and the Info request carry only a NotifyId. The Info answer is a
 * separate type with the A suffix, bound to the same command identifier but declared as Answer
 * only. An address links to its triggers through a list of trigger ids.
 */
#pragma once

// Notification addresses and triggers

#include "commands/commands.h"

namespace communication {
namespace command {

// Each identifier is bound to the Data type of the same name below, and the Info identifiers also
// to the answer types with the A suffix.
extern const QUuidEx NotifyAddressCreate;
extern const QUuidEx NotifyAddressEdit;
extern const QUuidEx NotifyAddressDelete;
extern const QUuidEx NotifyAddressInfo;
extern const QUuidEx NotifyAddressList;
extern const QUuidEx NotifyTriggerCreate;
extern const QUuidEx NotifyTriggerEdit;
extern const QUuidEx NotifyTriggerDelete;
extern const QUuidEx NotifyTriggerInfo;
extern const QUuidEx NotifyTriggerList;

} // namespace command

namespace data {

// One recipient of notification mails
struct NotifyAddress
{
    QUuidEx id;
    QString name;
    QString email;
    // Holds only the ids of NotifyTrigger records, not copies of them, so reading a trigger's
    // settings takes a separate trigger request.
    QList<QUuidEx> triggers;

    J_SERIALIZE_BEGIN
        J_SERIALIZE_ITEM(id)
        J_SERIALIZE_ITEM(name)
        J_SERIALIZE_ITEM(email)
        J_SERIALIZE_ITEM(triggers)
    J_SERIALIZE_END
};

// One rule that produces notification mails; type is one of "cpu", "ram",
// "hdd", "cputmp", "dorn", "evlog" (checked by the service, not the reader)
struct NotifyTrigger
{
    QUuidEx id;
    QString name;
    QString type;
    // A default-constructed trigger starts at 50 with a 30-minute interval; both fields are
    // qint16, so neither can exceed 32767.
    qint16 threshold = {50};
    qint16 emissionInterval = {30}; // minutes
    QString subject;
    QString messageTemplate;

    J_SERIALIZE_BEGIN
        J_SERIALIZE_ITEM(id)
        J_SERIALIZE_ITEM(name)
        J_SERIALIZE_ITEM(type)
        J_SERIALIZE_ITEM(threshold)
        J_SERIALIZE_ITEM(emissionInterval)
        J_SERIALIZE_ITEM(subject)
        J_SERIALIZE_ITEM(messageTemplate)
    J_SERIALIZE_END
};

// Identifier of the record a request is about
struct NotifyId
{
    QUuidEx id;

    J_SERIALIZE_ONE(id)
};

struct NotifyAddressCreate
    : NotifyAddress,
      Data<command::NotifyAddressCreate, Message::Type::Command, Message::Type::Answer>
{};

struct NotifyAddressEdit
    : NotifyAddress,
      Data<command::NotifyAddressEdit, Message::Type::Command, Message::Type::Answer>
{};

struct NotifyAddressDelete
    : NotifyId,
      Data<command::NotifyAddressDelete, Message::Type::Command, Message::Type::Answer>
{};

// The request names the record by id only; the full record comes back as NotifyAddressInfoA under
// the same command identifier.
struct NotifyAddressInfo : NotifyId,
                           Data<command::NotifyAddressInfo, Message::Type::Command>
{};

struct NotifyAddressInfoA : NotifyAddress,
                            Data<command::NotifyAddressInfo, Message::Type::Answer>
{};

struct NotifyAddressList
    : Data<command::NotifyAddressList, Message::Type::Command, Message::Type::Answer>
{
    // The struct has no filter or paging fields, so a request cannot narrow or page the list.
    QList<NotifyAddress> items;

    J_SERIALIZE_ONE(items)
};

struct NotifyTriggerCreate
    : NotifyTrigger,
      Data<command::NotifyTriggerCreate, Message::Type::Command, Message::Type::Answer>
{};

struct NotifyTriggerEdit
    : NotifyTrigger,
      Data<command::NotifyTriggerEdit, Message::Type::Command, Message::Type::Answer>
{};

struct NotifyTriggerDelete
    : NotifyId,
      Data<command::NotifyTriggerDelete, Message::Type::Command, Message::Type::Answer>
{};

struct NotifyTriggerInfo : NotifyId,
                           Data<command::NotifyTriggerInfo, Message::Type::Command>
{};

// Answer to NotifyTriggerInfo: the full trigger under the same command identifier as the id-only
// request.
struct NotifyTriggerInfoA : NotifyTrigger,
                            Data<command::NotifyTriggerInfo, Message::Type::Answer>
{};

struct NotifyTriggerList
    : Data<command::NotifyTriggerList, Message::Type::Command, Message::Type::Answer>
{
    QList<NotifyTrigger> items;

    J_SERIALIZE_ONE(items)
};

} // namespace data
} // namespace communication
