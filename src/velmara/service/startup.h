#pragma once

// Start-up and stop of the velmara service, called by main

#include <ctime>

// Handler of SIGTERM and SIGINT: raises the stop flag only
void stopProgramHandler(int signal);

// Prints the help on standard output
void helpInfo();

// Stops, in order and with their time limits, everything that start-up may
// have started; safe at any point after the logger runs
void stopProgram();

// Loads the extended logger configuration named by logger.conf
void initLoggerExt();

// Modification time of the file named by logger.conf; 0 when there is none
time_t loggerConfModifyTime();

namespace velmara {

// The whole life of the service: start-up, event loop, stop; the exit code
int run(int argc, char** argv);

} // namespace velmara
