/*
 * Runs the service process from option parsing to exit. velmara::run() reads the options and the
 * configuration, sets up logging and daemonizes. runApplication() then creates the application
 * object, and startAndRun() sets the working directory and prepares the database pool, the web
 * listener and the two outgoing sockets. Next, startThreads() brings up the worker threads and the
 * HTTP endpoint, and the event loop runs. Shutdown goes through stopThreads() and stopProgram():
 * threads first, then connections, log flush and finally the database pool. Signals only pass
 * their number to the application, and a stop seen before the event loop begins makes
 * startAndRun() return 0 without entering the loop.
 */
#include "service/startup.h"
#include "common/connections.h"
#include "common/event_log.h"
#include "garbage_collector.h"
#include "git_revision.h"
#include "common/user_rights.h"
#include "service/application.h"
#include "task_hooks.h"
#include "worker_count.h"

#include "monitoring/http_connector.h"
#include "monitoring/mail_smtp.h"
#include "monitoring/notifier.h"
#include "monitoring/observer.h"
#include "xgb/learn_recovery.h"
#include "xgb/options.h"
#include "sync/send_score.h"
#include "sync/sync_plan.h"
#include "tasks/scheduler.h"
#include "database/connect.h"
#include "database/firebird_driver.h"

#include "commands/error.h"

#include "shared/logger/config.h"
#include "shared/logger/logger.h"
#include "shared/qt/communication/commands_pool.h"
#include "shared/qt/communication/message.h"
#include "shared/qt/communication/transport/tcp.h"
#include "shared/qt/config/config.h"
#include "shared/qt/logger/logger_operators.h"
#include "shared/qt/service/service_start.h"
#include "shared/qt/version/version_number.h"
#include "shared/thread/thread_pool.h"

#include <QDir>
#include <QFile>
#include <QNetworkProxy>
#include <QThread>

#include <sys/stat.h>
#include <unistd.h>
#include <csignal>
#include <exception>

using namespace communication;
using namespace communication::transport;

namespace {

// Stops a thread within its limit; one that does not end is terminated
void stopThread(const char* name, QThreadEx* thread, unsigned long timeout)
{
    // A null thread is ignored.
    if (!thread)
        return;
    // stop() is false when the thread has not ended within timeout ms. The thread is then
    // terminated and waited for, so it has really ended before the next one is stopped.
    if (!thread->stop(timeout))
    {
        log_info << "Thread '" << name << "': Timeout expired, thread will be terminated";
        thread->terminate();
        thread->wait();
    }
}

// init() and start() of a service thread; false stops the start-up
template<typename T>
bool startThread(T& thread)
{
    if (!thread.init())
        return false;
    // Each started thread takes the priority of the calling thread.
    thread.start(QThread::currentThread()->priority());
    return true;
}

// The service threads and the HTTP monitor endpoint, in the order they start;
// false stops the start-up
bool startThreads()
{
    // The order matters: XGBoost parameters and the rights cache come first, and the scheduler is
    // set up only after them.
    if (!xgb::init())
        return false;
    if (!uright().init())
        return false;
    // Rows of learning and scoring runs cut short by the last end of the
    // service (failures are logged); before the scheduler resets the tasks
    task::removeBrokenRuns();

    task::Scheduler& scheduler = task::scheduler();
    // Hooks are set before the scheduler's init() and start().
    scheduler.setHooks(service::schedulerHooks());
    if (!startThread(scheduler))
        return false;

    // The first thread whose init() fails stops the chain, so the later ones never start. Those
    // already running are stopped by stopThreads() in runApplication().
    if (!startThread(task::syncPlan()) || !startThread(task::sendScore())
        || !startThread(monitoring::observer()) || !startThread(monitoring::notifier())
        || !startThread(monitoring::mailSmtp()))
    {
        return false;
    }

    // Direct receivers of the listener's and the fund socket's messages; the
    // exchange threads take the fund socket's answers in their constructors,
    // their link health goes to the observer
    const auto direct = Qt::ConnectionType(Qt::DirectConnection | Qt::UniqueConnection);
    QObject::connect(&tcp::listener(), &tcp::Listener::message, &scheduler,
                     &task::Scheduler::message, direct);
    QObject::connect(&task::syncPlan(), &task::SyncTransfer::commandProcessed,
                     &monitoring::observer(), &monitoring::Observer::dornCommandProcessed, direct);
    QObject::connect(&task::sendScore(), &task::SyncTransfer::commandProcessed,
                     &monitoring::observer(), &monitoring::Observer::dornCommandProcessed, direct);

    // The HTTP endpoint starts last, and its failure also stops the start-up.
    return monitoring::httpConnector().init();
}

// The HTTP monitor endpoint and the service threads, in the order they stop,
// each within its limit; a second call finds nothing running
void stopThreads()
{
    // The HTTP endpoint closes before any of the threads it reports on are stopped.
    monitoring::httpConnector().close();

    // The exchange threads stop before the scheduler and the monitoring threads after it. The
    // limits are the same as in service::parts().
    stopThread("SendScore", &task::sendScore(), 300000);
    stopThread("SyncPlan", &task::syncPlan(), 300000);
    stopThread("Scheduler", &task::scheduler(), 180000);
    stopThread("MonitorMailSmtp", &monitoring::mailSmtp(), 65000);
    stopThread("MonitorNotifier", &monitoring::notifier(), 30000);
    stopThread("MonitorObserver", &monitoring::observer(), 30000);
    stopThread("GarbageCollector", &garbageCollector(), 30000);
}

HostPoint configPoint(const char* addressKey, const char* portKey, int defaultPort)
{
    // The address starts as any IPv4 address and the port as defaultPort, before the configuration
    // keys are read over them.
    QHostAddress address = QHostAddress::AnyIPv4;
    config::readHostAddress(addressKey, address);
    int port = defaultPort;
    config::base().getValue(portKey, port);
    return HostPoint(address, port);
}

bool prepareSocket(tcp::Socket& socket, const HostPoint& point)
{
    if (!socket.init(point))
        return false;
    // Both outgoing sockets send uncompressed JSON and skip the protocol compatibility check.
    socket.setCompressionLevel(0);
    socket.setCheckProtocolCompatibility(false);
    socket.setMessageFormat(SerializationFormat::Json);
    return true;
}

// From the working directory to the end of the event loop
int startAndRun(Application& appl)
{
    // From here on, relative paths resolve against the executable's directory.
    if (!QDir::setCurrent(QCoreApplication::applicationDirPath()))
    {
        log_error << "Failed set work directory";
        return 1;
    }
    log_debug << "Set work directory: " << QCoreApplication::applicationDirPath();

    // Each later step runs only if the one before it succeeded; any failure ends with exit code 1.
    if (!db::firebird::setIgnoreSIGTERM() || !dbpool().init() || !appl.init())
        return 1;

    // Outgoing network connections bypass any system proxy.
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);

