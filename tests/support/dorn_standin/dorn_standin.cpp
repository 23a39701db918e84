#include "dorn_standin.h"

#include "commands/authorization.h"
#include "commands/commands.h"
#include "shared/qt/communication/commands_pool.h"
#include "shared/qt/communication/functions.h"
#include "shared/qt/communication/transport/tcp.h"
#include "shared/qt/service/password.h"

#include <QTimer>

#include <cstdio>

using namespace communication;
using namespace communication::transport;

namespace dorn {

namespace {

const char* typeName(Message::Type type)
{
    switch (type)
    {
        case Message::Type::Command: return "Command";
        case Message::Type::Answer:  return "Answer";
        case Message::Type::Event:   return "Event";
        default:                     return "Unknown";
    }
}

const char* statusName(Message::ExecStatus status)
{
    switch (status)
    {
        case Message::ExecStatus::Success: return "Success";
        case Message::ExecStatus::Failed:  return "Failed";
        case Message::ExecStatus::Error:   return "Error";
        default:                           return "Unknown";
    }
}

QString commandName(const QUuidEx& command)
{
    const char* name = command::pool().commandName(command);
    return (name && *name) ? QString::fromLatin1(name) : command.toString();
}

QUuidEx commandByName(const QString& name)
{
    for (const QUuidEx& command : command::pool().commands())
        if (name == QLatin1String(command::pool().commandName(command)))
            return command;
    return QUuidEx();
}

} // namespace

Standin::Standin(const Options& options) : _options(options)
{
    registrationQtMetatypes();
    _functions.registration(command::DornAuthorization, &Standin::command_DornAuthorization, this);
    _functions.registration(command::DornEcho, &Standin::command_DornEcho, this);
}

quint16 Standin::listen()
{
    tcp::Listener& listener = tcp::listener();
    listener.setName("dorn");
    // Port 0: the system chooses
    HostPoint point;
    point.setAddress(QHostAddress(QHostAddress::LocalHost));
    if (!listener.init(point))
        return 0;

    const Qt::ConnectionType type = Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection);
    connect(&listener, &tcp::Listener::message, this, &Standin::message, type);
    connect(&listener, &tcp::Listener::socketConnected, this, &Standin::socketConnected, type);
    connect(&listener, &tcp::Listener::socketDisconnected, this, &Standin::socketDisconnected, type);
    return listener.serverPort();
}

void Standin::close()
{
    tcp::listener().close();
}

void Standin::message(const Message::Ptr& message)
{
    QString line = "received " + commandName(message->command()) + " " + typeName(message->type());
    if (message->type() == Message::Type::Answer)
        line += QString(" ") + statusName(message->execStatus());
    report(line);

    if (message->type() == Message::Type::Command)
    {
        _lastCommands.insert(message->command(), message->id());
        _functions.call(message);
    }
}

void Standin::socketConnected(SocketDescriptor)
{
    report("connected");
}

void Standin::socketDisconnected(SocketDescriptor)
{
    report("disconnected");
}

void Standin::scriptLine(const QString& text)
{
    const QStringList words = text.trimmed().split(' ', Qt::SkipEmptyParts);
    const QString verb = words.value(0);
    const bool isAnswer = (verb == "answer");
    if ((verb != "send" && !isAnswer) || words.count() < (isAnswer ? 4 : 2))
    {
        report("unknown script line");
        return;
    }
    const QString name = words[1];
    const QUuidEx command = commandByName(name);
    if (command.isNull())
    {
        report("unknown command " + name);
        return;
    }
    const int contentWord = isAnswer ? 4 : 2;
    const QByteArray content = words.mid(contentWord).join(' ').toUtf8();

    Message::Ptr message;
    if (isAnswer)
    {
        static const QStringList statuses = {"Unknown", "Success", "Failed", "Error"};
        const int status = statuses.indexOf(words[2]);
        if (status < 0)
        {
            report("unknown status " + words[2]);
            return;
        }
        // The id of the last command of that name received, or the one given
        const QUuidEx id = (words[3] == "last") ? _lastCommands.value(command) : QUuidEx(words[3]);
        if (id.isNull())
        {
            report("no message id");
            return;
        }
        message = Message::create(command, SerializationFormat::Json);
        message->setType(Message::Type::Answer);
        message->setExecStatus(Message::ExecStatus(status));
        message = withId(message, id, content);
    }
    else
    {
        message = Message::create(command, SerializationFormat::Json);
        message->setType(Message::Type::Command);
        message = withId(message, message->id(), content);
    }
    if (message.empty())
    {
        report("bad content");
        return;
    }

    // Sent to every connection there is
    const base::Socket::List sockets = tcp::listener().sockets();
    for (base::Socket* socket : sockets)
        message->destinationSocketDescriptors().insert(socket->socketDescriptor());
    if (message->destinationSocketDescriptors().isEmpty())
    {
        report("no peer");
        return;
    }
    tcp::listener().send(message);
    report(QString(isAnswer ? "answered " : "sent ") + name + " "
           + message->id().toString(QUuid::WithoutBraces));
}

Message::Ptr Standin::withId(const Message::Ptr& message, const QUuidEx& id,
                             const QByteArray& content)
{
    // The content travels as it is written, so a test can also send one
    // that does not match the command's data type
    QByteArray json = message->toJson();
    json.replace(message->id().toByteArray(QUuid::WithoutBraces), id.toByteArray(QUuid::WithoutBraces));
    if (!content.isEmpty())
    {
        json.chop(1);
        json += ",\"content\":" + content + "}";
    }
    return Message::fromJson(json);
}

void Standin::command_DornAuthorization(const Message::Ptr& message)
{
    data::DornAuthorization authorization;
    readFromMessage(message, authorization);

    Message::Ptr answer = message->cloneForAnswer();
    const bool accepted = authorization.dataIsValid && !_options.refuseAuthorization
                          && service::passwordMatches(authorization.password, _options.password);
    if (accepted)
        answer->setExecStatus(Message::ExecStatus::Success);
    else
        writeToMessage(data::MessageFailed(0, QUuidEx(), "Authorization refused"), answer);
    this->answer(answer);
}

void Standin::command_DornEcho(const Message::Ptr& message)
{
    if (!_options.answerEcho)
        return;
    Message::Ptr answer = message->cloneForAnswer();
    answer->setExecStatus(Message::ExecStatus::Success);
    this->answer(answer);
}

void Standin::answer(const Message::Ptr& answer)
{
    const QString line = "answer " + commandName(answer->command()) + " "
                         + statusName(answer->execStatus());
    auto send = [answer, line]()
    {
        tcp::listener().send(answer);
        report(line);
    };
    if (_options.answerDelayMs > 0)
        QTimer::singleShot(_options.answerDelayMs, this, send);
    else
        send();
}

void Standin::report(const QString& line)
{
    const QByteArray text = line.toUtf8() + '\n';
    fwrite(text.constData(), 1, size_t(text.size()), stdout);
    fflush(stdout);
}

} // namespace dorn
