/*
 * Holds the start-up and stop steps the daemons share: reading the main configuration, adding the
 * file log, daemonizing and reporting a stop signal. The logger is stopped before daemon() is
 * called and started again afterwards. A signal handler only stores the signal number in an
 * atomic; the main thread later turns it into a log line.
 */
#include "shared/qt/service/service_start.h"

#include "shared/logger/config.h"
#include "shared/logger/logger.h"
#include "shared/qt/config/config.h"
#include "shared/qt/logger/logger_operators.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace service {

namespace {

std::atomic_int stopSignal {0};

} // namespace

void stopLog()
{
    alog::logger().flush();
    alog::logger().waitingFlush();
    alog::logger().stop();
}

bool readConfiguration(const QString& fileName)
{
    const QString configFile = config::dir() + "/" + fileName;
    if (!QFile::exists(configFile))
    {
        log_error << "Config file " << configFile << " not exists";
        return false;
    }
    // Both flags are set before readFile, so the loaded document is read-only and save-disabled
    // from the start.
    config::base().setReadOnly(true);
    config::base().setSaveDisabled(true);
    return config::base().readFile(configFile.toStdString());
}

bool initFileLog()
{
    QString logFile;
    config::base().getValue("logger.file", logFile);
    // The expansion runs before the directory is taken, so "~/log/a.log" gives the home path plus
    // "/log".
    config::dirExpansion(logFile);

    const QString logDir = QFileInfo(logFile).absolutePath();
    if (!QDir(logDir).exists() && !QDir().mkpath(logDir))
    {
        log_error << "Failed create log directory: " << logDir;
        return false;
    }

    std::string level = "info";
    config::base().getValue("logger.level", level);

    bool isContinue = true;
    config::base().getValue("logger.continue", isContinue);

    alog::SaverPtr saver {new alog::SaverFile("default", logFile.toStdString(),
                                              alog::levelFromString(level), isContinue)};
    alog::logger().addSaver(saver);
    return true;
}

bool daemonize(const DaemonFunc& daemonFunc)
{
    stopLog();
    alog::logger().removeSaverStdOut();
    alog::logger().removeSaverStdErr();

    if (daemonFunc(1, 0) != 0)
    {
        // errno is saved first because restarting the logger and logging could change it.
        const int err = errno;
        // Still attached to the terminal: say why there as well
        alog::logger().start();
        alog::logger().addSaverStdOut(alog::Info, true);
        log_error << "Failed to daemonize. Detail: " << strerror(err);
        return false;
    }
    alog::logger().start();
    log_verbose << "Demonization success";
    return true;
}

void noteStopSignal(int signal)
{
    stopSignal = signal;
}

void logStopSignal()
{
    // exchange clears the note, so each noted signal is logged once however often this is called;
    // 0 means no signal was noted.
    const int signal = stopSignal.exchange(0);
    if (signal == 0)
        return;

    const char* name = (signal == SIGTERM) ? "SIGTERM" : (signal == SIGINT) ? "SIGINT" : "unknown";
    log_verbose << "Signal " << name << " is received. Program will be stopped";
}

} // namespace service
