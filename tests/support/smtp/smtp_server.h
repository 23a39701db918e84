/*
 * Runs the test SMTP server script under python3 as a child process and reads its results back
 * from a file. start() builds the command line from the options, pointing the script at a
 * JSON-lines record file and, for TLS, a certificate directory, both inside a temporary directory
 * owned by the object. It then reads standard output until the "port N" line. records() re-reads
 * the record file on each call, and commands() and messages() filter it by event. stop(), also run
 * by the destructor, ends the process.
 */
#pragma once

// The test SMTP server (smtp_server.py, python3-aiosmtpd) as a child process
// on 127.0.0.1: plain or implicit TLS with a throwaway CA, the records of
// what it received, scripted error replies.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QSslCertificate>
#include <QStringList>
#include <QTemporaryDir>

namespace test {

struct SmtpServerOptions
{
    // Passed to the script as --user and --password; each replies entry becomes one --reply
    // argument.
    QString user = {"robot@example.org"};
    QString password = {"secret"};
    bool tls = {false};
    QStringList replies; // "STEP=REPLY", e.g. "RCPT:b@example.org=550 No such user"
};

class SmtpServer
{
public:
    typedef SmtpServerOptions Options;

    SmtpServer() = default;
    SmtpServer(const SmtpServer&) = delete;
    SmtpServer& operator= (const SmtpServer&) = delete;

    ~SmtpServer() { stop(); }

    static QString script()
    {
        // __FILE__ is this header's path at build time, so the script is looked for in the same
        // source directory.
        return QFileInfo(QString::fromUtf8(__FILE__)).absolutePath() + "/smtp_server.py";
    }

    bool start(const Options& options = Options())
    {
        _options = options;
        // The record file and certificates live in the temporary directory, so without it there is
        // nothing to start.
        if (!_dir.isValid())
            return false;
        QStringList args {script(),     "--record",   recordPath(),    "--user",
                          options.user, "--password", options.password};
        if (options.tls)
            args << "--tls"
                 << "--cert-dir" << _dir.path() + "/certs";
        for (const QString& reply : options.replies)
            args << "--reply" << reply;

        // Standard error goes straight to the test's own, leaving standard output for the port
        // line.
        _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        _process.start("/usr/bin/python3", args);
        if (!_process.waitForStarted(10000))
            return false;
        // canReadLine also drains lines already buffered when no new data arrives; the loop ends
        // once 20 s pass without output or the process ends, and lines other than the port line
        // are dropped.
        while (_process.waitForReadyRead(20000) || _process.canReadLine())
        {
            if (!_process.canReadLine())
                continue;
            const QByteArray line = _process.readLine().trimmed();
            if (line.startsWith("port "))
            {
                _port = quint16(line.mid(5).toUInt());
                // A port that does not parse gives 0, so start() fails.
                return _port != 0;
            }
        }
        return false;
    }

    quint16 port() const { return _port; }

    // The CA that signed the TLS server's certificate
    QList<QSslCertificate> caCertificates() const
    {
        // Only present after a TLS start; the list is empty when the file is missing.
        return QSslCertificate::fromPath(_dir.path() + "/certs/ca.pem");
    }

    // Every record written so far
    QList<QJsonObject> records() const
    {
        QList<QJsonObject> list;
        QFile file {recordPath()};
        if (!file.open(QIODevice::ReadOnly))
            return list;
        while (!file.atEnd())
        {
            // Each non-empty line is one JSON object; a line that does not parse becomes an empty
            // object and is still appended.
            const QByteArray line = file.readLine().trimmed();
            if (!line.isEmpty())
                list.append(QJsonDocument::fromJson(line).object());
        }
        return list;
    }

    // The records of one event ("command", "auth", "message")
    QList<QJsonObject> records(const QString& event) const
    {
        QList<QJsonObject> list;
        for (const QJsonObject& r : records())
            if (r.value("event").toString() == event)
                list.append(r);
        return list;
    }

    // The command lines received, in order
    QStringList commands() const
    {
        QStringList list;
        for (const QJsonObject& r : records("command"))
            list.append(r.value("line").toString());
        return list;
    }

    // The raw content of each accepted message
    QList<QByteArray> messages() const
    {
        QList<QByteArray> list;
        for (const QJsonObject& r : records("message"))
            list.append(QByteArray::fromBase64(r.value("content").toString().toLatin1()));
        return list;
    }

    void stop()
    {
        // Returns at once when not running, so the destructor after an explicit stop() does
        // nothing.
        if (_process.state() == QProcess::NotRunning)
            return;
        // Closes the script's standard input, then waits 5 s; a process still alive is killed and
        // waited for again.
        _process.closeWriteChannel();
        if (!_process.waitForFinished(5000))
        {
            _process.kill();
            _process.waitForFinished(5000);
        }
    }

private:
    QString recordPath() const { return _dir.path() + "/records.jsonl"; }

    Options _options;
    QTemporaryDir _dir;
    QProcess _process;
    quint16 _port = {0};
};

} // namespace test
