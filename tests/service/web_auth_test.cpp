// Authorization of the web server on the listener of the running service:
// the right and a wrong password, a silent client, a second client, clients
// that never acknowledge CloseConnection, requests before authorization and
// an empty configured password.

#include "service_test_support.h"

#include "commands/error.h"
#include "commands/group.h"
#include "commands/kivu.h"

#include <QElapsedTimer>

using namespace communication;
using namespace test::service;
using test::Client;

namespace {

class WebAuth : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        _velmara = new Velmara(sandbox());
        _velmara->useDatabase(database());
        ASSERT_TRUE(_velmara->start());
        ASSERT_TRUE(_velmara->waitStarted()) << _velmara->log().text().toStdString();
    }

    static void TearDownTestSuite()
    {
        EXPECT_EQ(_velmara->stop(), 0);
        delete _velmara;
        _velmara = nullptr;
    }

    void SetUp() override { ASSERT_TRUE(_velmara->process().isRunning()); }

    void TearDown() override
    {
        if (HasFailure())
            ADD_FAILURE() << logTail(_velmara->log());
    }

    static Velmara& velmara() { return *_velmara; }

    // A SpeedTest request and its answer (empty when none came)
    static Message::Ptr speedTest(Client& client, int timeoutMs = test::deadlineMs)
    {
        data::SpeedTest speed;
        speed.uuid = QUuidEx::createUuid();
        return client.request(speed, timeoutMs);
    }

    static Message::Ptr sendWrongPassword(Client& client)
    {
        return client.authorizeWeb("wrong-" + velmara().listenerPassword());
    }

    static inline Velmara* _velmara = {nullptr};
};

QString closeDescription(const Message::Ptr& m)
{
    data::CloseConnection close;
    readFromMessage(m, close);
    return close.description;
}

} // namespace

TEST_F(WebAuth, RightPassword)
{
    quint64 hashIds[2] = {0, 0};
    for (quint64& hashId : hashIds)
    {
        Client client;
        ASSERT_TRUE(connectWeb(client, velmara().port()));
        Message::Ptr answer = client.authorizeWeb(velmara().listenerPassword());
        ASSERT_FALSE(answer.empty());
        EXPECT_EQ(answer->execStatus(), Message::ExecStatus::Success);
        hashId = answer->tag();
        EXPECT_NE(hashId, 0u);

        Message::Ptr speed = speedTest(client);
        ASSERT_FALSE(speed.empty()) << "authorized requests are answered";
        EXPECT_EQ(speed->execStatus(), Message::ExecStatus::Success);
    }
    EXPECT_NE(hashIds[0], hashIds[1]) << "a new web hash id on every authorization";

    EXPECT_TRUE(velmara().waitLog(QString(events::webAuthorized) + events::remoteHost
                                  + "127.0.0.1:"));
    EXPECT_TRUE(waitEventRow(database(), events::webAuthorized));
}

TEST_F(WebAuth, WrongPassword)
{
    Client client;
    ASSERT_TRUE(connectWeb(client, velmara().port()));
    Message::Ptr answer = sendWrongPassword(client);
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(answer->execStatus(), Message::ExecStatus::Error);
    data::MessageError error;
    readFromMessage(answer, error);
    EXPECT_EQ(error.code, error::failed_web_authoriz.code);

    Message::Ptr close = client.waitCommand(command::CloseConnection);
    ASSERT_FALSE(close.empty());
    EXPECT_EQ(closeDescription(close), error::failed_web_authoriz.description);

    // Refused: requests get no answer; acknowledged: the connection ends
    EXPECT_TRUE(speedTest(client, 500).empty());
    client.acknowledge(close);
    EXPECT_TRUE(client.waitClosed());

    EXPECT_TRUE(velmara().waitLog(QString(events::webRefused) + events::remoteHost + "127.0.0.1:"));
    EXPECT_TRUE(velmara().log().contains(events::willBeClosed));
    EXPECT_TRUE(waitEventRow(database(), events::webRefused));
}

