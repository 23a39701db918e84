#pragma once

// Scripted stand-in of the fund server Dorn for the tests: a listener on
// 127.0.0.1 that speaks the service's protocol and answers the fund-server
// commands from a handler table (one handler per command): the claim lines
// it holds (GetSyncData, SyncDataCount, SyncDataCheck), its reference lists
// (SyncNsi*), received scores (SendScore, SendScoreCheck, SupportCommand,
// SendScoreCrcOk) and DornEcho. What it receives and answers is reported on
// standard output, one line each; lines on standard input send commands to
// the connected peers and change its faults.

#include "standin_data.h"

#include "shared/qt/communication/func_invoker.h"
#include "shared/qt/communication/message.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

namespace dorn {

// A fault applied to the answers of a command
struct Fault
{
    enum class Kind
    {
        None,
        WrongId,      // the answer carries another id
        WrongCommand, // the answer carries another command
        WrongType,    // an Event instead of an Answer
        Failed,       // execution status Failed with a description
        Error,        // execution status Error with a description
        Unknown,      // execution status Unknown
        BrokenJson,   // content that is not the command's data
        CrcOff,       // the checksum answered is one more than the right one
        DropLink,     // the connection is closed instead of answering
        NoAnswer,     // no answer at all
    };

    Kind kind = {Kind::None};
    QUuidEx command; // null: every command but the authorization and the echo
    int times = {0}; // 0: always
    int skip = {0};  // matching requests let pass first

    // "<kind>[:<Command|*>[:<times>[:<skip>]]]"; kind None for a bad text
    static Fault parse(const QString&);
};

struct Options
{
    QString password; // the password DornAuthorization must carry
    bool refuseAuthorization = {false};
    bool answerEcho = {true};
    int answerDelayMs = {0};      // before every answer
    int keepWaitSeconds = {0};    // KeepWaitCommand sent before each delayed answer
    bool supportCrcOk = {true};   // SupportCommand answer for SendScoreCrcOk
    int nsiSize = {30};           // clinics and diagnoses
    bool strictlyAfter = {false}; // "after a time mark" leaves the mark's lines out
    QList<Fault> faults;
};

class Standin : public QObject
{
    Q_OBJECT

public:
    explicit Standin(const Options&);

    // Listens on 127.0.0.1 and the port (0: chosen by the system); the
    // port, 0 on failure
    quint16 listen(quint16 port = 0);

    // Stops the connections and the listening
    void close();

    // Claim lines served by GetSyncData
    void addClaims(const QList<communication::data::DataItem>&);

public slots:
    void message(const communication::Message::Ptr&);
    void socketConnected(communication::SocketDescriptor);
    void socketDisconnected(communication::SocketDescriptor);

    // One line of the script:
    //   send <CommandName> [json-content]            a command with a new id
    //   event <CommandName> [json-content]           an event with a new id
    //   answer <CommandName> <Success|Failed|Error> <message-id|last> [json-content]
    //                                                an answer; "last" is the id
    //                                                of the last such command received
    //   fault <kind>[:<Command|*>[:<times>[:<skip>]]]   adds a fault ("fault none" clears)
    //   delay <ms>                                   delay of every answer
    //   keepwait <seconds>                           KeepWaitCommand before delayed answers
    //   claims <file>                                adds the items of a GetSyncData JSON file
    //   scores <score-id>                            reports the items received for the
    //                                                score ("score-item <IDSL> <MEE> <EKMP>"
    //                                                each, then "scores <id> <n>")
    void scriptLine(const QString&);

private:
    void command_DornAuthorization(const communication::Message::Ptr&);
    void command_DornEcho(const communication::Message::Ptr&);
    void command_GetSyncData(const communication::Message::Ptr&);
    void command_SyncDataCount(const communication::Message::Ptr&);
    void command_SyncDataCheck(const communication::Message::Ptr&);
    void command_SyncNsiVidmp(const communication::Message::Ptr&);
    void command_SyncNsiProfile(const communication::Message::Ptr&);
    void command_SyncNsiLpu(const communication::Message::Ptr&);
    void command_SyncNsiMkb(const communication::Message::Ptr&);
    void command_SendScore(const communication::Message::Ptr&);
    void command_SendScoreCheck(const communication::Message::Ptr&);
    void command_SupportCommand(const communication::Message::Ptr&);
    void command_SendScoreCrcOk(const communication::Message::Ptr&);

    // The fault that applies to this request, consumed; Kind None for none
    Fault::Kind takeFault(const communication::Message::Ptr& request);

    // Sends the answer after the configured delay, with the faults applied
    void answer(const communication::Message::Ptr& request, communication::Message::Ptr answer,
                Fault::Kind fault = Fault::Kind::None);
    void answerError(const communication::Message::Ptr& request, const QString& description);

    // The message (new) with the id and the content
    static communication::Message::Ptr withId(const communication::Message::Ptr&, const QUuidEx& id,
                                              const QByteArray& content);

    // One line on standard output, flushed at once
    static void report(const QString&);

private:
    Options _options;
    communication::FunctionInvoker _functions;
    QHash<QUuidEx, QUuidEx> _lastCommands; // command -> id of the last one received
    Claims _claims;
    NsiLists _nsi;
    QHash<QUuidEx, ReceivedScore> _scores;
};

} // namespace dorn
