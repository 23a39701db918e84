// Application: dispatch of received messages and the command handlers

#include "marlet_appl.h"
#include "account_manager/account_manager.h"
#include "account_manager/users_cache.h"

#include "commands/authorization.h"
#include "commands/error.h"
#include "commands/kivu.h"

#include "shared/logger/logger.h"
#include "shared/qt/logger/logger_operators.h"
#include "shared/qt/communication/functions.h"
#include "shared/qt/communication/logger_operators.h"
#include "shared/qt/communication/transport/tcp.h"
#include "shared/qt/config/config.h"
#include "shared/qt/service/password.h"

#include <exception>

// Every log line written from this file carries the module name "Application" and the location of
// the call.
#define log_error_m   alog::logger().error(alog_line_location, "Application")
#define log_warn_m    alog::logger().warn(alog_line_location, "Application")
#define log_info_m    alog::logger().info(alog_line_location, "Application")
#define log_verbose_m alog::logger().verbose(alog_line_location, "Application")
#define log_debug_m   alog::logger().debug(alog_line_location, "Application")
#define log_debug2_m  alog::logger().debug2(alog_line_location, "Application")

using namespace communication;
using namespace communication::transport;

namespace {

// The message is of a kind and execution status that T takes
template<typename T>
bool kindAccepted(const Message::Ptr& message)
{
    // Commands and events are judged by message type alone. An answer also needs T to accept
    // answers and an execution status of Success, so a failed answer is rejected even when T
    // accepts answers.
    switch (message->type())
    {
        case Message::Type::Command:
            return T::forCommandMessage();
        case Message::Type::Event:
            return T::forEventMessage();
        case Message::Type::Answer:
            return T::forAnswerMessage() && (message->execStatus() == Message::ExecStatus::Success);
        default:
            return false;
    }
}

} // namespace

// Parses the message into data. On a parse failure of an accepted kind, the sender gets a
// json_parse_error answer holding the parser's description. Callers therefore only have to return
// when the result is false.
template<typename T>
bool Application::readContent(const Message::Ptr& message, T& data)
{
    const SResult res = readFromMessage(message, data);
    if (res)
        return true;

    // A rejected kind is logged by readFromMessage and gets no answer
    if (!kindAccepted<T>(message))
        return false;

    // The parser's description replaces the generic error text, so the peer sees why its content
    // was refused.
    data::MessageError error = error::json_parse_error;
    error.description = res.description();

    Message::Ptr answer = message->cloneForAnswer();
    writeToMessage(error, answer);
    sendAnswer(answer);
    return false;
}

// Dispatches by command id. Error and KivuAuthorization are handled before the authorization
// check, because a peer has to be able to authorize first. Any other command from an unauthorized
// socket is dropped without an answer. A command id that matches none of the branches is ignored.
void Application::message(const Message::Ptr& message)
{
    const QUuidEx& command = message->command();
    // An exception from a handler ends only that handler. It is logged with the command name, and
    // the dispatcher returns normally.
    try
    {
        if (command == command::Error)
        {
            command_Error(message);
            return;
        }
        if (command == command::KivuAuthorization)
        {
            command_KivuAuthorization(message);
            return;
        }

        // Connections that have not authorized are served nothing else
        if (isUnauthorized(message->socketDescriptor()))
            return;

        if (command == command::KivuUserList)
            command_KivuUserList(message);
        else if (command == command::KivuUserAuth)
            command_KivuUserAuth(message);
        else if (command == command::KivuValidUsers)
            command_KivuValidUsers(message);
    }
    catch (std::exception& e)
    {
        log_error_m << "Handler of command " << CommandNameLog(command, true)
                    << " throw a exception. Detail: " << e.what();
    }
    catch (...)
    {
        log_error_m << "Handler of command " << CommandNameLog(command, true)
                    << " throw a exception. Detail: Unknown error";
    }
}

