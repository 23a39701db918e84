#pragma once

// Scripted stand-in of the fund server Dorn for the tests: a listener on
// 127.0.0.1 that speaks the service's protocol and answers the fund-server
// commands from a handler table (one handler per command). What it receives
// and answers is reported on standard output, one line each; lines on
// standard input send commands to the connected peers.

#include "shared/qt/communication/func_invoker.h"
#include "shared/qt/communication/message.h"

#include <QHash>
#include <QObject>
#include <QString>

namespace dorn {

struct Options
{
    QString password;           // the password DornAuthorization must carry
    bool refuseAuthorization = {false};
    bool answerEcho = {true};
    int answerDelayMs = {0};    // before every answer
};

class Standin : public QObject
{
    Q_OBJECT

public:
    explicit Standin(const Options&);

    // Listens on 127.0.0.1 and a port chosen by the system; 0 on failure
    quint16 listen();

    // Stops the connections and the listening
    void close();

public slots:
    void message(const communication::Message::Ptr&);
    void socketConnected(communication::SocketDescriptor);
    void socketDisconnected(communication::SocketDescriptor);

    // One line of the script, sent to every connected peer; the content is
    // the message content as JSON text, written as it is:
    //   send <CommandName> [json-content]            a command with a new id
    //   answer <CommandName> <Success|Failed|Error> <message-id|last> [json-content]
    //                                                an answer; "last" is the id
    //                                                of the last such command received
    void scriptLine(const QString&);

private:
    void command_DornAuthorization(const communication::Message::Ptr&);
    void command_DornEcho(const communication::Message::Ptr&);

    // Sends the answer after the configured delay
    void answer(const communication::Message::Ptr&);

    // The message (new) with the id and the content
    static communication::Message::Ptr withId(const communication::Message::Ptr&,
                                              const QUuidEx& id, const QByteArray& content);

    // One line on standard output, flushed at once
    static void report(const QString&);

private:
    const Options _options;
    communication::FunctionInvoker _functions;
    QHash<QUuidEx, QUuidEx> _lastCommands;  // command -> id of the last one received
};

} // namespace dorn
