/*
 * Routes one message to sockets of a list by its kind. An event goes to every socket whose
 * descriptor is not excluded. A message with destination descriptors goes to each socket matching
 * one of them. Any other message goes to the one socket whose descriptor and type equal the
 * message's own. A message that no socket takes is logged and dropped, and the second overload
 * only wraps one excluded descriptor in a set.
 */
#include "shared/qt/communication/transport/base.h"

#include "shared/qt/communication/logger_operators.h"

#define log_error_m alog::logger().error(alog_line_location, "Transport")

namespace communication {
namespace transport {

void send(const base::Socket::List& sockets, const Message::Ptr& message,
          const SocketDescriptorSet& excludeSockets)
{
    // Events are broadcast, and any destinations set on an event are not looked at.
    if (message->type() == Message::Type::Event)
    {
        for (base::Socket* s : sockets)
            if (!excludeSockets.contains(s->socketDescriptor()))
                s->send(message);
        return;
    }

    const SocketDescriptorSet& destinations = message->destinationSocketDescriptors();
    // Several sockets may match, and each of them gets the same message in the order of the list.
    if (!destinations.isEmpty())
    {
        bool found = false;
        for (base::Socket* s : sockets)
            if (destinations.contains(s->socketDescriptor()))
            {
                found = true;
                s->send(message);
            }
        if (!found)
        {
            alog::Line line = log_error_m << "Impossible send message: "
                                          << CommandNameLog(message->command(), true)
                                          << ". Not found sockets with descriptors:";
            for (SocketDescriptor d : destinations)
                line << " " << d;
            line << ". Message discarded";
        }
        return;
    }

    // With no destinations and a descriptor of -1, the message has nowhere to go.
    if (message->socketDescriptor() == -1)
    {
        log_error_m << "Impossible send message: " << CommandNameLog(message->command(), true)
                    << ". Destination socket descriptors is undefined"
                    << ". Message discarded";
        return;
    }

    // Descriptor and type must both match, so a socket of another type with the same number is
    // skipped; only the first match gets the message.
    for (base::Socket* s : sockets)
        if (s->socketDescriptor() == message->socketDescriptor()
            && s->type() == message->socketType())
        {
            s->send(message);
            return;
        }

    log_error_m << "Impossible send message: " << CommandNameLog(message->command(), true)
                << ". Not found socket with descriptor: " << message->socketDescriptor()
                << ". Message discarded";
}

void send(const base::Socket::List& sockets, const Message::Ptr& message,
          SocketDescriptor excludeSocket)
{
    // The exclusion set is read only for events, so for any other message this descriptor has no
    // effect.
    SocketDescriptorSet excludeSockets;
    excludeSockets.insert(excludeSocket);
    send(sockets, message, excludeSockets);
}

} // namespace transport
} // namespace communication
