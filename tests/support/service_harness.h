#pragma once

// End-to-end harness of the service: the real programs on 127.0.0.1 in a
// sandbox of their own (configuration directory, HOME, logs). The listeners
// of velmara and marlet get a free port picked here (they refuse port 0; a
// port taken meanwhile is replaced and the program started again), read back
// from their log; the fund-server stand-in listens on a port the system
// chooses.
//
//   Sandbox sandbox;                  // VELMARA_CONFIG_DIR and HOME
//   Database db {FirebirdServer::ofTestFixture()};
//   db.create();                      // fresh, from db/schema
//   Marlet marlet {sandbox};          // marlet -n -e, emulation users
//   DornStandin dorn;                 // the fund-server stand-in
//   Velmara velmara {sandbox};        // velmara -n
//   velmara.useDatabase(db); velmara.useMarlet(marlet); velmara.useDorn(dorn);
//   velmara.start() && velmara.waitStarted();  -> velmara.port()
//
// Without useMarlet/useDorn the service is pointed at ports that refuse
// connections (the peer is absent).

#include "deadline.h"

#include "child_process.h"
#include "firebird_db.h"
#include "harness_config.h"

#include <QList>
#include <QMap>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace test {
namespace service {

// Paths of the programs under test
QString velmaraProgram();
QString marletProgram();
QString dornStandinProgram();

// A random password for one run (letters and digits)
QString randomPassword();

// Configuration directory, HOME and log directory of one test program
class Sandbox
{
public:
    Sandbox();

    bool isValid() const { return _dir.isValid(); }
    QString root() const { return _dir.path(); }
    QString home() const { return root() + "/home"; }
    QString configDir() const { return root() + "/etc"; }
    QString logDir() const { return root() + "/log"; }

    // The caller's environment with HOME and VELMARA_CONFIG_DIR of the sandbox
    QProcessEnvironment environment() const;

private:
    QTemporaryDir _dir;
};

// A port of 127.0.0.1 that is held (bound, not listening): connections to
// it are refused, and nobody else takes it meanwhile
class ClosedPort
{
public:
    ClosedPort();
    ~ClosedPort();

    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator= (const ClosedPort&) = delete;

    quint16 port() const { return _port; }

private:
    int _fd = {-1};
    quint16 _port = {0};
};

// One user of marlet's emulation list
struct EmulationUser
{
    QString login;
    QString password;
    QString name;
    QString group;
    QString sid;
    bool isAdmin = {false};
};

// marlet -n -e with marlet.conf of the sandbox
class Marlet
{
public:
    explicit Marlet(const Sandbox&);
    ~Marlet();

    // Values of marlet.conf; written by start()
    Config& config() { return _config; }

    // The emulation list (two users by default: an administrator and a user)
    QList<EmulationUser>& users() { return _users; }

    // listener.password, the one velmara must send
    QString password() const { return _config.value("listener.password"); }

    // Starts the program and waits for its listener
    bool start(int timeoutMs = 20000);
    quint16 port() const { return _port; }

    // SIGTERM; the exit code, -1 when it did not end in time (then killed)
    int stop(int timeoutMs = 15000);

    const LogFile& log() const { return _log; }
    ChildProcess& process() { return _process; }

private:
    const Sandbox& _sandbox;
    Config _config;
    QList<EmulationUser> _users;
    LogFile _log;
    ChildProcess _process;
    quint16 _port = {0};
};

// Knobs of the fund-server stand-in
struct DornOptions
{
    bool refuseAuthorization = {false};
    bool answerEcho = {true};
    int answerDelayMs = {0};
    int keepWaitSeconds = {0};    // KeepWaitCommand before each delayed answer
    bool supportCrcOk = {true};   // SupportCommand answer for SendScoreCrcOk
    int nsiSize = {30};           // clinics and diagnoses served
    bool strictlyAfter = {false}; // "after a time mark" leaves the mark's lines out
    QStringList faults;           // "<kind>[:<Command|*>[:<times>[:<skip>]]]"
    QString claimsFile;           // JSON of a GetSyncData whose items are served
    QString claimsFrom;           // generated claims of the months "yyyy-MM" .. claimsTo
    QString claimsTo;
    quint64 claimsSeed = {1};
    int claimsPerMonth = {2000};
};

// The fund-server stand-in (tests/support/dorn_standin)
class DornStandin
{
public:
    typedef DornOptions Options;

