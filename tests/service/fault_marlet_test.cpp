// marlet stopped and started again under a logged-in session: while it is
// away a login gets the routing error at once (not a hang) and the web
// session goes on; once it is back the service connects and authorizes to
// it again by itself, and a login succeeds on the same web connection.

#include "answer_support.h"
#include "service_test_support.h"

#include "commands/kivu.h"
#include "commands/user.h"

using namespace communication;
using namespace test::service;
using test::Client;
using test::waitFor;

namespace {

const char* const marletLost = "Соединение c сервером 'Marlet' потеряно";

class FaultMarlet : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        _marlet = new Marlet(sandbox());
        _marlet->config().set("listener.port", freePort());
        ASSERT_TRUE(_marlet->start()) << _marlet->log().text().toStdString();

        _velmara = new Velmara(sandbox());
        _velmara->useDatabase(database());
        _velmara->config().set("listener.port", freePort());
        _velmara->config().set("marlet.reconnect_timeout", 1);
        _velmara->useMarlet(*_marlet);
        ASSERT_TRUE(_velmara->start());
        ASSERT_TRUE(_velmara->waitStarted()) << _velmara->log().text().toStdString();
        ASSERT_TRUE(_velmara->waitLog(events::marletAuthorized)) << logTail(_velmara->log());
    }

    static void TearDownTestSuite()
    {
        if (_velmara)
        {
            EXPECT_EQ(_velmara->stop(), 0);
        }
        if (_marlet && _marlet->process().isRunning())
        {
            EXPECT_EQ(_marlet->stop(), 0);
        }
        delete _velmara;
        delete _marlet;
        _velmara = nullptr;
        _marlet = nullptr;
    }

    void SetUp() override
    {
        ASSERT_NE(_velmara, nullptr);
        ASSERT_TRUE(_velmara->process().isRunning());
        ASSERT_TRUE(connectAuthorized(_client, *_velmara)) << logTail(_velmara->log());
    }

    data::KivuUserAuth loginOf(const EmulationUser& user)
    {
        data::KivuUserAuth auth;
        auth.login = user.login;
        auth.password = user.password;
        auth.name = user.name;
        return auth;
    }

    static int logCount(const QString& text) { return _velmara->log().count(text); }

    static inline Velmara* _velmara = {nullptr};
    static inline Marlet* _marlet = {nullptr};
    Client _client;
};

} // namespace

TEST_F(FaultMarlet, RestartUnderALoggedInSession)
{
    const EmulationUser& user = _marlet->users().first();
    const Message::Ptr before = _client.request(loginOf(user));
    ASSERT_FALSE(before.empty());
    ASSERT_EQ(before->execStatus(), Message::ExecStatus::Success)
        << errorDescription(before).toStdString();
    data::KivuUserAuth first;
    ASSERT_TRUE(readFromMessage(before, first));

    const quint16 port = _marlet->port();
    const int lost = logCount(marletLost);
    const int authorized = logCount(events::marletAuthorized);
    ASSERT_EQ(_marlet->stop(), 0);
    ASSERT_TRUE(waitFor([&] { return logCount(marletLost) > lost; })) << logTail(_velmara->log());

    // Away: a login is refused by the routing at once
    const Message::Ptr refused = _client.command(loginOf(user));
    _client.send(refused);
    const Message::Ptr routeError = _client.waitCommand(command::Error);
    ASSERT_FALSE(routeError.empty()) << "no answer while marlet is away";
    data::Error content;
    ASSERT_TRUE(readFromMessage(routeError, content));
    EXPECT_EQ(content.commandId, command::KivuUserAuth);
    EXPECT_EQ(content.messageId, refused->id());
    EXPECT_EQ(content.description,
              "Unable forwarding message to socket 'Marlet'. Socket is not available");

    // The web session stays: a request that needs no marlet is answered
    const Message::Ptr users = _client.request(data::UserList());
    ASSERT_FALSE(users.empty());
    EXPECT_EQ(users->execStatus(), Message::ExecStatus::Success);

    // Back on the same port: connected and authorized again without help
    ASSERT_TRUE(_marlet->start()) << _marlet->log().text().toStdString();
    ASSERT_EQ(_marlet->port(), port);
    ASSERT_TRUE(waitFor([&] { return logCount(events::marletAuthorized) > authorized; }))
        << logTail(_velmara->log());

    // The same web connection logs the user in again, to the same record
    const Message::Ptr after = _client.request(loginOf(user));
    ASSERT_FALSE(after.empty());
    ASSERT_EQ(after->execStatus(), Message::ExecStatus::Success)
        << errorDescription(after).toStdString() << logTail(_velmara->log());
    data::KivuUserAuth second;
    ASSERT_TRUE(readFromMessage(after, second));
    EXPECT_EQ(second.id, first.id);
    EXPECT_EQ(second.hashId, first.hashId);
    EXPECT_TRUE(second.status);

    // Nothing closed the web connection meanwhile
    for (const Message::Ptr& m : _client.skipped())
        EXPECT_NE(m->command(), command::CloseConnection);
    EXPECT_TRUE(_velmara->process().isRunning());
}
