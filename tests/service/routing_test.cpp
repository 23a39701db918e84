// Directory commands from the web server routed through the running service
// to the real marlet in emulation mode and back: logins and the user list.
// Passwords never come back and never reach a log file.

#include "service_test_support.h"

#include "commands/kivu.h"

using namespace communication;
using namespace test::service;
using test::Client;

namespace {

// One marlet and one service are shared by every test of the suite; each test gets its own web
// client, connected and authorized in SetUp.
class Routing : public ::testing::Test
{
protected:
    // Marlet is started first, because the service is pointed at it before it starts; waiting for
    // the marletAuthorized log line keeps the tests from sending directory commands before the
    // service has logged in to marlet.
    static void SetUpTestSuite()
    {
        _marlet = new Marlet(sandbox());
        ASSERT_TRUE(_marlet->start())
            << _marlet->log().text().toStdString() << _marlet->process().output().toStdString();

        _velmara = new Velmara(sandbox());
        _velmara->useDatabase(database());
        _velmara->useMarlet(*_marlet);
        ASSERT_TRUE(_velmara->start());
        ASSERT_TRUE(_velmara->waitStarted()) << _velmara->log().text().toStdString();
        ASSERT_TRUE(_velmara->waitLog(events::marletAuthorized))
            << _velmara->log().text().toStdString();
    }

    // A zero exit code from each stop is expected; the pointers are reset after delete so a second
    // teardown does nothing.
    static void TearDownTestSuite()
    {
        if (_velmara)
        {
            EXPECT_EQ(_velmara->stop(), 0);
        }
        if (_marlet)
        {
            EXPECT_EQ(_marlet->stop(), 0);
        }
        delete _velmara;
        delete _marlet;
        _velmara = nullptr;
        _marlet = nullptr;
    }

    void SetUp() override { ASSERT_TRUE(connectAuthorized(_client, *_velmara)); }

    // Sends the login through the service the same way the web server would, and returns the
    // answer, which is empty if none came.
    Message::Ptr login(const QString& login, const QString& password)
    {
        data::KivuUserAuth auth;
        auth.login = login;
        auth.password = password;
        return _client.request(auth);
    }

    static inline Velmara* _velmara = {nullptr};
    static inline Marlet* _marlet = {nullptr};
    Client _client;
};

} // namespace

TEST_F(Routing, Login)
{
    for (const EmulationUser& user : _marlet->users())
    {
        Message::Ptr answer = login(user.login, user.password);
        ASSERT_FALSE(answer.empty()) << user.login.toStdString();
        EXPECT_EQ(answer->execStatus(), Message::ExecStatus::Success);
        // Checked on the raw content, so the password cannot appear in any field of the answer.
        EXPECT_FALSE(answer->content().contains(user.password.toUtf8()));

        data::KivuUserAuth auth;
        ASSERT_TRUE(readFromMessage(answer, auth));
        EXPECT_TRUE(auth.status) << user.login.toStdString();
        EXPECT_EQ(auth.login, user.login);
        EXPECT_EQ(auth.sid, user.sid);
        EXPECT_EQ(auth.isAdmin, user.isAdmin) << user.login.toStdString();
        // The password field is emptied in the answer, not echoed back.
        EXPECT_TRUE(auth.password.isEmpty());
    }
}

TEST_F(Routing, LoginWithWrongPassword)
{
    const EmulationUser& user = _marlet->users().first();
    // The "wrong-" prefix guarantees a password different from the right one; PasswordsNeverLogged
    // also looks for this exact text.
    const QString wrong = "wrong-" + user.password;
    Message::Ptr answer = login(user.login, wrong);
    ASSERT_FALSE(answer.empty());
    EXPECT_FALSE(answer->content().contains(wrong.toUtf8()));

    // Refused either as a failed answer or as a record with status false
    if (answer->execStatus() == Message::ExecStatus::Success)
    {
        data::KivuUserAuth auth;
        ASSERT_TRUE(readFromMessage(answer, auth));
        EXPECT_FALSE(auth.status);
        EXPECT_TRUE(auth.password.isEmpty());
    }
    else
    {
        EXPECT_FALSE(errorDescription(answer).isEmpty());
    }
}

TEST_F(Routing, UserList)
{
    // Sent with no content, since the list command takes no fields.
    Message::Ptr answer = _client.request(Message::create(command::KivuUserList,
                                                          SerializationFormat::Json));
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(answer->execStatus(), Message::ExecStatus::Success);
    data::KivuUserList list;
    ASSERT_TRUE(readFromMessage(answer, list));

    QStringList logins;
    for (const data::KivuUserInfo& info : list.items)
        logins << info.login;
    for (const EmulationUser& user : _marlet->users())
        EXPECT_TRUE(logins.contains(user.login)) << user.login.toStdString();
}

// Last: after the logins above, no password in any log file
TEST_F(Routing, PasswordsNeverLogged)
{
    for (const EmulationUser& user : _marlet->users())
        ASSERT_FALSE(login(user.login, user.password).empty());

    // Gives both processes time to write their logs before they are read.
    test::service::pause(500);
    const QString velmaraLog = _velmara->log().text();
    const QString marletLog = _marlet->log().text();
    ASSERT_FALSE(velmaraLog.isEmpty());
    ASSERT_FALSE(marletLog.isEmpty());
    for (const EmulationUser& user : _marlet->users())
    {
        EXPECT_FALSE(velmaraLog.contains(user.password)) << user.login.toStdString();
        EXPECT_FALSE(marletLog.contains(user.password)) << user.login.toStdString();
        EXPECT_FALSE(velmaraLog.contains("wrong-" + user.password));
    }
    // Beyond user passwords, neither the service's listener password nor marlet's own password may
    // appear in either log.
    for (const QString& secret : {_velmara->listenerPassword(), _marlet->password()})
    {
        EXPECT_FALSE(velmaraLog.contains(secret));
        EXPECT_FALSE(marletLog.contains(secret));
    }
}

// Without marlet the web server is told that the directory is not there
TEST(RoutingWithoutMarlet, DirectoryNotAvailable)
{
    // A separate service with no marlet configured, started and stopped within this test.
    Velmara velmara {sandbox()};
    velmara.useDatabase(database());
    ASSERT_TRUE(velmara.start());
    ASSERT_TRUE(velmara.waitStarted()) << velmara.log().text().toStdString();

    Client client;
    ASSERT_TRUE(connectAuthorized(client, velmara));
    Message::Ptr request = Message::create(command::KivuUserList, SerializationFormat::Json);
    client.send(request);
    // No answer comes for the request; the refusal arrives as an Error command that points back to
    // it by command id and message id.
    Message::Ptr error = client.waitCommand(command::Error);
    ASSERT_FALSE(error.empty());
    data::Error content;
    ASSERT_TRUE(readFromMessage(error, content));
    EXPECT_EQ(content.commandId, command::KivuUserList);
    EXPECT_EQ(content.messageId, request->id());
    EXPECT_EQ(content.description,
              "Unable forwarding message to socket 'Marlet'. Socket is not available");
    EXPECT_EQ(velmara.stop(), 0);
}
