/*
 * Starts the marlet service. It sets up logging and the stop signals, checks the home directory
 * and the options, reads marlet.conf, and detaches unless run in the foreground. It then builds
 * the Application, binds the TCP listener and runs the event loop. Failures before the Application
 * exists stop the log and return 1; later ones call stopProgram and return 1, and any exception
 * ends in the catch blocks with 1.
 */
#include "marlet_appl.h"
#include "marlet_start.h"
#include "account_manager/account_manager.h"

#include "shared/logger/config.h"
#include "shared/logger/logger.h"
#include "shared/qt/logger/logger_operators.h"
#include "shared/qt/communication/commands_pool.h"
#include "shared/qt/communication/transport/tcp.h"
#include "shared/qt/service/service_start.h"
#include "shared/qt/version/version_number.h"

#include <QDir>
#include <QNetworkProxy>

#include <unistd.h>
#include <csignal>
#include <exception>

using namespace communication;

int main(int argc, char* argv[])
{
    alog::logger().start();
    alog::logger().addSaverStdOut(alog::Info, true);
    signal(SIGTERM, &stopProgramHandler);
    signal(SIGINT, &stopProgramHandler);

    try
    {
        if (!QDir::home().exists())
        {
            log_error << "Home dir " << QDir::home().path() << " not exists";
            service::stopLog();
            return 1;
        }

        const marlet::Options options = marlet::parseOptions(argc, argv);
        if (options.help)
        {
            helpInfo();
            service::stopLog();
            return 0;
        }
        if (options.invalid)
        {
            log_error << "Invalid option";
            service::stopLog();
            return 1;
        }

        if (!service::readConfiguration("marlet.conf") || !service::initFileLog())
        {
            service::stopLog();
            return 1;
        }

        log_info << "'Marlet' service is running"
                 << " (version " << productVersion().toString()
                 << (emulationMode ? ", emulation mode" : "") << ")";
        // The flush writes the start-up line out before the process may detach.
        alog::logger().flush();

        // Detaching uses the C library daemon call; the option foreground skips it.
        if (!options.foreground && !service::daemonize(&::daemon))
        {
            service::stopLog();
            return 1;
        }

        // Console output ends here; printSaversInfo reports the savers still in use.
        alog::logger().removeSaverStdOut();
        alog::logger().removeSaverStdErr();
        alog::printSaversInfo();

        if (!command::pool().checkUnique())
        {
            stopProgram();
            return 1;
        }

        {
            Application appl {argc, argv};
            appl.init();

            // Relative paths used from here on resolve against the executable's directory.
            if (!QDir::setCurrent(QCoreApplication::applicationDirPath()))
            {
                log_error << "Failed set work directory";
                stopProgram();
                return 1;
            }
            log_debug << "Set work directory: " << QCoreApplication::applicationDirPath();

            QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);

            if (!transport::tcp::listener().init(marlet::listenerPoint()))
            {
                stopProgram();
                return 1;
            }
            // The listener accepts connections without checking protocol compatibility.
            transport::tcp::listener().setCheckProtocolCompatibility(false);
            appl.connectListener();

            // A stop raised during start-up ends here with exit code 0, before the loop runs.
            if (Application::isStopped())
            {
                service::logStopSignal();
                service::stopLog();
                return 0;
            }

            // Queued so the first user load runs as soon as the loop starts, instead of waiting
            // for the 15-second timer.
            QMetaObject::invokeMethod(&appl, "updateUserList", Qt::QueuedConnection);
            appl.exec();
        }
    }
    catch (std::exception& e)
    {
        log_error << "Failed initialization. Detail: " << e.what();
        stopProgram();
        return 1;
    }
    catch (...)
    {
        log_error << "Failed initialization. Unknown error";
        stopProgram();
        return 1;
    }

    stopProgram();
    // After a normal loop exit, the code is the one passed to Application::stop, or 0 when none
    // was given.
    return Application::exitCode();
}
