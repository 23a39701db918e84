/*
 * Implements the Application object. A 1-second timer polls the stop flag and the socket
 * deadlines, and a 15-second timer reloads the users cache. Each accepted connection gets a
 * 5-second authorization deadline in _waitingAuthorizSockets. When that passes, a CloseConnection
 * command is sent and the socket moves to _waitingCloseSockets for 3 more seconds, after which it
 * is stopped. The stop flag and exit code are static atomics, set by the stop calls and read by
 * the timer.
 */
#include "marlet_appl.h"
#include "account_manager/account_manager.h"
#include "account_manager/users_cache.h"

#include "shared/logger/logger.h"
#include "shared/qt/logger/logger_operators.h"
#include "shared/qt/communication/functions.h"
#include "shared/qt/communication/logger_operators.h"
#include "shared/qt/communication/transport/tcp.h"
#include "shared/qt/config/config.h"
#include "shared/qt/service/service_start.h"

#include <QTimerEvent>

#include <climits>
#include <csignal>

#define log_error_m   alog::logger().error(alog_line_location, "Application")
#define log_warn_m    alog::logger().warn(alog_line_location, "Application")
#define log_info_m    alog::logger().info(alog_line_location, "Application")
#define log_verbose_m alog::logger().verbose(alog_line_location, "Application")
#define log_debug_m   alog::logger().debug(alog_line_location, "Application")
#define log_debug2_m  alog::logger().debug2(alog_line_location, "Application")

using namespace communication;
using namespace communication::transport;

std::atomic_bool Application::_stop {false};
std::atomic_int Application::_exitCode {0};

Application::Application(int& argc, char** argv) : QCoreApplication(argc, argv)
{
    registrationQtMetatypes();
    // The timers are started in the constructor and fire only once the event loop runs.
    _stopTimerId = startTimer(1000);
    _userListTimerId = startTimer(15000);
}

bool Application::init()
{
    return true;
}

void Application::connectListener()
{
    // UniqueConnection keeps a repeated connectListener from delivering each signal twice; queued
    // delivery runs the slots on this object's thread.
    const Qt::ConnectionType type = Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection);
    tcp::Listener& listener = tcp::listener();
    connect(&listener, &tcp::Listener::message, this, &Application::message, type);
    connect(&listener, &tcp::Listener::socketConnected, this, &Application::socketConnected, type);
    connect(&listener, &tcp::Listener::socketDisconnected, this, &Application::socketDisconnected,
            type);
}

void Application::stop(int exitCode)
{
    // The exit code is stored before the flag, so a stop seen by timerEvent exits with this code.
    _exitCode = exitCode;
    _stop = true;
}

void Application::stopBySignal(int signal)
{
    service::noteStopSignal(signal);
    _stop = true;
}

SocketDescriptorSet Application::unauthorizedSockets() const
{
    SocketDescriptorSet sockets;
    for (const auto& pair : _waitingAuthorizSockets)
        sockets.insert(pair.first);
    for (const auto& pair : _waitingCloseSockets)
        sockets.insert(pair.first);
    return sockets;
}

void Application::socketConnected(SocketDescriptor socketDescriptor)
{
    // The deadline is now + 5. With a strict expiry test and a 1-second tick, the close notice
    // goes out 6 to 7 seconds after connecting.
    _waitingAuthorizSockets.append({socketDescriptor, now() + 5});
}

void Application::socketDisconnected(SocketDescriptor socketDescriptor)
{
    removePairs(_waitingAuthorizSockets, socketDescriptor);
    removePairs(_waitingCloseSockets, socketDescriptor);
}

void Application::updateUserList()
{
    // In emulation mode the configuration file is reread before each load.
    if (emulationMode)
        config::base().rereadFile();
    user::cache().actualize();
}

