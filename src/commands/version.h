#pragma once

// Version of the service

#include "commands/commands.h"

namespace communication {
namespace command {

extern const QUuidEx ZaphVersion;

} // namespace command

namespace data {

// Answer to a ZaphVersion command without content
struct ZaphVersion : Data<command::ZaphVersion, Message::Type::Answer>
{
    quint8 major = {0};
    quint8 minor = {0};
    quint8 patch = {0};
    QString strver; // "major.minor.patch"
    QString gitrev; // source revision, seven hex characters

    J_SERIALIZE_BEGIN
        J_SERIALIZE_ITEM(major)
        J_SERIALIZE_ITEM(minor)
        J_SERIALIZE_ITEM(patch)
        J_SERIALIZE_ITEM(strver)
        J_SERIALIZE_ITEM(gitrev)
    J_SERIALIZE_END
};

} // namespace data
} // namespace communication
