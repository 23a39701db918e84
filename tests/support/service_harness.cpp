/*
 * Starts the programs under test inside a temporary sandbox and talks to them through
 * configuration files, log files and their standard output. Sandbox supplies the directories and
 * environment. Marlet and Velmara write their Config into the sandbox's etc directory, clear their
 * log, start the process and read the listener port from the log. When the program exits reporting
 * a failed listener, they start it again on another port. DornStandin is driven through one-line
 * commands on its standard input and reports on its standard output, its first line giving its
 * port. ClosedPort holds a bound, non-listening loopback port, used both to pick free ports and to
 * give velmara peer addresses that refuse connections.
 */
#include "service_harness.h"

#include <QDir>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUuid>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace test {
namespace service {

namespace {

// "Start <name> listener. Connection point <address>:<port>"
QRegularExpression listenerLine(const QString& name)
{
    return QRegularExpression("Start " + name + " ?listener\\. Connection point "
                              "127\\.0\\.0\\.1:(\\d+)");
}

} // namespace

QString velmaraProgram()
{
    return VELMARA_BIN;
}
QString marletProgram()
{
    return MARLET_BIN;
}
QString dornStandinProgram()
{
    return DORN_STANDIN_BIN;
}

QString randomPassword()
{
    // sizeof(chars) - 1 leaves out the terminating NUL, so bounded(62) picks an index 0..61, one
    // of the 62 letters and digits; twenty picks make the password.
    static const char chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString res;
    for (int i = 0; i < 20; ++i)
        res += QChar(chars[QRandomGenerator::system()->bounded(int(sizeof(chars) - 1))]);
    return res;
}

Sandbox::Sandbox()
{
    // Without a temporary directory no subdirectories are made; callers check isValid().
    if (!_dir.isValid())
        return;
    QDir().mkpath(home());
    QDir().mkpath(configDir());
    QDir().mkpath(logDir());
}

QProcessEnvironment Sandbox::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home());
    env.insert("VELMARA_CONFIG_DIR", configDir());
    // The Firebird client would take these over the configured ones
    env.remove("ISC_USER");
    env.remove("ISC_PASSWORD");
    return env;
}

