// Packet framing: compression of outgoing bodies, incoming compressed,
// empty and split packets, the size caps and the priority order

#include "transport_support.h"

#include <climits>

using namespace transport_test;
using communication::transport::tcp::Socket;

namespace {

// Tests the packet framing of tcp::Socket against a raw peer: each packet carries a length and a
// body, and a negative length marks a qCompress body whose size is the magnitude. Outgoing cases
// show when the socket compresses, depending on the peer address, message size, compression level,
// threshold and a per-message switch. Incoming cases cover empty, broken, compressed and split
// packets, a partial length waited on without spinning, size caps that close the connection, the
// order queued messages leave in by priority, and bursts of 300 packets each way. ReadyPair
// completes the server handshake before each test body runs.
typedef std::function<void(Socket&)> Setup;

// Client pair past the handshake
struct ReadyPair : ClientPair
{
    // setup goes to ClientPair to adjust the socket; the constructor then waits until the socket
    // reports connected.
    explicit ReadyPair(const char* address = "127.0.0.1", const Setup& setup = {})
        : ClientPair(SerializationFormat::BProto, address, setup)
    {
        conn.serverHandshake(SerializationFormat::BProto);
        EXPECT_TRUE(test::waitFor([&] { return socket->isConnected(); }));
    }
};

QString payloadText(int size)
{
    // Repeats an 18-character phrase and cuts it to exactly size characters, e.g. size 20 gives
    // "compressible text co".
    QString text;
    while (text.size() < size)
        text += "compressible text ";
    text.truncate(size);
    return text;
}

struct CompressionCase
{
    const char* name;
    const char* address;
    int textSize;
    Setup setup;
    // Sets Compression::Disable on the message itself.
    bool disableOnMessage;
    // Expected outcome: a negative length and a qCompress body, or the plain encoding.
    bool compressed;
};

class OutgoingCompression : public ::testing::TestWithParam<CompressionCase>
{};

} // namespace

TEST_P(OutgoingCompression, DependsOnPeerSizeAndLevel)
{
    const CompressionCase c = GetParam();
    LogCapture log;
    ReadyPair pair {c.address, c.setup};

    Message::Ptr m = pingMessage(payloadText(c.textSize), SerializationFormat::BProto);
    if (c.disableOnMessage)
        m->compress(5, Message::Compression::Disable);
    // The plain encoding is taken before sending to compare with what arrives.
    const QByteArray plain = m->toBProto();
    ASSERT_TRUE(pair.socket->send(m));

    qint32 length = 0;
    QByteArray body;
    ASSERT_TRUE(pair.conn.readPacket(length, body));
    if (c.compressed)
    {
        // A compressed packet announces its length as the negated body size.
        EXPECT_EQ(length, -body.size());
        EXPECT_EQ(qUncompress(body), plain);
        EXPECT_EQ(log.count(QString("Message compressed. Command: TransportPing (prev size: %1; "
                                    "new size: %2)")
                                .arg(plain.size())
                                .arg(body.size())
                                .toStdString()),
                  1);
    }
    else
    {
        EXPECT_EQ(length, body.size());
        EXPECT_EQ(body, plain);
        EXPECT_EQ(log.count("Message compressed"), 0);
    }
}

