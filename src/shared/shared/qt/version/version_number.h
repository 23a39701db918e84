#pragma once

#include <QString>
#include <QtGlobal>

// Version of the project: a build setting, these are the defaults
#ifndef VERSION_PROJECT_MAJOR
#define VERSION_PROJECT_MAJOR 0
#endif
#ifndef VERSION_PROJECT_MINOR
#define VERSION_PROJECT_MINOR 9
#endif
#ifndef VERSION_PROJECT_PATCH
#define VERSION_PROJECT_PATCH 29
#endif
#ifndef VERSION_PROJECT
#define VERSION_PROJECT "0.9.29"
#endif

// Version number: major + minor * 256 + patch * 65536 + build * 16777216
union VersionNumber
{
    quint32 vers;
    struct
    {
        quint8 major;
        quint8 minor;
        quint8 patch;
        quint8 build;
    } ver;

    VersionNumber() : vers(0) {}
    VersionNumber(quint32 v) : vers(v) {}
    VersionNumber(quint8 major, quint8 minor, quint8 patch)
    {
        ver.major = major;
        ver.minor = minor;
        ver.patch = patch;
        ver.build = 0;
    }

    // "major.minor.patch"; build is not shown
    QString toString() const;
};

bool operator== (const VersionNumber&, const VersionNumber&);
bool operator!= (const VersionNumber&, const VersionNumber&);
bool operator> (const VersionNumber&, const VersionNumber&);
bool operator<(const VersionNumber&, const VersionNumber&);
bool operator>= (const VersionNumber&, const VersionNumber&);
bool operator<= (const VersionNumber&, const VersionNumber&);

// The program's version, built from the build settings
VersionNumber productVersion();
