#pragma once

// Steps of marlet's start-up and stop, called by main

#include "shared/qt/communication/host_point.h"

#include <functional>

// Handler of SIGTERM and SIGINT: raises the stop flag of the application
void stopProgramHandler(int signal);

// Flushes the log and stops the logger thread
void stopLog();

// Closes the listener (ends every accepted connection), logs the stop, stopLog()
void stopProgram();

// Prints the help on standard output
void helpInfo();

namespace marlet {

struct Options
{
    bool foreground = {false};  // "-n"
    bool help = {false};        // "-h"
    bool invalid = {false};     // an unknown option
};

// Parses the command line ("-e" raises emulationMode)
Options parseOptions(int argc, char** argv);

// Reads config::dir() + "/marlet.conf" read-only; false after an error line
bool readConfiguration();

// Adds the file saver of logger.*; false after an error line
bool initFileLog();

// daemon(nochdir, noclose)
typedef std::function<int (int, int)> DaemonFunc;

// Detaches the process from the terminal; the logger thread is stopped for
// the fork and started again. False, after an error line, when it fails.
bool daemonize(const DaemonFunc& daemonFunc);

// Listening point from listener.address and listener.port; throws
// std::logic_error for a port outside 1..65535
communication::HostPoint listenerPoint();

} // namespace marlet