    DornStandin();

    // The password the stand-in accepts (and the service must send)
    QString password() const { return _password; }
    void setPassword(const QString& val) { _password = val; }

    bool start(const Options& = Options());
    quint16 port() const { return _port; }

    // What the stand-in reported after its port line ("connected",
    // "received DornAuthorization Command", "answer DornAuthorization
    // Success", "sent <name> <id>", "answered <name> <id>", "disconnected" ...)
    QStringList lines();
    int count(const QString& text);

    // Waits for a report line holding the text; from the first line, or
    // only among lines after 'from' lines
    bool waitLine(const QString& text, int timeoutMs = deadlineMs, int from = 0);

    // Sends a command to the connected service: "send <name> <content>";
    // the id of the message, empty when the stand-in did not send it
    QString send(const QString& commandName, const QByteArray& jsonContent = {});

    // Sends an event: "event <name> <content>"; the id, empty when the
    // stand-in did not send it
    QString event(const QString& commandName, const QByteArray& jsonContent = {});

    // Sends an answer: status "Success", "Failed" or "Error"; messageId the
    // id it answers, or "last" for the last such command received; the id,
    // empty when the stand-in did not send it
    QString answer(const QString& commandName, const QString& status, const QString& messageId,
                   const QByteArray& jsonContent = {});

    // A line of the stand-in's script ("fault ...", "delay ...", "keepwait ...",
    // "claims <file>"); true once the stand-in has taken it
    bool script(const QString& line);

    void stop();
    ChildProcess& process() { return _process; }

private:
    QString _password;
    ChildProcess _process;
    quint16 _port = {0};
};

// velmara with velmara.conf of the sandbox
class Velmara
{
public:
    explicit Velmara(const Sandbox&);
    ~Velmara();

    // Values of velmara.conf; written by start()
    Config& config() { return _config; }
    QString listenerPassword() const { return _config.value("listener.password"); }

    // Sections database, marlet and dorn pointing at the peers
    void useDatabase(const Database&);
    void useMarlet(const Marlet&);
    void useDorn(const DornStandin&);

    // A variable of the program's environment (HOME, say)
    void setEnvironment(const QString& name, const QString& value);

    // Writes velmara.conf (unless told not to), removes the old log file
    // and starts the program
    bool start(const QStringList& args = {"-n"}, bool writeConfig = true);

    // Waits for the web listener and reads its port; false when the
    // program ended or the time ran out
    bool waitStarted(int timeoutMs = 30000);
    quint16 port() const { return _port; }

    // Waits for a text in the log file; gives up early when the program ends
    bool waitLog(const QString& text, int timeoutMs = deadlineMs);

    // SIGTERM; the exit code, -1 when it did not end in time (then killed)
    int stop(int timeoutMs = 30000);

    // Waits for the end; the exit code or -1
    int waitExit(int timeoutMs = 30000);

    const LogFile& log() const { return _log; }
    ChildProcess& process() { return _process; }

    // Output on the console (standard output and error)
    QString output() { return _process.output(); }

private:
    const Sandbox& _sandbox;
    Config _config;
    QMap<QString, QString> _environment;
    LogFile _log;
    ChildProcess _process;
    quint16 _port = {0};
    QStringList _args;
    bool _writeConfig = {true};
    std::unique_ptr<ClosedPort> _noDorn;
    std::unique_ptr<ClosedPort> _noMarlet;
};

} // namespace service
} // namespace test
