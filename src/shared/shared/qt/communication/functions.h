/*
 * Ties message contents to data types: writeToMessage and createMessage serialise a type into a
 * message, and readFromMessage fills a type from one, in JSON or in the binary bproto form. Each
 * ordinary data type names its command and its allowed kinds through data::Data. On a mismatch,
 * writing stops the program, while reading stops on a wrong command but returns a failed result on
 * a wrong kind. Types derived from MessageError or MessageFailed skip these checks and stand for
 * Answer messages with Error or Failed status. When content cannot be parsed, an optional
 * ErrorSenderFunc receives an Error command for the sender.
 */
#pragma once

// Typed contents: reading and writing message data types under the rules of
// their command and message kinds

#include "shared/qt/communication/commands_base.h"

#include <functional>
#include <type_traits>
#include <typeinfo>

namespace communication {

// Receives the Error message that reports an unreadable content
typedef std::function<void(const Message::Ptr&)> ErrorSenderFunc;

// Both constructor orders exist so callers can give type and format either way round; the default
// is a JSON Command. The members are const, so an object cannot be assigned after construction.
struct CreateMessageParams
{
    CreateMessageParams() = default;
    CreateMessageParams(Message::Type type, SerializationFormat format) : type(type), format(format)
    {}
    CreateMessageParams(SerializationFormat format, Message::Type type) : type(type), format(format)
    {}

