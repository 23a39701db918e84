// Protocol-version exchange, close handshake, unknown commands and the
// messages refused before sending

#include "transport_support.h"

#include <ctime>
#include <stdexcept>

using namespace transport_test;
using communication::data::CloseConnection;
using communication::data::Unknown;

namespace {

// Drives a real tcp::Socket against a raw loopback peer to check what follows the format
// signature. It covers the protocol-version exchange and its refusal by a CloseConnection request,
// and the queuing of sends until the peer's protocol message arrives. It also covers answers to
// unknown commands, the peer's close request, send refusals, queue removal, a throwing message
// handler and waitConnection's limit. SignedPair extends ClientPair by finishing the signature
// exchange and consuming the socket's ProtocolCompatible message, so each test starts where the
// peer's own protocol message is due. UnregisteredCommand is an id that neither command registered
// in transport_support.h uses, so it provokes an Unknown answer.
const QUuidEx UnregisteredCommand {"5d1f8a9e-0c44-4a7b-b0a1-7e2d9c3f4a10"};

// Client pair after the signatures, with the socket's protocol message read
struct SignedPair : ClientPair
{
    // Reads the 16-byte signature the socket writes first, echoes it so the socket accepts the
    // format, then reads the socket's ProtocolCompatible message; from here the socket waits for
    // the peer's protocol message and isConnected stays false. setup is passed on to ClientPair,
    // which runs it before connect.
    explicit SignedPair(
        SerializationFormat format = SerializationFormat::BProto,
        const std::function<void(communication::transport::tcp::Socket&)>& setup = {})
        : ClientPair(format, "127.0.0.1", setup)
    {
        const QByteArray sig = conn.read(16);
        EXPECT_EQ(sig, signature(format));
        conn.write(sig);
        Message::Ptr m = conn.readMessage(format);
        // A failed check here is EXPECT, not ASSERT, because a constructor cannot return early
        // through gtest's fatal assertions.
        EXPECT_TRUE(m && m->command() == communication::command::ProtocolCompatible);
    }

    // protocolPacket(0, 0) advertises versions 0-0, the same range the socket reports for itself,
    // so the compatibility check passes; the wait is needed because the socket reacts on its own
    // connection thread.
    void accept(SerializationFormat format = SerializationFormat::BProto)
    {
        conn.write(protocolPacket(0, 0, format));
        EXPECT_TRUE(test::waitFor([&] { return socket->isConnected(); }));
    }
};

// One row of the version table: check is passed to setCheckProtocolCompatibility, low and high are
// the range the peer advertises, accepted is the outcome the test expects.
struct VersionCase
{
    bool check;
    quint16 low;
    quint16 high;
    bool accepted;
};

class ProtocolVersions : public ::testing::TestWithParam<VersionCase>
{};

} // namespace

// The local protocol range is 0-0, as the expected description shows; a peer range that leaves it
// out is refused with a CloseConnection command unless checking is off, and the connection ends
// only after the peer answers that command.
TEST_P(ProtocolVersions, AcceptedOrClosedWithRequest)
{
    const VersionCase c = GetParam();
    LogCapture log;
    // The flag is set through setup, before connect, so it is already in force when the peer's
    // protocol message is checked.
    SignedPair pair {SerializationFormat::BProto, [&](communication::transport::tcp::Socket& s) {
                         s.setCheckProtocolCompatibility(c.check);
                     }};
    pair.conn.write(protocolPacket(c.low, c.high, SerializationFormat::BProto));

    if (c.accepted)
    {
        EXPECT_TRUE(test::waitFor([&] { return pair.receiver.connected().size() == 1; }));
        EXPECT_TRUE(pair.socket->isConnected());
        // An accepted range must not even log the close request.
        EXPECT_EQ(log.count("Send request to close connection"), 0);
        return;
    }

    // For the row {5, 7} the expected text ends "Remote protocol version: 5-7".
    const QString description = QString(
                                    "Protocol versions incompatible. This protocol version: 0-0. "
                                    "Remote protocol version: %1-%2")
                                    .arg(c.low)
                                    .arg(c.high);

    // The refusal arrives as an ordinary CloseConnection command carrying code 0 and the
    // description, not as a bare disconnect.
    Message::Ptr request = pair.conn.readMessage(SerializationFormat::BProto);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->command(), communication::command::CloseConnection);
    EXPECT_EQ(request->type(), Message::Type::Command);
    CloseConnection close;
    communication::readFromMessage(request, close);
    ASSERT_TRUE(close.dataIsValid);
    EXPECT_EQ(close.code, 0);
    EXPECT_EQ(close.description, description);
    EXPECT_EQ(log.count(("Send request to close connection. Detail: " + description).toStdString()),
              1);
    EXPECT_EQ(pair.socket->protocolCompatible(),
              communication::transport::base::Socket::ProtocolCompatible::No);

    // The socket ends once the answer to its request arrives
    EXPECT_TRUE(pair.conn.silentFor(100));
    // The answer built from the request by cloneForAnswer is what the socket waits for; only after
    // it arrives does the socket close the connection and stop its thread.
    pair.conn.write(packet(encode(request->cloneForAnswer(), SerializationFormat::BProto)));
    EXPECT_TRUE(pair.conn.waitClosed());
    EXPECT_TRUE(test::waitFor([&] { return !pair.socket->isRunning(); }));
    // A refused connection never emits connected, so the receiver's list stays empty.
    EXPECT_TRUE(pair.receiver.connected().empty());
}

