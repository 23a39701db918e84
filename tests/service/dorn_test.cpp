// The connection of the running service to the fund server (the scripted
// stand-in): its authorization accepted and refused, its loss, and commands
// that come on that socket but belong to the web server, which the service
// ignores.

#include "service_test_support.h"

#include "commands/kivu.h"

using namespace communication;
using namespace test::service;
using test::Client;

namespace {

// velmara with the stand-in as its fund server
struct Peers
{
    explicit Peers(const DornOptions& options = DornOptions(), const QString& sentPassword = {})
        : velmara(sandbox())
    {
        if (!dorn.start(options))
            return;
        velmara.useDatabase(database());
        velmara.useDorn(dorn);
        if (!sentPassword.isNull())
            velmara.config().set("dorn.password", sentPassword);
        started = velmara.start() && velmara.waitStarted();
    }

    ~Peers()
    {
        if (velmara.process().isRunning())
        {
            EXPECT_EQ(velmara.stop(), 0);
        }
    }

    DornStandin dorn;
    Velmara velmara;
    bool started = {false};
};

} // namespace

TEST(Dorn, AuthorizationAccepted)
{
    Peers peers;
    ASSERT_TRUE(peers.started) << peers.velmara.log().text().toStdString();
    ASSERT_TRUE(peers.velmara.waitLog(events::dornAuthorized))
        << peers.velmara.log().text().toStdString();
    EXPECT_TRUE(peers.velmara.log().contains(events::dornConnected));
    EXPECT_TRUE(peers.dorn.waitLine("received DornAuthorization Command"));
    EXPECT_TRUE(peers.dorn.waitLine("answer DornAuthorization Success"));
    EXPECT_EQ(peers.dorn.count("received DornAuthorization"), 1);

    EXPECT_TRUE(waitEventRow(database(), events::dornConnected));
    EXPECT_TRUE(waitEventRow(database(), events::dornAuthorized));

    // Lost when the fund server goes away
    peers.dorn.stop();
    EXPECT_TRUE(peers.velmara.waitLog(events::dornLost));
    EXPECT_TRUE(waitEventRow(database(), events::dornLost));
}

TEST(Dorn, AuthorizationRefused)
{
    struct Case
    {
        const char* name;
        DornOptions options;
        QString sentPassword;
    };
    DornOptions refusing;
    refusing.refuseAuthorization = true;
    const Case cases[] = {
        {"refused by the server", refusing, QString()},
        {"wrong password", DornOptions(), "wrong-" + randomPassword()},
    };
    for (const Case& c : cases)
    {
        const int rowsBefore = eventRows(database(), events::dornRefused);
        Peers peers {c.options, c.sentPassword};
        ASSERT_TRUE(peers.started) << c.name << peers.velmara.log().text().toStdString();
        EXPECT_TRUE(peers.velmara.waitLog(events::dornRefused))
            << c.name << peers.velmara.log().text().toStdString();
        EXPECT_TRUE(peers.dorn.waitLine("answer DornAuthorization Failed")) << c.name;
        EXPECT_FALSE(peers.velmara.log().contains(events::dornAuthorized)) << c.name;
        EXPECT_TRUE(test::waitFor([&] {
            return eventRows(database(), events::dornRefused) > rowsBefore;
        })) << c.name;
    }
}

// Commands of the web server that arrive on the fund-server socket are
// neither answered nor passed on, and authorize nothing
TEST(Dorn, WebCommandsFromDornIgnored)
{
    Peers peers;
    ASSERT_TRUE(peers.started) << peers.velmara.log().text().toStdString();
    ASSERT_TRUE(peers.velmara.waitLog(events::dornAuthorized));

    Client web;
    ASSERT_TRUE(connectAuthorized(web, peers.velmara));
    ASSERT_TRUE(peers.velmara.waitLog(events::webAuthorized));
    const int webAuthorizations = peers.velmara.log().count(events::webAuthorized);
    const int linesBefore = peers.dorn.lines().count();

    const QByteArray authorization = "{\"password\":\"" + peers.velmara.listenerPassword().toUtf8()
                                     + "\"}";
    ASSERT_FALSE(peers.dorn.send("WebAuthorization", authorization).isEmpty());
    ASSERT_FALSE(peers.dorn.send("KivuUserList", "{\"items\":[]}").isEmpty());
    ASSERT_FALSE(peers.dorn
                     .send("SpeedTest", "{\"uuid\":\""
                                            + QUuid::createUuid().toByteArray(QUuid::WithoutBraces)
                                            + "\"}")
                     .isEmpty());
    ASSERT_FALSE(
        peers.dorn.send("KivuUserAuth", "{\"login\":\"admin\",\"password\":\"x\"}").isEmpty());

    // None of them reaches the web server, none is answered to the fund
    // server (which also gets the requests of the standing tasks meanwhile)
    EXPECT_TRUE(web.noneFor({command::WebAuthorization, command::KivuUserList, command::SpeedTest,
                             command::KivuUserAuth},
                            2000));
    const QStringList after = peers.dorn.lines().mid(linesBefore);
    for (const char* name : {"WebAuthorization", "KivuUserList", "SpeedTest", "KivuUserAuth"})
        EXPECT_EQ(after.filter(QString("received %1 ").arg(name)).count(), 0)
            << name << "\n"
            << after.join('\n').toStdString();
    EXPECT_EQ(peers.velmara.log().count(events::webAuthorized), webAuthorizations);

    // Both connections go on
    data::SpeedTest speed;
    EXPECT_FALSE(web.request(speed).empty());
    EXPECT_FALSE(peers.velmara.log().contains(events::dornLost));
}
