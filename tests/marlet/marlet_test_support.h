#pragma once

// Helpers of the marlet service tests: the configuration file and changes of
// the test directory; the protocol test client comes from
// support/protocol_client.h, the log capture from log_capture.h.

#include "ldap_test_support.h"
#include "log_capture.h"
#include "support/protocol_client.h"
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
        QStringList args = {"-x",
                            "-H",
                            readFile("url"),
                            "-D",
                            readFile("admin.dn"),
                            "-y",
                            slapdDir() + "/admin.pw"};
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
        return process.exitCode() == 0 || process.exitCode() == 32; // 32: no such object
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

} // namespace test
