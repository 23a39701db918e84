#pragma once

// Selection of the model and score lists

#include "commands/time_range.h"

#include "shared/qt/communication/serialization/json.h"
#include "shared/qt/quuidex.h"

#include <QList>
#include <QString>

namespace communication {
namespace data {
namespace filter {

// Whose records: the user's own, public ones of other users, or both
enum class Show : quint32
{
    Self = 0,
    Other = 1,
    All = 2
};

// Archived records: not archived, archived, or both
enum class Archive : quint32
{
    No = 0,
    Yes = 1,
    All = 2
};

} // namespace filter

struct ModelFilter
{
    QUuidEx id;
    QUuidEx taskId;
    QUuidEx userId;
    QString name;
    filter::Show show = {filter::Show::Self};
    filter::Archive archive = {filter::Archive::No};
    QList<QUuidEx> otherUsers;
    TimeRange createDate;
    TimeRange dataPeriod;

    J_SERIALIZE_FUNC
    template<typename Packer>
    Packer& jserialize(Packer& p)
    {
        p.startObject();
        jserializeFields(p);
        return p.endObject();
    }

protected:
    template<typename Packer>
    void jserializeFields(Packer& p)
    {
        J_SERIALIZE_ITEM(id)
        J_SERIALIZE_ITEM(taskId)
        J_SERIALIZE_ITEM(userId)
        J_SERIALIZE_ITEM(name)
        J_SERIALIZE_ITEM(show)
        J_SERIALIZE_OPT(archive)
        J_SERIALIZE_ITEM(otherUsers)
        J_SERIALIZE_ITEM(createDate)
        J_SERIALIZE_ITEM(dataPeriod)
    }
};

// The model filter followed by the model whose scores are listed
struct ScoreFilter : ModelFilter
{
    QUuidEx modelId;

    J_SERIALIZE_FUNC
    template<typename Packer>
    Packer& jserialize(Packer& p)
    {
        p.startObject();
        jserializeFields(p);
        J_SERIALIZE_ITEM(modelId)
        return p.endObject();
    }
};

} // namespace data
} // namespace communication