// Traced against the local range 0-0: {5, 7} checked is refused because 0 lies outside; {0, 3}
// contains 0 and is accepted; {5, 7} unchecked is accepted; {2, 1} checked is refused.
INSTANTIATE_TEST_SUITE_P(Transport, ProtocolVersions,
                         ::testing::Values(VersionCase {true, 5, 7, false},
                                           VersionCase {true, 0, 3, true},
                                           VersionCase {false, 5, 7, true},
                                           VersionCase {true, 2, 1, false}));

// Before the peer's protocol message arrives, send only queues and a message coming from the peer
// is discarded with a log line. Over 400 ms of silence the process may use under 150 ms of CPU. A
// connection thread polling its non-empty queue without waiting would use close to the whole 400
// ms.
TEST(TransportProtocol, QueueWaitsWithoutSpinningUntilPeerProtocol)
{
    LogCapture log;
    SignedPair pair;

    // send reports success although nothing can leave yet.
    ASSERT_TRUE(pair.socket->send(pingMessage("queued", SerializationFormat::BProto)));
    pair.conn.write(packet(encode(pingMessage("early", SerializationFormat::BProto),
                                  SerializationFormat::BProto)));
    EXPECT_TRUE(
        log.waitFor("Check of compatibility for binary protocol not performed"
                    ". Command TransportPing discarded"));

    // Nothing of the queue leaves, and the connection thread sleeps
    const double cpuBefore = processCpuMs();
    EXPECT_TRUE(pair.conn.silentFor(400));
    const double cpuUsed = processCpuMs() - cpuBefore;
    EXPECT_LT(cpuUsed, 150.0);
    // The message is still queued, neither sent nor lost.
    EXPECT_EQ(pair.socket->messagesCount(), 1);

    // Once the peer's protocol message arrives, the queued message goes out.
    pair.conn.write(protocolPacket(0, 0, SerializationFormat::BProto));
    Message::Ptr m = pair.conn.readMessage(SerializationFormat::BProto);
    ASSERT_TRUE(m);
    Payload p;
    communication::readFromMessage(m, p);
    EXPECT_EQ(p.text, "queued");
    // Zero shows the early ping was dropped rather than held for later delivery.
    EXPECT_EQ(pair.receiver.messageCount(), 0u);
}

