// Format signature: the connecting side's first bytes, the listener's echo
// or refusal, and the time limit of an incomplete signature

#include "transport_support.h"

using namespace transport_test;
using communication::HostPoint;
using communication::transport::tcp::Listener;

namespace {

// Checks the 16-byte format signature that opens each connection, from both sides and for both
// BProto and JSON. The connecting tcp::Socket sends its signature first and, once the peer echoes
// it, sends a ProtocolCompatible message with versions 0-0. The Listener echoes a known signature
// even when it arrives in two writes, answers an unknown one with 16 zero bytes before closing,
// and closes after about 3000 ms when the signature stays incomplete. loopbackAnyPort sets only
// the loopback address and leaves the port at its default; each test then reads the listener's
// actual port through serverPort.
HostPoint loopbackAnyPort()
{
    HostPoint point;
    point.setAddress(QHostAddress(QHostAddress::LocalHost));
    return point;
}

// name is both the suffix of each generated test name and the text expected in the "Message
// serialization format" log line.
struct FormatCase
{
    SerializationFormat format;
    const char* name;
};

class SignatureByFormat : public ::testing::TestWithParam<FormatCase>
{};

} // namespace

TEST_P(SignatureByFormat, ClientSendsSignatureThenProtocolMessage)
{
    const SerializationFormat format = GetParam().format;
    LogCapture log;
    ClientPair pair {format};
    ASSERT_TRUE(pair.conn.valid());

    EXPECT_EQ(pair.conn.read(16), signature(format));
    pair.conn.write(signature(format));

    qint32 length = 0;
    QByteArray body;
    // readPacket splits off the length field, so a positive length shows a non-empty body follows
    // the echoed signature.
    ASSERT_TRUE(pair.conn.readPacket(length, body));
    ASSERT_GT(length, 0);
    if (format == SerializationFormat::Json)
    {
        EXPECT_TRUE(body.startsWith("{\"id\":\"")) << body.toStdString();
    }

    Message::Ptr m = decode(body, format);
    EXPECT_EQ(m->command(), communication::command::ProtocolCompatible);
    EXPECT_EQ(m->type(), Message::Type::Command);
    EXPECT_EQ(m->priority(), Message::Priority::High);
    EXPECT_EQ(m->protocolVersionLow(), 0);
    EXPECT_EQ(m->protocolVersionHigh(), 0);
    EXPECT_TRUE(m->contentIsEmpty());

    // The socket is not connected until the peer's own protocol message arrives.
    EXPECT_FALSE(pair.socket->isConnected());
    pair.conn.write(protocolPacket(0, 0, format));
    ASSERT_TRUE(test::waitFor([&] { return pair.receiver.connected().size() == 1; }));
    EXPECT_TRUE(pair.socket->isConnected());
    // The connected signal carries the socket's descriptor.
    EXPECT_EQ(pair.receiver.connected()[0], pair.socket->socketDescriptor());
    EXPECT_EQ(log.count(std::string("Message serialization format: ") + GetParam().name), 1);
}

TEST_P(SignatureByFormat, ListenerEchoesSignatureSplitOverReads)
{
    const SerializationFormat format = GetParam().format;
    LogCapture log;
    Listener listener;
    ASSERT_TRUE(listener.init(loopbackAnyPort()));

    RawConn conn = RawConn::connectTo("127.0.0.1", listener.serverPort());
    ASSERT_TRUE(conn.valid());
    // Seven bytes now and nine later; the 60 ms silence shows the listener echoes nothing until
    // all 16 bytes are in.
    conn.write(signature(format).left(7));
    EXPECT_TRUE(conn.silentFor(60));
    conn.write(signature(format).mid(7));
    EXPECT_EQ(conn.read(16), signature(format));

    Message::Ptr m = conn.readMessage(format);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->command(), communication::command::ProtocolCompatible);
    EXPECT_TRUE(log.waitFor(std::string("Message serialization format: ") + GetParam().name));
    listener.close();
}

// The lambda names each instance after its FormatCase, so the generated names end in bproto and
// json.
INSTANTIATE_TEST_SUITE_P(Transport, SignatureByFormat,
                         ::testing::Values(FormatCase {SerializationFormat::BProto, "bproto"},
                                           FormatCase {SerializationFormat::Json, "json"}),
                         [](const auto& info) { return std::string(info.param.name); });

// An all-zero echo counts as refusal: the socket closes, its thread stops, and connected is never
// emitted.
TEST(TransportSignature, ClientRefusesNilEcho)
{
    LogCapture log;
    ClientPair pair;
    ASSERT_EQ(pair.conn.read(16), bprotoSignature());
    pair.conn.write(QByteArray(16, '\0'));

    EXPECT_TRUE(pair.conn.waitClosed());
    EXPECT_TRUE(test::waitFor([&] { return !pair.socket->isRunning(); }));
    EXPECT_EQ(log.count("Incompatible serialization signatures"), 1);
    EXPECT_TRUE(pair.receiver.connected().empty());
}

TEST(TransportSignature, ListenerAnswersUnknownSignatureWithNil)
{
    LogCapture log;
    Listener listener;
    ASSERT_TRUE(listener.init(loopbackAnyPort()));

    RawConn conn = RawConn::connectTo("127.0.0.1", listener.serverPort());
    QElapsedTimer timer;
    timer.start();
    // Sixteen bytes that match neither signature; the listener writes back 16 zero bytes and then
    // closes.
    conn.write(QUuid("0b7f6a3e-1111-4222-8333-944455556666").toRfc4122());
    EXPECT_EQ(conn.read(16), QByteArray(16, '\0'));
    EXPECT_TRUE(conn.waitClosed());
    // The close comes no sooner than about 190 ms after the write.
    EXPECT_GE(timer.elapsed(), 190);
    EXPECT_EQ(log.count("Incompatible serialization signatures"), 1);
    listener.close();
}

TEST(TransportSignature, ListenerGivesUpOnIncompleteSignature)
{
    LogCapture log;
    Listener listener;
    ASSERT_TRUE(listener.init(loopbackAnyPort()));

    RawConn conn = RawConn::connectTo("127.0.0.1", listener.serverPort());
    QElapsedTimer timer;
    timer.start();
    // Fifteen of the 16 bytes, so the listener waits for a last byte that never comes; the close
    // must fall between 2900 and 4500 ms, around the 3000 ms limit in the log line, and the 6000
    // ms wait covers that window.
    conn.write(bprotoSignature().left(15));
    EXPECT_TRUE(conn.waitClosed(6000));
    EXPECT_GE(timer.elapsed(), 2900);
    EXPECT_LT(timer.elapsed(), 4500);

    // find returns the captured line with its level and module, checked separately from the text.
    const test::Captured line = log.find("Signature of serialization type for protocol");
    EXPECT_EQ(line.level, alog::Error);
    EXPECT_EQ(line.module, "Transport");
    EXPECT_EQ(line.text,
              "Signature of serialization type for protocol"
              " is not received within 3000 ms");
    listener.close();
}
