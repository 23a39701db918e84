/*
 * Turns a client-library status vector into an SQL code and joined message text, and tells whether
 * its error codes mean the attachment is gone. Both functions first require the error form of the
 * vector: first word 1 and a positive second word. Otherwise they return false and leave their
 * outputs untouched.
 */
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
    // isc_sqlcode reads the vector from its start. fb_interpret below advances only the copied
    // pointer vector, so status itself is not moved.
    sqlcode = isc_sqlcode(status);

    char buf[512];
    const ISC_STATUS* vector = status;
    while (true)
    {
        // Each call writes the next message into buf and moves vector past it. A zero length means
        // no message is left, and strnlen keeps the decoded length within buf.
        const ISC_LONG len = fb_interpret(buf, sizeof(buf), &vector);
        if (len == 0)
            break;
        if (!text.isEmpty())
            text += QLatin1String(" - ");
        text += decodeText(buf, qsizetype(strnlen(buf, sizeof(buf))), codec);
    }
    return true;
}

bool connectionLost(const ISC_STATUS* status)
{
    if (!((status[0] == 1) && (status[1] > 0)))
        return false;

    // Clusters of the vector: a type word, then one value word (two for a
    // counted string), up to the end mark
    for (int i = 0; i < StatusSize && status[i] != isc_arg_end;)
    {
        const ISC_STATUS type = status[i];
        if (i + 1 >= StatusSize)
            break;
        if (type == isc_arg_gds)
        {
            switch (status[i + 1])
            {
                case isc_network_error:
                case isc_net_read_err:
                case isc_net_write_err:
                case isc_lost_db_connection:
                case isc_conn_lost:
                case isc_shutdown:
                case isc_att_shutdown:
                    return true;
                default:
                    break;
            }
        }
        // A counted string carries a length word and a pointer word, so its cluster spans three
        // words; every other cluster spans two. The bound check above stops before reading a type
        // word with no value.
        i += (type == isc_arg_cstring) ? 3 : 2;
    }
    return false;
}

} // namespace firebird
} // namespace db
