#include "firebird_db.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QElapsedTimer>
#include <QProcessEnvironment>
#include <QThread>

#include <atomic>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace test {
namespace service {

namespace {

QString sqlQuote(const QString& text)
{
    QString res = text;
    return "'" + res.replace('\'', "''") + "'";
}

// Runs a program to its end; its output (errors merged) and success
bool run(const QString& program, const QStringList& args, const QByteArray& input,
         QByteArray& output, int timeoutMs = 120000)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    if (!process.waitForStarted(10000))
    {
        output = "cannot start " + program.toUtf8();
        return false;
    }
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMs))
    {
        process.kill();
        process.waitForFinished();
        output = process.readAll() + "\n(timed out)";
        return false;
    }
    output = process.readAll();
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

FirebirdServer FirebirdServer::fromEnvFile(const QString& path)
{
    FirebirdServer server;
    QFile file {path};
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return server;
    while (!file.atEnd())
    {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        const int idx = line.indexOf('=');
        if (idx < 0)
            continue;
        const QString key = line.left(idx);
        const QString value = line.mid(idx + 1);
        if (key == "FB_HOST")
            server.host = value;
        if (key == "FB_PORT")
            server.port = value.toInt();
        if (key == "FB_USER")
            server.user = value;
        if (key == "FB_PASSWORD")
            server.password = value;
    }
    server.envFile = QFileInfo(path).absoluteFilePath();
    return server;
}

FirebirdServer FirebirdServer::ofTestFixture()
{
    return fromEnvFile(qEnvironmentVariable("VELMARA_TEST_FB_ENV"));
}

namespace {

// A guard process that stops the server once this process has ended in any
// way, killed or timed out among them: it waits for the end of a pipe whose
// writing end only this process holds (close-on-exec, so no program started
// later keeps it open). In a session of its own, it outlives a signal to the
// whole process group.
void guardServer(const QString& stateDir)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return;
    const QByteArray script = FIREBIRD_SERVER_SCRIPT;
    const QByteArray dir = QFile::encodeName(stateDir);
    const char* command = "cat >/dev/null; [ -d \"$1\" ] && exec bash \"$0\" stop \"$1\" >/dev/null";
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        // Only calls that are safe after fork until exec
        ::setsid();
        ::dup2(fds[0], STDIN_FILENO);
        ::execl("/bin/bash", "bash", "-c", command, script.constData(), dir.constData(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[0]);
    if (pid < 0)
        ::close(fds[1]);
    // The writing end stays open until this process ends
}

} // namespace

bool ThrowawayFirebird::start(const QString& stateDir)
{
    _stateDir = stateDir;
    QByteArray output;
    if (!run("bash", {FIREBIRD_SERVER_SCRIPT, "start", stateDir}, {}, output))
    {
        fprintf(stderr, "%s\n", output.constData());
        return false;
    }
    guardServer(stateDir);
    _server = FirebirdServer::fromEnvFile(stateDir + "/firebird.env");
    return _server.isValid();
}

void ThrowawayFirebird::stop()
{
    if (_stateDir.isEmpty())
        return;
    QByteArray output;
    run("bash", {FIREBIRD_SERVER_SCRIPT, "stop", _stateDir}, {}, output);
    _stateDir.clear();
}

namespace {

// The server's pid from the state directory; 0 when none
qint64 serverPid(const QString& stateDir)
{
    QFile file {stateDir + "/firebird.pid"};
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return file.readAll().trimmed().toLongLong();
}

// Running and not a zombie (a detached server's parent may not reap it)
bool processAlive(qint64 pid)
{
    QFile stat {QString("/proc/%1/stat").arg(pid)};
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    const qsizetype idx = text.lastIndexOf(')');
    return idx >= 0 && idx + 2 < text.size() && text.at(idx + 2) != 'Z';
}

bool acceptsConnections(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(quint16(port));
    ::inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0;
    ::close(fd);
    return ok;
}

} // namespace

bool ThrowawayFirebird::stopServer(int timeoutMs)
{
    const qint64 pid = serverPid(_stateDir);
    if (!processAlive(pid))
        return false;
    // A server that holds live attachments may take long to end on a
    // loaded machine: after the deadline it is killed, an outage all the same
    const auto endsWithin = [pid](int ms) {
        QElapsedTimer timer;
        timer.start();
        while (processAlive(pid))
        {
            if (timer.elapsed() > ms)
                return false;
            QThread::msleep(50);
        }
        return true;
    };
    ::kill(pid_t(pid), SIGTERM);
    if (endsWithin(timeoutMs))
        return true;
    ::kill(pid_t(pid), SIGKILL);
    return endsWithin(deadlineMs);
}

