/*
 * Allocates and frees Firebird XSQLDA descriptors along with the per-slot value buffers and null
 * indicators that the driver binds and fetches through. allocDA gives a zeroed descriptor with n
 * slots, initDA gives buffers to the slots in use (sqld), and SqlDADeleter frees every slot up to
 * sqln, relying on unused slots being zero.
 */
#include "database/firebird_sqlda.h"

#include "shared/logger/logger.h"

#include <cstdlib>
#include <cstring>

#define log_error_m alog::logger().error(alog_line_location, "FirebirdDrv")

namespace db {
namespace firebird {

namespace {

SqlDA allocDA(int n)
{
    // calloc leaves every slot pointer null, so the deleter can free slots that were never used;
    // sqln is the capacity and sqld stays 0 here.
    SqlDA da {static_cast<XSQLDA*>(calloc(1, XSQLDA_LENGTH(n)))};
    if (da)
    {
        da->version = SQLDA_VERSION1;
        da->sqln = ISC_SHORT(n);
    }
    return da;
}

} // namespace

bool createDA(SqlDA& da)
{
    // The old descriptor and its buffers are freed first; nothing of it carries over.
    da.reset();
    da = allocDA(1);
    if (!da)
    {
        log_error_m << "Call createDA(): failed to allocate memory";
        return false;
    }
    return true;
}

bool enlargeDA(SqlDA& da, int n)
{
    da.reset();
    da = allocDA(n);
    if (!da)
    {
        log_error_m << "Call enlargeDA(): failed to allocate memory";
        return false;
    }
    return true;
}

void initDA(XSQLDA* da, bool bufferUnknown)
{
    if (!da)
        return;

    for (int i = 0; i < da->sqld; ++i)
    {
        XSQLVAR& var = da->sqlvar[i];
        switch (var.sqltype & ~1)
        {
            case SQL_TEXT:
            case SQL_SHORT:
            case SQL_LONG:
            case SQL_INT64:
            case SQL_FLOAT:
            case SQL_DOUBLE:
            case SQL_TIMESTAMP:
            case SQL_TYPE_TIME:
            case SQL_TYPE_DATE:
            case SQL_BLOB:
                var.sqldata = static_cast<ISC_SCHAR*>(malloc(size_t(var.sqllen)));
                break;

            case SQL_VARYING:
                // Extra room for the short length prefix ahead of the text.
                var.sqldata = static_cast<ISC_SCHAR*>(malloc(size_t(var.sqllen) + sizeof(short)));
                break;

            case SQL_ARRAY:
                // An array column holds only its zeroed ISC_QUAD id.
                var.sqldata = static_cast<ISC_SCHAR*>(calloc(1, sizeof(ISC_QUAD)));
                break;

            default:
                // Types the driver does not bind (BOOLEAN and so on)
                var.sqldata = bufferUnknown
                                  ? static_cast<ISC_SCHAR*>(calloc(1, size_t(var.sqllen) + 8))
                                  : nullptr;
                break;
        }
        // Only nullable slots get an indicator; bindParam and gotoNext dereference it only under
        // that same test.
        if (var.sqltype & 1)
            var.sqlind = static_cast<ISC_SHORT*>(calloc(1, sizeof(ISC_SHORT)));
        else
            var.sqlind = nullptr;
    }
}

void SqlDADeleter::operator() (XSQLDA* da) const
{
    if (!da)
        return;

    // Frees up to sqln, not sqld; free of a null pointer does nothing.
    for (int i = 0; i < da->sqln; ++i)
    {
        free(da->sqlvar[i].sqlind);
        free(da->sqlvar[i].sqldata);
    }
    free(da);
}

} // namespace firebird
} // namespace db
