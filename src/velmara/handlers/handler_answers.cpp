/*
 * Sends messages and error answers over the web connection, and checks the sender's administrator
 * rights.
 */
#include "handler_answers.h"
#include "common/user_rights.h"

using namespace communication;
using namespace communication::transport;

void sendToWeb(const Message::Ptr& message)
{
    webCon().send(message);
}

void sendWebError(const Message::Ptr& request, const error::Entry& entry)
{
    Message::Ptr answer = request->cloneForAnswer();
    writeToMessage(data::MessageError(entry), answer);
    webCon().send(answer);
}

bool webAdminRequired(const Message::Ptr& request)
{
    if (uright().isAdmin(request->tag(0)))
        return true;
    // The refusal is answered here, so on false the caller just stops.
    sendWebError(request, error::admin_privileges);
    return false;
}
