// TCP client sockets, the listener and the routing of sent messages

#include "transport_support.h"

using namespace transport_test;
using communication::HostPoint;
using communication::SocketDescriptor;
using communication::transport::tcp::Listener;
using communication::transport::tcp::Socket;

namespace {

// Tests tcp::Socket as a client and tcp::Listener as a server on loopback, driven by helpers from
// transport_support.h: RawConn and RawServer act as raw peers that do the handshake by hand,
// Receiver records signals and messages, and LogCapture collects log lines for exact text checks.
// The cases cover failed connects and inits, address normalisation, a busy port, a socket's life
// inside the listener from accept to sweep, the routing rules of Listener::send, JSON logging with
// masked passwords, and a direct disconnect handler. Waits poll with test::waitFor, so timing is
// bounded rather than fixed.
HostPoint anyPort(const QHostAddress& address)
{
    HostPoint point;
    point.setAddress(address);
    return point;
}

// Listener on 127.0.0.1 with raw clients past the handshake
struct ListenerFixture : ::testing::Test
{
    // Server under test; ListenerFixture::SetUp starts it on 127.0.0.1.
    Listener listener;
    // Records the listener's connected and disconnected descriptors and its incoming messages.
    Receiver receiver;

    void SetUp() override
    {
        // Attached before init so no signal from the first connection is missed.
        receiver.attachListener(&listener);
        ASSERT_TRUE(listener.init(anyPort(QHostAddress(QHostAddress::LocalHost))));
    }
    // Closing here stops the listener even when an ASSERT ends a test early.
    void TearDown() override { listener.close(); }

    // Connects a raw client and returns the descriptor the listener gave it
    SocketDescriptor connectClient(RawConn& conn)
    {
        // The count taken before connecting lets the wait recognise the new entry; back() is then
        // the newest descriptor.
        const size_t before = receiver.connected().size();
        conn = RawConn::connectTo("127.0.0.1", listener.serverPort());
        conn.clientHandshake(SerializationFormat::BProto);
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value.
        EXPECT_TRUE(test::waitFor([&] { return receiver.connected().size() == before + 1; }));
        return receiver.connected().back();
    }
};

Message::Ptr eventMessage()
{
    Message::Ptr m = Message::create(TransportEvent, SerializationFormat::BProto);
    m->setType(Message::Type::Event);
    return m;
}

} // namespace

TEST(TransportTcp, ConnectRefusedEndsWithoutSignals)
{
    LogCapture log;
    quint16 port;
    {
        // The server goes out of scope at the closing brace, so its port is left with nothing
        // listening and the connect is refused.
        RawServer closed;
        port = closed.port();
    }
    Socket::Ptr socket {new Socket};
    Receiver receiver;
    receiver.attachSocket(socket.get());
    socket->init(HostPoint(QHostAddress("127.0.0.1"), port));
    socket->connect();

    // A refused connect ends the socket thread on its own; 4000 ms bounds the wait.
    EXPECT_TRUE(test::waitFor([&] { return !socket->isRunning(); }, 4000));
    EXPECT_TRUE(log.waitFor(QString("Failed connect to host 127.0.0.1:%1. Error code: 0"
                                    ". Detail: Connection refused")
                                .arg(port)
                                .toStdString()));
    EXPECT_EQ(log.find("Failed connect to host").module, "TransportTCP");
    // A connect that never succeeded emits neither connected nor disconnected.
    EXPECT_TRUE(receiver.connected().empty());
    EXPECT_TRUE(receiver.disconnected().empty());
}

TEST(TransportTcp, InitRefusedWhileRunning)
{
    LogCapture log;
    ClientPair pair;
    // After the handshake the socket thread is running, so init must refuse.
    pair.conn.serverHandshake(SerializationFormat::BProto);
    const HostPoint peer = pair.socket->peerPoint();
    EXPECT_FALSE(pair.socket->init(HostPoint(QHostAddress("127.0.0.1"), 1)));
    EXPECT_EQ(log.count("Impossible execute a initialization because Socket thread is running"), 1);
    // The refused init leaves the peer point as it was.
    EXPECT_EQ(pair.socket->peerPoint(), peer);
}

