/*
 * Formats and orders VersionNumber values and builds the program's version from the build
 * settings. Equality compares the whole 32-bit word, build byte included. Ordering compares only
 * major, then minor, then patch, so two numbers that differ only in build are unequal and neither
 * is greater.
 */
#include "shared/qt/version/version_number.h"

static_assert(sizeof(VersionNumber) == 4, "VersionNumber must be 4 bytes");

QString VersionNumber::toString() const
{
    return QString("%1.%2.%3").arg(ver.major).arg(ver.minor).arg(ver.patch);
}

bool operator== (const VersionNumber& a, const VersionNumber& b)
{
    return (a.vers == b.vers);
}

bool operator!= (const VersionNumber& a, const VersionNumber& b)
{
    return (a.vers != b.vers);
}

bool operator> (const VersionNumber& a, const VersionNumber& b)
{
    if (a.ver.major != b.ver.major)
        return (a.ver.major > b.ver.major);
    if (a.ver.minor != b.ver.minor)
        return (a.ver.minor > b.ver.minor);
    return (a.ver.patch > b.ver.patch);
}

bool operator<(const VersionNumber& a, const VersionNumber& b)
{
    if (a.ver.major != b.ver.major)
        return (a.ver.major < b.ver.major);
    if (a.ver.minor != b.ver.minor)
        return (a.ver.minor < b.ver.minor);
    return (a.ver.patch < b.ver.patch);
}

bool operator>= (const VersionNumber& a, const VersionNumber& b)
{
    return (a == b) || (a > b);
}

bool operator<= (const VersionNumber& a, const VersionNumber& b)
{
    return (a == b) || (a < b);
}

VersionNumber productVersion()
{
    // Built once, on the first call; each macro is cut to 8 bits, so a value above 255 wraps.
    static const VersionNumber version {quint8(VERSION_PROJECT_MAJOR),
                                        quint8(VERSION_PROJECT_MINOR),
                                        quint8(VERSION_PROJECT_PATCH)};
    return version;
}
