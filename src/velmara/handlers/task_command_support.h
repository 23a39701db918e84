#pragma once

// Small shared steps of the task and report commands: the acting user, the
// reading of the content and the answers

#include "task_commands.h"

#include "commands/error.h"

#include "shared/qt/communication/functions.h"

#include <cstddef>

namespace task {
namespace cmd {

// Who sends the command: tag 0 of a request of the web server, or the
// service itself for a command with the internal mark
struct Acting
{
    quint64 hashId = {0};
    bool isAdmin = {false};
    QUuidEx userId; // nil for an unknown user

    // A cached user that is the owner given
    bool owns(const QUuidEx& ownerId) const { return !userId.isNull() && userId == ownerId; }
};

Acting acting(const communication::Message::Ptr&);

void answerError(const Env&, const communication::Message::Ptr&,
                 const communication::error::Entry&);
void answerFailed(const Env&, const communication::Message::Ptr&,
                  const communication::error::Entry&);

// Error json_parse_error with the description given
void answerBadContent(const Env&, const communication::Message::Ptr&, const QString& description);

// Success without content
void answerEmpty(const Env&, const communication::Message::Ptr&);

template<typename T>
void answerWith(const Env& env, const communication::Message::Ptr& message, const T& data)
{
    communication::Message::Ptr answer = message->cloneForAnswer();
    communication::writeToMessage(data, answer);
    env.send(answer);
}

// Reads the content; an unreadable one is answered with json_parse_error
template<typename T>
bool readContent(const Env& env, const communication::Message::Ptr& message, T& data)
{
    const communication::SResult res = communication::readFromMessage(message, data);
    if (res)
        return true;
    if (message->type() == communication::Message::Type::Command)
        answerBadContent(env, message, res.description());
    return false;
}

// Posts a command into the scheduler's own queue
void post(const Env&, const communication::Message::Ptr&);

// A task or report command and its handler, which runs on the scheduler
// thread with the seams of the service
struct Route
{
    const QUuidEx& command;
    Handler handler;

    void call(const communication::Message::Ptr& message) { handler(serviceEnv(), message); }
};

// Enters the commands of the table in the scheduler's handler table
template<std::size_t N>
void enter(Scheduler& scheduler, Route (&routes)[N])
{
    for (Route& route : routes)
        scheduler.registration(route.command, &Route::call, &route);
}

} // namespace cmd
} // namespace task
