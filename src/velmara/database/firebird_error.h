#pragma once

// Decoding of the client library's status vectors.

#include "database/firebird_convert.h"

#include <ibase.h>
#include <QString>

namespace db {
namespace firebird {

// Size of a status vector
constexpr int StatusSize = 20;

// Status vector, zeroed on construction and by clear()
struct Status
{
    ISC_STATUS v[StatusSize];

    Status() { clear(); }
    void clear()
    {
        for (ISC_STATUS& s : v)
            s = 0;
    }
    ISC_STATUS* get() { return v; }
    const ISC_STATUS* data() const { return v; }
    bool isError() const { return (v[0] == 1) && (v[1] > 0); }
};

// True when the vector holds an error; then fills the text (the messages of
// fb_interpret joined by " - ") and the SQL code
bool firebirdError(const ISC_STATUS* status, const TextCodec& codec, ISC_LONG& sqlcode,
                   QString& text);

// True when the error of the vector means the attachment is gone (network
// failure, server or database shut down): the connection cannot be used again
bool connectionLost(const ISC_STATUS* status);

} // namespace firebird
} // namespace db
