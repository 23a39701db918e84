#pragma once

// Helpers of the marlet service tests: the configuration file, a log
// capture, changes of the test directory and a protocol test client that
// speaks the JSON packets to the service on 127.0.0.1.

#include "ldap_test_support.h"
#include "test_support.h"

#include "shared/logger/logger.h"
#include "shared/logger/saver.h"
#include "shared/qt/communication/functions.h"
#include "shared/qt/communication/message.h"
#include "shared/qt/config/config.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace test {

using communication::Message;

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

// Saver that keeps the lines written: "module: text"
class LogCapture : public alog::Saver
{
public:
    typedef clife_ptr<LogCapture> Ptr;

    LogCapture() : alog::Saver("marlet-test-capture", alog::Debug) {}

    static Ptr attach()
    {
        Ptr capture {new LogCapture};
        alog::logger().addSaver(alog::SaverPtr(capture));
        alog::logger().start();
        return capture;
    }

    std::string text()
    {
        alog::logger().flush();
        alog::logger().waitingFlush();
        std::lock_guard<std::mutex> locker {_mutex};
        std::string all;
        for (const std::string& line : _lines)
            all += line + "\n";
        return all;
    }

    void clear()
    {
        text();
        std::lock_guard<std::mutex> locker {_mutex};
        _lines.clear();
    }

    bool contains(const std::string& part) { return text().find(part) != std::string::npos; }

protected:
    void flushImpl(const alog::MessageList& messages) override
    {
        std::lock_guard<std::mutex> locker {_mutex};
        for (alog::Message* m : messages)
            _lines.push_back(m->module + ": " + m->str);
    }

private:
    std::mutex _mutex;
    std::vector<std::string> _lines;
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

// Lets the main thread's event loop run (the service lives there)
inline void pump()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Protocol test client: a raw TCP connection that speaks the JSON packet
// format (16-byte signature, 4-byte big-endian length, JSON body)
class Client
{
public:
    Client() = default;
    ~Client() { close(); }

    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Connects and runs the opening handshake
    bool connect(quint16 port)
    {
        _fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa {};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        ::inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
        if (::connect(_fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0)
        {
            close();
            return false;
        }
        const QByteArray signature = QUuid("fea6b958-dafb-4f5c-b620-fe0aafbd47e2").toRfc4122();
        write(signature);
        if (read(16) != signature)
            return false;

        // The listener announces its protocol versions, the client its own
        Message::Ptr compatible = readMessage();
        if (compatible.empty()
            || compatible->command() != communication::command::ProtocolCompatible)
            return false;

        Message::Ptr m = Message::create(communication::command::ProtocolCompatible,
                                         communication::SerializationFormat::Json);
        QByteArray json = m->toJson();
        json.chop(1);
        json += ",\"protocolVersionLow\":0,\"protocolVersionHigh\":0}";
        writePacket(json);
        return true;
    }

    void close()
    {
        if (_fd >= 0)
            ::close(_fd);
        _fd = -1;
    }

    void send(const Message::Ptr& message) { writePacket(message->toJson()); }

    // The next message, or an empty pointer when none comes in time
    Message::Ptr readMessage(int timeoutMs = 5000)
    {
        const QByteArray header = read(4, timeoutMs);
        if (header.size() != 4)
            return Message::Ptr();
        const qint32 length = qFromBigEndian<qint32>(header.constData());
        QByteArray body = read(std::abs(length), timeoutMs);
        if (body.size() != std::abs(length))
            return Message::Ptr();
        if (length < 0)
            body = qUncompress(body);
        return Message::fromJson(body);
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
    bool silentFor(int ms)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms)
        {
            pollfd pfd {_fd, POLLIN, 0};
            pump();
            if (::poll(&pfd, 1, 5) > 0)
                return false;
        }
        return true;
    }

    // The service closes the connection within the time
    bool waitClosed(int timeoutMs)
    {
        QElapsedTimer timer;
        timer.start();
        while (!_eof && timer.elapsed() < timeoutMs)
        {
            pollfd pfd {_fd, POLLIN, 0};
            pump();
            if (::poll(&pfd, 1, 5) <= 0)
                continue;
            char buff[4096];
            if (::recv(_fd, buff, sizeof(buff), 0) <= 0)
                _eof = true;
        }
        return _eof;
    }

private:
    void write(const QByteArray& data)
    {
        qsizetype done = 0;
        while (done < data.size())
        {
            const ssize_t n = ::send(_fd, data.constData() + done, size_t(data.size() - done),
                                     MSG_NOSIGNAL);
            if (n <= 0)
                return;
            done += n;
        }
    }

    void writePacket(const QByteArray& body)
    {
        QByteArray packet(4, '\0');
        qToBigEndian<qint32>(qint32(body.size()), packet.data());
        write(packet + body);
    }

    QByteArray read(qsizetype n, int timeoutMs = 5000)
    {
        QByteArray res;
        QElapsedTimer timer;
        timer.start();
        while (res.size() < n && timer.elapsed() < timeoutMs)
        {
            pollfd pfd {_fd, POLLIN, 0};
            pump();
            if (::poll(&pfd, 1, 5) <= 0)
                continue;
            char buff[65536];
            const ssize_t got = ::recv(_fd, buff,
                                       std::min<size_t>(sizeof(buff), size_t(n - res.size())), 0);
            if (got <= 0)
            {
                _eof = true;
                break;
            }
            res.append(buff, got);
        }
        return res;
    }

private:
    int _fd = {-1};
    bool _eof = {false};
};

} // namespace test