TEST(TransportTcp, MappedPeerAddressIsNormalised)
{
    // An IPv4-mapped IPv6 address becomes plain IPv4; a true IPv6 address is kept.
    EXPECT_EQ(communication::transport::tcp::normalizeAddress(QHostAddress("::ffff:127.0.0.1")),
              QHostAddress("127.0.0.1"));
    EXPECT_EQ(communication::transport::tcp::normalizeAddress(QHostAddress("::1")),
              QHostAddress("::1"));

    LogCapture log;
    RawServer server;
    Socket::Ptr socket {new Socket};
    socket->init(HostPoint(QHostAddress("::ffff:127.0.0.1"), server.port()));
    socket->connect();
    RawConn conn = server.accept();
    conn.serverHandshake(SerializationFormat::BProto);
    ASSERT_TRUE(test::waitFor([&] { return socket->isConnected(); }));

    // After normalisation the mapped loopback counts as local, and the log shows the plain IPv4
    // form.
    EXPECT_TRUE(socket->isLocal());
    EXPECT_EQ(socket->peerPoint().address(), QHostAddress("127.0.0.1"));
    EXPECT_EQ(log.count(QString("Connect to host 127.0.0.1:%1").arg(server.port()).toStdString()),
              1);
    socket->disconnect(3000);
}

TEST(TransportTcp, ListenOnTakenPortRetriesAndFails)
{
    LogCapture log;
    RawServer taken;
    Listener listener;
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(listener.init(HostPoint(QHostAddress("127.0.0.1"), taken.port())));
    // init retries before giving up, taking at least 1900 ms.
    EXPECT_GE(timer.elapsed(), 1900);

    const test::Captured line = log.find("listener is failed");
    EXPECT_EQ(line.level, alog::Error);
    EXPECT_EQ(line.module, "TransportTCP");
    // rfind(..., 0) == 0 is a prefix match, since the text after "Detail: " comes from the system;
    // the double space in "Start  listener" is where the name goes, empty here, compare "Start web
    // listener".
    EXPECT_EQ(line.text.rfind(QString("Start  listener is failed. Connection point 127.0.0.1:%1"
                                      ". Detail: ")
                                  .arg(taken.port())
                                  .toStdString(),
                              0),
              0u)
        << line.text;
}

TEST(TransportTcp, AnyAddressListensOnIPv4)
{
    LogCapture log;
    Listener listener;
    Receiver receiver;
    receiver.attachListener(&listener);
    listener.setName("web");
    ASSERT_TRUE(listener.init(anyPort(QHostAddress(QHostAddress::Any))));
    // Any is bound as AnyIPv4, so the log shows 0.0.0.0.
    EXPECT_EQ(listener.serverAddress(), QHostAddress(QHostAddress::AnyIPv4));
    EXPECT_EQ(log.count(QString("Start web listener. Connection point 0.0.0.0:%1")
                            .arg(listener.serverPort())
                            .toStdString()),
              1);

    RawConn conn = RawConn::connectTo("127.0.0.1", listener.serverPort());
    conn.clientHandshake(SerializationFormat::BProto);
    conn.write(packet(encode(pingMessage("hi", SerializationFormat::BProto),
                             SerializationFormat::BProto)));
    ASSERT_TRUE(test::waitFor([&] { return receiver.messageCount() == 1; }));
    const Message::Ptr m = receiver.messages()[0];
    EXPECT_EQ(m->sourcePoint().address(), QHostAddress("127.0.0.1"));
    EXPECT_EQ(m->socketType(), communication::SocketType::Tcp);
    EXPECT_TRUE(listener.socketByDescriptor(m->socketDescriptor())->isLocal());
    listener.close();
    // After close the stop line reports port 0.
    EXPECT_EQ(log.count(QString("Stop web listener. Connection point 0.0.0.0:0").toStdString()), 1);
}

TEST_F(ListenerFixture, AcceptedSocketLifecycle)
{
    RawConn conn;
    const SocketDescriptor d = connectClient(conn);
    ASSERT_NE(d, -1);

    communication::transport::base::Socket::Ptr s = listener.socketByDescriptor(d);
    ASSERT_TRUE(s);
    EXPECT_EQ(listener.sockets().count(), 1);
    EXPECT_TRUE(s->isConnected());

    conn.write(packet(encode(pingMessage("hello", SerializationFormat::BProto),
                             SerializationFormat::BProto)));
    ASSERT_TRUE(test::waitFor([&] { return receiver.messageCount() == 1; }));
    const Message::Ptr m = receiver.messages()[0];
    EXPECT_EQ(m->socketDescriptor(), d);
    EXPECT_EQ(m->sourcePoint().address(), QHostAddress("127.0.0.1"));
    // The source port is the client's own ephemeral port, so it is non-zero.
    EXPECT_NE(m->sourcePoint().port(), 0);

    conn.close();
    ASSERT_TRUE(test::waitFor([&] { return receiver.disconnected().size() == 1; }));
    EXPECT_EQ(receiver.disconnected()[0], d);
    EXPECT_TRUE(test::waitFor([&] { return !s->isRunning(); }));
    // A finished socket resets its descriptor to -1 and is dropped from the listener.
    EXPECT_EQ(s->socketDescriptor(), -1);
    EXPECT_FALSE(listener.socketByDescriptor(d));
    EXPECT_EQ(listener.sockets().count(), 0);
}

