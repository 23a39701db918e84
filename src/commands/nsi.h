/*
 * Defines the entries of four reference lists (kinds of medical care, medical profiles, clinics
 * and diagnoses) and the list messages that request and return them. Each list message is declared
 * as both command and answer, so the request and the answer share one type. The kind-of-care and
 * profile lists select only by scoreId. The clinic and diagnosis lists carry a filter struct that
 * adds a search text.
 */
#pragma once

// Reference lists: kinds of medical care, medical profiles, clinics and
// diagnoses

#include "commands/commands.h"

namespace communication {
namespace command {

extern const QUuidEx TaskSyncNsiNow;
extern const QUuidEx TaskSyncNsiInfo;
extern const QUuidEx TaskSyncNsiEdit;
extern const QUuidEx SyncNsiVidmp;
extern const QUuidEx SyncNsiProfile;
extern const QUuidEx SyncNsiLpu;
extern const QUuidEx SyncNsiMkb;
// Each List identifier is bound to the struct of the same name below.
extern const QUuidEx NsiVidmpList;
extern const QUuidEx NsiProfileList;
extern const QUuidEx NsiLpuList;
extern const QUuidEx NsiMkbList;

} // namespace command

namespace data {

// One kind of medical care
struct NsiVidmp
{
    qint32 id = {0};
    QString name;

    J_SERIALIZE_BEGIN
        J_SERIALIZE_ITEM(id)
        J_SERIALIZE_ITEM(name)
    J_SERIALIZE_END
};

// One medical profile
struct NsiProfile
{
    qint32 id = {0};
    QString name;

    J_SERIALIZE_BEGIN
        J_SERIALIZE_ITEM(id)
        J_SERIALIZE_ITEM(name)
    J_SERIALIZE_END
};

// One clinic
struct NsiLpu
{
    // Clinics are keyed by a numeric code, not by an id field like the kinds of care and profiles.
    qint32 code = {0};
    QString fullName;
    QString shortName;

    J_SERIALIZE_BEGIN
        J_SERIALIZE_ITEM(code)
        J_SERIALIZE_ITEM(fullName)
        J_SERIALIZE_ITEM(shortName)
    J_SERIALIZE_END
};

// One diagnosis
struct NsiMkb
{
    // Diagnoses are keyed by a text code and have no numeric id.
    QString mkbCode;
    QString mkbName;

    J_SERIALIZE_BEGIN
        J_SERIALIZE_ITEM(mkbCode)
        J_SERIALIZE_ITEM(mkbName)
    J_SERIALIZE_END
};

// A nil scoreId asks for the whole table, otherwise for the entries that
// occur in that score's data
struct NsiLpuFilter
{
    QUuidEx scoreId;
    QString lpuSearch;

    J_SERIALIZE_BEGIN
        J_SERIALIZE_ITEM(scoreId)
        J_SERIALIZE_ITEM(lpuSearch)
    J_SERIALIZE_END
};

struct NsiMkbFilter
{
    QUuidEx scoreId;
    qint32 parentId = {-1}; // carried and written back, not applied
    bool onlyMkbCode = {false};
    QString mkbSearch;

    J_SERIALIZE_BEGIN
        J_SERIALIZE_ITEM(scoreId)
        J_SERIALIZE_ITEM(parentId)
        J_SERIALIZE_ITEM(onlyMkbCode)
        J_SERIALIZE_ITEM(mkbSearch)
    J_SERIALIZE_END
};

struct NsiVidmpList : Data<command::NsiVidmpList, Message::Type::Command, Message::Type::Answer>
{
    // These two lists take scoreId directly rather than through a filter struct, and they have no
    // search text.
    QUuidEx scoreId;
    QList<NsiVidmp> items;

    J_SERIALIZE_BEGIN
        J_SERIALIZE_ITEM(scoreId)
        J_SERIALIZE_ITEM(items)
    J_SERIALIZE_END
};

struct NsiProfileList : Data<command::NsiProfileList, Message::Type::Command, Message::Type::Answer>
{
    QUuidEx scoreId;
    QList<NsiProfile> items;

    J_SERIALIZE_BEGIN
        J_SERIALIZE_ITEM(scoreId)
        J_SERIALIZE_ITEM(items)
    J_SERIALIZE_END
};

struct NsiLpuList : Data<command::NsiLpuList, Message::Type::Command, Message::Type::Answer>
{
    // Filter and items share one message type, so both the request and the answer carry the
    // filter.
    NsiLpuFilter filter;
    QList<NsiLpu> items;

    J_SERIALIZE_BEGIN
        J_SERIALIZE_ITEM(filter)
        J_SERIALIZE_ITEM(items)
    J_SERIALIZE_END
};

struct NsiMkbList : Data<command::NsiMkbList, Message::Type::Command, Message::Type::Answer>
{
    NsiMkbFilter filter;
    QList<NsiMkb> items;

    J_SERIALIZE_BEGIN
        J_SERIALIZE_ITEM(filter)
        J_SERIALIZE_ITEM(items)
    J_SERIALIZE_END
};

} // namespace data
} // namespace communication
