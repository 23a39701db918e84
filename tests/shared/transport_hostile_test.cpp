// A listener against hostile peers: a packet that once took the process
// down, or made it reserve far more memory than it received, gets the
// protocol's answer or closes its own connection only; the listener and its
// other connections go on

#include "alloc_probe.h"
#include "hostile_input.h"
#include "transport_support.h"

#include "shared/qt/communication/functions.h"

using namespace transport_test;
using communication::HostPoint;
using communication::transport::tcp::Listener;
using test::HostileDepth;

namespace {

struct HostileFixture : ::testing::Test
{
    Listener listener;
    Receiver receiver;

    void SetUp() override
    {
        receiver.attachListener(&listener);
        HostPoint point;
        point.setAddress(QHostAddress(QHostAddress::LocalHost));
        ASSERT_TRUE(listener.init(point));
    }
    void TearDown() override { listener.close(); }

    // A raw client past the handshake
    RawConn connectClient(SerializationFormat format)
    {
        const size_t before = receiver.connected().size();
        RawConn conn = RawConn::connectTo("127.0.0.1", listener.serverPort());
        conn.clientHandshake(format);
        EXPECT_TRUE(test::waitFor([&] { return receiver.connected().size() == before + 1; }));
        return conn;
    }

    // The connection delivers a ping
    void expectServed(RawConn& conn, SerializationFormat format)
    {
        const size_t before = receiver.messageCount();
        conn.write(packet(encode(pingMessage("still here", format), format)));
        ASSERT_TRUE(test::waitFor([&] { return receiver.messageCount() == before + 1; }));
        Payload p;
        communication::readFromMessage(receiver.messages().back(), p);
        EXPECT_EQ(p.text, "still here");
    }

    // Another client is served too
    void expectOthersServed()
    {
        RawConn other = connectClient(SerializationFormat::BProto);
        expectServed(other, SerializationFormat::BProto);
    }
};

} // namespace

// A message that does not parse reads as one of an unknown command
TEST_F(HostileFixture, DeepJsonPacketIsABrokenMessage)
{
    for (bool compressed : {false, true})
    {
        SCOPED_TRACE(compressed ? "compressed" : "plain");
        LogCapture log;
        RawConn conn = connectClient(SerializationFormat::Json);
        conn.write(packet(QByteArray("[").repeated(HostileDepth), compressed));

        const Message::Ptr answer = conn.readMessage(SerializationFormat::Json);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->command(), communication::command::Unknown);
        communication::data::Unknown unknown;
        ASSERT_TRUE(communication::readFromMessage(answer, unknown));
        EXPECT_TRUE(unknown.commandId.isNull());
        EXPECT_EQ(log.find("Failed parce json.").level, alog::Error);

        expectServed(conn, SerializationFormat::Json);
    }
    expectOthersServed();
}

// Read before the protocol check: answered and delivered as the protocol says
TEST_F(HostileFixture, CloseRequestWithDeepContent)
{
    LogCapture log;
    RawConn conn = connectClient(SerializationFormat::BProto);
    const QByteArray request = test::binaryMessage(communication::command::CloseConnection,
                                                   Message::Type::Command,
                                                   QByteArray("[").repeated(HostileDepth));
    conn.write(packet(request));

    const Message::Ptr answer = conn.readMessage(SerializationFormat::BProto);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->command(), communication::command::CloseConnection);
    EXPECT_EQ(answer->type(), Message::Type::Answer);
    EXPECT_EQ(answer->id().toRfc4122(), request.left(16));
    ASSERT_TRUE(test::waitFor([&] { return receiver.messageCount() == 1; }));
    EXPECT_EQ(receiver.messages()[0]->command(), communication::command::CloseConnection);
    EXPECT_EQ(log.count("Incorrect data structure for command CloseConnection"), 1);

    expectServed(conn, SerializationFormat::BProto);
    expectOthersServed();
}

// The buffer of a packet grows with its body, not with its length field
TEST_F(HostileFixture, LengthAloneReservesNothing)
{
    for (qint64 length : {qint64(64 * 1024 * 1024), -qint64(64 * 1024 * 1024)})
    {
        SCOPED_TRACE(length);
        RawConn conn = connectClient(SerializationFormat::BProto);
        test::AllocProbe probe;
        conn.write(packet(QByteArray(1000, 'x'), length));
        EXPECT_TRUE(conn.silentFor(300));
        EXPECT_LT(probe.largest(), size_t(1024 * 1024));
    }
    expectOthersServed();
}

// A stream that passes the limit is a size error even when it is broken
// right after: its connection is closed, the others stay
TEST_F(HostileFixture, CompressedPastTheLimitAndBroken)
{
    const int cap = 1 << 20;
    listener.setMaxPacketSize(cap);
    LogCapture log;
    RawConn conn = connectClient(SerializationFormat::BProto);
    const QByteArray body = test::withAnnounced(test::deflatedThenBroken(QByteArray(cap + 1, 'x')),
                                                100);
    ASSERT_LT(body.size(), 10000);
    conn.write(packet(body, -qint64(body.size())));

    EXPECT_TRUE(conn.waitClosed(3000));
    EXPECT_EQ(log.count(QString("Decompressed packet size exceeds the limit of %1 bytes "
                                "(announced size: 100). Connection will be closed")
                            .arg(cap)
                            .toStdString()),
              1);
    expectOthersServed();
}
