#pragma once

// Page of a list request; in an answer total is the number of all matching
// rows. A limit of 0 means no page limit.

#include "shared/qt/communication/serialization/json.h"

namespace communication {
namespace data {

struct PagingInfo
{
    quint32 limit = {0};
    quint32 offset = {0};
    qint32 total = {-1};

    J_SERIALIZE_BEGIN
        J_SERIALIZE_ITEM(limit)
        J_SERIALIZE_ITEM(offset)
        J_SERIALIZE_ITEM(total)
    J_SERIALIZE_END
};

} // namespace data
} // namespace communication
