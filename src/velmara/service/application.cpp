/*
 * Runs the service's Qt event loop: timers poll the stop flag, the peer connection checks, the
 * config files and the hourly garbage collector, and every incoming message passes through
 * dispatch. Dispatch works out which connection sent a message, drops what that connection may not
 * send, restricts the listener side to the current authorized web connection, then calls a
 * registered handler and forwards whatever stays unprocessed along the marlet route. Stopping is a
 * flag raised by stopBySignal or stop and acted on at the next one-second tick, which kills the
 * timers and leaves the loop with the stored exit code.
 */
#include "service/application.h"
#include "common/connections.h"
#include "garbage_collector.h"
#include "service/startup.h"

#include "monitoring/http_connector.h"
#include "monitoring/mail_smtp.h"
#include "xgb/options.h"
#include "database/connect.h"
#include "database/sql_func.h"

#include "commands/authorization.h"
#include "commands/commands.h"
#include "commands/error.h"
#include "commands/kivu.h"
#include "commands/nsi.h"
#include "commands/score.h"

#include "shared/logger/logger.h"
#include "shared/qt/communication/commands_pool.h"
#include "shared/qt/communication/functions.h"
#include "shared/qt/communication/logger_operators.h"
#include "shared/qt/communication/transport/tcp.h"
#include "shared/qt/config/config.h"
#include "shared/qt/logger/logger_operators.h"
#include "shared/qt/service/service_start.h"

#include <QSqlQuery>
#include <QThread>
#include <QTimerEvent>

#include <sys/stat.h>
#include <climits>

#define log_error_m   alog::logger().error(alog_line_location, "Application")
#define log_warn_m    alog::logger().warn(alog_line_location, "Application")
#define log_info_m    alog::logger().info(alog_line_location, "Application")
#define log_verbose_m alog::logger().verbose(alog_line_location, "Application")
#define log_debug_m   alog::logger().debug(alog_line_location, "Application")

using namespace communication;
using namespace communication::transport;

// Static atomics so the stop flag and exit code can be set from a signal handler and read on the
// event loop thread.
std::atomic_bool Application::_stop {false};
std::atomic_int Application::_exitCode {0};

namespace {

// The value the VERSION table must hold; init refuses any other.
const int databaseVersion = 7;

// Modification time of the file, or 0 when the path is empty or stat fails, so a file that
// disappears counts as one change.
time_t fileModifyTime(const QString& path)
{
    struct stat st;
    if (path.isEmpty() || ::stat(path.toUtf8().constData(), &st) != 0)
        return 0;
    return st.st_mtime;
}

// Commands routed between the web server and marlet
const QSet<QUuidEx>& routedCommands()
{
    static const QSet<QUuidEx> commands = {command::KivuUserList, command::KivuUserAuth};
    return commands;
}

// Answers of marlet and its change notices
bool fromKivuOnly(const Message::Ptr& message)
{
    // Change notices count in any message type; the other four commands only as answers, so a
    // request carrying one of them is not marlet-only.
    const QUuidEx& command = message->command();
    if (command == command::KivuChangesNotify)
        return true;
    if (message->type() != Message::Type::Answer)
        return false;
    return command == command::KivuAuthorization || command == command::KivuUserList
           || command == command::KivuUserAuth || command == command::KivuValidUsers;
}

// The fund server's answer to the authorization and the synchronisation messages
bool fromDornOnly(const Message::Ptr& message)
{
    static const QSet<QUuidEx> syncCommands = {
        command::DornEcho,       command::GetSyncData,    command::SyncDataCheck,
        command::SyncDataCount,  command::SyncNsiVidmp,   command::SyncNsiProfile,
        command::SyncNsiLpu,     command::SyncNsiMkb,     command::SendScore,
        command::SendScoreCheck, command::SendScoreCrcOk, command::SupportCommand,
        command::KeepWaitCommand};

    // Authorization is fund-server-only just as an answer; each listed sync command is
    // fund-server-only in every message type.
    if (message->command() == command::DornAuthorization)
        return message->type() == Message::Type::Answer;
    return syncCommands.contains(message->command());
}

} // namespace

Application::Application(int& argc, char** argv, WorkerCount& workers)
    : QCoreApplication(argc, argv), _workers(workers)
{
    registrationQtMetatypes();
    _clock.start();

    // Timer intervals are in milliseconds: stop check each second, config check every 15 s,
    // garbage collection hourly. The modify times are taken now so the first config check does not
    // reread unchanged files.
    _stopTimerId = startTimer(1000);
    _configBaseModify = fileModifyTime(QString::fromStdString(config::base().filePath()));
    _configBaseTimerId = startTimer(15000);
    _garbageTimerId = startTimer(3600000);
    _configLoggerModify = loggerConfModifyTime();

    registerConnectHandlers();
    registerUserHandlers();
    registerGroupHandlers();
    registerModelHandlers();
    registerXgbHandlers();
    registerNsiHandlers();
    registerMonitorHandlers();
    registerNotifyHandlers();
    registerTaskHandlers();

    _kivuRoute.init(routedCommands(), "Marlet", "Web Server");
}

