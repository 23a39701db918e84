#pragma once

// A span of time; either bound may be null (not set)

#include "shared/qt/communication/serialization/json.h"

#include <QDateTime>

namespace communication {
namespace data {

struct TimeRange
{
    QDateTime begin;
    QDateTime end;

    J_SERIALIZE_BEGIN
        J_SERIALIZE_ITEM(begin)
        J_SERIALIZE_ITEM(end)
    J_SERIALIZE_END
};

} // namespace data
} // namespace communication