    tcp::Listener& listener = tcp::listener();
    // Default ports are 62062 for the web listener, and 62065 and 62063 for the two outgoing
    // sockets.
    if (!listener.init(configPoint("listener.address", "listener.port", 62062)))
        return 1;
    listener.setCompressionLevel(0);
    listener.setCheckProtocolCompatibility(false);

    const auto queued = Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection);
    const auto direct = Qt::ConnectionType(Qt::DirectConnection | Qt::UniqueConnection);
    // Each listener message reaches the application twice: queued to message() on the
    // application's thread, and directly to messageTest() on the listener's thread.
    QObject::connect(&listener, &tcp::Listener::message, &appl, &Application::message, queued);
    QObject::connect(&listener, &tcp::Listener::message, &appl, &Application::messageTest, direct);
    QObject::connect(&listener, &tcp::Listener::socketConnected, &appl,
                     &Application::webSocketConnected, queued);
    QObject::connect(&listener, &tcp::Listener::socketDisconnected, &appl,
                     &Application::webSocketDisconnected, queued);

    tcp::Socket::Ptr dornSocket = dornCon().socket();
    if (!prepareSocket(*dornSocket, configPoint("dorn.address", "dorn.port", 62065)))
        return 1;
    QObject::connect(dornSocket.get(), &tcp::Socket::message, &appl, &Application::message, queued);
    QObject::connect(dornSocket.get(), &tcp::Socket::connected, &appl,
                     &Application::dornSocketConnected, queued);
    QObject::connect(dornSocket.get(), &tcp::Socket::disconnected, &appl,
                     &Application::dornSocketDisconnected, queued);

    tcp::Socket::Ptr kivuSocket = kivuCon();
    if (!prepareSocket(*kivuSocket, configPoint("marlet.address", "marlet.port", 62063)))
        return 1;
    QObject::connect(kivuSocket.get(), &tcp::Socket::message, &appl, &Application::message, queued);
    QObject::connect(kivuSocket.get(), &tcp::Socket::connected, &appl,
                     &Application::kivuSocketConnected, queued);
    QObject::connect(kivuSocket.get(), &tcp::Socket::disconnected, &appl,
                     &Application::kivuSocketDisconnected, queued);

    if (!startThreads())
        return 1;

    // A stop signal that arrived during start-up is caught here, before the event loop is entered.
    if (Application::isStopped())
    {
        service::logStopSignal();
        return 0;
    }

    // deinit() runs after exec() returns and before runApplication() stops the threads.
    appl.initCheckConnect();
    const int exitCode = appl.exec();
    appl.deinit();
    return exitCode;
}

// From the application object to the end of the event loop
int runApplication(int argc, char** argv)
{
    // Made before the task threads and the tasks that use it: destroyed after
    // them at process exit
    dornCon();

    WorkerCount workers;
    Application appl {argc, argv, workers};
    int exitCode = 1;
    // If an exception escapes, the threads are stopped before it leaves, because the application
    // object is destroyed on the way out.
    try
    {
        exitCode = startAndRun(appl);
    }
    catch (...)
    {
        stopThreads();
        throw;
    }

    // The scheduler runs the task and report handlers of the application
    // object, and the stop of the threads may take minutes while commands
    // still arrive: the threads end before the object does
    stopThreads();
    return exitCode;
}

} // namespace