// Covers both directions of unknown commands. An unregistered incoming command is answered with a
// high-priority Unknown command that carries its id and this connection's socket type, descriptor,
// address and port, and nothing is delivered. When the peer reports one of our commands unknown,
// later sends of that command are refused while other commands still go out.
TEST(TransportProtocol, UnknownCommandAnsweredAndReportedCommandRefused)
{
    LogCapture log;
    SignedPair pair;
    pair.accept();

    pair.conn.write(packet(encode(Message::create(UnregisteredCommand, SerializationFormat::BProto),
                                  SerializationFormat::BProto)));
    Message::Ptr answer = pair.conn.readMessage(SerializationFormat::BProto);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->command(), communication::command::Unknown);
    EXPECT_EQ(answer->type(), Message::Type::Command);
    EXPECT_EQ(answer->priority(), Message::Priority::High);
    Unknown unknown;
    communication::readFromMessage(answer, unknown);
    ASSERT_TRUE(unknown.dataIsValid);
    EXPECT_EQ(unknown.commandId, UnregisteredCommand);
    EXPECT_EQ(unknown.socketType, communication::SocketType::Tcp);
    // The cast brings the report's descriptor to the type socketDescriptor returns, so the two
    // compare as numbers.
    EXPECT_EQ(qint64(unknown.socketDescriptor), pair.socket->socketDescriptor());
    EXPECT_EQ(unknown.address, QHostAddress("127.0.0.1"));
    // Address and port are the remote end as the socket sees it, which is the raw server.
    EXPECT_EQ(unknown.port, pair.server.port());
    EXPECT_EQ(log.count(QString("Unknown command: 5d1f8a9e-0c44-4a7b-b0a1-7e2d9c3f4a10"
                                ". Socket descriptor: %1. Host: 127.0.0.1:%2")
                            .arg(pair.socket->socketDescriptor())
                            .arg(pair.server.port())
                            .toStdString()),
              1);
    EXPECT_EQ(pair.receiver.messageCount(), 0u);

    // The peer reports one of our commands unknown: later sends are refused
    Unknown report;
    // Descriptor 7 and port 4000 do not match this connection; they appear unchanged in the
    // expected log line, so the socket logs what the report carries, not its own values.
    report.commandId = TransportEvent;
    report.socketType = communication::SocketType::Tcp;
    report.socketDescriptor = 7;
    report.address = QHostAddress("127.0.0.1");
    report.port = 4000;
    pair.conn.write(packet(encode(communication::createMessage(report, {SerializationFormat::BProto,
                                                                        Message::Type::Command}),
                                  SerializationFormat::BProto)));
    // ASSERT because the refusal below depends on the report having been handled on the socket's
    // thread first.
    ASSERT_TRUE(
        log.waitFor("Command TransportEvent is unknown for remote side"
                    ". Socket descriptor: 7. Host: 127.0.0.1:4000"));

    EXPECT_FALSE(pair.socket->send(Message::create(TransportEvent, SerializationFormat::BProto)));
    EXPECT_EQ(log.count("Command TransportEvent is unknown for receiving side. Command discarded"),
              1);
    // A ping still goes out, so the refusal applies only to the reported command.
    EXPECT_TRUE(pair.socket->send(pingMessage("still", SerializationFormat::BProto)));
    EXPECT_TRUE(pair.conn.readMessage(SerializationFormat::BProto));
    EXPECT_EQ(pair.receiver.messageCount(), 0u);
}

// A CloseConnection request from the peer is answered at once with an empty Success answer bearing
// the request's id, and the request is also delivered through the message signal and logged with
// the peer's description. The socket stays connected afterwards.
TEST(TransportProtocol, CloseRequestFromPeerIsAnsweredAndDelivered)
{
    LogCapture log;
    SignedPair pair;
    pair.accept();

    CloseConnection close;
    close.description = "bye";
    Message::Ptr request = communication::createMessage(close, {SerializationFormat::BProto,
                                                                Message::Type::Command});
    pair.conn.write(packet(encode(request, SerializationFormat::BProto)));

    Message::Ptr answer = pair.conn.readMessage(SerializationFormat::BProto);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->command(), communication::command::CloseConnection);
    EXPECT_EQ(answer->type(), Message::Type::Answer);
    EXPECT_EQ(answer->execStatus(), Message::ExecStatus::Success);
    EXPECT_EQ(answer->id(), request->id());
    EXPECT_TRUE(answer->contentIsEmpty());

    // Delivery happens on the connection thread, hence the wait instead of a direct check.
    ASSERT_TRUE(test::waitFor([&] { return pair.receiver.messageCount() == 1; }));
    EXPECT_EQ(pair.receiver.messages()[0]->id(), request->id());
    EXPECT_EQ(log.count("Connection will be closed at request remote side. Remote detail: bye"), 1);

    // The receiving side does not close by itself
    EXPECT_TRUE(pair.conn.silentFor(200));
    EXPECT_TRUE(pair.socket->isConnected());
}

