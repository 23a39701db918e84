#pragma once

// Protocol test client: a raw TCP connection to a service on 127.0.0.1 that
// speaks the JSON packets as the web server or velmara would. It acknowledges
// nothing by itself (CloseConnection included): the test decides.

#include "raw_peer.h"
#include "test_support.h"

#include "commands/authorization.h"
#include "shared/qt/communication/functions.h"
#include "shared/qt/communication/message.h"

#include <QElapsedTimer>
#include <QList>

#include <functional>

namespace test {

class Client
{
public:
    // Connects and runs the opening handshake
    bool connect(quint16 port)
    {
        _skipped.clear();
        _conn = RawConn::connectTo("127.0.0.1", port);
        if (!_conn.valid())
            return false;
        _conn.write(jsonSignature());
        if (_conn.read(16, deadlineMs) != jsonSignature())
            return false;

        // The listener announces its protocol versions, the client its own
        Message::Ptr compatible = _conn.readMessage(SerializationFormat::Json, deadlineMs);
        if (compatible.empty()
            || compatible->command() != communication::command::ProtocolCompatible)
            return false;
        _conn.write(protocolPacket(0, 0, SerializationFormat::Json));
        return true;
    }

    void close() { _conn.close(); }

    void send(const Message::Ptr& message) { _conn.write(packet(message->toJson())); }

    // A packet with a message text written by the test (broken contents)
    void sendJson(const QByteArray& json) { _conn.write(packet(json)); }

    // The answer to the message id
    Message::Ptr waitAnswer(const QUuidEx& messageId, int timeoutMs = deadlineMs)
    {
        return waitMessage(
            [&messageId](const Message::Ptr& m) {
                return m->type() == Message::Type::Answer && m->id() == messageId;
            },
            timeoutMs);
    }

    // The next event of the command
    Message::Ptr waitEvent(const QUuidEx& command, int timeoutMs = deadlineMs)
    {
        return waitMessage(
            [&command](const Message::Ptr& m) {
                return m->type() == Message::Type::Event && m->command() == command;
            },
            timeoutMs);
    }

    // The next message of the command, of any type (a CloseConnection, a
    // forwarded command, an Error of the transport)
    Message::Ptr waitCommand(const QUuidEx& command, int timeoutMs = deadlineMs)
    {
        return waitMessage([&command](const Message::Ptr& m) { return m->command() == command; },
                           timeoutMs);
    }

    // The next message that the predicate accepts
    Message::Ptr waitMessage(const std::function<bool(const Message::Ptr&)>& pred,
                             int timeoutMs = deadlineMs)
    {
        for (int i = 0; i < _skipped.count(); ++i)
            if (pred(_skipped[i]))
                return _skipped.takeAt(i);

        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs)
        {
            Message::Ptr m = _conn.readMessage(SerializationFormat::Json,
                                               int(timeoutMs - timer.elapsed()));
            if (m.empty())
                break;
            if (pred(m))
                return m;
            _skipped.append(m);
        }
        return Message::Ptr();
    }

    // No message of these commands arrives within the time (nor has arrived
    // unread); the service may send anything else meanwhile
    bool noneFor(const QList<QUuidEx>& commands, int ms)
    {
        return waitMessage(
                   [&commands](const Message::Ptr& m) { return commands.contains(m->command()); },
                   ms)
            .empty();
    }

    // No answer to the message id arrives within the time
    bool noAnswerFor(const QUuidEx& messageId, int ms) { return waitAnswer(messageId, ms).empty(); }

    // Sends the message and waits for its answer
    Message::Ptr request(const Message::Ptr& message, int timeoutMs = deadlineMs)
    {
        send(message);
        return waitAnswer(message->id(), timeoutMs);
    }

    // A new command of the data type with tag 0 = the hash id of the web
    // authorization (when there was one), sent; returns its answer
    template<typename T>
    Message::Ptr request(const T& data, int timeoutMs = deadlineMs)
    {
        return request(command(data), timeoutMs);
    }

    // A new JSON command of the data type, tagged like request()
    template<typename T>
    Message::Ptr command(const T& data) const
    {
        Message::Ptr m = communication::createMessage(data);
        if (_hashId != 0)
            m->setTag(_hashId);
        return m;
    }

    // Authorizes as the web server; the answer, or empty when none came.
    // A Success answer's tag 0 (the web hash id) tags later requests.
    Message::Ptr authorizeWeb(const QString& password, int timeoutMs = deadlineMs)
    {
        communication::data::WebAuthorization authorization;
        authorization.password = password;
        Message::Ptr answer = request(communication::createMessage(authorization), timeoutMs);
        if (!answer.empty() && answer->execStatus() == Message::ExecStatus::Success)
            _hashId = answer->tag();
        return answer;
    }

    // The web hash id of the last successful authorization, else 0
    quint64 hashId() const { return _hashId; }

    // Answers a CloseConnection command as the transport does
    void acknowledge(const Message::Ptr& closeConnection)
    {
        Message::Ptr answer = closeConnection->cloneForAnswer();
        answer->setPriority(Message::Priority::High);
        send(answer);
    }

    // Messages that the waits put aside (not the ones waited for), in order
    const QList<Message::Ptr>& skipped() const { return _skipped; }

    // The service closes the connection within the time (data is discarded)
    bool waitClosed(int timeoutMs = deadlineMs) { return _conn.waitClosed(timeoutMs); }

private:
    RawConn _conn;
    QList<Message::Ptr> _skipped;
    quint64 _hashId = {0};
};

} // namespace test
