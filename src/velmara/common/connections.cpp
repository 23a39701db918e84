/*
 * Thread-safe holders for the service's peers: the web server's accepted connection, the fund
 * server connection and the user-directory socket, each reached through a singleton accessor.
 * WebCon and DornCon guard their socket pointer and authorization flag with a spin flag held only
 * briefly. send() filters messages by authorization and, for WebCon, by the descriptor the message
 * came on. Sockets are stopped or disconnected after the flag is released, so a slow shutdown
 * never holds the spin.
 */
#include "connections.h"

#include "commands/authorization.h"

#include "shared/safe_singleton.h"

#include <climits>

namespace communication {
namespace transport {

namespace {

// Until the web server has authorized, only these may reach it
bool passesBeforeAuthorization(const Message::Ptr& message)
{
    // CloseConnection passes whatever its message type.
    if (message->command() == command::CloseConnection)
        return true;
    return message->command() == command::WebAuthorization
           && message->type() == Message::Type::Answer;
}

} // namespace

WebCon::WebCon()
{
    // Started here so waitingAuthorizExpired() reads a running timer even before the first init().
    _authorizTimer.start();
}

void WebCon::init(SocketDescriptor socketDescriptor)
{
    // The listener lookup is done before taking the spin flag, keeping the locked part short.
    base::Socket::Ptr socket = tcp::listener().socketByDescriptor(socketDescriptor);

    SpinLocker locker {_lock};
    _socketDescriptor = socketDescriptor;
    _socket = tcp::Socket::Ptr(dynamic_cast<tcp::Socket*>(socket.get()));
    _isAuthorized = false;
    // A new connection gets a fresh 5000 ms authorization window.
    _authorizTimer.restart();
}

bool WebCon::isEmpty() const
{
    SpinLocker locker {_lock};
    return _socket.empty();
}

bool WebCon::isConnected() const
{
    SpinLocker locker {_lock};
    return !_socket.empty() && _socket->isConnected();
}

tcp::Socket::Ptr WebCon::socket() const
{
    SpinLocker locker {_lock};
    return _socket;
}

SocketDescriptor WebCon::socketDescriptor() const
{
    SpinLocker locker {_lock};
    return _socketDescriptor;
}

void WebCon::send(const Message::Ptr& message) const
{
    SpinLocker locker {_lock};
    if (_socket.empty())
        return;

    if (!_isAuthorized && !passesBeforeAuthorization(message))
        return;

    // An answer goes only to the connection its request came on: one to a
    // command the service posted itself (no connection) goes nowhere
    if (message->type() == Message::Type::Answer)
    {
        // An answer with descriptor 7 is dropped once the current connection has descriptor 9.
        if (message->socketDescriptor() == _socketDescriptor)
            _socket->send(message);
        return;
    }
    // A message other than an answer also passes when it has no source connection (-1); one from
    // another connection is dropped.
    if (message->type() == Message::Type::Event || message->socketDescriptor() == -1
        || message->socketDescriptor() == _socketDescriptor)
    {
        _socket->send(message);
    }
}

void WebCon::reset()
{
    tcp::Socket::Ptr socket;
    {
        SpinLocker locker {_lock};
        socket = _socket;
        // From here isEmpty() is true and send() drops everything until the next init().
        _socket.reset();
        _socketDescriptor = -1;
        _isAuthorized = false;
    }
    // The connection thread is stopped outside the lock: it may take a while
    if (!socket.empty())
        socket->stop(ULONG_MAX);
}

bool WebCon::isAuthorized() const
{
    SpinLocker locker {_lock};
    return _isAuthorized;
}

void WebCon::setAuthorized(bool value)
{
    SpinLocker locker {_lock};
    _isAuthorized = value;
}

bool WebCon::waitingAuthorizExpired() const
{
    SpinLocker locker {_lock};
    // Milliseconds since the last init(), or since construction if init() was never called.
    return _authorizTimer.elapsed() > 5000;
}

// The socket object is made once; disconnect() keeps it, so the same object is used for later
// connections.
DornCon::DornCon() : _socket(new tcp::Socket)
{}

bool DornCon::isConnected() const
{
    SpinLocker locker {_lock};
    return !_socket.empty() && _socket->isConnected();
}

bool DornCon::isAuthorized() const
{
    SpinLocker locker {_lock};
    return _isAuthorized;
}

void DornCon::setAuthorized(bool value)
{
    SpinLocker locker {_lock};
    _isAuthorized = value;
}

tcp::Socket::Ptr DornCon::socket() const
{
    SpinLocker locker {_lock};
    return _socket;
}

bool DornCon::send(const Message::Ptr& message) const
{
    SpinLocker locker {_lock};
    // false tells the caller the message was not queued.
    if (_socket.empty() || !_isAuthorized)
        return false;
    return _socket->send(message);
}

void DornCon::disconnect()
{
    tcp::Socket::Ptr socket;
    {
        SpinLocker locker {_lock};
        socket = _socket;
        // Only the authorization is cleared; the socket object stays.
        _isAuthorized = false;
    }
    if (!socket.empty())
        socket->disconnect(ULONG_MAX);
}

WebCon& webCon()
{
    return safe_singleton<WebCon>();
}

DornCon& dornCon()
{
    return safe_singleton<DornCon>();
}

tcp::Socket::Ptr& kivuCon()
{
    // A reference to the singleton pointer, so callers can replace the socket.
    return safe_singleton_ptr<tcp::Socket>();
}

} // namespace transport
} // namespace communication
