#pragma once

// Helpers of the marlet service tests: the configuration file, changes of
// the test directory and a protocol test client that speaks the JSON packets
// to the service on 127.0.0.1; the log capture comes from log_capture.h.

#include "ldap_test_support.h"
#include "log_capture.h"
#include "raw_peer.h"
#include "test_support.h"

#include "shared/qt/communication/functions.h"
#include "shared/qt/communication/message.h"
#include "shared/qt/config/config.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace test {

// Configuration file of the service in a temporary directory
class ConfigFile
{
public:
    ConfigFile() : _path(_dir.filePath("marlet.conf")) {}

    // Writes the text and makes it the program's configuration
    bool write(const QString& text)
    {
        QFile file {_path};
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        file.write(text.toUtf8());
        file.close();
        return config::base().readFile(_path.toStdString());
    }

    QString path() const { return _path; }

private:
    QTemporaryDir _dir;
    QString _path;
};

// A free TCP port on 127.0.0.1
inline quint16 freePort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost))
        return 0;
    return server.serverPort();
}

// Changes of the test directory as its administrator (ldapmodify)
class DirectoryAdmin
{
public:
    // Applies an LDIF change; true when ldapmodify succeeds
    static bool modify(const QString& ldif, bool continueOnError = false)
    {
        QStringList args = {"-x", "-H", readFile("url"), "-D", readFile("admin.dn"),
                            "-y", slapdDir() + "/admin.pw"};
        if (continueOnError)
            args << "-c";
        QProcess process;
        process.start("ldapmodify", args);
        if (!process.waitForStarted(5000))
            return false;
        process.write(ldif.toUtf8());
        process.closeWriteChannel();
        if (!process.waitForFinished(10000))
            return false;
        return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }

    // Removes a container and everything below it; true when it is gone
    static bool removeTree(const QString& dn)
    {
        QProcess process;
        process.start("ldapdelete", {"-x", "-r", "-H", readFile("url"), "-D", readFile("admin.dn"),
                                     "-y", slapdDir() + "/admin.pw", dn});
        if (!process.waitForFinished(10000))
            return false;
        return process.exitCode() == 0 || process.exitCode() == 32;  // 32: no such object
    }

    // LDIF of a user entry of the test schema
    static QString userLdif(const QString& dn, const QString& login, const QString& name,
                            const QByteArray& guid, const QString& password,
                            const QStringList& memberOf)
    {
        QString ldif = "dn: " + dn + "\nchangetype: add\nobjectClass: person\n"
                       "objectClass: user\ncn: " + dn.section(',', 0, 0).mid(3) + "\n"
                       "sn: " + name + "\nsAMAccountName: " + login + "\n"
                       "name:: " + QString::fromLatin1(name.toUtf8().toBase64()) + "\n"
                       "userPassword: " + password + "\n";
        if (!guid.isEmpty())
            ldif += "objectGUID:: " + QString::fromLatin1(guid.toBase64()) + "\n";
        for (const QString& group : memberOf)
            ldif += "memberOf: " + group + "\n";
        return ldif + "\n";
    }

private:
    static QString readFile(const char* name)
    {
        QFile file {slapdDir() + "/" + name};
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).trimmed();
    }
};

// Protocol test client: a raw TCP connection to the service on 127.0.0.1
// that speaks the JSON packets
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

    // The next message, or an empty pointer when none comes in time
    Message::Ptr readMessage(int timeoutMs = 5000)
    {
        return _conn.readMessage(SerializationFormat::Json, timeoutMs);
    }

    // The next message of a command, skipping others
    Message::Ptr readMessage(const QUuidEx& command, int timeoutMs = 5000)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs)
        {
            Message::Ptr m = readMessage(int(timeoutMs - timer.elapsed()));
            if (m.empty())
                break;
            if (m->command() == command)
                return m;
        }
        return Message::Ptr();
    }

    // Nothing arrives within the time
    bool silentFor(int ms) { return _conn.silentFor(ms); }

    // The service closes the connection within the time
    bool waitClosed(int timeoutMs) { return _conn.waitClosed(timeoutMs); }

private:
    RawConn _conn;
};

} // namespace test
