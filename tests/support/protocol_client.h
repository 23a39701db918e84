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

namespace test {

class Client
{
public:
    // Connects and runs the opening handshake
    bool connect(quint16 port)
    {
        _conn = RawConn::connectTo("127.0.0.1", port);
        if (!_conn.valid())
            return false;
        _conn.write(jsonSignature());
        if (_conn.read(16) != jsonSignature())
            return false;

        // The listener announces its protocol versions, the client its own
        Message::Ptr compatible = readMessage();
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

    // The next message, or an empty pointer when none comes in time; the
    // messages put aside by the waits below come first
    Message::Ptr readMessage(int timeoutMs = 5000)
    {
        if (!_skipped.isEmpty())
            return _skipped.takeFirst();
        return _conn.readMessage(SerializationFormat::Json, timeoutMs);
    }

    // The next message of a command, skipping others
    Message::Ptr readMessage(const QUuidEx& command, int timeoutMs = 5000)
    {
        return waitMessage([&command](const Message::Ptr& m) { return m->command() == command; },
                           timeoutMs, false);
    }

    // The answer to the message id; other messages are put aside for
    // readMessage() and skipped()
    Message::Ptr waitAnswer(const QUuidEx& messageId, int timeoutMs = 5000)
    {
        return waitMessage(
            [&messageId](const Message::Ptr& m) {
                return m->type() == Message::Type::Answer && m->id() == messageId;
            },
            timeoutMs, true);
    }

    // Sends the message and waits for its answer
    Message::Ptr request(const Message::Ptr& message, int timeoutMs = 5000)
    {
        send(message);
        return waitAnswer(message->id(), timeoutMs);
    }

    // A new command of the data type with tag 0 = the hash id of the web
    // authorization (when there was one), sent; returns its answer
    template<typename T>
    Message::Ptr request(const T& data, int timeoutMs = 5000)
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
    Message::Ptr authorizeWeb(const QString& password, int timeoutMs = 5000)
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

    // Messages put aside by waitAnswer() and not yet read
    const QList<Message::Ptr>& skipped() const { return _skipped; }

    // Nothing arrives within the time
    bool silentFor(int ms) { return _skipped.isEmpty() && _conn.silentFor(ms); }

    // Nothing but progress events of tasks arrives within the time (the
    // standing tasks report their progress at any moment); those are
    // dropped, anything else is put aside and makes it false
    bool noAnswerFor(int ms)
    {
        const auto isEvent = [](const Message::Ptr& m) {
            return m->type() == Message::Type::Event
                   && m->command() == communication::command::TaskProgress;
        };
        for (const Message::Ptr& m : _skipped)
            if (!isEvent(m))
                return false;
        _skipped.clear();

        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms)
        {
            Message::Ptr m = _conn.readMessage(SerializationFormat::Json,
                                               int(ms - timer.elapsed()));
            if (m.empty())
                continue;
            if (!isEvent(m))
            {
                _skipped.append(m);
                return false;
            }
        }
        return true;
    }

    // The service closes the connection within the time (data is discarded)
    bool waitClosed(int timeoutMs) { return _conn.waitClosed(timeoutMs); }

private:
    template<typename Pred>
    Message::Ptr waitMessage(const Pred& pred, int timeoutMs, bool keepOthers)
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
            if (keepOthers)
                _skipped.append(m);
        }
        return Message::Ptr();
    }

    RawConn _conn;
    QList<Message::Ptr> _skipped;
    quint64 _hashId = {0};
};

} // namespace test
