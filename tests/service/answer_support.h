#pragma once

// Small helpers of the user and group tests: SQL literals for the checks
// through isql, the error of an answer, a message with a hand-written content.

#include "shared/qt/communication/functions.h"
#include "shared/qt/communication/message.h"
#include "shared/qt/quuidex.h"

#include <QByteArray>
#include <QString>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace test {
namespace service {

// A port of 127.0.0.1 that was free a moment ago (the listeners of the
// programs take no port 0)
inline int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa {};
    sa.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    socklen_t len = sizeof(sa);
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), len) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0)
        port = ntohs(sa.sin_port);
    ::close(fd);
    return port;
}

inline QString quoted(const QString& text)
{
    QString res = text;
    res.replace('\'', "''");
    return "'" + res + "'";
}

inline QString uuidLiteral(const QUuidEx& id)
{
    return "CHAR_TO_UUID('" + id.toString(QUuid::WithoutBraces) + "')";
}

// The content of an Error answer (empty for another status)
inline communication::data::MessageError errorOf(const communication::Message::Ptr& answer)
{
    communication::data::MessageError error;
    if (answer->execStatus() == communication::Message::ExecStatus::Error)
        communication::readFromMessage(answer, error);
    return error;
}

// The content of a Failed answer (empty for another status)
inline communication::data::MessageFailed failedOf(const communication::Message::Ptr& answer)
{
    communication::data::MessageFailed failed;
    if (answer->execStatus() == communication::Message::ExecStatus::Failed)
        communication::readFromMessage(answer, failed);
    return failed;
}

// The message text with its content replaced by the JSON given
inline QByteArray withContent(const communication::Message::Ptr& message, const QByteArray& content)
{
    QByteArray json = message->toJson();
    const qsizetype pos = json.indexOf(",\"content\":");
    if (pos >= 0)
        json.truncate(pos);
    else
        json.chop(1);
    return json + ",\"content\":" + content + "}";
}

} // namespace service
} // namespace test