bool ThrowawayFirebird::startServer(int timeoutMs)
{
    if (_stateDir.isEmpty() || processAlive(serverPid(_stateDir)))
        return false;

    const QString root = _stateDir + "/root";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("FIREBIRD", root);
    env.insert("FIREBIRD_LOCK", root + "/lock");
    env.remove("ISC_USER");
    env.remove("ISC_PASSWORD");

    QProcess process;
    process.setProgram("/usr/sbin/firebird");
    process.setProcessEnvironment(env);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(_stateDir + "/firebird.log", QIODevice::Append);
    process.setStandardErrorFile(_stateDir + "/firebird.log", QIODevice::Append);
    qint64 pid = 0;
    if (!process.startDetached(&pid))
        return false;

    QFile pidFile {_stateDir + "/firebird.pid"};
    if (!pidFile.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    pidFile.write(QByteArray::number(pid) + "\n");
    pidFile.close();

    QElapsedTimer timer;
    timer.start();
    while (!acceptsConnections(_server.port))
    {
        if (timer.elapsed() > timeoutMs || !processAlive(pid))
            return false;
        QThread::msleep(50);
    }
    return true;
}

Database::~Database()
{
    if (_owned && !_path.isEmpty())
        QFile::remove(_path);
}

bool Database::create(const QStringList& extraScripts, const QString& dir)
{
    static std::atomic_int counter {0};
    const QString directory = QDir(dir.isEmpty() ? QString(DATABASE_DIR) : dir).absolutePath();
    if (!QDir().mkpath(directory))
    {
        _lastError = "cannot create " + directory;
        return false;
    }
    _path = QString("%1/%2-%3-%4.fdb")
                .arg(directory)
                .arg(QCoreApplication::applicationName())
                .arg(QCoreApplication::applicationPid())
                .arg(++counter);
    QFile::remove(_path);
    _owned = true;

    // A copy of the template made by the same scripts (a closed database
    // file is copied whole); the template is made once
    const QString templatePath = templateDatabase(directory, extraScripts);
    if (templatePath.isEmpty())
        return false;
    if (!QFile::copy(templatePath, _path))
    {
        _lastError = "cannot copy " + templatePath + " to " + _path;
        return false;
    }
    return true;
}

QString Database::templateDatabase(const QString& directory, const QStringList& extraScripts)
{
    // Named by the scripts it is made of
    QCryptographicHash hash {QCryptographicHash::Sha1};
    QStringList scripts = {CREATE_DB_SCRIPT};
    for (const QFileInfo& info : QDir(SCHEMA_DIR).entryInfoList({"*.sql"}, QDir::Files, QDir::Name))
        scripts << info.absoluteFilePath();
    scripts << extraScripts;
    for (const QString& script : scripts)
    {
        QFile file {script};
        if (!file.open(QIODevice::ReadOnly))
        {
            _lastError = "cannot read " + script;
            return QString();
        }
        hash.addData(QFileInfo(script).fileName().toUtf8());
        hash.addData(file.readAll());
    }
    const QString name = "template-" + QString::fromLatin1(hash.result().toHex().left(16));
    const QString path = directory + "/" + name + ".fdb";
    if (QFile::exists(path))
        return path;

    // Made under a name of its own, then renamed: test programs running at
    // the same time never see a half-made template
    const QString making = QString("%1/%2-making-%3.fdb")
                               .arg(directory)
                               .arg(name)
                               .arg(QCoreApplication::applicationPid());
    QFile::remove(making);
    QByteArray output;
    if (!run("bash", QStringList {CREATE_DB_SCRIPT, "-e", _server.envFile, making} + extraScripts,
             {}, output))
    {
        _lastError = QString::fromUtf8(output);
        QFile::remove(making);
        return QString();
    }
    if (!QFile::rename(making, path) && !QFile::exists(path))
    {
        _lastError = "cannot rename " + making;
        return QString();
    }
    QFile::remove(making);
    return path;
}

bool Database::isql(const QString& script, QByteArray& output)
{
    const QString connect =
        "CONNECT " + sqlQuote(QString("%1/%2:%3").arg(_server.host).arg(_server.port).arg(_path))
        + " USER " + sqlQuote(_server.user) + " PASSWORD " + sqlQuote(_server.password) + ";\n";
    const QByteArray input = (connect + script + "\nCOMMIT;\nQUIT;\n").toUtf8();
    const bool ok = run("isql-fb", {"-q", "-b", "-ch", "UTF8"}, input, output);
    if (!ok)
        _lastError = QString::fromUtf8(output);
    return ok;
}

bool Database::exec(const QString& sql)
{
    // The running service updates its own rows (task states) at any time:
    // a script that met such an update is rolled back by isql's bail-out
    // and is run again
    for (int attempt = 1;; ++attempt)
    {
        QByteArray output;
        if (isql(sql, output))
            return true;
        const bool conflict = _lastError.contains("deadlock")
                              || _lastError.contains("update conflicts with concurrent update")
                              || _lastError.contains("lock conflict");
        if (!conflict || attempt == 5)
            return false;
        QThread::msleep(200);
    }
}

QList<Row> Database::select(const QString& sql)
{
    QByteArray output;
    QList<Row> rows;
    if (!isql("SET LIST ON;\n" + sql + (sql.trimmed().endsWith(';') ? "" : ";"), output))
        return rows;

    // List form: one "NAME<padding to 32>value" line per column, rows
    // separated by empty lines
    Row row;
    for (const QString& line : QString::fromUtf8(output).split('\n'))
    {
        if (line.isEmpty())
        {
            if (!row.isEmpty())
                rows.append(row);
            row.clear();
            continue;
        }
        const QString name = line.left(32).trimmed();
        QString value = line.mid(32);
        if (value == "<null>")
            value = QString();
        else if (value.isNull())
            value = QString("");
        row.insert(name, value);
    }
    if (!row.isEmpty())
        rows.append(row);
    return rows;
}

QString Database::scalar(const QString& sql)
{
    const QList<Row> rows = select(sql);
    if (rows.isEmpty() || rows.first().isEmpty())
        return QString();
    return rows.first().first();
}

} // namespace service
} // namespace test
