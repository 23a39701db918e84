#pragma once

// Sending a finished score to the fund server and checking that it arrived
// whole

#include "commands/commands.h"
#include "commands/time_range.h"

#include <QDateTime>
#include <QList>
#include <QString>

namespace communication {
namespace data {

// Highest probabilities of one claim. Where the score holds no probability
// of a kind for the claim the value stays 0, so an unset field never goes
// out undefined or as NaN.
struct SendScoreItem
{
    QUuidEx IDSL;
    double MEE = {0.0};
    double EKMP = {0.0};

    J_SERIALIZE_BEGIN
        J_SERIALIZE_ITEM(IDSL)
        J_SERIALIZE_ITEM(MEE)
        J_SERIALIZE_ITEM(EKMP)
    J_SERIALIZE_END
};

// One message of a score's transfer: the descriptive fields repeat in every
// message, isFirst and isLast mark the ends of the transfer
struct SendScore : Data<command::SendScore, Message::Type::Command>
{
    QUuidEx id;
    QString name;
    QString descript;
    QDateTime createDate;
    TimeRange period;
    QUuidEx userId;
    QString userName;
    QUuidEx modelId;
    QString modelName;
    QString modelDescr;
    TimeRange modelPeriod;
    bool isFirst = {false};
    bool isLast = {false};
    QList<SendScoreItem> items;

    J_SERIALIZE_BEGIN
        J_SERIALIZE_ITEM(id)
        J_SERIALIZE_ITEM(name)
        J_SERIALIZE_ITEM(descript)
        J_SERIALIZE_ITEM(createDate)
        J_SERIALIZE_ITEM(period)
        J_SERIALIZE_ITEM(userId)
        J_SERIALIZE_ITEM(userName)
        J_SERIALIZE_ITEM(modelId)
        J_SERIALIZE_ITEM(modelName)
        J_SERIALIZE_ITEM(modelDescr)
        J_SERIALIZE_ITEM(modelPeriod)
        J_SERIALIZE_OPT(isFirst)
        J_SERIALIZE_ITEM(isLast)
        J_SERIALIZE_ITEM(items)
    J_SERIALIZE_END
};

// Count and checksum of a score's claim identifiers as the fund server has
// them; the request carries 0 in both
struct SendScoreCheck : Data<command::SendScoreCheck, Message::Type::Command, Message::Type::Answer>
{
    QUuidEx id;
    quint64 count = {0};
    quint64 crc = {0};

    J_SERIALIZE_BEGIN
        J_SERIALIZE_ITEM(id)
        J_SERIALIZE_ITEM(count)
        J_SERIALIZE_ITEM(crc)
    J_SERIALIZE_END
};

// Tells the fund server whether the checksums agreed
struct SendScoreCrcOk : Data<command::SendScoreCrcOk, Message::Type::Command, Message::Type::Answer>
{
    QUuidEx id;
    bool crcOk = {false};

    J_SERIALIZE_BEGIN
        J_SERIALIZE_ITEM(id)
        J_SERIALIZE_ITEM(crcOk)
    J_SERIALIZE_END
};

} // namespace data
} // namespace communication
