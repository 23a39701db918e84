/*
 * Forwards routed commands between two socket ends. For each end it keeps the ids of the commands
 * that end sent, with their expiry, so an answer is passed back only while its command is still
 * pending. forwarding() purges expired entries on both ends, finds the source end by socket
 * descriptor and hands the message to pass(). pass() records commands, matches answers, sends
 * other types straight on and sends refusals back to the sender through sendError().
 * awaitsAnswer() does the same matching without changing anything. All expiry checks read the time
 * through now(), so a clock set with setClock() drives them.
 */
#include "route_commands.h"

#include "shared/logger/logger.h"
#include "shared/qt/communication/commands_base.h"
#include "shared/qt/communication/functions.h"
#include "shared/qt/communication/logger_operators.h"
#include "shared/qt/logger/logger_operators.h"

// Errors from this file are logged under the "Functions" module name.
#define log_error_m alog::logger().error(alog_line_location, "Functions")

namespace communication {
namespace transport {

namespace {

// Drops entries whose expiry lies strictly before now: at now 1011 an entry expiring at 1010 goes,
// and one expiring at 1011 stays.
void purgeExpired(RouteCommands::Point& point, quint64 now)
{
    point.transferredCommands.removeIf([now](const std::pair<QUuidEx, quint64>& item) {
        return item.second < now;
    });
}

// An end with no socket never matches; otherwise the message belongs to the end whose socket has
// the same descriptor.
bool appliesTo(const RouteCommands::Point& point, const Message::Ptr& message)
{
    return !point.socket.empty() && message->socketDescriptor() == point.socket->socketDescriptor();
}

} // namespace

void RouteCommands::init(const QSet<QUuidEx>& routed, const QString& name1, const QString& name2)
{
    commands = routed;
    point1.name = name1;
    point2.name = name2;
}

time_t RouteCommands::now() const
{
    // Without a test clock, the system time in whole seconds is used.
    return _clock ? _clock() : std::time(nullptr);
}

bool RouteCommands::forwarding(const Message::Ptr& message)
{
    // Commands that are not routed are left to the caller's own handling.
    if (!commands.contains(message->command()))
        return false;

    // Both ends are purged before matching, so an answer that arrives after its command's expiry
    // finds no entry and is refused.
    const quint64 time = quint64(now());
    purgeExpired(point1, time);
    purgeExpired(point2, time);

    if (appliesTo(point1, message))
        return pass(message, point1, point2, time) == 1;
    if (appliesTo(point2, message))
        return pass(message, point2, point1, time) == 1;

    // The message came from neither end's socket.
    log_error_m << "Failed forwarding message " << CommandNameLog(message->command(), true);
    return false;
}

bool RouteCommands::awaitsAnswer(const Message::Ptr& answer) const
{
    if (!commands.contains(answer->command()) || answer->type() != Message::Type::Answer)
        return false;

    // The answer's command was sent from the other end, so that end's pending list is searched.
    const Point* destination = nullptr;
    if (appliesTo(point1, answer))
        destination = &point2;
    else if (appliesTo(point2, answer))
        destination = &point1;
    if (!destination)
        return false;

    const quint64 time = quint64(now());
    // Expired entries are skipped here rather than purged, which keeps the method const. The >=
    // agrees with purgeExpired, which keeps an entry through its expiry second.
    for (const auto& item : destination->transferredCommands)
        if (item.first == answer->id() && item.second >= time)
            return true;
    return false;
}

int RouteCommands::pass(const Message::Ptr& message, Point& source, Point& destination,
                        quint64 time)
{
    // With no destination socket the message is refused and the sender is told why.
    if (destination.socket.empty())
    {
        log_error_m << "Unable forwarding command " << CommandNameLog(message->command(), true)
                    << " from socket '" << source.name << "'"
                    << " to socket '" << destination.name << "'"
                    << "; Socket '" << destination.name << "' is not available";
        sendError(message, source,
                  "Unable forwarding message to socket '" + destination.name
                      + "'. Socket is not available");
        return 0;
    }

    switch (message->type())
    {
        case Message::Type::Command:
        {
            // A nonzero maxTimeLife other than all ones is taken as the absolute expiry in
            // seconds. Otherwise the command gets ten seconds: time 1000 gives expiry 1010.
            const quint64 expiry = (message->maxTimeLife() != 0
                                    && message->maxTimeLife() != quint64(-1))
                                       ? message->maxTimeLife()
                                       : time + 10;
            // The entry goes on the source end, where the answer coming back from the destination
            // looks for it.
            source.transferredCommands.append({message->id(), expiry});
            destination.socket->send(message);
            return 1;
        }
        case Message::Type::Answer:
        {
            auto& pending = destination.transferredCommands;
            // The first entry with the answer's id is removed, so a second answer to the same
            // command is refused.
            for (int i = 0; i < pending.count(); ++i)
                if (pending[i].first == message->id())
                {
                    pending.remove(i);
                    destination.socket->send(message);
                    return 1;
                }

            log_error_m << "Unable forwarding command " << CommandNameLog(message->command(), true)
                        << " from socket '" << source.name << "'"
                        << " to socket '" << destination.name << "'"
                        << ". Timeout has expired. Message id: " << message->id();
            sendError(message, source,
                      "Unable forwarding message to socket '" + destination.name
                          + "'. Timeout for this message has expired");
            return 0;
        }
        // Other message types are passed on without bookkeeping.
        default:
            destination.socket->send(message);
            return 1;
    }
}

void RouteCommands::sendError(const Message::Ptr& message, Point& source,
                              const QString& description)
{
    data::Error error;
    error.commandId = message->command();
    error.messageId = message->id();
    error.group = 0;
    error.description = description;

    // The error goes back as a JSON command to the end that sent the refused message; that end's
    // socket is set, because appliesTo matched it.
    Message::Ptr errorMessage = createMessage(error,
                                              {Message::Type::Command, SerializationFormat::Json});
    source.socket->send(errorMessage);
}

} // namespace transport
} // namespace communication
