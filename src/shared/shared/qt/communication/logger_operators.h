#pragma once

#include "shared/logger/logger.h"
#include "shared/qt/quuidex.h"

namespace communication {

class HostPoint;

// A command in log lines: its registered name (and UUID), or the UUID
// when the command pool does not know it
struct CommandNameLog
{
    CommandNameLog(const QUuidEx& command, bool onlyCommandName = false)
        : command(command), onlyCommandName(onlyCommandName)
    {}

    const QUuidEx& command;
    const bool onlyCommandName;
};

} // namespace communication

namespace alog {

Line& operator<< (Line&, const communication::HostPoint&);
Line& operator<< (Line&, const communication::CommandNameLog&);

} // namespace alog
