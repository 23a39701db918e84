/*
 * Builds the service's Env once and supplies the small steps that every task and report handler
 * shares: who is acting, the error, failed and empty answers, and posting into the scheduler. Each
 * answer is a clone of the request made for answering, and it goes out through Env::send, so the
 * handlers reach the web connection only through that function.
 */
#include "task_command_support.h"
#include "common/connections.h"
#include "common/user_rights.h"

#include "service/task_hooks.h"
#include "sync/sync_plan.h"
#include "tasks/scheduler.h"

using namespace communication;
using namespace communication::transport;

namespace task {

namespace cmd {

const Env& serviceEnv()
{
    // Built on the first call and kept afterwards. The lambdas look up the web connection and the
    // planner each time they run, not when Env is built.
    static const Env env = [] {
        Env e;
        e.scheduler = &task::scheduler();
        e.send = [](const Message::Ptr& message) { webCon().send(message); };
        e.syncList = [] { return SyncPlan::syncList(); };
        e.syncPlanEntry = &service::syncPlanEntry;
        e.syncPlanInterrupt = [] { syncPlan().interrupt(); };
        e.syncPlanRetryNow = [] { syncPlan().retryNow(); };
        return e;
    }();
    return env;
}

Acting acting(const Message::Ptr& message)
{
    Acting a;
    // An internal command acts as administrator with hashId 0 and a nil userId. owns() is
    // therefore false for it, and only the isAdmin checks let it through.
    if (isInternal(message))
    {
        a.isAdmin = true;
        return a;
    }
    a.hashId = message->tag(0);
    a.isAdmin = uright().isAdmin(a.hashId);
    a.userId = uright().userId(a.hashId);
    return a;
}

void answerError(const Env& env, const Message::Ptr& message, const error::Entry& entry)
{
    Message::Ptr answer = message->cloneForAnswer();
    writeToMessage(data::MessageError(entry), answer);
    env.send(answer);
}

void answerFailed(const Env& env, const Message::Ptr& message, const error::Entry& entry)
{
    Message::Ptr answer = message->cloneForAnswer();
    writeToMessage(entry.asFailed(), answer);
    env.send(answer);
}

void answerBadContent(const Env& env, const Message::Ptr& message, const QString& description)
{
    data::MessageError error = error::json_parse_error;
    error.description = description;
    Message::Ptr answer = message->cloneForAnswer();
    writeToMessage(error, answer);
    env.send(answer);
}

void answerEmpty(const Env& env, const Message::Ptr& message)
{
    env.send(message->cloneForAnswer());
}

void post(const Env& env, const Message::Ptr& message)
{
    // Without a scheduler the message is dropped and nothing is answered.
    if (env.scheduler)
        env.scheduler->message(message);
}

} // namespace cmd
} // namespace task
