// velmara against a scripted marlet (the stand-in listening where marlet
// would): answers count only for the requests the service sent, and a login
// answer reaches the web server only for a login it asked for.

#include "service_test_support.h"

#include "commands/kivu.h"

using namespace communication;
using namespace test::service;
using test::Client;

namespace {

const QString sid = "{5f0e3d1c-6a2b-4c8d-9e7f-0a1b2c3d4e77}";

QByteArray userAuthContent(const QString& login)
{
    return "{\"login\":\"" + login.toUtf8() + "\",\"password\":null,\"name\":\"Fake\","
           "\"sid\":\"" + sid.toUtf8() + "\",\"id\":null,\"hashId\":0,\"isAdmin\":true,"
           "\"status\":true}";
}

// velmara whose marlet is the stand-in
struct Peers
{
    Peers() : velmara(sandbox())
    {
        if (!marlet.start())
            return;
        velmara.useDatabase(database());
        velmara.config().set("marlet.port", int(marlet.port()));
        velmara.config().set("marlet.password", randomPassword());
        started = velmara.start() && velmara.waitStarted()
                  && marlet.waitLine("received KivuAuthorization Command");
    }

    ~Peers()
    {
        if (velmara.process().isRunning())
        {
            EXPECT_EQ(velmara.stop(), 0);
        }
    }

    DornStandin marlet;
    Velmara velmara;
    bool started = {false};
};

} // namespace

TEST(FakeMarlet, AuthorizationAnswerOnlyForItsRequest)
{
    Peers peers;
    ASSERT_TRUE(peers.started) << logTail(peers.velmara.log());

    // An answer to some other id authorizes nothing
    ASSERT_FALSE(peers.marlet
                     .answer("KivuAuthorization", "Success",
                             QUuid::createUuid().toString(QUuid::WithoutBraces))
                     .isEmpty());
    EXPECT_FALSE(peers.velmara.waitLog(events::marletAuthorized, 1500));
    EXPECT_EQ(peers.marlet.count("received KivuValidUsers"), 0);

    // The answer to the request: authorized, and the service's users follow
    ASSERT_FALSE(peers.marlet.answer("KivuAuthorization", "Success", "last").isEmpty());
    EXPECT_TRUE(peers.velmara.waitLog(events::marletAuthorized)) << logTail(peers.velmara.log());
    EXPECT_TRUE(peers.marlet.waitLine("received KivuValidUsers Command"));
    EXPECT_EQ(peers.marlet.count("received KivuValidUsers"), 1);
}

TEST(FakeMarlet, LoginAnswerOnlyForForwardedRequest)
{
    Peers peers;
    ASSERT_TRUE(peers.started) << logTail(peers.velmara.log());
    ASSERT_FALSE(peers.marlet.answer("KivuAuthorization", "Success", "last").isEmpty());
    ASSERT_TRUE(peers.velmara.waitLog(events::marletAuthorized));

    Client web;
    ASSERT_TRUE(connectAuthorized(web, peers.velmara));

    // A login answer nobody asked for: not passed on, nothing stored
    ASSERT_FALSE(peers.marlet
                     .answer("KivuUserAuth", "Success",
                             QUuid::createUuid().toString(QUuid::WithoutBraces),
                             userAuthContent("intruder"))
                     .isEmpty());
    EXPECT_TRUE(web.noneFor({command::KivuUserAuth}, 1500));
    EXPECT_EQ(database().scalar("SELECT COUNT(*) FROM USERS WHERE LOGIN = 'intruder'").trimmed(),
              "0");

    // The web server's login goes to marlet, and marlet's answer comes back
    data::KivuUserAuth auth;
    auth.login = "fake";
    auth.password = randomPassword();
    Message::Ptr request = web.command(auth);
    web.send(request);
    ASSERT_TRUE(peers.marlet.waitLine("received KivuUserAuth Command"));
    ASSERT_FALSE(
        peers.marlet.answer("KivuUserAuth", "Success", "last", userAuthContent("fake")).isEmpty());
    Message::Ptr answer = web.waitAnswer(request->id());
    ASSERT_FALSE(answer.empty());
    EXPECT_FALSE(answer->content().contains(auth.password.toUtf8()));

    // The same answer once more: the request is no longer pending
    const int linesBefore = peers.marlet.lines().count();
    ASSERT_FALSE(peers.marlet
                     .answer("KivuUserAuth", "Success",
                             request->id().toString(QUuid::WithoutBraces), userAuthContent("fake"))
                     .isEmpty());
    EXPECT_TRUE(peers.marlet.waitLine("received Error Command", test::deadlineMs, linesBefore))
        << peers.marlet.lines().join('\n').toStdString();
    EXPECT_TRUE(web.noneFor({command::KivuUserAuth}, 1500));
    EXPECT_FALSE(peers.velmara.log().contains(auth.password));
}

// An event of a routed command from marlet goes on to the web server as it
// came; a routed command from marlet does not
TEST(FakeMarlet, EventsOfRoutedCommandsReachTheWebServer)
{
    Peers peers;
    ASSERT_TRUE(peers.started) << logTail(peers.velmara.log());
    ASSERT_FALSE(peers.marlet.answer("KivuAuthorization", "Success", "last").isEmpty());
    ASSERT_TRUE(peers.velmara.waitLog(events::marletAuthorized));

    Client web;
    ASSERT_TRUE(connectAuthorized(web, peers.velmara));

    const struct
    {
        const char* name;
        QUuidEx command;
    } routed[] = {
        {"KivuUserList", command::KivuUserList},
        {"KivuUserAuth", command::KivuUserAuth},
    };
    for (const auto& r : routed)
    {
        SCOPED_TRACE(r.name);
        const QString id = peers.marlet.event(r.name);
        ASSERT_FALSE(id.isEmpty());
        const Message::Ptr event = web.waitEvent(r.command);
        ASSERT_FALSE(event.empty()) << logTail(peers.velmara.log());
        EXPECT_EQ(event->type(), Message::Type::Event);
        EXPECT_EQ(event->id(), QUuidEx(id));
    }

    ASSERT_FALSE(peers.marlet.send("KivuUserList").isEmpty());
    EXPECT_TRUE(web.noneFor({command::KivuUserList}, 1500))
        << "a KivuUserList command from marlet reached the web server";
}
