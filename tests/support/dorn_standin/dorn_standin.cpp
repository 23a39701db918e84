/*
 * Runs a TCP server that plays the answering side for a set of commands in tests. It serves
 * authorization, echo, paged sync data, reference lists and score uploads from in-memory data, and
 * it writes one line to standard output for each event. The listener delivers incoming messages
 * through queued connections to message, which remembers the last id for each command and
 * dispatches through _functions to a command_ handler. Each handler takes a matching scripted
 * fault, builds its answer and passes both to answer, which damages, withholds or delays the
 * answer. scriptLine lets a test change faults, delays and claims, inspect received scores or send
 * any message while the server runs.
 */
#include "dorn_standin.h"

#include "commands/authorization.h"
#include "commands/commands.h"
#include "commands/sync_data.h"
#include "shared/qt/communication/commands_pool.h"
#include "shared/qt/communication/functions.h"
#include "shared/qt/communication/transport/tcp.h"
#include "shared/qt/service/password.h"

#include <QFile>
#include <QTimer>

#include <cstdio>

using namespace communication;
using namespace communication::transport;

namespace dorn {

namespace {

// Names used in report lines; values outside the listed cases print as Unknown.
const char* typeName(Message::Type type)
{
    switch (type)
    {
        case Message::Type::Command:
            return "Command";
        case Message::Type::Answer:
            return "Answer";
        case Message::Type::Event:
            return "Event";
        default:
            return "Unknown";
    }
}

const char* statusName(Message::ExecStatus status)
{
    switch (status)
    {
        case Message::ExecStatus::Success:
            return "Success";
        case Message::ExecStatus::Failed:
            return "Failed";
        case Message::ExecStatus::Error:
            return "Error";
        default:
            return "Unknown";
    }
}

QString commandName(const QUuidEx& command)
{
    const char* name = command::pool().commandName(command);
    // Falls back to the uuid text when the pool has no name for the command, so report lines stay
    // readable.
    return (name && *name) ? QString::fromLatin1(name) : command.toString();
}

QUuidEx commandByName(const QString& name)
{
    // Linear search over every registered command; a null uuid is returned when no name matches,
    // and callers treat that as unknown.
    for (const QUuidEx& command : command::pool().commands())
        if (name == QLatin1String(command::pool().commandName(command)))
            return command;
    return QUuidEx();
}

QString idText(const QUuidEx& id)
{
    return id.toString(QUuid::WithoutBraces);
}

} // namespace

// The text has the form kind:command:times:skip with trailing parts optional; for example
// "failed:SendScore:2:1" lets the first matching SendScore pass and fails the next two.
Fault Fault::parse(const QString& text)
{
    static const QHash<QString, Kind> kinds = {
        {"none", Kind::None},
        {"wrong-id", Kind::WrongId},
        {"wrong-command", Kind::WrongCommand},
        {"wrong-type", Kind::WrongType},
        {"failed", Kind::Failed},
        {"error", Kind::Error},
        {"unknown", Kind::Unknown},
        {"broken-json", Kind::BrokenJson},
        {"crc-off", Kind::CrcOff},
        {"drop-link", Kind::DropLink},
        {"no-answer", Kind::NoAnswer},
    };
    const QStringList parts = text.split(':');
    Fault fault;
    fault.kind = kinds.value(parts.value(0), Kind::None);
    // A "*" or a missing part applies the fault to every command.
    const QString command = parts.value(1, "*");
    if (command != "*")
    {
        fault.command = commandByName(command);
        // A command name not in the pool turns the fault into None, and scriptLine treats None as
        // a request to clear all faults.
        if (fault.command.isNull())
            fault.kind = Kind::None;
    }
    // A non-numeric or missing value becomes 0; times 0 keeps the fault forever, because takeFault
    // counts down only positive values.
    fault.times = parts.value(2, "0").toInt();
    fault.skip = parts.value(3, "0").toInt();
    return fault;
}

Standin::Standin(const Options& options) : _options(options), _nsi(options.nsiSize)
{
    // strictlyAfter selects the Claims::After mode that _claims uses when it compares against a
    // time mark.
    _claims.setAfter(options.strictlyAfter ? Claims::After::Strict : Claims::After::Inclusive);
    registrationQtMetatypes();
    _functions.registration(command::DornAuthorization, &Standin::command_DornAuthorization, this);
    _functions.registration(command::DornEcho, &Standin::command_DornEcho, this);
    _functions.registration(command::GetSyncData, &Standin::command_GetSyncData, this);
    _functions.registration(command::SyncDataCount, &Standin::command_SyncDataCount, this);
    _functions.registration(command::SyncDataCheck, &Standin::command_SyncDataCheck, this);
    _functions.registration(command::SyncNsiVidmp, &Standin::command_SyncNsiVidmp, this);
    _functions.registration(command::SyncNsiProfile, &Standin::command_SyncNsiProfile, this);
    _functions.registration(command::SyncNsiLpu, &Standin::command_SyncNsiLpu, this);
    _functions.registration(command::SyncNsiMkb, &Standin::command_SyncNsiMkb, this);
    _functions.registration(command::SendScore, &Standin::command_SendScore, this);
    _functions.registration(command::SendScoreCheck, &Standin::command_SendScoreCheck, this);
    _functions.registration(command::SupportCommand, &Standin::command_SupportCommand, this);
    _functions.registration(command::SendScoreCrcOk, &Standin::command_SendScoreCrcOk, this);
}

// Returns the port actually bound, which the caller needs when it passed 0, or 0 when the listener
// failed to start.
quint16 Standin::listen(quint16 port)
{
    tcp::Listener& listener = tcp::listener();
    listener.setName("dorn");
    // Port 0: the system chooses
    HostPoint point;
    point.setAddress(QHostAddress(QHostAddress::LocalHost));
    if (port != 0)
        point.setPort(port);
    if (!listener.init(point))
        return 0;

    // UniqueConnection stops a second listen call from connecting the slots twice, which would
    // handle each message twice; QueuedConnection delivers the signals through this object's event
    // loop.
    const Qt::ConnectionType type = Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection);
    connect(&listener, &tcp::Listener::message, this, &Standin::message, type);
    connect(&listener, &tcp::Listener::socketConnected, this, &Standin::socketConnected, type);
    connect(&listener, &tcp::Listener::socketDisconnected, this, &Standin::socketDisconnected,
            type);
    return listener.serverPort();
}