    const Message::Type type = {Message::Type::Command};
    const SerializationFormat format = {SerializationFormat::Json};
};

template<typename T>
struct is_error_data : std::is_base_of<data::MessageError, T>
{};

template<typename T>
struct is_failed_data : std::is_base_of<data::MessageFailed, T>
{};

// True only for ordinary data types, which are the only ones the template readFromMessage accepts.
// Error and failed types therefore reach their own overloads.
template<typename T>
struct not_error_data
    : std::integral_constant<bool, !is_error_data<T>::value && !is_failed_data<T>::value>
{};

namespace detail {

template<typename T, typename = void>
struct has_to_raw : std::false_type
{};
// Detecting toRaw and fromRaw lets a type without the binary form still compile. Such a type fails
// at run time, with a logged result, only when bproto is chosen.
template<typename T>
struct has_to_raw<T, std::void_t<decltype(std::declval<const T&>().toRaw())>> : std::true_type
{};

template<typename T, typename = void>
struct has_from_raw : std::false_type
{};
template<typename T>
struct has_from_raw<T, std::void_t<decltype(std::declval<T&>().fromRaw(
                           std::declval<const serialization::bproto::RawVector&>()))>>
    : std::true_type
{};

// Fully qualified name of a type as the compiler gives it
QString typeName(const std::type_info&);

// Logs and returns the failed result of a missing binary form
SResult methodNotExists(const std::type_info&, const char* method);

// Log lines of the checks below; the *Abort ones stop the program
[[noreturn]] void unsupportedFormatAbort();
SResult unsupportedFormat();
[[noreturn]] void readCommandMismatchAbort(const QUuidEx& msgCommand, const QUuidEx& dataCommand);
[[noreturn]] void writeCommandMismatchAbort(const QUuidEx& msgCommand, const QUuidEx& dataCommand);
[[noreturn]] void writeTypeMismatchAbort(const std::type_info&, Message::Type);
SResult rejectRead(const QString& text);
QString readTypeMismatch(const Message::Ptr&, const std::type_info&);

// Builds and hands the Error reply for an unreadable content to the sender
void sendContentError(const Message::Ptr&, const SResult&, const ErrorSenderFunc&);

template<typename T>
SResult messageWriteBProto(const T& data, Message::Ptr& message)
{
    if constexpr (has_to_raw<T>::value)
        return message->writeContent(data);
    else
        return methodNotExists(typeid(T), "toRaw");
}

template<typename T>
SResult messageReadBProto(const Message::Ptr& message, T& data)
{
    if constexpr (has_from_raw<T>::value)
        return message->readContent(data);
    else
        return methodNotExists(typeid(T), "fromRaw");
}

template<typename T>
SResult messageWriteJson(const T& data, Message::Ptr& message)
{
    return message->writeJsonContent(data);
}

template<typename T>
SResult messageReadJson(const Message::Ptr& message, T& data)
{
    return message->readJsonContent(data);
}

// A format other than the two known ones stops the program, so the switch never runs off its end.
template<typename T>
SResult messageWriteContent(const T& data, Message::Ptr& message, SerializationFormat format)
{
    switch (format)
    {
        case SerializationFormat::BProto:
            return messageWriteBProto(data, message);
        case SerializationFormat::Json:
            return messageWriteJson(data, message);
        default:
            unsupportedFormatAbort();
    }
}

template<typename T>
SResult messageReadContent(const Message::Ptr& message, T& data, const ErrorSenderFunc& errorSender)
{
    // An unknown format returns before errorSender is consulted, so no Error reply goes out for
    // it.
    SResult res {false, 0, QString()};
    switch (message->contentFormat())
    {
        case SerializationFormat::BProto:
            res = messageReadBProto(message, data);
            break;
        case SerializationFormat::Json:
            res = messageReadJson(message, data);
            break;
        default:
            return unsupportedFormat();
    }
    // The Error reply goes out only when parsing failed and a sender was given.
    if (!res && errorSender)
        sendContentError(message, res, errorSender);
    return res;
}

} // namespace detail

// Reads ordinary data from a message of the data type's command
template<typename T>
auto readFromMessage(const Message::Ptr& message, T& data,
                     const ErrorSenderFunc& errorSender = ErrorSenderFunc())
    -> std::enable_if_t<not_error_data<T>::value, SResult>
{
    // Cleared first, so a rejected or failed read never leaves an earlier true in place.
    data.dataIsValid = false;
    // A wrong command is a programming error and stops the program. A wrong kind, checked below,
    // only returns a failure.
    if (message->command() != T::command())
        detail::readCommandMismatchAbort(message->command(), T::command());

    bool permitted = false;
    switch (message->type())
    {
        case Message::Type::Command:
            permitted = T::forCommandMessage();
            break;
        case Message::Type::Event:
            permitted = T::forEventMessage();
            break;
        case Message::Type::Answer:
            // Answer data can be read only from a Success answer; Failed and Error answers need
            // the dedicated types.
            permitted = (message->execStatus() == Message::ExecStatus::Success)
                        && T::forAnswerMessage();
            break;
        default:
            break;
    }
    if (!permitted)
        return detail::rejectRead(detail::readTypeMismatch(message, typeid(T)));

    SResult res = detail::messageReadContent(message, data, errorSender);
    // dataIsValid follows the result, so callers can check the structure later without keeping the
    // SResult.
    data.dataIsValid = bool(res);
    return res;
}

// Error and failed answers (programming error on a wrong kind or status)
SResult readFromMessage(const Message::Ptr&, data::MessageError&,
                        const ErrorSenderFunc& = ErrorSenderFunc());
SResult readFromMessage(const Message::Ptr&, data::MessageFailed&,
                        const ErrorSenderFunc& = ErrorSenderFunc());

template<typename T>
SResult writeToMessage(const T& data, Message::Ptr& message,
                       SerializationFormat format = SerializationFormat::Json)
{
    // Error and failed types set kind and status themselves and skip the command check, so they
    // can answer any command.
    if constexpr (is_error_data<T>::value)
    {
        message->setType(Message::Type::Answer);
        message->setExecStatus(Message::ExecStatus::Error);
    }
    else if constexpr (is_failed_data<T>::value)
    {
        message->setType(Message::Type::Answer);
        message->setExecStatus(Message::ExecStatus::Failed);
    }
    else
    {
        if (message->command() != T::command())
            detail::writeCommandMismatchAbort(message->command(), T::command());

        switch (message->type())
        {
            case Message::Type::Command:
                if (!T::forCommandMessage())
                    detail::writeTypeMismatchAbort(typeid(T), Message::Type::Command);
                // Commands and events carry Unknown status; only answers get Success here.
                message->setExecStatus(Message::ExecStatus::Unknown);
                break;
            case Message::Type::Event:
                if (!T::forEventMessage())
                    detail::writeTypeMismatchAbort(typeid(T), Message::Type::Event);
                message->setExecStatus(Message::ExecStatus::Unknown);
                break;
            case Message::Type::Answer:
                if (!T::forAnswerMessage())
                    detail::writeTypeMismatchAbort(typeid(T), Message::Type::Answer);
                message->setExecStatus(Message::ExecStatus::Success);
                break;
            default:
                // A message with no known kind cannot take data, so the program stops.
                detail::writeTypeMismatchAbort(typeid(T), message->type());
        }
    }
    // The format comes from the argument (JSON by default), and the content is written only after
    // kind and status are set.
    return detail::messageWriteContent(data, message, format);
}

// A new Command (or Event, for types that do not travel as commands)
template<typename T>
Message::Ptr createMessage(const T& data, const CreateMessageParams& params = CreateMessageParams())
{
    // The kind is Command when the type allows it, and Event otherwise, even for types meant only
    // for answers. The write result is dropped, so a failed write, such as a missing toRaw under
    // bproto, still returns the message.
    Message::Ptr message = Message::create(T::command(), params.format);
    message->setType(T::forCommandMessage() ? Message::Type::Command : Message::Type::Event);
    message->setExecStatus(Message::ExecStatus::Unknown);
    detail::messageWriteContent(data, message, params.format);
    return message;
}

// Description carried by an error or failed answer; empty otherwise
QString errorDescription(const Message::Ptr&);

// Whether a peer announcing [versionLow, versionHigh] can talk to this build
bool protocolCompatible(quint16 versionLow, quint16 versionHigh);

// Qt meta-types of the framework; later calls do nothing
void registrationQtMetatypes();

} // namespace communication
