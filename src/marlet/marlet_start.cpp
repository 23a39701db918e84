/*
 * Gives main the steps around the service's run. The command line becomes an Options value, and
 * the listening address and port come from the base configuration, with fallbacks when they are
 * absent. Signals are forwarded to the application's stop flag. On the way out, the listener is
 * closed before the stop is logged and stopLog() is called.
 */
#include "marlet_start.h"
#include "git_revision.h"
#include "marlet_appl.h"
#include "account_manager/account_manager.h"

#include "shared/logger/config.h"
#include "shared/logger/logger.h"
#include "shared/qt/logger/logger_operators.h"
#include "shared/qt/communication/message.h"
#include "shared/qt/communication/transport/tcp.h"
#include "shared/qt/config/config.h"
#include "shared/qt/service/service_start.h"
#include "shared/qt/version/version_number.h"

#include <unistd.h>

using namespace communication;

void stopProgramHandler(int signal)
{
    Application::stopBySignal(signal);
}

void stopProgram()
{
    transport::tcp::listener().close();
    log_info << "'Marlet' service is stopped";
    service::stopLog();
}

void helpInfo()
{
    // Help goes to standard output only. The configured savers are dropped, one Info-level stdout
    // saver is added, and the text is flushed at the end.
    alog::logger().clearSavers(true);
    alog::logger().addSaverStdOut(alog::Info, true);

    log_info << "'Marlet' service"
             << " (version: " << productVersion().toString()
             << "; protocol version: " << BPROTOCOL_VERSION_LOW << "-" << BPROTOCOL_VERSION_HIGH
             << "; gitrev: " << marlet::gitRevision() << ")";
    log_info << "Usage: marlet";
    log_info << "  -e emulation users list";
    log_info << "  -h this help";
    alog::logger().flush();
}

namespace marlet {

Options parseOptions(int argc, char** argv)
{
    Options options;
    // Clearing opterr keeps getopt from printing anything for an unknown option. Resetting optind
    // to 1 makes parsing start at the first argument even if getopt has already run.
    opterr = 0; // the unknown option is reported by the caller
    optind = 1;
    int c;
    while ((c = getopt(argc, argv, "ehn")) != -1)
    {
        switch (c)
        {
            case 'e':
                emulationMode = true;
                break;
            case 'n':
                options.foreground = true;
                break;
            // '-h' and an unknown option stop parsing at once, so later options are not read. For
            // example, "-h -e" leaves emulationMode unset.
            case 'h':
                options.help = true;
                return options;
            default:
                options.invalid = true;
                return options;
        }
    }
    return options;
}

HostPoint listenerPoint()
{
    QHostAddress address = QHostAddress::AnyIPv4;
    QString addressText;
    if (config::base().getValue("listener.address", addressText, false))
    {
        const QString text = addressText.trimmed().toLower();
        if (text == QLatin1String("localhost"))
            address = QHostAddress::LocalHost;
        else if (text == QLatin1String("any"))
            address = QHostAddress::AnyIPv4;
        else
            address = QHostAddress(addressText);
    }

    // Port 62063 is used when listener.port gives no value.
    int port = 62063;
    config::base().getValue("listener.port", port, false);

    return HostPoint(address, port);
}

} // namespace marlet
