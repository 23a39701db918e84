#include "marlet_start.h"
#include "marlet_appl.h"
#include "account_manager/account_manager.h"

#include "shared/logger/config.h"
#include "shared/logger/logger.h"
#include "shared/qt/logger/logger_operators.h"
#include "shared/qt/communication/message.h"
#include "shared/qt/communication/transport/tcp.h"
#include "shared/qt/config/config.h"
#include "shared/qt/version/version_number.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>
#include <cerrno>
#include <cstring>

#ifndef MARLET_GITREV
#define MARLET_GITREV "unknown"
#endif

using namespace communication;

void stopProgramHandler(int signal)
{
    Application::stopBySignal(signal);
}

void stopLog()
{
    alog::logger().flush();
    alog::logger().waitingFlush();
    alog::logger().stop();
}

void stopProgram()
{
    transport::tcp::listener().close();
    log_info << "'Marlet' service is stopped";
    stopLog();
}

void helpInfo()
{
    alog::logger().clearSavers(true);
    alog::logger().addSaverStdOut(alog::Info, true);

    log_info << "'Marlet' service"
             << " (version: " << productVersion().toString()
             << "; protocol version: " << BPROTOCOL_VERSION_LOW << "-" << BPROTOCOL_VERSION_HIGH
             << "; gitrev: " << MARLET_GITREV << ")";
    log_info << "Usage: marlet";
    log_info << "  -e emulation users list";
    log_info << "  -h this help";
    alog::logger().flush();
}

namespace marlet {

Options parseOptions(int argc, char** argv)
{
    Options options;
    opterr = 0;  // the unknown option is reported by the caller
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

bool readConfiguration()
{
    const QString configFile = config::dir() + "/marlet.conf";
    if (!QFile::exists(configFile))
    {
        log_error << "Config file " << configFile << " not exists";
        return false;
    }
    config::base().setReadOnly(true);
    config::base().setSaveDisabled(true);
    return config::base().readFile(configFile.toStdString());
}

bool initFileLog()
{
    QString logFile;
    config::base().getValue("logger.file", logFile);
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

    int port = 62063;
    config::base().getValue("listener.port", port, false);

    return HostPoint(address, port);
}

} // namespace marlet