Application::~Application()
{
    // Releases the route's hold on both sockets before the application object goes away.
    _kivuRoute.setPoint1Socket(base::Socket::Ptr());
    _kivuRoute.setPoint2Socket(base::Socket::Ptr());
    log_debug_m << "Application object is destroyed";
}

bool Application::init()
{
    // Reads VERSION on a pooled connection; a failed statement, an empty table or a different
    // number all make init fail, the last with an error log.
    db::firebird::Driver::Ptr dbcon = dbpool().connect();
    QSqlQuery q {db::firebird::createResult(dbcon)};

    if (!sql::exec(q, "SELECT DB_VERSION FROM VERSION"))
        return false;
    if (!q.first())
        return false;

    qint32 version = -1;
    sql::assignValue(version, q.record(), "DB_VERSION");
    if (version != databaseVersion)
    {
        log_error_m << "Incompatible database versions"
                    << ". Version required: " << databaseVersion << ". Current version: " << version
                    << ". Need update database structure to version " << databaseVersion;
        return false;
    }
    return true;
}

void Application::deinit()
{
    // Aborts the running statement of each registered worker thread under the list's lock, then
    // polls every 100 ms until the list is empty, with no timeout.
    _threadIds.lock([](std::vector<int>& tids) {
        for (int tid : tids)
            dbpool().abortOperation(pid_t(tid));
    });
    while (!_threadIds.empty())
        QThread::msleep(100);

    // A worker may still be between its query and its end
    _workers.waitNone(ULONG_MAX);
}

void Application::stopBySignal(int signal)
{
    // Only notes the signal and sets the atomic flag; the stop itself waits for the stop timer's
    // next tick.
    service::noteStopSignal(signal);
    _stop = true;
}

void Application::stop(int exitCode)
{
    // The exit code is stored before the flag, so the tick that sees the flag exits with it.
    _exitCode = exitCode;
    _stop = true;
}

void Application::timerEvent(QTimerEvent* event)
{
    const int id = event->timerId();
    if (id == _stopTimerId)
    {
        service::logStopSignal();
        if (_stop)
        {
            // Every timer is killed and its id reset to -1 before exit, so no later event matches
            // a live id; -1 also marks timers that were never started.
            for (int* timerId : {&_stopTimerId, &_dornConTimerId, &_kivuConTimerId,
                                 &_webAuthorizTimerId, &_configBaseTimerId, &_garbageTimerId})
            {
                if (*timerId != -1)
                    killTimer(*timerId);
                *timerId = -1;
            }
            exit(_exitCode);
            return;
        }
        // While running, each tick also force-closes web connections past their close deadline.
        checkCloseDeadlines();
    }
    else if (id == _dornConTimerId)
    {
        checkDornConnect();
    }
    else if (id == _kivuConTimerId)
    {
        checkKivuConnect();
    }
    else if (id == _webAuthorizTimerId)
    {
        checkWebAuthorization();
    }
    else if (id == _configBaseTimerId)
    {
        configCheck();
    }
    else if (id == _garbageTimerId)
    {
        // A collection still running from the previous hour is not started again; a new run gets
        // this thread's priority.
        if (!garbageCollector().isRunning())
            garbageCollector().start(QThread::currentThread()->priority());
    }
}

void Application::configCheck()
{
    const QString configFile = QString::fromStdString(config::base().filePath());
    const time_t modifyTime = fileModifyTime(configFile);
    // A changed modify time, including a vanished file giving 0, rereads the config and
    // reinitialises the parts that depend on it.
    if (modifyTime != _configBaseModify)
    {
        _configBaseModify = modifyTime;
        config::base().rereadFile();
        log_verbose_m << "Config file was reread: " << configFile;

        // The connection check timers are killed first because initCheckConnect queues new first
        // attempts using the reread settings.
        for (int* timerId : {&_dornConTimerId, &_kivuConTimerId})
        {
            if (*timerId != -1)
                killTimer(*timerId);
            *timerId = -1;
        }

        xgb::init();
        initCheckConnect();
        monitoring::httpConnector().reinit();
        monitoring::mailSmtp().awake();
    }

    // The logger config is watched on its own and only reinitialises the logger.
    const time_t loggerModify = loggerConfModifyTime();
    if (loggerModify != _configLoggerModify)
    {
        _configLoggerModify = loggerModify;
        initLoggerExt();
    }
}