TEST_F(ListenerFixture, ReleaseAndAddSocket)
{
    RawConn conn;
    const SocketDescriptor d = connectClient(conn);

    communication::transport::base::Socket::Ptr s = listener.releaseSocket(d);
    ASSERT_TRUE(s);
    EXPECT_FALSE(listener.socketByDescriptor(d));
    // A second release finds nothing and returns null.
    EXPECT_FALSE(listener.releaseSocket(d));

    // Released: its messages no longer reach the listener
    conn.write(packet(encode(pingMessage("lost", SerializationFormat::BProto),
                             SerializationFormat::BProto)));
    // silentFor serves as a 100 ms delay, long enough for the message to have arrived if it were
    // still routed.
    EXPECT_TRUE(conn.silentFor(100));
    EXPECT_EQ(receiver.messageCount(), 0u);

    listener.addSocket(s);
    // Adding the same socket twice leaves one entry.
    listener.addSocket(s);
    EXPECT_EQ(listener.sockets().count(), 1);
    conn.write(packet(encode(pingMessage("back", SerializationFormat::BProto),
                             SerializationFormat::BProto)));
    EXPECT_TRUE(test::waitFor([&] { return receiver.messageCount() == 1; }));
}

TEST_F(ListenerFixture, RoutingOfEventsAnswersAndDestinations)
{
    LogCapture log;
    RawConn c1, c2, c3;
    const SocketDescriptor d1 = connectClient(c1);
    const SocketDescriptor d2 = connectClient(c2);
    const SocketDescriptor d3 = connectClient(c3);

    // An event goes to every socket but the excluded one
    listener.send(eventMessage(), d1);
    EXPECT_EQ(c2.readMessage(SerializationFormat::BProto)->command(), TransportEvent);
    EXPECT_EQ(c3.readMessage(SerializationFormat::BProto)->command(), TransportEvent);
    EXPECT_TRUE(c1.silentFor(100));

    // An answer returns on the connection of its command
    c2.write(packet(encode(pingMessage("ask", SerializationFormat::BProto),
                           SerializationFormat::BProto)));
    ASSERT_TRUE(test::waitFor([&] { return receiver.messageCount() == 1; }));
    const Message::Ptr request = receiver.messages()[0];
    EXPECT_EQ(request->socketDescriptor(), d2);
    // The clone keeps the request's id and connection, so send returns it to c2 only.
    listener.send(request->cloneForAnswer());
    Message::Ptr answer = c2.readMessage(SerializationFormat::BProto);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->id(), request->id());
    EXPECT_EQ(answer->type(), Message::Type::Answer);
    EXPECT_TRUE(c1.silentFor(50));
    EXPECT_TRUE(c3.silentFor(50));

    // Destination descriptors: the listed sockets that exist
    Message::Ptr command = pingMessage("to3", SerializationFormat::BProto);
    // The unknown 99999 is skipped without an error while d3 still gets the message.
    command->destinationSocketDescriptors() << d3 << 99999;
    listener.send(command);
    EXPECT_EQ(c3.readMessage(SerializationFormat::BProto)->command(), TransportPing);
    EXPECT_TRUE(c1.silentFor(50));
    EXPECT_EQ(log.count("Impossible send message"), 0);

    Message::Ptr nowhere = pingMessage("none", SerializationFormat::BProto);
    // When none of the listed descriptors exist, the message is dropped and the missing ones are
    // logged.
    nowhere->destinationSocketDescriptors() << 88888;
    listener.send(nowhere);
    EXPECT_EQ(log.count("Impossible send message: TransportPing. Not found sockets with "
                        "descriptors: 88888. Message discarded"),
              1);

    // A command with no destination descriptors is discarded.
    listener.send(pingMessage("undefined", SerializationFormat::BProto));
    EXPECT_EQ(log.count("Impossible send message: TransportPing. Destination socket "
                        "descriptors is undefined. Message discarded"),
              1);

    // An answer whose connection has gone is discarded
    c2.close();
    ASSERT_TRUE(test::waitFor([&] { return receiver.disconnected().size() == 1; }));
    listener.send(request->cloneForAnswer());
    EXPECT_EQ(log.count(QString("Impossible send message: TransportPing. Not found socket with "
                                "descriptor: %1. Message discarded")
                            .arg(d2)
                            .toStdString()),
              1);
    const test::Captured line = log.find("Impossible send message");
    // Routing errors are logged under the Transport module, not TransportTCP.
    EXPECT_EQ(line.module, "Transport");
    EXPECT_EQ(line.level, alog::Error);
}

