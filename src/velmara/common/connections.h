#pragma once

// The three peers of the service: the web server on the listener, the fund
// server and the user-directory service marlet

#include "shared/qt/communication/message.h"
#include "shared/qt/communication/transport/tcp.h"

#include <QElapsedTimer>

#include <atomic>

namespace communication {
namespace transport {

// Holds the lock of a spin flag for its lifetime
class SpinLocker
{
public:
    explicit SpinLocker(std::atomic_flag& flag) : _flag(flag)
    {
        while (_flag.test_and_set(std::memory_order_acquire))
            ;
    }
    ~SpinLocker() { _flag.clear(std::memory_order_release); }

    SpinLocker(const SpinLocker&) = delete;
    SpinLocker& operator= (const SpinLocker&) = delete;

private:
    std::atomic_flag& _flag;
};

// The one accepted connection of the web server
class WebCon
{
public:
    WebCon();

    // Takes the listener's connection with that descriptor: not authorized,
    // the authorization window starts now
    void init(SocketDescriptor);

    bool isEmpty() const;
    bool isConnected() const;

    tcp::Socket::Ptr socket() const;
    SocketDescriptor socketDescriptor() const;

    // Events and the service's own messages go to the current connection;
    // an answer only to the connection its request came on (an answer to a
    // command posted inside the service to none). Until the
    // connection is authorized only CloseConnection and the answer to
    // WebAuthorization pass.
    void send(const Message::Ptr&) const;

    // Stops the connection thread (closes the connection) and forgets it
    void reset();

    bool isAuthorized() const;
    void setAuthorized(bool);

    // More than 5000 ms have passed since init()
    bool waitingAuthorizExpired() const;

private:
    tcp::Socket::Ptr _socket;
    SocketDescriptor _socketDescriptor = {-1};
    bool _isAuthorized = {false};
    QElapsedTimer _authorizTimer;
    mutable std::atomic_flag _lock = ATOMIC_FLAG_INIT;
};

// The connection to the fund server
class DornCon
{
public:
    DornCon();

    bool isConnected() const;
    bool isAuthorized() const;
    void setAuthorized(bool);

    tcp::Socket::Ptr socket() const;

    // Queues the message only while the connection is authorized
    bool send(const Message::Ptr&) const;

    // Stops the connection thread and clears the authorization
    void disconnect();

private:
    bool _isAuthorized = {false};
    tcp::Socket::Ptr _socket;
    mutable std::atomic_flag _lock = ATOMIC_FLAG_INIT;
};

WebCon& webCon();
DornCon& dornCon();

// The socket of the user-directory service
tcp::Socket::Ptr& kivuCon();

} // namespace transport
} // namespace communication
