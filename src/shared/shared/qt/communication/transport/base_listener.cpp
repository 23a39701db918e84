/*
 * Keeps the listener's registry of connection sockets under _socketsLock.
 * incomingConnectionInternal configures a new socket with the listener's settings, starts its
 * thread and registers it. addSocket and releaseSocket move sockets in and out of the registry
 * together with their signal connections, and removeClosedSocketsInternal drops sockets whose
 * thread has ended. send and stopSockets work on a snapshot of the running sockets taken under the
 * lock, so calls into the sockets run without holding it.
 */
#include "shared/qt/communication/transport/base.h"

namespace communication {
namespace transport {
namespace base {

Socket::List Listener::sockets() const
{
    // Only sockets whose thread is running are listed; finished ones stay registered until
    // removeClosedSocketsInternal runs.
    Socket::List list;
    QMutexLocker locker {&_socketsLock};
    for (Socket* s : _sockets)
        if (s->isRunning())
            list.append(s);
    return list;
}

Socket::Ptr Listener::socketByDescriptor(SocketDescriptor descriptor) const
{
    QMutexLocker locker {&_socketsLock};
    for (Socket* s : _sockets)
        if (s->socketDescriptor() == descriptor)
            return Socket::Ptr(s);
    return Socket::Ptr();
}

void Listener::send(const Message::Ptr& message, const SocketDescriptorSet& excludeSockets) const
{
    transport::send(sockets(), message, excludeSockets);
}

void Listener::send(const Message::Ptr& message, SocketDescriptor excludeSocket) const
{
    transport::send(sockets(), message, excludeSocket);
}

void Listener::addSocket(const Socket::Ptr& socket)
{
    // An empty pointer, a socket without a descriptor (-1) or a descriptor already registered is
    // ignored, so each descriptor appears at most once.
    if (socket.empty())
        return;

    QMutexLocker locker {&_socketsLock};
    const SocketDescriptor descriptor = socket->socketDescriptor();
    if (descriptor == -1)
        return;
    for (Socket* s : _sockets)
        if (s->socketDescriptor() == descriptor)
            return;

    _sockets.append(socket.get());
    connectSignals(socket.get());
}

Socket::Ptr Listener::releaseSocket(SocketDescriptor descriptor)
{
    QMutexLocker locker {&_socketsLock};
    for (int i = 0; i < _sockets.count(); ++i)
    {
        Socket* s = _sockets.item(i);
        if (s->socketDescriptor() != descriptor)
            continue;

        disconnectSignals(s);
        // The list's reference goes to the caller
        return Socket::Ptr(_sockets.release(i), false);
    }
    return Socket::Ptr();
}

void Listener::incomingConnectionInternal(const Socket::Ptr& socket, SocketDescriptor descriptor)
{
    // Settings are copied before connect() starts the thread, because the thread reads them from
    // its first pass.
    socket->setInitSocketDescriptor(descriptor);
    socket->setListenerSide(true);
    socket->setCompressionLevel(compressionLevel());
    socket->setCompressionSize(compressionSize());
    socket->setCheckProtocolCompatibility(checkProtocolCompatibility());
    socket->setMaxPacketSize(maxPacketSize());
    socket->setCheckUnknownCommands(_checkUnknownCommands);

    // Signals are connected before the thread starts, so no early emission is lost.
    connectSignals(socket.get());
    socket->connect();

    QMutexLocker locker {&_socketsLock};
    _sockets.append(socket.get());
    // Only now may the connection thread report the connection
    socket->setInsideListener(true);
}

void Listener::removeClosedSocketsInternal()
{
    QMutexLocker locker {&_socketsLock};
    _sockets.removeCond([](Socket* s) { return !s->isRunning(); });
}

void Listener::stopSockets()
{
    // stop() is called on a snapshot, outside _socketsLock.
    Socket::List list = sockets();
    for (Socket* s : list)
        s->stop();
}

} // namespace base
} // namespace transport
} // namespace communication
