/*
 * Runs the archiver as a child process and waits for it in two timed stages, start and finish.
 * Each outcome becomes an ArchiverResult, and failures are logged.
 */
#include "archiver.h"

#include "shared/logger/logger.h"
#include "shared/qt/logger/logger_operators.h"

#include <QProcess>

#define log_error_m alog::logger().error(alog_line_location, "CreateRepFed")
#define log_debug_m alog::logger().debug(alog_line_location, "CreateRepFed")

namespace report {

ArchiverResult zipFile(const QString& archive, const QString& file, const ArchiverParams& params)
{
    ArchiverResult res;

    QProcess proc;
    // Merged channels let one readAll() collect both stdout and stderr, and a null stdin keeps the
    // archiver from waiting for input.
    proc.setProcessChannelMode(QProcess::MergedChannels);
    proc.setStandardInputFile(QProcess::nullDevice());
    proc.start(params.program, {"-j", archive, file}, QIODevice::ReadOnly);
    if (!proc.waitForStarted(params.startTimeout))
    {
        log_error_m << "Archiver " << params.program << " did not start: " << proc.errorString();
        proc.kill();
        // Gives the killed process up to a second to end before proc goes out of scope.
        proc.waitForFinished(1000);
        res.outcome = ArchiverResult::NotStarted;
        return res;
    }
    if (!proc.waitForFinished(params.finishTimeout))
    {
        log_error_m << "Archiver " << params.program << " did not finish in "
                    << params.finishTimeout << " ms";
        proc.kill();
        proc.waitForFinished(1000);
        res.outcome = ArchiverResult::Timeout;
        return res;
    }

    const QByteArray output = proc.readAll().trimmed();
    if (!output.isEmpty())
        log_debug_m << "Archiver output: " << output;

    if (proc.exitStatus() != QProcess::NormalExit)
    {
        log_error_m << "Archiver " << params.program << " crashed";
        res.outcome = ArchiverResult::ExitCode;
        // A crash has no meaningful exit code, so -1 marks it.
        res.exitCode = -1;
        return res;
    }
    res.exitCode = proc.exitCode();
    if (res.exitCode != 0)
        res.outcome = ArchiverResult::ExitCode;
    return res;
}

} // namespace report