ClosedPort::ClosedPort()
{
    // SOCK_CLOEXEC closes the descriptor across exec, so programs started later do not hold the
    // port.
    _fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zero-initialised, so sin_port is 0 and bind lets the kernel choose a free port, which
    // getsockname then reads back.
    sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(sa);
    // On any failure _port stays 0; an opened socket is still closed by the destructor.
    if (_fd < 0 || ::bind(_fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0
        || ::getsockname(_fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
        return;
    // The socket is never put into listen state, so connections to this port are refused while the
    // object lives.
    _port = ntohs(sa.sin_port);
}

ClosedPort::~ClosedPort()
{
    if (_fd >= 0)
        ::close(_fd);
}

namespace {

// A port of 127.0.0.1 that is free now: the services refuse port 0, so
// their listeners get a port picked here (and another one when it was
// taken before the service listened on it)
quint16 freeListenPort()
{
    // The port is read while bound and released when the object is destroyed at return, so the
    // service can bind it; nothing holds it in between, hence the callers' retries.
    ClosedPort port;
    return port.port();
}

// Starts of a program whose listener found its port taken
const int listenAttempts = 5;

// The program ended because its listener could not listen
bool listenerFailed(const LogFile& log, ChildProcess& process)
{
    // Waits up to 5 s for the exit; a program still running after that, or one that ended for
    // another reason, counts as not failed, and the caller gives up instead of retrying.
    process.waitFinished(5000);
    return !process.isRunning() && log.contains("listener is failed");
}

} // namespace

// ---- marlet ----

Marlet::Marlet(const Sandbox& sandbox) : _sandbox(sandbox), _log(sandbox.logDir() + "/marlet.log")
{
    // Each Marlet gets its own listener port and random password; tests may change any value
    // through config() before start().
    _config.set("logger.file", _log.path());
    _config.set("logger.level", "debug");
    _config.set("logger.continue", true);
    _config.set("listener.address", "127.0.0.1");
    _config.set("listener.port", int(freeListenPort()));
    _config.set("listener.password", randomPassword());
    _config.set("ldap.user_group", "VelmaraUsers");
    _config.set("ldap.root_group", "VelmaraAdmins");
    _config.set("active_directory.user_group", "VelmaraUsers");
    _config.set("active_directory.root_group", "VelmaraAdmins");

    // Each user gets a fresh random password and a new braced UUID text as sid; tests may edit
    // users() before start().
    _users.append({"admin", randomPassword(), "Администратор", "VelmaraAdmins",
                   QUuid::createUuid().toString(), true});
    _users.append({"ivanov", randomPassword(), "Иванов Иван", "VelmaraUsers",
                   QUuid::createUuid().toString(), false});
}

Marlet::~Marlet()
{
    if (_process.isRunning())
        stop();
}

bool Marlet::start(int timeoutMs)
{
    // The block is rebuilt from users() on every start(), one YAML flow mapping per user, e.g. a
    // line starting "  - {login: \"ivanov\", ...".
    QString list;
    for (const EmulationUser& u : _users)
        list += QString(
                    "  - {login: \"%1\", passw: \"%2\", name: \"%3\", group: \"%4\","
                    " sid: \"%5\"}\n")
                    .arg(u.login, u.password, u.name, u.group, u.sid);
    _config.setBlock("emulation_users", list);

    for (int attempt = 0; attempt < listenAttempts; ++attempt)
    {
        // Each attempt clears the port and the log, so a listener line or failure text from the
        // previous run cannot match, then rewrites marlet.conf with the current port and starts
        // again.
        _port = 0;
        _log.remove();
        if (!_config.write(_sandbox.configDir() + "/marlet.conf"))
            return false;
        if (!_process.start(marletProgram(), {"-n", "-e"}, _sandbox.environment()))
            return false;

        // Waits for any listener's line; the predicate stops the wait as soon as the process has
        // ended instead of running out the whole timeout.
        const QRegularExpressionMatch m = _log.waitForMatch(listenerLine("\\S*"), timeoutMs,
                                                            [this] {
                                                                return !_process.isRunning();
                                                            });
        if (m.hasMatch())
        {
            // Capture 1 is the port digits, e.g. "...127.0.0.1:40123" gives 40123.
            _port = quint16(m.captured(1).toUInt());
            return true;
        }
        // A timeout or an exit for another reason gets no retry.
        if (!listenerFailed(_log, _process))
            return false;
        // The listener could not bind: pick another port and loop; after listenAttempts (5)
        // failures start() returns false.
        _config.set("listener.port", int(freeListenPort()));
    }
    return false;
}

int Marlet::stop(int timeoutMs)
{
    // After timeoutMs without an exit the program is killed and -1 is returned instead of an exit
    // code.
    _process.signal(SIGTERM);
    if (!_process.waitFinished(timeoutMs))
    {
        _process.kill();
        return -1;
    }
    return _process.exitCode();
}

// ---- the fund-server stand-in ----

DornStandin::DornStandin() : _password(randomPassword())
{}

bool DornStandin::start(const Options& options)
{
    // Password, delay, nsi size and --after are always passed; the other flags are only added when
    // the option differs from its DornOptions default.
    QStringList args = {"--password", _password, "--delay", QString::number(options.answerDelayMs)};
    if (options.refuseAuthorization)
        args << "--refuse-auth";
    if (!options.answerEcho)
        args << "--no-echo";
    if (options.keepWaitSeconds != 0)
        args << "--keepwait" << QString::number(options.keepWaitSeconds);
    if (!options.supportCrcOk)
        args << "--no-crcok";
    args << "--nsi-size" << QString::number(options.nsiSize);
    args << "--after" << (options.strictlyAfter ? "strict" : "inclusive");
    for (const QString& fault : options.faults)
        args << "--fault" << fault;
    if (!options.claimsFile.isEmpty())
        args << "--claims" << options.claimsFile;
    if (!options.claimsFrom.isEmpty())
        args << "--claims-from" << options.claimsFrom << "--claims-to"
             << (options.claimsTo.isEmpty() ? options.claimsFrom : options.claimsTo)
             << "--claims-seed" << QString::number(options.claimsSeed) << "--claims-per-month"
             << QString::number(options.claimsPerMonth);

    _port = 0;
    if (!_process.start(dornStandinProgram(), args, QProcessEnvironment::systemEnvironment(),
                        false))
        return false;
    // The port report must be the very first output line (index 0); anything printed before it
    // makes start() fail.
    const int index = _process.waitOutputLine("port ", deadlineMs);
    if (index != 0)
        return false;
    // mid(5) skips "port ", so "port 40123" gives 40123; text that is no number gives 0 and so
    // false.
    _port = quint16(_process.outputLines().first().mid(5).toUInt());
    return _port != 0;
}

QStringList DornStandin::lines()
{
    // Drops the port line, so each index here is one less than in outputLines().
    QStringList res = _process.outputLines();
    if (!res.isEmpty())
        res.removeFirst();
    return res;
}

int DornStandin::count(const QString& text)
{
    int n = 0;
    for (const QString& line : lines())
        if (line.contains(text))
            ++n;
    return n;
}

bool DornStandin::waitLine(const QString& text, int timeoutMs, int from)
{
    // from counts entries of lines(), which lack the port line, so one is added to index
    // outputLines().
    return _process.waitOutputLine(text, timeoutMs, from + 1) >= 0;
}

QString DornStandin::send(const QString& commandName, const QByteArray& jsonContent)
{
    // Counting lines before writing makes the wait look only at later lines, so an earlier report
    // for the same command is not taken as this one's.
    const int before = _process.outputLines().count();
    QByteArray line = "send " + commandName.toUtf8();
    if (!jsonContent.isEmpty())
        line += " " + jsonContent;
    _process.write(line + "\n");

    const int index = _process.waitOutputLine("sent " + commandName + " ", deadlineMs, before);
    if (index < 0)
        return QString();
    // In "sent <name> <id>" the id is the third space-separated field.
    return _process.outputLines().at(index).section(' ', 2, 2);
}

QString DornStandin::event(const QString& commandName, const QByteArray& jsonContent)
{
    const int before = _process.outputLines().count();
    QByteArray line = "event " + commandName.toUtf8();
    if (!jsonContent.isEmpty())
        line += " " + jsonContent;
    _process.write(line + "\n");

    // Waits a fixed 5 s; the report reads "sent event <name> <id>", so the id is the fourth field.
    const int index = _process.waitOutputLine("sent event " + commandName + " ", 5000, before);
    if (index < 0)
        return QString();
    return _process.outputLines().at(index).section(' ', 3, 3);
}

QString DornStandin::answer(const QString& commandName, const QString& status,
                            const QString& messageId, const QByteArray& jsonContent)
{
    const int before = _process.outputLines().count();
    QByteArray line = "answer " + commandName.toUtf8() + " " + status.toUtf8() + " "
                      + messageId.toUtf8();
    if (!jsonContent.isEmpty())
        line += " " + jsonContent;
    _process.write(line + "\n");

    // The report reads "answered <name> <id>"; the id is its third field.
    const int index = _process.waitOutputLine("answered " + commandName + " ", deadlineMs, before);
    if (index < 0)
        return QString();
    return _process.outputLines().at(index).section(' ', 2, 2);
}

bool DornStandin::script(const QString& line)
{
    const int before = _process.outputLines().count();
    _process.write(line.toUtf8() + "\n");
    // The reply is recognised by the first word alone: e.g. "delay 300" waits for a later line
    // holding "delay ".
    const QString verb = line.section(' ', 0, 0);
    return _process.waitOutputLine(verb + " ", deadlineMs, before) >= 0;
}

void DornStandin::stop()
{
    // The process is killed when it has not ended 5 s after SIGTERM; no exit code is kept.
    _process.signal(SIGTERM);
    if (!_process.waitFinished(5000))
        _process.kill();
}

// ---- velmara ----

// The "monitoring" section of velmara.conf
const char* const monitoringBlock =
    "  external:\n"
    "    address: 127.0.0.1\n"
    "    port: 0\n";

// The two ClosedPorts live as long as this object, so dorn.port and marlet.port point at bound
// loopback ports that refuse connections until useDorn or useMarlet overwrite them.
Velmara::Velmara(const Sandbox& sandbox)
    : _sandbox(sandbox),
      _log(sandbox.logDir() + "/velmara.log"),
      _noDorn(new ClosedPort),
      _noMarlet(new ClosedPort)
{
    _config.set("logger.file", _log.path());
    _config.set("logger.level", "debug");
    _config.set("logger.continue", true);
    // The state file sits in the sandbox root, outside etc and log.
    _config.set("state.file", sandbox.root() + "/velmara.state");
    _config.set("listener.address", "127.0.0.1");
    _config.set("listener.port", int(freeListenPort()));
    _config.set("listener.password", randomPassword());
    _config.set("dorn.address", "127.0.0.1");
    _config.set("dorn.port", int(_noDorn->port()));
    _config.set("dorn.password", randomPassword());
    _config.set("marlet.address", "127.0.0.1");
    _config.set("marlet.port", int(_noMarlet->port()));
    _config.set("marlet.password", randomPassword());
    // HTTP monitor endpoint: loopback, on a port the system picks
    _config.setBlock("monitoring", monitoringBlock);
}

Velmara::~Velmara()
{
    if (_process.isRunning())
        stop();
}

void Velmara::useDatabase(const Database& db)
{
    // Copies the server's host, port, user and password and the database file path; the values
    // reach velmara only when start() writes the configuration.
    _config.set("database.address", db.server().host);
    _config.set("database.port", db.server().port);
    _config.set("database.user", db.server().user);
    _config.set("database.password", db.server().password);
    _config.set("database.file", db.path());
}

void Velmara::useMarlet(const Marlet& marlet)
{
    _config.set("marlet.port", int(marlet.port()));
    _config.set("marlet.password", marlet.password());
}

void Velmara::useDorn(const DornStandin& dorn)
{
    _config.set("dorn.port", int(dorn.port()));
    _config.set("dorn.password", dorn.password());
}

void Velmara::setEnvironment(const QString& name, const QString& value)
{
    // Stored and applied over the sandbox environment on each start(), so it can override HOME or
    // VELMARA_CONFIG_DIR; setting a name again replaces its value.
    _environment.insert(name, value);
}

bool Velmara::start(const QStringList& args, bool writeConfig)
{
    // Kept so waitStarted() can start the program again the same way on another port.
    _args = args;
    _writeConfig = writeConfig;
    _port = 0;
    // The old log is removed so that waits only see lines of this run.
    _log.remove();
    // With writeConfig false, whatever velmara.conf is already in the sandbox is used as is.
    if (writeConfig && !_config.write(_sandbox.configDir() + "/velmara.conf"))
        return false;

    QProcessEnvironment env = _sandbox.environment();
    for (auto it = _environment.cbegin(); it != _environment.cend(); ++it)
        env.insert(it.key(), it.value());
    return _process.start(velmaraProgram(), args, env);
}

bool Velmara::waitStarted(int timeoutMs)
{
    for (int attempt = 0; attempt < listenAttempts; ++attempt)
    {
        // Only the web listener's line counts as started.
        const QRegularExpressionMatch m = _log.waitForMatch(listenerLine("web"), timeoutMs, [this] {
            return !_process.isRunning();
        });
        if (m.hasMatch())
        {
            _port = quint16(m.captured(1).toUInt());
            return true;
        }
        // The port picked by the harness was taken meanwhile: another one
        if (!_writeConfig || !listenerFailed(_log, _process))
            return false;
        // A new port can only reach the program through a rewritten velmara.conf, hence the
        // _writeConfig check; start() writes it and clears the log before the next wait.
        _config.set("listener.port", int(freeListenPort()));
        if (!start(_args, _writeConfig))
            return false;
    }
    return false;
}

bool Velmara::waitLog(const QString& text, int timeoutMs)
{
    return _log.waitFor(text, timeoutMs, [this] { return !_process.isRunning(); });
}

int Velmara::stop(int timeoutMs)
{
    // Same rule as waitExit(): the exit code, or -1 after killing a program that outlived
    // timeoutMs.
    _process.signal(SIGTERM);
    return waitExit(timeoutMs);
}

int Velmara::waitExit(int timeoutMs)
{
    if (!_process.waitFinished(timeoutMs))
    {
        _process.kill();
        return -1;
    }
    return _process.exitCode();
}

} // namespace service
} // namespace test
