#pragma once

// Handle suffix of the driver's log lines: ". Transact: <connection>/<transaction>"

#include "shared/logger/logger.h"

#include <ibase.h>

namespace db {
namespace firebird {

struct TrSuffix
{
    isc_db_handle db;
    isc_tr_handle tr;
};

inline alog::Line& operator<< (alog::Line& line, const TrSuffix& s)
{
    if (line.toLogger())
        line.impl->buff << ". Transact: " << s.db << "/" << s.tr;
    return line;
}

} // namespace firebird
} // namespace db
