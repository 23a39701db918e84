/*
 * Lists the fuzz targets by name, each paired with its check, in one static table built on the
 * first call.
 */
#include "checks/checks.h"

namespace fuzz {

const std::vector<Target>& targets()
{
    static const std::vector<Target> all = {
        {"message_binary", checkMessageBinary},
        {"message_json", checkMessageJson},
        {"content_json", checkContentJson},
        {"uncompress", checkUncompress},
        {"records", checkRecords},
    };
    return all;
}

} // namespace fuzz