void Application::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == _stopTimerId)
    {
        // The stop flag is only polled here. Both timers are killed before exit so that no further
        // tick runs.
        if (_stop)
        {
            service::logStopSignal();
            killTimer(_stopTimerId);
            killTimer(_userListTimerId);
            _stopTimerId = -1;
            _userListTimerId = -1;
            exit(_exitCode);
            return;
        }
        // Authorization deadlines are checked before close deadlines, so a socket moved to closing
        // in this tick gets time + 3 and is not force-closed at once.
        const time_t time = now();
        checkAuthorizDeadlines(time);
        checkCloseDeadlines(time);
    }
    else if (event->timerId() == _userListTimerId)
    {
        updateUserList();
    }
}

time_t Application::now() const
{
    return _clock ? _clock() : std::time(nullptr);
}

void Application::checkAuthorizDeadlines(time_t time)
{
    // Example: a socket connected at 100 has deadline 105. At 105 it stays, because the test is
    // >=; at 106 it is sent CloseConnection and gets close deadline 109.
    SocketPair waiting;
    SocketPair closing;
    for (const auto& pair : _waitingAuthorizSockets)
    {
        if (pair.second >= time)
        {
            waiting.append(pair);
            continue;
        }
        base::Socket::Ptr socket = tcp::listener().socketByDescriptor(pair.first);
        // A descriptor the listener no longer knows is dropped from the list without a notice.
        if (socket.empty())
            continue;

        sendCloseConnection(pair.first, "Authorization timeout expired");

        alog::Line line = log_error_m << "Authorization timeout expired";
        if (tcp::Socket* tcpSocket = dynamic_cast<tcp::Socket*>(socket.get()))
            line << ". Remote host: " << tcpSocket->peerPoint();
        line << ". Connection will be closed";

        closing.append({pair.first, time + 3});
    }
    _waitingAuthorizSockets = waiting;
    _waitingCloseSockets += closing;
}

void Application::checkCloseDeadlines(time_t time)
{
    SocketPair closing;
    // Expired descriptors are collected and the list is rewritten before any socket is stopped.
    QVector<SocketDescriptor> expired;
    for (const auto& pair : _waitingCloseSockets)
    {
        if (pair.second >= time)
            closing.append(pair);
        else
            expired.append(pair.first);
    }
    _waitingCloseSockets = closing;

    for (SocketDescriptor socketDescriptor : expired)
    {
        base::Socket::Ptr socket = tcp::listener().socketByDescriptor(socketDescriptor);
        // Descriptors the listener no longer knows are skipped; they have already left the list
        // above.
        if (socket.empty())
            continue;

        { // the line is handed over before the wait below
            alog::Line line = log_error_m << "Force close of connection";
            if (tcp::Socket* tcpSocket = dynamic_cast<tcp::Socket*>(socket.get()))
                line << ". Remote host: " << tcpSocket->peerPoint();
        }

        socket->stop(ULONG_MAX);
    }
}

bool Application::isUnauthorized(SocketDescriptor socketDescriptor) const
{
    // This is the same membership test as unauthorizedSockets, applied to a single descriptor.
    for (const auto& pair : _waitingAuthorizSockets)
        if (pair.first == socketDescriptor)
            return true;
    for (const auto& pair : _waitingCloseSockets)
        if (pair.first == socketDescriptor)
            return true;
    return false;
}

void Application::removePairs(SocketPair& pairs, SocketDescriptor socketDescriptor)
{
    // Every entry for the descriptor is removed, since a list can hold it more than once.
    pairs.removeIf([socketDescriptor](const auto& pair) { return pair.first == socketDescriptor; });
}

void Application::sendCloseConnection(SocketDescriptor socketDescriptor, const QString& description)
{
    data::CloseConnection closeConnection;
    // Code 0 with the reason text, addressed to the one descriptor only.
    closeConnection.code = 0;
    closeConnection.description = description;

    Message::Ptr message = createMessage(closeConnection,
                                         {Message::Type::Command, SerializationFormat::Json});
    message->destinationSocketDescriptors().insert(socketDescriptor);
    tcp::listener().send(message);
}

void Application::sendAnswer(const Message::Ptr& answer)
{
    // Answers are sent as built, with no exclusion of unauthorized sockets.
    tcp::listener().send(answer);
}