// Only the remote case compresses; each other case removes one condition: a local peer, level 0, a
// text under the default 1024 threshold, a 100000 threshold, or a message that disables
// compression.
INSTANTIATE_TEST_SUITE_P(
    Transport, OutgoingCompression,
    ::testing::Values(CompressionCase {"remote", "127.0.0.2", 4000, {}, false, true},
                      CompressionCase {"local", "127.0.0.1", 4000, {}, false, false},
                      CompressionCase {"levelZero", "127.0.0.2", 4000,
                                       [](Socket& s) { s.setCompressionLevel(0); }, false, false},
                      CompressionCase {"small", "127.0.0.2", 400, {}, false, false},
                      CompressionCase {"bigThreshold", "127.0.0.2", 4000,
                                       [](Socket& s) { s.setCompressionSize(100000); }, false,
                                       false},
                      CompressionCase {"disabledOnMessage", "127.0.0.2", 4000, {}, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TransportPackets, CompressionLevelIsBounded)
{
    Socket::Ptr s {new Socket};
    // The level is clamped: 12 becomes 9, and -5 falls back to the default -1.
    EXPECT_EQ(s->compressionLevel(), -1);
    s->setCompressionLevel(12);
    EXPECT_EQ(s->compressionLevel(), 9);
    s->setCompressionLevel(-5);
    EXPECT_EQ(s->compressionLevel(), -1);
    // Defaults: compression from 1024 bytes, packets up to 64 MiB.
    EXPECT_EQ(s->compressionSize(), 1024);
    EXPECT_EQ(s->maxPacketSize(), 64 * 1024 * 1024);
}

TEST(TransportPackets, ReceivesCompressedEmptyBrokenAndSplitPackets)
{
    LogCapture log;
    ReadyPair pair;

    // A zero-length packet carries nothing and yields no message.
    pair.conn.write(packet(QByteArray(), qint64(0)));
    // Length -13 marks a compressed body, but these 13 bytes do not decompress, so the packet is
    // dropped.
    pair.conn.write(packet(QByteArray("\x00\x00\x00\x20garbage!!", 13), qint64(-13)));
    pair.conn.write(packet(encode(pingMessage(payloadText(5000), SerializationFormat::BProto),
                                  SerializationFormat::BProto),
                           true));

    const QByteArray split = packet(encode(pingMessage("split", SerializationFormat::BProto),
                                           SerializationFormat::BProto));
    // The split packet arrives in three writes, the first only 2 bytes of its length; the pauses
    // let the socket see each piece alone.
    pair.conn.write(split.left(2));
    EXPECT_TRUE(pair.conn.silentFor(30));
    pair.conn.write(split.mid(2, 20));
    EXPECT_TRUE(pair.conn.silentFor(30));
    pair.conn.write(split.mid(22));

    // Of the five packets written, only the compressed one and the split one yield messages.
    ASSERT_TRUE(test::waitFor([&] { return pair.receiver.messageCount() == 2; }));
    Payload first, second;
    communication::readFromMessage(pair.receiver.messages()[0], first);
    communication::readFromMessage(pair.receiver.messages()[1], second);
    EXPECT_EQ(first.text, payloadText(5000));
    EXPECT_EQ(second.text, "split");
    EXPECT_TRUE(pair.conn.silentFor(50));
    EXPECT_TRUE(pair.socket->isConnected());

    // None of the odd packets may log an error or close the connection.
    int errors = 0;
    for (const test::Captured& c : log.records())
        if (c.level == alog::Error)
            ++errors;
    EXPECT_EQ(errors, 0);
}

// A packet whose length arrives in parts: the thread sleeps while it waits
// for the rest
TEST(TransportPackets, PartialLengthWaitsWithoutSpinning)
{
    ReadyPair pair;
    const QByteArray whole = packet(encode(pingMessage("late", SerializationFormat::BProto),
                                           SerializationFormat::BProto));
    pair.conn.write(whole.left(2));
    // Under 150 ms of process CPU during a 400 ms wait shows the reading thread sleeps instead of
    // polling.
    const double cpuBefore = processCpuMs();
    EXPECT_TRUE(pair.conn.silentFor(400));
    EXPECT_LT(processCpuMs() - cpuBefore, 150.0);

    pair.conn.write(whole.mid(2));
    ASSERT_TRUE(test::waitFor([&] { return pair.receiver.messageCount() == 1; }));
    Payload p;
    communication::readFromMessage(pair.receiver.messages()[0], p);
    EXPECT_EQ(p.text, "late");
}

namespace {

// qCompress form whose header announces 'announced' bytes
QByteArray compressedWithHeader(const QByteArray& data, quint32 announced)
{
    // Overwrites qCompress's 4-byte big-endian size prefix, so the header can announce a size the
    // data does not have.
    QByteArray c = qCompress(data);
    qToBigEndian<quint32>(announced, c.data());
    return c;
}

struct CapCase
{
    const char* name;
    qint32 cap;          // 0: default
    QByteArray wire;     // what the peer sends after the handshake
    const char* logText; // nullptr: the message is delivered
};

class PacketCaps : public ::testing::TestWithParam<CapCase>
{};

} // namespace

TEST_P(PacketCaps, ClosePastTheLimit)
{
    const CapCase c = GetParam();
    LogCapture log;
    // Only a non-zero cap is set; 0 keeps the 64 MiB default.
    ReadyPair pair {"127.0.0.1", [&](Socket& s) {
                        if (c.cap)
                            s.setMaxPacketSize(c.cap);
                    }};
    pair.conn.write(c.wire);

    if (c.logText == nullptr)
    {
        EXPECT_TRUE(test::waitFor([&] { return pair.receiver.messageCount() == 1; }));
        EXPECT_TRUE(pair.socket->isConnected());
        return;
    }
    // Past a limit the socket closes the connection and its thread ends.
    EXPECT_TRUE(pair.conn.waitClosed(3000));
    EXPECT_TRUE(test::waitFor([&] { return !pair.socket->isRunning(); }));
    const test::Captured line = log.find(c.logText);
    EXPECT_EQ(line.level, alog::Error) << c.logText;
    EXPECT_EQ(line.module, "Transport");
    EXPECT_EQ(pair.receiver.messageCount(), 0u);
}

// INT_MIN is reported as 2147483648, the magnitude of a compressed length; announcedTooLarge's
// header claims 0x10000000 = 268435456 bytes, over 67108864, while inflatesPastCap announces only
// 100 bytes but 2 MiB of zeros inflate past its 1 MiB cap; underCap's compressed 300000-character
// message fits.
INSTANTIATE_TEST_SUITE_P(
    Transport, PacketCaps,
    ::testing::Values(
        CapCase {
            "hugeLength", 0, packet(QByteArray(), qint64(INT_MAX)),
            "Packet size 2147483647 exceeds the limit of 67108864 bytes. Connection will be closed"},
        CapCase {"minLength", 0, packet(QByteArray(), qint64(INT_MIN)),
                 "Packet size 2147483648 exceeds the limit of 67108864 bytes"},
        CapCase {"overCap", 1024, packet(QByteArray(2000, 'x')),
                 "Packet size 2000 exceeds the limit of 1024 bytes"},
        CapCase {
            "announcedTooLarge", 0,
            packet(compressedWithHeader(QByteArray(100, 'x'), 0x10000000),
                   -qint64(compressedWithHeader(QByteArray(100, 'x'), 0).size())),
            "Decompressed packet size exceeds the limit of 67108864 bytes (announced size: 268435456)"},
        CapCase {
            "inflatesPastCap", 1 << 20,
            packet(compressedWithHeader(QByteArray(2 << 20, '\0'), 100),
                   -qint64(compressedWithHeader(QByteArray(2 << 20, '\0'), 100).size())),
            "Decompressed packet size exceeds the limit of 1048576 bytes (announced size: 100)"},
        CapCase {"underCap", 1 << 20,
                 packet(encode(pingMessage(QString(300000, 'y'), SerializationFormat::BProto),
                               SerializationFormat::BProto),
                        true),
                 nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TransportPackets, PriorityOrderOnWire)
{
    ClientPair pair;
    // The handshake is done by hand: the 16-byte signature is echoed back and the socket's first
    // message read, leaving the protocol reply unsent.
    const QByteArray sig = pair.conn.read(16);
    pair.conn.write(sig);
    ASSERT_TRUE(pair.conn.readMessage(SerializationFormat::BProto));

    auto queue = [&](quint64 tag, Message::Priority priority) {
        Message::Ptr m = pingMessage("p", SerializationFormat::BProto);
        m->setPriority(priority);
        m->setTag(tag);
        ASSERT_TRUE(pair.socket->send(m));
    };
    for (quint64 i = 0; i < 10; ++i)
        queue(i, Message::Priority::Normal);
    for (quint64 i = 0; i < 10; ++i)
        queue(100 + i, Message::Priority::Low);
    queue(999, Message::Priority::High);

    // Until this reply the 21 messages stay queued, so they leave in priority order.
    pair.conn.write(protocolPacket(0, 0, SerializationFormat::BProto));

    std::vector<quint64> order;
    for (int i = 0; i < 21; ++i)
    {
        Message::Ptr m = pair.conn.readMessage(SerializationFormat::BProto);
        ASSERT_TRUE(m);
        order.push_back(m->tag());
    }
    // High goes first; Normal follows with one Low after every five Normals (100 after tag 4, 101
    // after tag 9); the rest of the Low messages come last.
    const std::vector<quint64> expected {999, 0,   1,   2,   3,   4,   100, 5,   6,   7,  8,
                                         9,   101, 102, 103, 104, 105, 106, 107, 108, 109};
    EXPECT_EQ(order, expected);
}

// Many packets at once in both directions, of sizes around the write batch:
// each arrives whole and in order
TEST(TransportPackets, BurstsKeepOrderAndContent)
{
    ReadyPair pair;
    // Sizes from 0 up to 150000 characters so packets fall below, around and above the write
    // batch.
    const std::vector<int> sizes {1, 700, 40000, 3, 70000, 1200, 0, 150000, 9};

    std::vector<QString> texts;
    // The index is appended so texts of the same size still differ; sizes cycle through the 9
    // entries.
    for (int i = 0; i < 300; ++i)
        texts.push_back(payloadText(sizes[size_t(i) % sizes.size()]) + QString::number(i));

    for (size_t i = 0; i < texts.size(); ++i)
    {
        Message::Ptr m = pingMessage(texts[i], SerializationFormat::BProto);
        m->setTag(i);
        ASSERT_TRUE(pair.socket->send(m));
    }
    for (size_t i = 0; i < texts.size(); ++i)
    {
        Message::Ptr m = pair.conn.readMessage(SerializationFormat::BProto);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->tag(), i);
        Payload p;
        readFromMessage(m, p);
        EXPECT_EQ(p.text, texts[i]);
    }

    QByteArray burst;
    for (size_t i = 0; i < texts.size(); ++i)
    {
        Message::Ptr m = pingMessage(texts[i], SerializationFormat::BProto);
        m->setTag(1000 + i);
        // false sends the packets uncompressed; all 300 go in one write so the socket must split
        // them itself.
        burst += packet(encode(m, SerializationFormat::BProto), false);
    }
    pair.conn.write(burst);
    ASSERT_TRUE(test::waitFor([&] { return pair.receiver.messageCount() == texts.size(); }));
    const std::vector<Message::Ptr> received = pair.receiver.messages();
    for (size_t i = 0; i < texts.size(); ++i)
    {
        EXPECT_EQ(received[i]->tag(), 1000 + i);
        Payload p;
        readFromMessage(received[i], p);
        EXPECT_EQ(p.text, texts[i]);
    }
}
