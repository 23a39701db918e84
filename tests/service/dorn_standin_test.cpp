// The fund-server stand-in of the tests answers as the real server would:
// DornAuthorization by its password, DornEcho, and its knobs.

#include "service_test_support.h"

#include "commands/authorization.h"

#include <QElapsedTimer>

using namespace communication;
using namespace test::service;
using test::Client;

namespace {

// Waits with client.request's default timeout; the pointer is empty when no answer comes.
Message::Ptr authorize(Client& client, const QString& password)
{
    data::DornAuthorization authorization;
    authorization.password = password;
    return client.request(createMessage(authorization));
}

// Builds DornEcho by hand as a JSON Command. The caller's timeout bounds the wait, so each silent
// case of Answers costs about a second.
Message::Ptr echo(Client& client, int timeoutMs = 3000)
{
    Message::Ptr m = Message::create(command::DornEcho, SerializationFormat::Json);
    m->setType(Message::Type::Command);
    return client.request(m, timeoutMs);
}

} // namespace

TEST(DornStandin, Answers)
{
    struct Case
    {
        const char* name;
        DornOptions options;
        bool rightPassword;
        Message::ExecStatus authorization;
        bool echo;
    };
    DornOptions refusing;
    refusing.refuseAuthorization = true;
    DornOptions silent;
    silent.answerEcho = false;
    const Case cases[] = {
        {"right password", DornOptions(), true, Message::ExecStatus::Success, true},
        {"wrong password", DornOptions(), false, Message::ExecStatus::Failed, true},
        {"refusing", refusing, true, Message::ExecStatus::Failed, true},
        {"no echo", silent, true, Message::ExecStatus::Success, false},
    };
    for (const Case& c : cases)
    {
        DornStandin dorn;
        ASSERT_TRUE(dorn.start(c.options)) << c.name;
        Client client;
        ASSERT_TRUE(client.connect(dorn.port())) << c.name;

        Message::Ptr answer = authorize(client, c.rightPassword ? dorn.password()
                                                                : "wrong-" + dorn.password());
        ASSERT_FALSE(answer.empty()) << c.name;
        EXPECT_EQ(answer->execStatus(), c.authorization) << c.name;
        EXPECT_EQ(echo(client, 1000).empty(), !c.echo) << c.name;
        EXPECT_TRUE(dorn.waitLine("received DornEcho Command")) << c.name;
    }
}

TEST(DornStandin, AnswerDelay)
{
    DornOptions options;
    options.answerDelayMs = 700;
    DornStandin dorn;
    ASSERT_TRUE(dorn.start(options));
    Client client;
    ASSERT_TRUE(client.connect(dorn.port()));

    QElapsedTimer timer;
    timer.start();
    ASSERT_FALSE(echo(client).empty());
    // The check allows 50 ms below the configured 700 ms delay.
    EXPECT_GE(timer.elapsed(), 650);
}

TEST(DornStandin, ScriptedCommand)
{
    DornStandin dorn;
    ASSERT_TRUE(dorn.start());
    Client client;
    ASSERT_TRUE(client.connect(dorn.port()));
    ASSERT_TRUE(dorn.waitLine("connected"));

    // send returns the id of the command it wrote, empty on failure. The client must see that id,
    // type Command and the content byte for byte.
    const QString id = dorn.send("SpeedTest", "{\"uuid\":null}");
    ASSERT_FALSE(id.isEmpty());
    Message::Ptr m = client.waitCommand(command::SpeedTest);
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(m->id(), QUuidEx(id));
    EXPECT_EQ(m->type(), Message::Type::Command);
    EXPECT_EQ(m->content(), QByteArray("{\"uuid\":null}"));
}