// A wrong password on a connection that was authorized: the request right
// behind it is no longer served, although the close comes a moment later
TEST_F(WebAuth, WrongPasswordOnAnAuthorizedConnection)
{
    Client client;
    ASSERT_TRUE(connectAuthorized(client, velmara()));
    const Message::Ptr served = client.request(data::GroupList());
    ASSERT_FALSE(served.empty()) << "served while authorized";
    EXPECT_EQ(served->execStatus(), Message::ExecStatus::Success);

    data::WebAuthorization wrong;
    wrong.password = "wrong-" + velmara().listenerPassword();
    const Message::Ptr authorization = createMessage(wrong);
    const Message::Ptr list = client.command(data::GroupList());
    client.send(authorization);
    client.send(list);

    const Message::Ptr answer = client.waitAnswer(authorization->id(), 5000);
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(answer->execStatus(), Message::ExecStatus::Error);
    EXPECT_TRUE(client.waitAnswer(list->id(), 2000).empty())
        << "GroupList after the wrong password was answered";
}

TEST_F(WebAuth, BrokenAuthorizationContent)
{
    Client client;
    ASSERT_TRUE(connectWeb(client, velmara().port()));
    Message::Ptr request = Message::create(command::WebAuthorization, SerializationFormat::Json);
    request->setType(Message::Type::Command);
    QByteArray json = request->toJson();
    json.chop(1);
    client.sendJson(json + ",\"content\":{\"password\":[1,2]}}");

    Message::Ptr answer = client.waitAnswer(request->id());
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(answer->execStatus(), Message::ExecStatus::Error);
    data::MessageError error;
    readFromMessage(answer, error);
    EXPECT_EQ(error.code, error::json_parse_error.code);
    EXPECT_FALSE(error.description.isEmpty());
}

// Closed 5 to 6 s after the connection was accepted
TEST_F(WebAuth, SilentClient)
{
    Client client;
    Message::Ptr close;
    qint64 elapsed = 0;
    for (int attempt = 0; attempt < 5 && close.empty(); ++attempt)
    {
        QElapsedTimer timer;
        timer.start();
        ASSERT_TRUE(client.connect(velmara().port()));
        close = client.waitCommand(command::CloseConnection);
        elapsed = timer.elapsed();

        // Refused: the previous test's connection was still the current one
        if (close.empty() || closeDescription(close) == "Web-server is already connected")
        {
            close = Message::Ptr();
            client.close();
            test::service::pause(200);
        }
    }
    ASSERT_FALSE(close.empty());
    EXPECT_EQ(closeDescription(close), "Authorization timeout expired");
    EXPECT_GE(elapsed, 4900);
    EXPECT_LE(elapsed, 6500);

    client.acknowledge(close);
    EXPECT_TRUE(client.waitClosed());
    EXPECT_TRUE(velmara().waitLog(QString(events::webTimeout) + events::remoteHost + "127.0.0.1:"));
    EXPECT_TRUE(waitEventRow(database(), events::webTimeout));
}

// A web server that comes back right after its connection ended is either
// taken or told that a web server is connected; never dropped without a word
TEST_F(WebAuth, ReconnectRightAfterClose)
{
    for (int i = 0; i < 10; ++i)
    {
        {
            Client previous;
            ASSERT_TRUE(connectAuthorized(previous, velmara()));
        }
        Client next;
        ASSERT_TRUE(next.connect(velmara().port()));
        data::WebAuthorization authorization;
        authorization.password = velmara().listenerPassword();
        Message::Ptr request = createMessage(authorization);
        next.send(request);

        const Message::Ptr m = next.waitMessage([&request](const Message::Ptr& m) {
            return (m->type() == Message::Type::Answer && m->id() == request->id())
                   || m->command() == command::CloseConnection;
        });
        ASSERT_FALSE(m.empty()) << "round " << i << ": dropped without an answer";
        if (m->command() == command::CloseConnection)
        {
            EXPECT_EQ(closeDescription(m), "Web-server is already connected") << "round " << i;
        }
        else
        {
            EXPECT_EQ(m->execStatus(), Message::ExecStatus::Success) << "round " << i;
        }
    }
}

// A refused client that never acknowledges CloseConnection is closed by the
// service about a second later anyway
TEST_F(WebAuth, NeverAcknowledgingClient)
{
    Client client;
    ASSERT_TRUE(connectWeb(client, velmara().port()));
    ASSERT_FALSE(sendWrongPassword(client).empty());
    ASSERT_FALSE(client.waitCommand(command::CloseConnection).empty());

    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(client.waitClosed(4000));
    EXPECT_LE(timer.elapsed(), 2500);

    // The service takes the next web server
    Client next;
    EXPECT_TRUE(connectAuthorized(next, velmara()));
}

