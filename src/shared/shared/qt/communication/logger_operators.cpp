/*
 * Formats host points as address:port and commands by their registered name in log lines, doing
 * the work only when the line goes to the logger.
 */
#include "shared/qt/communication/logger_operators.h"
#include "shared/qt/communication/commands_pool.h"
#include "shared/qt/communication/host_point.h"

#include "shared/qt/logger/logger_operators.h"

namespace alog {

Line& operator<< (Line& line, const communication::HostPoint& hp)
{
    if (line.toLogger())
        line << hp.address() << ":" << hp.port();
    return line;
}

Line& operator<< (Line& line, const communication::CommandNameLog& cnl)
{
    if (!line.toLogger())
        return line;

    const char* name = communication::command::pool().commandName(cnl.command);
    // Without a registered name the UUID alone is written, even when onlyCommandName is set.
    if (name == nullptr || *name == '\0')
    {
        line << static_cast<const QUuid&>(cnl.command);
        return line;
    }
    line << name;
    // Otherwise the output is the name, followed by a slash and the UUID unless only the name was
    // asked for.
    if (!cnl.onlyCommandName)
        line << "/" << static_cast<const QUuid&>(cnl.command);
    return line;
}

} // namespace alog