void stopProgramHandler(int signal)
{
    // Installed for SIGTERM and SIGINT in run(); it only passes the signal number on to the
    // application.
    Application::stopBySignal(signal);
}

void helpInfo()
{
    // Help output goes to stdout only, whatever savers were set before.
    alog::logger().clearSavers(true);
    alog::logger().addSaverStdOut(alog::Info, true);

    log_info << "'Velmara' service"
             << " (version: " << productVersion().toString()
             << "; protocol version: " << BPROTOCOL_VERSION_LOW << "-" << BPROTOCOL_VERSION_HIGH
             << "; gitrev: " << velmara::gitRevision() << ")";
    log_info << "Usage: velmara";
    log_info << "  -n do not daemonize";
    log_info << "  -h this help";
    alog::logger().flush();
}

void stopProgram()
{
    // The threads stop before the connections close and the database pool is closed last. This is
    // the second stopThreads() call after a normal run.
    stopThreads();

    webCon().reset();
    tcp::listener().close();
    dornCon().disconnect();
    kivuCon()->disconnect(ULONG_MAX);

    // The event-log saver is removed and the remaining log lines are flushed and awaited before
    // the database pool closes.
    alog::logger().removeSaver("eventlog");
    alog::logger().flush();
    alog::logger().waitingFlush();

    dbpool().close();

    log_info << "'Velmara' service is stopped";
    service::stopLog();
    trd::threadPool().stop();
}

void initLoggerExt()
{
    QString confFile;
    config::base().getValue("logger.conf", confFile);
    if (!confFile.isEmpty())
    {
        config::dirExpansion(confFile);
        if (QFile::exists(confFile))
            alog::loadSavers(confFile.toStdString());
        else
            log_error << "Logger config file not exists: " << confFile;
    }
    alog::printSaversInfo();
}

time_t loggerConfModifyTime()
{
    QString confFile;
    config::base().getValue("logger.conf", confFile, false);
    // A result of 0 means there is no logger configuration file, or the file could not be read
    // with stat.
    if (confFile.isEmpty())
        return 0;
    config::dirExpansion(confFile);

    struct stat st;
    if (::stat(confFile.toUtf8().constData(), &st) != 0)
        return 0;
    return st.st_mtime;
}

namespace velmara {

int run(int argc, char** argv)
{
    // LC_NUMERIC is set to C in the environment before Qt and the other libraries start.
    setenv("LC_NUMERIC", "C", 1);

    // The thread pool stays stopped until the command and error id checks have passed.
    trd::threadPool().stop();
    tcp::listener().setName("web");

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

        bool isDaemon = true;
        // Setting optind to 1 makes getopt scan from the first argument.
        opterr = 0; // the unknown option is reported below
        optind = 1;
        int c;
        // -n keeps the service in the foreground and -h prints help and exits with 0; any other
        // option ends the run with 1.
        while ((c = getopt(argc, argv, "nh")) != -1)
        {
            switch (c)
            {
                case 'n':
                    isDaemon = false;
                    break;
                case 'h':
                    helpInfo();
                    service::stopLog();
                    return 0;
                default:
                    log_error << "Invalid option";
                    service::stopLog();
                    return 1;
            }
        }

        if (!service::readConfiguration("velmara.conf"))
        {
            service::stopLog();
            return 1;
        }

        QString stateFile;
        config::base().getValue("state.file", stateFile);
        config::dirExpansion(stateFile);
        // The state file is read only when the key gives a path.
        if (!stateFile.isEmpty())
            config::state().readFile(stateFile.toStdString());

        if (!service::initFileLog())
        {
            service::stopLog();
            return 1;
        }
        // From here on, log lines also go to the event-log saver at Verbose level.
        alog::logger().addSaver(alog::SaverPtr(new alog::EventLogSaver("eventlog", alog::Verbose)));

        log_info << "'Velmara' service is running"
                 << " (version " << productVersion().toString() << ")";
        alog::logger().flush();

        // Daemonizing happens unless -n was given; the stdout and stderr savers are removed in
        // both cases.
        if (isDaemon && !service::daemonize(&::daemon))
        {
            service::stopLog();
            return 1;
        }

        alog::logger().removeSaverStdOut();
        alog::logger().removeSaverStdErr();

        initLoggerExt();

        // Duplicate command or error ids end the run with 1 before any service thread starts.
        if (!command::pool().checkUnique() || !error::checkUnique())
        {
            stopProgram();
            return 1;
        }

        trd::threadPool().start();

        // Once logging is set up, stopProgram() runs on every way out, including both exception
        // handlers.
        const int exitCode = runApplication(argc, argv);
        stopProgram();
        return exitCode;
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
}

} // namespace velmara