// Errors reported by the peer are only logged, and no answer is sent for them.
void Application::command_Error(const Message::Ptr& message)
{
    data::Error error;
    if (!kindAccepted<data::Error>(message))
    {
        readFromMessage(message, error); // logs the mismatch
        return;
    }
    readFromMessage(message, error);

    log_error_m << "Error message"
                << ". Command: " << CommandNameLog(error.commandId, true)
                << ". Message id: " << error.messageId << ". Detail: " << error.description;
}

// Compares the peer's password with listener.password. That value is reread from the config file
// on every attempt, so an edited password applies without a restart. On success the socket leaves
// the list of sockets waiting for authorization and gets an empty answer. On failure it gets a
// MessageFailed answer and a close request, and it is queued with a deadline of now() plus 3.
void Application::command_KivuAuthorization(const Message::Ptr& message)
{
    data::KivuAuthorization authorization;
    if (!readContent(message, authorization))
        return;

    config::base().rereadFile();
    QString password;
    config::base().getValue("listener.password", password);

    const SocketDescriptor socketDescriptor = message->socketDescriptor();

    // An empty password in the configuration must not let in a peer that
    // sends an empty one
    if (password.isEmpty())
        log_error_m << "Parameter 'listener.password' is not set"
                    << ". Every authorization is refused";

    if (service::passwordMatches(authorization.password, password))
    {
        removePairs(_waitingAuthorizSockets, socketDescriptor);
        sendAnswer(message->cloneForAnswer());
        log_info_m << "Success authorization"
                   << ". Remote host: " << message->sourcePoint();
        return;
    }

    Message::Ptr answer = message->cloneForAnswer();
    writeToMessage(data::MessageFailed(0, QUuidEx(), "Failed authorization"), answer);
    sendAnswer(answer);

    sendCloseConnection(socketDescriptor, "Failed authorization");

    // An earlier close deadline of the connection stays in force
    removePairs(_waitingAuthorizSockets, socketDescriptor);
    _waitingCloseSockets.append({socketDescriptor, now() + 3});

    log_error_m << "Failed authorization"
                << ". Remote host: " << message->sourcePoint() << ". Connection will be closed";
}

// This command carries no request content, so the message is not parsed. The answer lists the
// users held in the cache at this moment.
void Application::command_KivuUserList(const Message::Ptr& message)
{
    data::KivuUserList userList;
    userList.items = user::cache().kivuUsers();

    Message::Ptr answer = message->cloneForAnswer();
    writeToMessage(userList, answer);
    sendAnswer(answer);
}

// Answers with the same structure it received. On success it carries the sid, the admin flag and a
// true status; on failure these are cleared. The password is cleared in both cases, so it is not
// sent back.
void Application::command_KivuUserAuth(const Message::Ptr& message)
{
    data::KivuUserAuth userAuth;
    if (!readContent(message, userAuth))
        return;

    Message::Ptr answer = message->cloneForAnswer();
    try
    {
        QString sid;
        if (account::checkUser(userAuth.login, userAuth.password, sid))
        {
            userAuth.sid = sid;
            userAuth.isAdmin = user::cache().isAdmin(userAuth.login);
            userAuth.status = true;
        }
        else
        {
            userAuth.sid.clear();
            userAuth.isAdmin = false;
            userAuth.status = false;
        }
        userAuth.password.clear();
        writeToMessage(userAuth, answer);
    }
    catch (std::exception&)
    {
        // The directory layer has logged its failure
        answer = message->cloneForAnswer();
        // A fresh answer replaces the first one, which writeToMessage may already have filled, so
        // only the ldap_answer error goes back.
        writeToMessage(data::MessageError(error::ldap_answer), answer);
    }
    sendAnswer(answer);
}

// Hands the peer's list to the user cache for sid validation. No answer is sent for this command.
void Application::command_KivuValidUsers(const Message::Ptr& message)
{
    data::KivuValidUsers validUsers;
    if (!readContent(message, validUsers))
        return;

    user::cache().validateSids(validUsers.items);
}
