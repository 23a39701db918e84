#pragma once

// Answers of the administrative handlers to the web server

#include "common/connections.h"

#include "commands/error.h"

#include "shared/qt/communication/functions.h"
#include "shared/qt/communication/message.h"

#include <QList>

// Sends a message to the web server (the answer function of HandlerWrite)
void sendToWeb(const communication::Message::Ptr&);

// Answers the request with the catalogue entry
void sendWebError(const communication::Message::Ptr& request, const communication::error::Entry&);

// Answers the request with the content
template<typename T>
void sendWebAnswer(const communication::Message::Ptr& request, const T& data)
{
    communication::Message::Ptr answer = request->cloneForAnswer();
    communication::writeToMessage(data, answer);
    communication::transport::webCon().send(answer);
}

// The sender (tag 0) is an administrator; otherwise the request is
// answered with admin_privileges
bool webAdminRequired(const communication::Message::Ptr& request);

// Answers a list request with the list read, or with select_sql_statement
template<typename List>
void sendWebList(const communication::Message::Ptr& request, bool read, const List& list)
{
    if (read)
        sendWebAnswer(request, list);
    else
        sendWebError(request, communication::error::select_sql_statement);
}

// Answers an info request with the one item read (InfoA is the item's
// answer record), or with select_sql_statement, or with `notFound` when
// there is none
template<typename InfoA, typename Item>
void sendWebInfo(const communication::Message::Ptr& request, bool read, const QList<Item>& items,
                 const communication::error::Entry& notFound)
{
    if (!read)
    {
        sendWebError(request, communication::error::select_sql_statement);
        return;
    }
    if (items.isEmpty())
    {
        sendWebError(request, notFound);
        return;
    }
    InfoA info;
    static_cast<Item&>(info) = items.first();
    sendWebAnswer(request, info);
}