Application::Source Application::sourceOf(const QObject* sender) const
{
    // Compared in this order; the null checks keep an absent fund server or marlet socket from
    // matching a null sender, which a direct call has, so that case falls to Internal.
    if (sender == &tcp::listener())
        return Source::Listener;
    if (sender && sender == dornCon().socket().get())
        return Source::Dorn;
    if (sender && sender == kivuCon().get())
        return Source::Kivu;
    return Source::Internal;
}

bool Application::admitted(const Message::Ptr& message, Source source)
{
    switch (source)
    {
        case Source::Listener:
            // The web side may send neither marlet-only nor fund-server-only messages, so their
            // answers can only come from those peers.
            return !fromKivuOnly(message) && !fromDornOnly(message);
        case Source::Dorn:
            // The fund server's connection carries nothing but its own messages.
            return fromDornOnly(message);
        case Source::Kivu:
            // An event of a routed command passes on to the web server as well
            return fromKivuOnly(message)
                   || (message->type() == Message::Type::Event
                       && routedCommands().contains(message->command()));
        case Source::Internal:
            return true;
    }
    // Reached only for a Source value outside the enumeration.
    return false;
}

void Application::message(const Message::Ptr& message)
{
    dispatch(message, sourceOf(sender()));
}

void Application::dispatch(const Message::Ptr& message, Source source)
{
    // A message already marked processed is ignored.
    if (message->processed())
        return;

    if (!admitted(message, source))
    {
        log_debug_m << "Message " << CommandNameLog(message->command())
                    << " is not accepted from this connection and is dropped";
        return;
    }

    // From the listener only the current web connection counts, and before it is authorized only
    // WebAuthorization passes; anything else is dropped without a log.
    if (source == Source::Listener)
    {
        if (message->socketDescriptor() != webCon().socketDescriptor())
            return;
        if (!webCon().isAuthorized() && message->command() != command::WebAuthorization)
            return;
    }

    const lst::FindResult fr = _funcInvoker.findCommand(message->command());
    if (fr.success())
    {
        // A command the pool marks multiproc stays unprocessed after its handler, so it can still
        // be forwarded along the route; any other command is marked before the call.
        if (!command::pool().commandIsMultiproc(message->command()))
            message->markAsProcessed();
        _funcInvoker.call(message, fr);
    }

    if (message->processed())
        return;

    // Whatever no handler took, or a multiproc command, goes on to the marlet route.
    _kivuRoute.forwarding(message);
}

void Application::messageTest(const Message::Ptr& message)
{
    // Only SpeedTest from the current authorized web connection is answered; unreadable content
    // gets json_parse_error only when sent as a Command, readable content is echoed back with a
    // fresh uuid.
    if (message->command() != command::SpeedTest)
        return;

    if (message->socketDescriptor() != webCon().socketDescriptor() || !webCon().isAuthorized())
        return;

    data::SpeedTest speedTest;
    const SResult res = readFromMessage(message, speedTest);
    if (!res)
    {
        if (message->type() != Message::Type::Command)
            return;
        data::MessageError error = error::json_parse_error;
        error.description = res.description();
        Message::Ptr answer = message->cloneForAnswer();
        writeToMessage(error, answer);
        webCon().send(answer);
        return;
    }

    speedTest.uuid = QUuidEx(QUuid::createUuid());
    Message::Ptr answer = message->cloneForAnswer();
    writeToMessage(speedTest, answer);
    webCon().send(answer);
}

void Application::closeLater(SocketDescriptor socketDescriptor)
{
    // An unknown descriptor adds nothing; the deadline is one second ahead on _clock and is
    // checked each stop tick, so the forced close comes within about two seconds.
    base::Socket::Ptr socket = tcp::listener().socketByDescriptor(socketDescriptor);
    if (!socket.empty())
        _closingSockets.append({socket, _clock.elapsed() + 1000});
}

void Application::checkCloseDeadlines()
{
    const qint64 now = _clock.elapsed();
    QVector<std::pair<base::Socket::Ptr, qint64>> waiting;
    // Entries not yet due are kept for later ticks; due ones are removed whether or not they still
    // needed stopping.
    for (const auto& item : _closingSockets)
    {
        if (item.second > now)
        {
            waiting.append(item);
            continue;
        }
        // A connection that has already ended is left alone
        if (!item.first->isRunning())
            continue;

        log_verbose_m << "Force close of connection " << item.first->socketDescriptor();
        item.first->stop(ULONG_MAX);
    }
    _closingSockets = waiting;
}

void Application::sendCloseConnection(SocketDescriptor socketDescriptor, const QString& description)
{
    // Sends a CloseConnection command with code 0 through the listener to that one descriptor; it
    // does not close the socket, which closeLater covers.
    data::CloseConnection closeConnection;
    closeConnection.code = 0;
    closeConnection.description = description;

    Message::Ptr message = createMessage(closeConnection,
                                         {Message::Type::Command, SerializationFormat::Json});
    message->destinationSocketDescriptors().insert(socketDescriptor);
    tcp::listener().send(message);
}
