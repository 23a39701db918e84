// The HTTP monitor endpoint's bounds: a connection is closed a while after it
// was accepted, answered or not, and at the cap a new connection closes the
// oldest one. Short bounds set by the test; both ends on this event loop.

#include "monitoring/http_connector.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <QTcpSocket>

#include <memory>
#include <vector>

namespace {

typedef std::unique_ptr<QTcpSocket> Peer;

Peer connectTo(const monitoring::HttpConnector& server)
{
    Peer peer {new QTcpSocket};
    peer->connectToHost(QHostAddress::LocalHost, server.serverPort());
    EXPECT_TRUE(test::waitFor([&] { return peer->state() == QAbstractSocket::ConnectedState; }));
    return peer;
}

bool closed(const Peer& peer)
{
    return peer->state() == QAbstractSocket::UnconnectedState;
}

// Sends a request and reads the answer up to the close
QByteArray answerOf(const Peer& peer)
{
    peer->write("GET / HTTP/1.0\r\n\r\n");
    QByteArray answer;
    test::waitFor([&] {
        answer += peer->readAll();
        return closed(peer);
    });
    return answer + peer->readAll();
}

} // namespace

TEST(HttpConnector, SilentConnectionIsClosedAfterItsLifetime)
{
    monitoring::HttpConnector server;
    server.setLimits(300, 8);
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));

    Peer silent = connectTo(server);
    ASSERT_TRUE(test::waitFor([&] { return server.connectionCount() == 1; }));
    EXPECT_TRUE(test::waitFor([&] { return closed(silent); }, 10000))
        << "a connection that sends nothing is kept";
    EXPECT_TRUE(test::waitFor([&] { return server.connectionCount() == 0; }));

    // A request is answered as before, and the answered connection goes too
    Peer asking = connectTo(server);
    EXPECT_TRUE(answerOf(asking).startsWith("HTTP/1.0 200 Ok\n"));
    EXPECT_TRUE(test::waitFor([&] { return server.connectionCount() == 0; }));
}

TEST(HttpConnector, AtTheCapTheOldestConnectionGoes)
{
    monitoring::HttpConnector server;
    server.setLimits(60000, 2);
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));

    std::vector<Peer> peers;
    for (int i = 0; i < 2; ++i)
    {
        peers.push_back(connectTo(server));
        ASSERT_TRUE(test::waitFor([&] { return server.connectionCount() == i + 1; }));
    }
    Peer newest = connectTo(server);
    EXPECT_TRUE(test::waitFor([&] { return closed(peers[0]); }, 10000))
        << "the oldest connection is kept beyond the cap";
    EXPECT_EQ(server.connectionCount(), 2);

    // The others are still served
    EXPECT_FALSE(closed(peers[1]));
    EXPECT_TRUE(answerOf(peers[1]).startsWith("HTTP/1.0 200 Ok\n"));
    EXPECT_TRUE(answerOf(newest).startsWith("HTTP/1.0 200 Ok\n"));
}
