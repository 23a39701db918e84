#pragma once

// Packing a file into a zip archive with the external archiver

#include <QString>

namespace report {

struct ArchiverParams
{
    QString program = {"/usr/bin/zip"};
    int startTimeout = {5000};   // ms
    int finishTimeout = {30000}; // ms
};

struct ArchiverResult
{
    enum Outcome
    {
        Success = 0,
        NotStarted = 1, // killed when it did not start in time
        Timeout = 2,    // killed when it did not finish in time
        ExitCode = 3    // finished with a code other than 0, or crashed
    };
    Outcome outcome = {Success};
    int exitCode = {0}; // -1 for a crash
};

// Runs "<program> -j <archive> <file>" directly (no shell): the archive
// entry is the file's bare name
ArchiverResult zipFile(const QString& archive, const QString& file,
                       const ArchiverParams& = ArchiverParams());

} // namespace report