// The late close of a refused connection must not hit the next web server,
// which may well get the same socket descriptor
TEST_F(WebAuth, RefusedThenNextStaysOpen)
{
    for (int i = 0; i < 3; ++i)
    {
        {
            Client refused;
            ASSERT_TRUE(connectWeb(refused, velmara().port()));
            ASSERT_FALSE(sendWrongPassword(refused).empty());
            Message::Ptr close = refused.waitCommand(command::CloseConnection);
            ASSERT_FALSE(close.empty());
            refused.acknowledge(close);
            EXPECT_TRUE(refused.waitClosed());
        }
        Client next;
        ASSERT_TRUE(connectAuthorized(next, velmara())) << "round " << i;
        // The refused connection's close (due about a second after its
        // refusal) does not reach the next one
        EXPECT_TRUE(next.noneFor({command::CloseConnection}, 2200)) << "round " << i;
        EXPECT_FALSE(speedTest(next).empty()) << "round " << i << ": the connection was closed";
    }
}

TEST_F(WebAuth, SecondClient)
{
    Client first;
    ASSERT_TRUE(connectAuthorized(first, velmara()));

    Client second;
    ASSERT_TRUE(second.connect(velmara().port()));
    Message::Ptr close = second.waitCommand(command::CloseConnection);
    ASSERT_FALSE(close.empty());
    EXPECT_EQ(closeDescription(close), "Web-server is already connected");

    // Not acknowledged, and not lingering either
    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(second.waitClosed(4000));
    EXPECT_LE(timer.elapsed(), 2500);

    // The first keeps working, also after the second has gone
    EXPECT_FALSE(speedTest(first).empty());
    EXPECT_TRUE(first.noneFor({command::CloseConnection}, 300));
    EXPECT_FALSE(speedTest(first).empty());
}

TEST_F(WebAuth, UnauthorizedRequestsGetNoAnswer)
{
    Client client;
    ASSERT_TRUE(connectWeb(client, velmara().port()));
    data::SpeedTest speed;
    speed.uuid = QUuidEx::createUuid();
    const Message::Ptr speedRequest = client.command(speed);
    const Message::Ptr listRequest = Message::create(command::KivuUserList,
                                                     SerializationFormat::Json);
    client.send(speedRequest);
    client.send(listRequest);
    EXPECT_TRUE(client.noAnswerFor(speedRequest->id(), 1500));
    EXPECT_TRUE(client.noAnswerFor(listRequest->id(), 1));

    Message::Ptr answer = client.authorizeWeb(velmara().listenerPassword());
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(answer->execStatus(), Message::ExecStatus::Success);
    EXPECT_FALSE(speedTest(client).empty());
}

// Without a configured password no web server gets in, not even with an
// empty one; the service says why
TEST(WebAuthNoPassword, EveryAuthorizationRefused)
{
    for (bool keyPresent : {true, false})
    {
        Velmara velmara {sandbox()};
        velmara.useDatabase(database());
        if (keyPresent)
            velmara.config().set("listener.password", "");
        else
            velmara.config().remove("listener.password");
        ASSERT_TRUE(velmara.start());
        ASSERT_TRUE(velmara.waitStarted()) << velmara.log().text().toStdString();

        for (const QString& password : {QString(""), QString("anything")})
        {
            Client client;
            ASSERT_TRUE(connectWeb(client, velmara.port()));
            Message::Ptr answer = client.authorizeWeb(password);
            ASSERT_FALSE(answer.empty()) << keyPresent;
            EXPECT_EQ(answer->execStatus(), Message::ExecStatus::Error) << keyPresent;
        }

        const bool errorLine = test::waitFor([&] {
            for (const QString& line : velmara.log().lines())
                if (line.contains("ERROR") && line.contains("listener.password"))
                    return true;
            return false;
        });
        EXPECT_TRUE(errorLine) << "key present: " << keyPresent << logTail(velmara.log());
        EXPECT_EQ(velmara.stop(), 0);
    }
}
