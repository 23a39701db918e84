#pragma once

// Start-up and stop steps shared by the daemons: the configuration file,
// the file log, daemonizing, the stop signal and the stop of the log

#include <QString>

#include <functional>

namespace service {

// Flushes the log, waits until it is written and stops the logger thread
void stopLog();

// Reads config::dir() + "/" + fileName read-only and save-disabled into the
// main configuration; false after an error line ("Config file ... not exists"
// or the reason the configuration layer logs)
bool readConfiguration(const QString& fileName);

// Adds the file saver "default" from logger.file, logger.level and
// logger.continue, creating the log directory; false after an error line
bool initFileLog();

// daemon(nochdir, noclose)
typedef std::function<int(int, int)> DaemonFunc;

// Detaches the process from the terminal with daemon(1, 0); the logger thread
// is stopped around the fork. False, after an error line on the console,
// when it fails.
bool daemonize(const DaemonFunc& daemonFunc);

// For the handler of SIGTERM and SIGINT: notes the signal (async-signal-safe)
void noteStopSignal(int signal);

// Writes "Signal SIGTERM is received. Program will be stopped" (or SIGINT)
// for a noted signal, once; called from the main thread
void logStopSignal();

} // namespace service
