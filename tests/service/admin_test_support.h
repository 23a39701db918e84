#pragma once

// Shared parts of the tests of the administrative lists and settings: one
// service per test program (no marlet, no fund server), a web client, an
// ordinary user of the rights cache, and the reading of error answers.

#include "answer_support.h"
#include "service_test_support.h"

#include "commands/error.h"

namespace test {
namespace service {

// An active user without administrator rights, in USERS before the start
struct PlainUser
{
    static constexpr qint64 hashId = 7001002003004005006LL;
    static QString insertSql()
    {
        return QString(
                   "INSERT INTO USERS (ID, HASH_ID, LOGIN, NAME, IS_ACTIVE, IS_VALID,"
                   " IS_ADMIN) VALUES (x'0A0B0C0D0E0F10111213141516171819', %1,"
                   " 'plain', 'Plain User', 1, 1, 0);")
            .arg(hashId);
    }
};

class AdminService : public ::testing::Test
{
protected:
    // Starts the service on the program's database after the statements
    static void startService(const QString& seedSql = {})
    {
        ASSERT_TRUE(database().exec(PlainUser::insertSql() + seedSql))
            << database().lastError().toStdString();
        _velmara = new Velmara(sandbox());
        _velmara->useDatabase(database());
        _velmara->config().set("listener.port", freePort());
        ASSERT_TRUE(_velmara->start());
        ASSERT_TRUE(_velmara->waitStarted()) << _velmara->log().text().toStdString();
    }

    static void stopService()
    {
        if (_velmara && _velmara->process().isRunning())
        {
            EXPECT_EQ(_velmara->stop(), 0);
        }
        delete _velmara;
        _velmara = nullptr;
    }

    void SetUp() override
    {
        ASSERT_NE(_velmara, nullptr);
        ASSERT_TRUE(connectAuthorized(_client, *_velmara));
    }

    // The request on behalf of the web application (an administrator)
    template<typename T>
    Message::Ptr request(const T& data, int timeoutMs = deadlineMs)
    {
        return _client.request(data, timeoutMs);
    }

    // The request on behalf of the ordinary user
    template<typename T>
    Message::Ptr requestAsUser(const T& data, int timeoutMs = deadlineMs)
    {
        Message::Ptr m = _client.command(data);
        m->setTag(quint64(PlainUser::hashId), 0);
        return _client.request(m, timeoutMs);
    }

    static int count(const QString& sql) { return database().scalar(sql).trimmed().toInt(); }

    static inline Velmara* _velmara = {nullptr};
    Client _client;
};

// Code of an error (or failed) answer; nil for any other answer
inline QUuidEx errorCode(const Message::Ptr& answer)
{
    if (answer.empty())
        return QUuidEx();
    if (answer->execStatus() == Message::ExecStatus::Error)
    {
        communication::data::MessageError error;
        if (readFromMessage(answer, error))
            return error.code;
    }
    if (answer->execStatus() == Message::ExecStatus::Failed)
    {
        communication::data::MessageFailed failed;
        if (readFromMessage(answer, failed))
            return failed.code;
    }
    return QUuidEx();
}

inline bool isSuccess(const Message::Ptr& answer)
{
    return !answer.empty() && answer->execStatus() == Message::ExecStatus::Success;
}

// Sends the command with a hand-written content; the answer
inline Message::Ptr requestWithContent(Client& client, const Message::Ptr& command,
                                       const QByteArray& content, int timeoutMs = deadlineMs)
{
    client.sendJson(withContent(command, content));
    return client.waitAnswer(command->id(), timeoutMs);
}

} // namespace service
} // namespace test
