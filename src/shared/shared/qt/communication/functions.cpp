/*
 * Holds the out-of-line parts of typed message reading and writing. Its logging helpers either
 * return a failed SResult or stop the program with prog_abort. It builds the texts that explain
 * why a message cannot be read into a given structure, and the Error reply for unreadable content.
 * The readFromMessage overloads for error and failed answers check kind and status before handing
 * over to the shared content reader. It also holds the protocol version range check and the
 * one-time Qt meta-type registration.
 */
#include "shared/qt/communication/functions.h"
#include "shared/qt/communication/logger_operators.h"

#include "shared/logger/logger.h"
#include "shared/qt/logger/logger_operators.h"
#include "shared/prog_abort.h"

#include <QMetaType>

#include <atomic>
#include <cxxabi.h>
#include <cstdlib>
#include <memory>

#define log_error_m alog::logger().error(alog_line_location, "Message")

namespace communication {
namespace detail {

QString typeName(const std::type_info& ti)
{
    // __cxa_demangle allocates with malloc, hence free as the deleter. When status is not 0 or the
    // result is null, the mangled name from type_info is used instead.
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name {
        abi::__cxa_demangle(ti.name(), nullptr, nullptr, &status), std::free};
    return QString::fromUtf8((status == 0 && name) ? name.get() : ti.name());
}

SResult methodNotExists(const std::type_info& ti, const char* method)
{
    // The text is both logged and returned, so the caller can pass it on inside its result.
    const QString text = QString("Method %1::%2 not exists").arg(typeName(ti), method);
    log_error_m << text;
    return SResult(false, 0, text);
}

void unsupportedFormatAbort()
{
    log_error_m << "Unsupported message serialization format";
    prog_abort();
}

SResult unsupportedFormat()
{
    const QString text = "Unsupported message serialization format";
    log_error_m << text;
    return SResult(false, 0, text);
}

// Uses the registered name when the pool knows the command. Otherwise it falls back to the
// identifier text without braces, so the message never shows an empty name.
static QString commandName(const QUuidEx& command)
{
    const char* name = command::pool().commandName(command);
    if (name && *name)
        return QString::fromUtf8(name);
    return command.toString(QUuid::WithoutBraces);
}

void readCommandMismatchAbort(const QUuidEx& msgCommand, const QUuidEx& dataCommand)
{
    log_error_m << "Command of message " << CommandNameLog(msgCommand, true)
                << " is not equivalent command for data " << CommandNameLog(dataCommand, true);
    prog_abort();
}

void writeCommandMismatchAbort(const QUuidEx& msgCommand, const QUuidEx& dataCommand)
{
    log_error_m << "Command of message " << CommandNameLog(msgCommand, true)
                << " is not equal command of data " << CommandNameLog(dataCommand, true);
    prog_abort();
}

void writeTypeMismatchAbort(const std::type_info& ti, Message::Type type)
{
    // Names the kind for the log line; any value other than the three named kinds prints as
    // Unknown.
    const char* kind = "Unknown";
    switch (type)
    {
        case Message::Type::Command:
            kind = "Command";
            break;
        case Message::Type::Answer:
            kind = "Answer";
            break;
        case Message::Type::Event:
            kind = "Event";
            break;
        default:
            break;
    }
    log_error_m << "Structure of data " << typeName(ti) << " cannot be used for '" << kind
                << "'-message";
    prog_abort();
}

SResult rejectRead(const QString& text)
{
    log_error_m << text;
    return SResult(false, 0, text);
}

QString readTypeMismatch(const Message::Ptr& message, const std::type_info& ti)
{
    const QString cmd = commandName(message->command());
    const QString type = typeName(ti);

    // The text depends on why reading was refused. Failed and Error answers point to the
    // MessageFailed or MessageError types instead. Unknown kinds or statuses print their number;
    // for example, a type value of 7 gives "Message type is unknown: 7".
    switch (message->type())
    {
        case Message::Type::Command:
            return "Message " + cmd + " with type 'Command' cannot write data to struct " + type
                   + ". Mismatched types";
        case Message::Type::Event:
            return "Message " + cmd + " with type 'Event' cannot write data to struct " + type
                   + ". Mismatched types";
        case Message::Type::Answer:
            switch (message->execStatus())
            {
                case Message::ExecStatus::Success:
                    return "Message " + cmd + " with type 'Answer' cannot write data to struct "
                           + type + ". Mismatched types";
                case Message::ExecStatus::Failed:
                    return "Message is failed. Type of data must be "
                           "derived from communication::data::MessageFailed"
                           ". Command: "
                           + cmd + ". Struct: " + type;
                case Message::ExecStatus::Error:
                    return "Message is error. Type of data must be "
                           "derived from communication::data::MessageError"
                           ". Command: "
                           + cmd + ". Struct: " + type;
                default:
                    return QString("Message exec status is unknown: %1")
                               .arg(quint32(message->execStatus()))
                           + ". Command: " + cmd + ". Struct: " + type;
            }
        default:
            return QString("Message type is unknown: %1").arg(quint32(message->type()))
                   + ". Command: " + cmd + ". Struct: " + type;
    }
}

void sendContentError(const Message::Ptr& message, const SResult& res,
                      const ErrorSenderFunc& errorSender)
{
    // Group 0 with code MessageContentParse lets the receiver tell a parse failure apart from
    // other errors. commandId and messageId point back to the message that could not be read.
    data::Error error;
    error.commandId = message->command();
    error.messageId = message->id();
    error.group = 0;
    error.code = error::MessageContentParse;
    error.description = res.description();

    // The reply is a Command in the failed message's own format, addressed only to the socket that
    // message came from. Sending it is left to errorSender.
    Message::Ptr m = createMessage(error, {Message::Type::Command, message->contentFormat()});
    m->destinationSocketDescriptors().insert(message->socketDescriptor());
    errorSender(m);
}

} // namespace detail

SResult readFromMessage(const Message::Ptr& message, data::MessageError& data,
                        const ErrorSenderFunc& errorSender)
{
    // A wrong kind or status here is a programming error, so the program stops instead of
    // returning a failure.
    if (message->type() != Message::Type::Answer)
    {
        log_error_m << "Message type must be Message::Type::Answer";
        prog_abort();
    }
    if (message->execStatus() != Message::ExecStatus::Error)
    {
        log_error_m << "Message exec status must be Message::ExecStatus::Error";
        prog_abort();
    }
    // Content that cannot be parsed is reported through errorSender in the same way as for
    // ordinary data.
    return detail::messageReadContent(message, data, errorSender);
}

SResult readFromMessage(const Message::Ptr& message, data::MessageFailed& data,
                        const ErrorSenderFunc& errorSender)
{
    if (message->type() != Message::Type::Answer)
    {
        log_error_m << "Message type must be Message::Type::Answer";
        prog_abort();
    }
    if (message->execStatus() != Message::ExecStatus::Failed)
    {
        log_error_m << "Message exec status must be Message::ExecStatus::Failed";
        prog_abort();
    }
    return detail::messageReadContent(message, data, errorSender);
}

QString errorDescription(const Message::Ptr& message)
{
    if (message->type() != Message::Type::Answer)
        return QString();

    switch (message->execStatus())
    {
        case Message::ExecStatus::Failed:
        {
            data::MessageFailed failed;
            // The read result is not checked and no errorSender is given. On failure no Error
            // reply goes out, and the returned description comes from what the read left.
            readFromMessage(message, failed);
            return failed.description;
        }
        case Message::ExecStatus::Error:
        {
            data::MessageError error;
            readFromMessage(message, error);
            return error.description;
        }
        default:
            return QString();
    }
}

bool protocolCompatible(quint16 versionLow, quint16 versionHigh)
{
    // Widened to int before comparing. The peer is compatible when its range is well formed and
    // overlaps [BPROTOCOL_VERSION_LOW, BPROTOCOL_VERSION_HIGH]. For example, with a local range of
    // 2..5, a peer range of 4..9 passes, but 6..9 fails because 6 > 5.
    const int low = versionLow;
    const int high = versionHigh;
    return (low <= high) && (high >= int(BPROTOCOL_VERSION_LOW))
           && (low <= int(BPROTOCOL_VERSION_HIGH));
}

void registrationQtMetatypes()
{
    static std::atomic_bool registered {false};
    // exchange sets the flag and returns its earlier value, so only the first call ever registers.
    if (registered.exchange(true))
        return;

    // Registering these names lets queued signal-slot connections carry the types.
    qRegisterMetaType<Message::Ptr>("communication::Message::Ptr");
    qRegisterMetaType<SocketDescriptor>("communication::SocketDescriptor");
}

} // namespace communication
