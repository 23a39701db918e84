/*
 * Sorts messages read from the connection and hands them to the socket's receivers.
 * classifyMessage handles the protocol-compatibility and close-connection commands itself. It
 * queues other messages in loop.acceptMessages only once the peer's protocol is accepted.
 * dispatchPhase then drains that queue. It records the commands the peer reports as unknown, and
 * it answers commands that this side's pool lacks with an Unknown message in
 * loop.internalMessages. It emits everything else until its phase timer runs out.
 */
#include "shared/qt/communication/transport/base_loop.h"

#include "shared/spin_locker.h"
#include "shared/qt/communication/logger_operators.h"
#include "shared/qt/logger/logger_operators.h"


#define log_error_m alog::logger().error(alog_line_location, "Transport")

namespace communication {
namespace transport {
namespace base {

void Socket::classifyMessage(Loop& loop, const Message::Ptr& m)
{
    // Compatibility messages are acted on only while the state is Undefined, and only commands
    // among them; once it is Yes or No, such a message falls through like any other.
    if (_protocolCompatible == ProtocolCompatible::Undefined
        && m->command() == command::ProtocolCompatible)
    {
        if (m->type() == Message::Type::Command)
            protocolCompatibleExchange(loop, m);
        return;
    }

    if (m->command() == command::CloseConnection)
    {
        // A peer's close command goes to closeRequest; an answer ends the loop only if its id
        // matches the close command this side sent.
        if (m->type() == Message::Type::Command)
            closeRequest(loop, m);
        else if (m->type() == Message::Type::Answer && m->id() == loop.commandCloseConnectionId)
            loop.loopBreak = true;
        return;
    }

    // With compatibility No, or still Undefined, every other message is logged below and dropped.
    if (_protocolCompatible == ProtocolCompatible::Yes)
    {
        detail::append(loop.acceptMessages, m);
        return;
    }

    const char* protocol = (_messageFormat == SerializationFormat::BProto) ? "binary"
                           : (_messageFormat == SerializationFormat::Json) ? "json"
                                                                           : "unknown";
    log_error_m << "Check of compatibility for " << protocol << " protocol not performed"
                << ". Command " << CommandNameLog(m->command(), true) << " discarded";
}

namespace {

// Where the reported socket is, for the two error lines of the dispatch
QString location(const data::Unknown& unknown)
{
    switch (unknown.socketType)
    {
        case SocketType::Tcp:
            return QString(". Host: %1:%2").arg(unknown.address.toString()).arg(unknown.port);
        case SocketType::Local:
            return QString(". Socket name: %1").arg(unknown.socketName);
        default:
            return QString(". Unsupported socket type");
    }
}

} // namespace

void Socket::dispatchPhase(Loop& loop)
{
    const detail::PhaseTimer timer;

    // Taken messages leave empty slots, removed once at the end: taking
    // each from the front would move the rest of a long list every time
    struct Compress
    {
        Message::List& list;
        // Runs on every exit from the loop, including the timer break, so empty slots are always
        // removed and the unprocessed messages stay in order for the next call.
        ~Compress() { list.compressList(); }
    } compress {loop.acceptMessages};

    for (int32_t i = 0; i < loop.acceptMessages.count(); ++i)
    {
        // Takes the message out of slot i without shifting the list, leaving an empty slot for
        // Compress.
        Message::Ptr m {loop.acceptMessages.release(i, lst::CompressList::No), false};

        // The peer's Unknown message reports a command of ours that it lacks; its id is remembered
        // and the message itself is not emitted.
        if (_checkUnknownCommands && m->command() == command::Unknown)
        {
            data::Unknown unknown;
            readFromMessage(m, unknown);
            if (!unknown.dataIsValid)
            {
                log_error_m << "Incorrect data structure for command "
                            << CommandNameLog(m->command(), true);
                continue;
            }
            log_error_m << "Command " << CommandNameLog(unknown.commandId, true)
                        << " is unknown for remote side"
                        << ". Socket descriptor: " << qint64(unknown.socketDescriptor)
                        << location(unknown);
            // _unknownCommands belongs to SocketCommon, whose methods may run on any thread, so
            // the set is changed only under the spin lock.
            SpinLocker locker {_unknownCommandsLock};
            _unknownCommands.insert(unknown.commandId);
            continue;
        }

        // A command missing from the local pool is not emitted; the peer is told about it with an
        // Unknown message queued for sending.
        if (_checkUnknownCommands && !command::pool().commandExists(m->command()))
        {
            data::Unknown unknown;
            fillUnknownMessage(m, unknown);
            Message::Ptr answer = createMessage(unknown, {_messageFormat, Message::Type::Command});
            answer->setPriority(Message::Priority::High);
            detail::append(loop.internalMessages, answer);

            log_error_m << "Unknown command: " << static_cast<const QUuid&>(unknown.commandId)
                        << ". Socket descriptor: " << qint64(unknown.socketDescriptor)
                        << location(unknown);
            continue;
        }

        emitMessage(m);
        // The timer is checked only after an emitted message, so skipped messages never end the
        // phase and at least one message is emitted before a break.
        if (timer.expired())
            break;
    }
}

} // namespace base
} // namespace transport
} // namespace communication