void Standin::close()
{
    // Acts on the same listener returned by tcp::listener() that listen set up.
    tcp::listener().close();
}

void Standin::addClaims(const QList<data::DataItem>& lines)
{
    _claims.add(lines);
}

void Standin::message(const Message::Ptr& message)
{
    QString line = "received " + commandName(message->command()) + " " + typeName(message->type());
    if (message->type() == Message::Type::Answer)
        line += QString(" ") + statusName(message->execStatus());
    report(line);

    if (message->type() == Message::Type::Command)
    {
        // Only commands are remembered, keyed by command uuid, so "answer NAME STATUS last" in a
        // script replies to the latest one; a later command of the same name replaces the id.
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
    // Every line ends in at least one report line, and mistakes are reported rather than raised.
    const QStringList words = text.trimmed().split(' ', Qt::SkipEmptyParts);
    const QString verb = words.value(0);
    if (verb == "fault")
    {
        const Fault fault = Fault::parse(words.value(1));
        // "fault none", or any text that parses to None, clears every fault; other faults are
        // appended, and takeFault uses the first one that matches.
        if (fault.kind == Fault::Kind::None)
            _options.faults.clear();
        else
            _options.faults.append(fault);
        report("fault " + words.value(1));
        return;
    }
    if (verb == "delay" || verb == "keepwait")
    {
        (verb == "delay" ? _options.answerDelayMs
                         : _options.keepWaitSeconds) = words.value(1).toInt();
        report(verb + " " + words.value(1));
        return;
    }
    if (verb == "claims")
    {
        QFile file {words.value(1)};
        data::GetSyncData claims;
        // The file is read as a GetSyncData body and only its items are kept; the report then
        // gives the total number of claims.
        if (!file.open(QIODevice::ReadOnly) || !claims.fromJson(file.readAll()))
        {
            report("bad claims file");
            return;
        }
        addClaims(claims.items);
        report(QString("claims %1").arg(_claims.count()));
        return;
    }
    if (verb == "scores")
    {
        const QUuidEx id {words.value(1)};
        // An unknown id gives an empty ReceivedScore, so the report reads "scores ID 0".
        const ReceivedScore score = _scores.value(id);
        for (const data::SendScoreItem& item : score.items)
            report(QString("score-item %1 %2 %3")
                       .arg(idText(item.IDSL))
                       .arg(item.MEE, 0, 'g', 17)
                       .arg(item.EKMP, 0, 'g', 17));
        report(QString("scores %1 %2").arg(idText(id)).arg(score.items.count()));
        return;
    }

    const bool isAnswer = (verb == "answer");
    const bool isEvent = (verb == "event");
    // answer needs NAME STATUS ID before its content, while send and event need only NAME; in
    // "answer GetSyncData Success last {...}" the content starts at word 4.
    if ((verb != "send" && !isAnswer && !isEvent) || words.count() < (isAnswer ? 4 : 2))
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
    // Words are rejoined with single spaces, so runs of spaces inside the content collapse.
    const QByteArray content = words.mid(contentWord).join(' ').toUtf8();

    Message::Ptr message;
    if (isAnswer)
    {
        // The position is cast straight to Message::ExecStatus, so the order here has to follow
        // that enum.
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
        // The answer takes the id of the command it replies to, and withId swaps it into the JSON.
        message = withId(message, id, content);
    }
    else
    {
        message = Message::create(command, SerializationFormat::Json);
        message->setType(isEvent ? Message::Type::Event : Message::Type::Command);
        // The message keeps its own id; withId is used only to attach the raw content.
        message = withId(message, message->id(), content);
    }
    // An empty pointer means the edited JSON did not parse back into a message.
    if (message.empty())
    {
        report("bad content");
        return;
    }

    // Sent to every connection there is
    const base::Socket::List sockets = tcp::listener().sockets();
    for (base::Socket* socket : sockets)
        message->destinationSocketDescriptors().insert(socket->socketDescriptor());
    // Nothing is sent when no peer is connected.
    if (message->destinationSocketDescriptors().isEmpty())
    {
        report("no peer");
        return;
    }
    tcp::listener().send(message);
    report(QString(isAnswer ? "answered " : (isEvent ? "sent event " : "sent ")) + name + " "
           + idText(message->id()));
}

// Edits the serialized message as text: each occurrence of the old id text is replaced by the new
// one, and when content is given, a content field is appended. This depends on toJson ending with
// the closing brace and on the old id appearing only where it belongs.
Message::Ptr Standin::withId(const Message::Ptr& message, const QUuidEx& id,
                             const QByteArray& content)
{
    // The content travels as it is written, so a test can also send one
    // that does not match the command's data type
    QByteArray json = message->toJson();
    json.replace(message->id().toByteArray(QUuid::WithoutBraces),
                 id.toByteArray(QUuid::WithoutBraces));
    if (!content.isEmpty())
    {
        // For {"a":1} and content [2] the result is {"a":1,"content":[2]}.
        json.chop(1);
        json += ",\"content\":" + content + "}";
    }
    return Message::fromJson(json);
}

// Scans the faults in insertion order for one whose command is null or equals the request's. A
// fault with skip left lets this request pass and counts down, and the scan continues, so a later
// fault can still hit the same request. A fault with times left counts down and is removed when it
// reaches zero.
Fault::Kind Standin::takeFault(const Message::Ptr& request)
{
    for (int i = 0; i < _options.faults.count(); ++i)
    {
        Fault& fault = _options.faults[i];
        if (!fault.command.isNull() && fault.command != request->command())
            continue;
        if (fault.skip > 0)
        {
            --fault.skip;
            continue;
        }
        const Fault::Kind kind = fault.kind;
        if (fault.times > 0 && --fault.times == 0)
            _options.faults.removeAt(i);
        return kind;
    }
    return Fault::Kind::None;
}

void Standin::command_DornAuthorization(const Message::Ptr& message)
{
    // Authorization never calls takeFault, so a scripted fault cannot reach it.
    data::DornAuthorization authorization;
    readFromMessage(message, authorization);

    Message::Ptr answer = message->cloneForAnswer();
    // The request is refused unless its data parsed, refuseAuthorization is off and the password
    // matches the configured one; a refusal carries a MessageFailed body.
    const bool accepted = authorization.dataIsValid && !_options.refuseAuthorization
                          && service::passwordMatches(authorization.password, _options.password);
    if (accepted)
        answer->setExecStatus(Message::ExecStatus::Success);
    else
        writeToMessage(data::MessageFailed(0, QUuidEx(), "Authorization refused"), answer);
    this->answer(message, answer);
}

void Standin::command_DornEcho(const Message::Ptr& message)
{
    // With answerEcho off the echo gets no answer at all.
    if (!_options.answerEcho)
        return;
    Message::Ptr answer = message->cloneForAnswer();
    answer->setExecStatus(Message::ExecStatus::Success);
    this->answer(message, answer);
}

void Standin::answerError(const Message::Ptr& request, const QString& description)
{
    Message::Ptr answer = request->cloneForAnswer();
    // Used when a request body cannot be read; any fault already taken for that request is not
    // passed on here.
    writeToMessage(data::MessageError(0, QUuidEx(), description), answer);
    this->answer(request, answer);
}

void Standin::command_GetSyncData(const Message::Ptr& message)
{
    // The fault is taken before the body is read, so a malformed request still uses up one count
    // of a matching fault.
    const Fault::Kind fault = takeFault(message);
    data::GetSyncData request;
    if (!readFromMessage(message, request))
        return answerError(message, "Bad GetSyncData");

    data::GetSyncData reply;
    reply.period = request.period;
    reply.timeMark = request.timeMark;
    reply.count = request.count;
    // period, timeMark and count are echoed back, and _claims.page chooses the items from the date
    // range, time mark and count.
    reply.items = _claims.page(request.period.begin.date(), request.period.end.date(),
                               request.timeMark, request.count);
    report(QString("served GetSyncData %1").arg(reply.items.count()));
    Message::Ptr answer = message->cloneForAnswer();
    writeToMessage(reply, answer);
    this->answer(message, answer, fault);
}

void Standin::command_SyncDataCount(const Message::Ptr& message)
{
    const Fault::Kind fault = takeFault(message);
    data::SyncDataCount request;
    if (!readFromMessage(message, request))
        return answerError(message, "Bad SyncDataCount");
    // The request object is reused as the answer body, with count replaced by what _claims reports
    // as remaining.
    request.count = _claims.remaining(request.period.begin.date(), request.period.end.date(),
                                      request.timeMark);
    report(QString("served SyncDataCount %1").arg(request.count));
    Message::Ptr answer = message->cloneForAnswer();
    writeToMessage(request, answer);
    this->answer(message, answer, fault);
}

void Standin::command_SyncDataCheck(const Message::Ptr& message)
{
    const Fault::Kind fault = takeFault(message);
    data::SyncDataCheck request;
    if (!readFromMessage(message, request))
        return answerError(message, "Bad SyncDataCheck");
    request.crc = _claims.crc(request.period.begin.date(), request.period.end.date(),
                              request.timeMark, request.count);
    // CrcOff adds 1 so that the checksum no longer agrees with the served data; answer has no case
    // for CrcOff, so nothing else changes.
    if (fault == Fault::Kind::CrcOff)
        request.crc += 1;
    report(QString("served SyncDataCheck %1 %2").arg(request.count).arg(request.crc));
    Message::Ptr answer = message->cloneForAnswer();
    writeToMessage(request, answer);
    this->answer(message, answer, fault);
}

void Standin::command_SyncNsiVidmp(const Message::Ptr& message)
{
    const Fault::Kind fault = takeFault(message);
    data::SyncNsiVidmpA reply;
    // The reference lists are sent whole from _nsi, and the request body is not read.
    reply.items = _nsi.vidmp;
    Message::Ptr answer = message->cloneForAnswer();
    writeToMessage(reply, answer);
    this->answer(message, answer, fault);
}

void Standin::command_SyncNsiProfile(const Message::Ptr& message)
{
    const Fault::Kind fault = takeFault(message);
    data::SyncNsiProfileA reply;
    reply.items = _nsi.profile;
    Message::Ptr answer = message->cloneForAnswer();
    writeToMessage(reply, answer);
    this->answer(message, answer, fault);
}

void Standin::command_SyncNsiLpu(const Message::Ptr& message)
{
    const Fault::Kind fault = takeFault(message);
    data::SyncNsiLpu request;
    if (!readFromMessage(message, request))
        return answerError(message, "Bad SyncNsiLpu");
    report(QString("served SyncNsiLpu from %1").arg(request.code));
    // _nsi chooses the page from the code and count in the request, and the request is echoed back
    // with its items filled in.
    request.items = _nsi.lpuPage(request.code, request.count);
    Message::Ptr answer = message->cloneForAnswer();
    writeToMessage(request, answer);
    this->answer(message, answer, fault);
}

void Standin::command_SyncNsiMkb(const Message::Ptr& message)
{
    const Fault::Kind fault = takeFault(message);
    data::SyncNsiMkb request;
    if (!readFromMessage(message, request))
        return answerError(message, "Bad SyncNsiMkb");
    report("served SyncNsiMkb after " + request.mkbCode);
    request.items = _nsi.mkbPage(request.mkbCode, request.count);
    Message::Ptr answer = message->cloneForAnswer();
    writeToMessage(request, answer);
    this->answer(message, answer, fault);
}

void Standin::command_SendScore(const Message::Ptr& message)
{
    const Fault::Kind fault = takeFault(message);
    data::SendScore batch;
    if (!readFromMessage(message, batch))
        return answerError(message, "Bad SendScore");
    // operator[] creates the entry for a new id; isFirst resets it, so repeating an upload with
    // the same id starts over instead of appending twice, and complete follows isLast of the
    // latest batch.
    ReceivedScore& score = _scores[batch.id];
    if (batch.isFirst)
        score = ReceivedScore();
    score.items += batch.items;
    score.complete = batch.isLast;
    report(QString("served SendScore %1 first %2 last %3 items %4")
               .arg(idText(batch.id))
               .arg(batch.isFirst)
               .arg(batch.isLast)
               .arg(batch.items.count()));
    Message::Ptr answer = message->cloneForAnswer();
    answer->setExecStatus(Message::ExecStatus::Success);
    this->answer(message, answer, fault);
}

void Standin::command_SendScoreCheck(const Message::Ptr& message)
{
    const Fault::Kind fault = takeFault(message);
    data::SendScoreCheck check;
    if (!readFromMessage(message, check))
        return answerError(message, "Bad SendScoreCheck");
    // value gives an empty score for an id never sent, so count and crc come from an empty
    // ReceivedScore.
    const ReceivedScore score = _scores.value(check.id);
    check.count = score.count();
    check.crc = score.crc();
    if (fault == Fault::Kind::CrcOff)
        check.crc += 1;
    report(QString("served SendScoreCheck %1 count %2 crc %3")
               .arg(idText(check.id))
               .arg(check.count)
               .arg(check.crc));
    Message::Ptr answer = message->cloneForAnswer();
    writeToMessage(check, answer);
    this->answer(message, answer, fault);
}

void Standin::command_SupportCommand(const Message::Ptr& message)
{
    const Fault::Kind fault = takeFault(message);
    data::SupportCommand support;
    if (!readFromMessage(message, support))
        return answerError(message, "Bad SupportCommand");
    // Only SendScoreCrcOk can be reported as supported, and only when supportCrcOk is set; any
    // other command id is answered false.
    support.isSupport = (support.commandId == command::SendScoreCrcOk) && _options.supportCrcOk;
    Message::Ptr answer = message->cloneForAnswer();
    writeToMessage(support, answer);
    this->answer(message, answer, fault);
}

void Standin::command_SendScoreCrcOk(const Message::Ptr& message)
{
    const Fault::Kind fault = takeFault(message);
    data::SendScoreCrcOk crcOk;
    if (!readFromMessage(message, crcOk))
        return answerError(message, "Bad SendScoreCrcOk");
    report(QString("served SendScoreCrcOk %1 %2")
               .arg(idText(crcOk.id), crcOk.crcOk ? "true" : "false"));
    Message::Ptr answer = message->cloneForAnswer();
    answer->setExecStatus(Message::ExecStatus::Success);
    this->answer(message, answer, fault);
}

// Applies the fault to the prepared answer, then sends it to the peer that asked, either at once
// or after answerDelayMs. NoAnswer and DropLink return without sending; the other faults replace
// or alter the answer first.
void Standin::answer(const Message::Ptr& request, Message::Ptr answer, Fault::Kind fault)
{
    const SocketDescriptor peer = request->socketDescriptor();
    switch (fault)
    {
        case Fault::Kind::NoAnswer:
            report("fault no-answer " + commandName(request->command()));
            return;
        case Fault::Kind::DropLink:
            // The connection is closed instead of answered; a socket that is already gone is
            // skipped.
            if (base::Socket::Ptr socket = tcp::listener().socketByDescriptor(peer))
                socket->disconnect(3000);
            report("fault drop-link " + commandName(request->command()));
            return;
        case Fault::Kind::WrongId:
            // A fresh random id, so no pending request on the asking side carries it.
            answer = withId(answer, QUuidEx(QUuid::createUuid()), {});
            break;
        case Fault::Kind::WrongCommand:
        {
            // A command the asking side also waits for, so the answer reaches it
            static const QHash<QUuidEx, QUuidEx> siblings = {
                {command::GetSyncData, command::SyncDataCount},
                {command::SyncDataCount, command::GetSyncData},
                {command::SyncDataCheck, command::GetSyncData},
                {command::SyncNsiVidmp, command::SyncNsiProfile},
                {command::SyncNsiProfile, command::SyncNsiVidmp},
                {command::SyncNsiLpu, command::SyncNsiMkb},
                {command::SyncNsiMkb, command::SyncNsiLpu},
                {command::SendScore, command::SendScoreCheck},
                {command::SendScoreCheck, command::SendScore},
                {command::SupportCommand, command::SendScore},
                {command::SendScoreCrcOk, command::SendScore},
            };
            // Commands missing from the table fall back to DornEcho.
            Message::Ptr other = Message::create(siblings.value(request->command(),
                                                                command::DornEcho),
                                                 SerializationFormat::Json);
            other->setType(Message::Type::Answer);
            other->setExecStatus(Message::ExecStatus::Success);
            // The request's id paired with another command, so the id alone does not tie the
            // answer to the right command.
            answer = withId(other, request->id(), {});
            break;
        }
        case Fault::Kind::WrongType:
            answer->setType(Message::Type::Event);
            break;
        case Fault::Kind::Failed:
            writeToMessage(data::MessageFailed(0, QUuidEx(), "Fault of the stand-in"), answer);
            break;
        case Fault::Kind::Error:
            writeToMessage(data::MessageError(0, QUuidEx(), "Fault of the stand-in"), answer);
            break;
        case Fault::Kind::Unknown:
            answer->setExecStatus(Message::ExecStatus::Unknown);
            break;
        case Fault::Kind::BrokenJson:
        {
            Message::Ptr broken = Message::create(request->command(), SerializationFormat::Json);
            broken->setType(Message::Type::Answer);
            broken->setExecStatus(Message::ExecStatus::Success);
            // The body is valid JSON whose only field is "broken".
            answer = withId(broken, request->id(), "{\"broken\":[1,2]}");
            break;
        }
        default:
            break;
    }
    // withId returns an empty pointer when the rewritten JSON fails to parse, and then nothing is
    // sent.
    if (answer.empty())
        return;
    answer->destinationSocketDescriptors().insert(peer);

    QString line = "answer " + commandName(answer->command()) + " "
                   + statusName(answer->execStatus());
    if (fault != Fault::Kind::None)
        line += " fault";
    // The lambda holds its own copies of answer and line, so a delayed send still works after this
    // call returns.
    auto send = [answer, line]() {
        tcp::listener().send(answer);
        report(line);
    };
    if (_options.answerDelayMs > 0)
    {
        // Before a delayed answer, a KeepWaitCommand asks the peer to wait keepWaitSeconds longer
        // for this message; authorization is excluded.
        if (_options.keepWaitSeconds != 0 && request->command() != command::DornAuthorization)
        {
            data::KeepWaitCommand keepWait;
            keepWait.commandId = request->command();
            keepWait.messageId = request->id();
            keepWait.timeToAdd = _options.keepWaitSeconds;
            Message::Ptr message = createMessage(keepWait);
            message->destinationSocketDescriptors().insert(peer);
            tcp::listener().send(message);
            report(QString("sent KeepWaitCommand %1").arg(keepWait.timeToAdd));
        }
        // With this as the context object, the timer drops the send if the Standin is destroyed
        // first.
        QTimer::singleShot(_options.answerDelayMs, this, send);
    }
    else
        send();
}

void Standin::report(const QString& line)
{
    // Each report is one newline-terminated line, flushed at once so a reader on the pipe sees it
    // immediately.
    const QByteArray text = line.toUtf8() + '\n';
    fwrite(text.constData(), 1, size_t(text.size()), stdout);
    fflush(stdout);
}

} // namespace dorn