TEST_F(ListenerFixture, JsonRoundTripMasksPasswordsInLogs)
{
    LogCapture log;
    // DirectConnection runs the handler in the thread that emits message, so each request is
    // answered at once.
    QObject::connect(
        &listener, &Listener::message, &listener,
        [this](const Message::Ptr& m) {
            Message::Ptr answer = m->cloneForAnswer();
            Payload p;
            p.text = "pong";
            communication::writeToMessage(p, answer, SerializationFormat::Json);
            listener.send(answer);
        },
        Qt::DirectConnection);

    Socket::Ptr client {new Socket};
    Receiver clientReceiver;
    clientReceiver.attachSocket(client.get());
    client->init(HostPoint(QHostAddress("127.0.0.1"), listener.serverPort()));
    client->setMessageFormat(SerializationFormat::Json);
    client->connect();
    ASSERT_TRUE(test::waitFor([&] { return client->isConnected(); }));
    ASSERT_TRUE(test::waitFor([&] { return receiver.connected().size() == 1; }));
    // The accepted socket on the listener side takes on the client's JSON format.
    EXPECT_EQ(listener.socketByDescriptor(receiver.connected()[0])->messageFormat(),
              SerializationFormat::Json);

    Payload p;
    p.text = "ping";
    p.password = "s3cret-value";
    Message::Ptr request = communication::createMessage(p, {SerializationFormat::Json,
                                                            Message::Type::Command});
    ASSERT_TRUE(client->send(request));
    ASSERT_TRUE(test::waitFor([&] { return clientReceiver.messageCount() == 1; }));

    Payload answer;
    communication::readFromMessage(clientReceiver.messages()[0], answer);
    EXPECT_EQ(answer.text, "pong");
    EXPECT_EQ(clientReceiver.messages()[0]->id(), request->id());

    // Exactly four "before sending" lines over both directions; the password appears only masked
    // and its value never reaches the log.
    EXPECT_EQ(log.count("Message json before sending: "), 2 + 2);
    EXPECT_GE(log.count("\"password\":\"***\""), 2);
    EXPECT_EQ(log.count("s3cret-value"), 0);
    client->disconnect(3000);
}

TEST_F(ListenerFixture, DisconnectedReceiverMayQueryTheListener)
{
    RawConn conn;
    const SocketDescriptor d = connectClient(conn);

    // A direct receiver of the signal looks sockets up while this side closes
    std::atomic_int lookups {0};
    QObject::connect(
        &listener, &Listener::socketDisconnected, &listener,
        [&](SocketDescriptor descriptor) {
            listener.socketByDescriptor(descriptor);
            listener.sockets();
            ++lookups;
        },
        Qt::DirectConnection);

    communication::transport::base::Socket::Ptr s = listener.socketByDescriptor(d);
    ASSERT_TRUE(s);
    // stop must succeed within 3000 ms with the handler having run exactly once, its lookups
    // included.
    EXPECT_TRUE(s->stop(3000));
    EXPECT_EQ(lookups.load(), 1);
    ASSERT_EQ(receiver.disconnected().size(), 1u);
    EXPECT_EQ(receiver.disconnected()[0], d);
    EXPECT_TRUE(conn.waitClosed());
}

TEST_F(ListenerFixture, SweepDropsFinishedSockets)
{
    RawConn conn;
    const SocketDescriptor d = connectClient(conn);
    communication::transport::base::Socket* raw = listener.socketByDescriptor(d).get();
    // clife_count is the reference count; the listener holds the only reference at this point.
    const uint32_t countBefore = raw->clife_count();
    EXPECT_EQ(countBefore, 1u); // the listener's reference

    // A second reference from the raw pointer; after the socket finishes the count stays 2, so the
    // listener still holds it.
    communication::transport::base::Socket::Ptr keep {raw};
    conn.close();
    ASSERT_TRUE(test::waitFor([&] { return !keep->isRunning(); }));
    EXPECT_EQ(keep->clife_count(), 2u);

    // Called by name through the meta-object; DirectConnection makes the sweep finish before the
    // next line, after which only keep's reference remains.
    QMetaObject::invokeMethod(&listener, "removeClosedSockets", Qt::DirectConnection);
    EXPECT_EQ(keep->clife_count(), 1u);
}
