#pragma once

// One running service per test suite for the model, score and parameter-set
// tests: an administrator and three users in table USERS (the rights cache
// reads them at start-up), a web client authorized once, and requests sent
// as the web server or as one of the users (tag 0).

#include "service_test_support.h"

#include "commands/error.h"
#include "commands/hash64.h"

#include <QUuid>

namespace test {
namespace service {

struct TestUser
{
    QUuid id;
    QString login;
    bool isAdmin = {false};

    quint64 hashId() const { return hash64(id); }
};

inline QString uuidSql(const QUuid& id)
{
    return id.isNull() ? QString("NULL")
                       : QString("CHAR_TO_UUID('%1')").arg(id.toString(QUuid::WithoutBraces));
}

inline QString textSql(const QString& text)
{
    if (text.isNull())
        return "NULL";
    QString quoted = text;
    quoted.replace('\'', "''");
    return '\'' + quoted + '\'';
}

// The JSON form of the message with its content replaced by the text
inline QByteArray jsonWithContent(const Message::Ptr& message, const QByteArray& content)
{
    QByteArray json = message->toJson();
    const qsizetype pos = json.indexOf(",\"content\":");
    if (pos >= 0)
        json.truncate(pos);
    else
        json.chop(1);
    return json + ",\"content\":" + content + "}";
}

// A port of 127.0.0.1 that nobody listens on right now
inline quint16 freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof(addr);
    quint16 port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

class ServiceFixture : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        _users = {
            {QUuid::createUuid(), "boss", true},
            {QUuid::createUuid(), "alice", false},
            {QUuid::createUuid(), "bob", false},
            {QUuid::createUuid(), "carol", false},
        };
        QString sql;
        for (const TestUser& user : _users)
            sql += QString(
                       "INSERT INTO USERS (ID, HASH_ID, LOGIN, NAME, IS_ACTIVE, IS_VALID,"
                       " IS_ADMIN) VALUES (%1, %2, '%3', '%3', 1, 1, %4);\n")
                       .arg(uuidSql(user.id))
                       .arg(qint64(user.hashId()))
                       .arg(user.login)
                       .arg(user.isAdmin ? 1 : 0);
        ASSERT_TRUE(database().exec(sql)) << database().lastError().toStdString();

        _velmara = new Velmara(sandbox());
        _velmara->useDatabase(database());
        if (_velmara->config().value("listener.port").toInt() == 0)
            _velmara->config().set("listener.port", int(freePort()));
        ASSERT_TRUE(_velmara->start());
        ASSERT_TRUE(_velmara->waitStarted()) << _velmara->log().text().toStdString();

        _client = new Client;
        ASSERT_TRUE(connectAuthorized(*_client, *_velmara));
    }

    static void TearDownTestSuite()
    {
        delete _client;
        _client = nullptr;
        if (_velmara)
        {
            EXPECT_EQ(_velmara->stop(), 0);
        }
        delete _velmara;
        _velmara = nullptr;
    }

    static const TestUser& boss() { return _users[0]; }
    static const TestUser& alice() { return _users[1]; }
    static const TestUser& bob() { return _users[2]; }
    static const TestUser& carol() { return _users[3]; }

    // As the web server (its own hash identifier counts as an administrator)
    template<typename T>
    static Message::Ptr request(const T& data)
    {
        return _client->request(data);
    }

    // As a user: tag 0 holds the user's hash identifier
    template<typename T>
    static Message::Ptr requestAs(const TestUser& user, const T& data)
    {
        Message::Ptr m = communication::createMessage(data);
        m->setTag(user.hashId());
        return _client->request(m);
    }

    template<typename T>
    static Message::Ptr requestAs(const TestUser* user, const T& data)
    {
        return user ? requestAs(*user, data) : request(data);
    }

    // The catalogue code of an error answer, null for any other answer
    static QUuid errorCode(const Message::Ptr& answer)
    {
        if (answer.empty() || answer->execStatus() != Message::ExecStatus::Error)
            return QUuid();
        communication::data::MessageError error;
        if (!readFromMessage(answer, error))
            return QUuid();
        return error.code;
    }

    static inline QList<TestUser> _users;
    static inline Velmara* _velmara = {nullptr};
    static inline Client* _client = {nullptr};
};

} // namespace service
} // namespace test
