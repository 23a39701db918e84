#include "database/firebird_error.h"

#include <cstring>

namespace db {
namespace firebird {

bool firebirdError(const ISC_STATUS* status, const TextCodec& codec, ISC_LONG& sqlcode,
                   QString& text)
{
    if (!((status[0] == 1) && (status[1] > 0)))
        return false;

    text.clear();
    sqlcode = isc_sqlcode(status);

    char buf[512];
    const ISC_STATUS* vector = status;
    while (true)
    {
        const ISC_LONG len = fb_interpret(buf, sizeof(buf), &vector);
        if (len == 0)
            break;
        if (!text.isEmpty())
            text += QLatin1String(" - ");
        text += decodeText(buf, qsizetype(strnlen(buf, sizeof(buf))), codec);
    }
    return true;
}

} // namespace firebird
} // namespace db