// A socket that was never initialized or connected refuses every send and keeps its queue empty,
// and a null message is refused too. On a JSON connection, send accepts a ping with BProto
// content, but the message is dropped with a log line. The first message the peer reads is
// therefore the JSON one.
TEST(TransportProtocol, SendRefusals)
{
    LogCapture log;
    communication::transport::tcp::Socket::Ptr idle {new communication::transport::tcp::Socket};
    EXPECT_FALSE(idle->send(pingMessage("x", SerializationFormat::BProto)));
    EXPECT_EQ(log.count("Socket is not active. Command TransportPing discarded"), 1);
    EXPECT_FALSE(idle->send(Message::Ptr()));
    EXPECT_EQ(log.count("Cannot send empty message"), 1);
    EXPECT_EQ(idle->messagesCount(), 0);

    // A JSON connection carries JSON contents only
    SignedPair pair {SerializationFormat::Json};
    pair.accept(SerializationFormat::Json);
    ASSERT_TRUE(pair.socket->send(pingMessage("binary", SerializationFormat::BProto)));
    ASSERT_TRUE(pair.socket->send(pingMessage("json", SerializationFormat::Json)));
    Message::Ptr m = pair.conn.readMessage(SerializationFormat::Json);
    ASSERT_TRUE(m);
    Payload p;
    communication::readFromMessage(m, p);
    EXPECT_EQ(p.text, "json");
    EXPECT_EQ(log.count("For json packaging: message format and message content format must match"
                        ". Message discarded. Command: TransportPing"),
              1);
}

// All three sends are queued before accept, so nothing has left when remove runs; remove drops
// both TransportPing messages (two log lines) and keeps the TransportEvent, which is the first
// thing the peer reads after accept.
TEST(TransportProtocol, RemoveDropsQueuedCommand)
{
    LogCapture log;
    SignedPair pair;
    pair.socket->send(pingMessage("a", SerializationFormat::BProto));
    pair.socket->send(Message::create(TransportEvent, SerializationFormat::BProto));
    pair.socket->send(pingMessage("b", SerializationFormat::BProto));
    EXPECT_EQ(pair.socket->messagesCount(), 3);

    pair.socket->remove(TransportPing);
    EXPECT_EQ(pair.socket->messagesCount(), 1);
    EXPECT_EQ(log.count("Message removed from queue to sending"), 2);

    pair.accept();
    Message::Ptr m = pair.conn.readMessage(SerializationFormat::BProto);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->command(), TransportEvent);
}

// The extra handler is connected with DirectConnection, so it runs on the connection thread, and
// it throws on its first call only. The socket logs the failure once and keeps going. The Receiver
// was connected earlier in ClientPair, and Qt calls slots in connection order, so it records both
// messages, including the one whose later handler threw.
TEST(TransportProtocol, ThrowingReceiverDoesNotStopConnection)
{
    LogCapture log;
    SignedPair pair;
    std::atomic_int calls {0};
    QObject::connect(
        pair.socket.get(), &communication::transport::base::Socket::message, pair.socket.get(),
        [&](const Message::Ptr&) {
            // fetch_add returns the value before the increment, so only the call that sees 0
            // throws.
            if (calls.fetch_add(1) == 0)
                throw std::runtime_error("boom");
        },
        Qt::DirectConnection);
    pair.accept();

    for (const char* text : {"first", "second"})
        pair.conn.write(packet(encode(pingMessage(text, SerializationFormat::BProto),
                                      SerializationFormat::BProto)));

    ASSERT_TRUE(test::waitFor([&] { return pair.receiver.messageCount() == 2; }));
    EXPECT_EQ(log.count("Failed processing message. Detail: boom"), 1);
    EXPECT_TRUE(pair.socket->isConnected());
}

// waitConnection's argument is a limit in seconds: 0 returns at once, 1 waits about one second
// while the socket is still unconnected, and once connected even a limit of 3 returns at once.
TEST(TransportProtocol, WaitConnectionReturnsOnLimit)
{
    SignedPair pair;
    QElapsedTimer timer;
    timer.start();
    pair.socket->waitConnection(0);
    EXPECT_LT(timer.elapsed(), 50);

    timer.restart();
    pair.socket->waitConnection(1);
    // The 950 to 1500 ms window allows for scheduling around the one-second limit.
    EXPECT_GE(timer.elapsed(), 950);
    EXPECT_LT(timer.elapsed(), 1500);
    EXPECT_FALSE(pair.socket->isConnected());

    pair.accept();
    timer.restart();
    pair.socket->waitConnection(3);
    EXPECT_LT(timer.elapsed(), 50);
}
