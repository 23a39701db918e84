#pragma once

// Steps of marlet's start-up and stop, called by main

#include "shared/qt/communication/host_point.h"


// Handler of SIGTERM and SIGINT: raises the stop flag of the application
void stopProgramHandler(int signal);

// Closes the listener (ends every accepted connection), logs the stop, stopLog()
void stopProgram();

// Prints the help on standard output
void helpInfo();

namespace marlet {

struct Options
{
    bool foreground = {false}; // "-n"
    bool help = {false};       // "-h"
    bool invalid = {false};    // an unknown option
};

// Parses the command line ("-e" raises emulationMode)
Options parseOptions(int argc, char** argv);

// Listening point from listener.address and listener.port; throws
// std::logic_error for a port outside 1..65535
communication::HostPoint listenerPoint();

} // namespace marlet
