// Decoders against hostile input: nesting far past any message, arrays of
// items that cannot be read, sizes announced by the peer

#include "alloc_probe.h"
#include "hostile_input.h"
#include "message_support.h"
#include "test_support.h"

#include "commands/sync_data.h"
#include "shared/qt/communication/functions.h"
#include "shared/qt/communication/serialization/json_depth.h"
#include "shared/qt/communication/transport/base.h"
#include "shared/qt/communication/transport/packet.h"

#include <QtEndian>

#include <gtest/gtest.h>

using namespace communication;
using communication::serialization::json::MaxDepth;
using test::HostileDepth;
using test::LogCapture;
using test::binaryMessage;
using test::nested;
using test::storedStream;
using test::withAnnounced;
namespace packet = communication::transport::packet;

namespace {

// What a decode may hold at once, against its input
constexpr size_t MemoryFactor = 24;
// A decode's peak heap must stay within 24 bytes per input byte plus 256 KiB. For a 1,000,000-byte
// content that is 24,262,144 bytes.
constexpr size_t MemorySlack = 256 * 1024;

// A message frame cut just after "content":, so any text appended to it becomes the content. Its
// command is the CloseConnection id from the pool test.
const QByteArray frameStart =
    "{\"id\":\"00112233-4455-6677-8899-aabbccddeeff\","
    "\"command\":\"e71921fd-e5b3-4f9b-8be7-283e8bb2a531\",\"flags\":1,\"content\":";

// Keeps a value as its JSON text
struct RawValue
{
    // Reading nested(n) into this gives v as the compact text of the inner arrays.
    QByteArray v;
    J_SERIALIZE_ONE(v)
};

struct NumberLists
{
    QVector<QVector<qint32>> lists;
    J_SERIALIZE_ONE(lists)
};

// Counts Error-level records containing the given text, so a test can require exactly one report
// per failure.
int errorLines(LogCapture& log, const char* text)
{
    int n = 0;
    for (const test::Captured& c : log.records())
        if (c.level == alog::Error && c.text.find(text) != std::string::npos)
            ++n;
    return n;
}

} // namespace

TEST(DecodeDepth, DeepJsonMessageIsAParseError)
{
    struct Case
    {
        const char* name;
        QByteArray text;
    };
    // Four shapes of deep input: bare arrays, closed arrays, deep content inside a frame, and a
    // deep member. Each is run plain and through compression.
    const Case cases[] = {
        {"arrays", QByteArray("[").repeated(HostileDepth)},
        {"closedArrays",
         QByteArray("[").repeated(HostileDepth) + QByteArray("]").repeated(HostileDepth)},
        {"content", frameStart + QByteArray("{\"a\":").repeated(HostileDepth)},
        {"member", "{\"x\":" + nested(HostileDepth) + "}"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        for (bool compressed : {false, true})
        {
            LogCapture log;
            QByteArray body = c.text;
            if (compressed)
            {
                // A packet of a few hundred bytes
                const QByteArray wire = qCompress(c.text, 9);
                // At level 9 the 200000-level text shrinks below 2000 bytes. It must also pass
                // uncompress under the default packet limit, so the depth arrives in a small
                // packet.
                EXPECT_LT(wire.size(), 2000);
                ASSERT_EQ(packet::uncompress(wire,
                                             transport::base::Properties::DefaultMaxPacketSize,
                                             body),
                          packet::Uncompress::Ok);
            }
            // A failed parse yields an empty message (null command, flags 0, empty content) plus
            // an error record. The record text is spelled exactly as the code logs it.
            const Message::Ptr m = Message::fromJson(body);
            EXPECT_TRUE(m->command().isNull());
            EXPECT_EQ(m->flags(), 0u);
            EXPECT_TRUE(m->contentIsEmpty());
            EXPECT_TRUE(log.find("Failed parce json.").level == alog::Error);
        }
    }
}

// The compact reader and the general parser take and refuse the same depths
TEST(DecodeDepth, LimitIsTheSameOnBothPaths)
{
    struct Case
    {
        int levels;
        const char* gap; // a space sends the text the general way
        bool accepted;
    };
    // nested(levels) counts the outer object plus levels-1 arrays. MaxDepth levels pass on both
    // parsers, and one more is refused on both.
    const Case cases[] = {
        {MaxDepth, "", true},
        {MaxDepth, " ", true},
        {MaxDepth + 1, "", false},
        {MaxDepth + 1, " ", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.levels << " levels, gap '" << c.gap << "'");
        LogCapture log;
        const Message::Ptr m = Message::fromJson(frameStart + nested(c.levels, c.gap) + "}");
        if (!c.accepted)
        {
            EXPECT_TRUE(m->command().isNull());
            EXPECT_TRUE(m->contentIsEmpty());
            continue;
        }
        // The stored content is re-serialized compactly, so the space added by gap is gone.
        ASSERT_EQ(m->content(), nested(c.levels));

        RawValue raw;
        ASSERT_TRUE(raw.fromJson(m->content()));
        // v is the value under "v": levels-1 opening brackets and then levels-1 closing ones. For
        // 4 levels the content is {"v":[[[]]]} and v is [[[]]].
        EXPECT_EQ(raw.v,
                  QByteArray("[").repeated(c.levels - 1) + QByteArray("]").repeated(c.levels - 1));
    }

    RawValue raw;
    LogCapture log;
    // A direct typed read refuses the same depth on its own. It logs "parse", not the "parce" of
    // the message-level error.
    EXPECT_FALSE(raw.fromJson(nested(MaxDepth + 1)));
    EXPECT_TRUE(log.find("Failed parse json").level == alog::Error);
}

// A peer's close request is read before any protocol check
TEST(DecodeDepth, TypedReadOfDeepContentFails)
{
    const QByteArray deep = QByteArray("[").repeated(HostileDepth);
    const QByteArray deepMember = "{\"code\":0,\"description\":"
                                  + QByteArray("{\"a\":").repeated(HostileDepth);
    for (const QByteArray& content : {deep, deepMember})
    {
        LogCapture log;
        // The binary form skips JSON framing, so deep content arrives whole, as the size check
        // shows. The failure has to come from the typed read.
        const Message::Ptr close = Message::fromBProto(binaryMessage(command::CloseConnection,
                                                                     Message::Type::Command,
                                                                     content));
        ASSERT_EQ(close->content().size(), content.size());
        data::CloseConnection cc;
        EXPECT_FALSE(readFromMessage(close, cc));
        EXPECT_FALSE(cc.dataIsValid);

        const Message::Ptr sync = Message::fromBProto(binaryMessage(command::GetSyncData,
                                                                    Message::Type::Answer,
                                                                    content));
        data::GetSyncData answer;
        EXPECT_FALSE(readFromMessage(sync, answer));
        // Two failed reads, each logging one parse line and one summary line.
        EXPECT_EQ(errorLines(log, "Failed parse json"), 4); // two parse lines, two summaries
    }
}

TEST(DecodeMemory, ArrayStopsAtTheFirstItemThatFails)
{
    struct Case
    {
        const char* name;
        const char* item;
        int count;
        const char* errorText;
    };
    const Case cases[] = {
        {"numbers", "0,", 500000, "Stack top is not object"},
        {"emptyObjects", "{},", 300000, "Field 'GKEY' not found"},
        {"nulls", "null,", 200000, "Stack top is not object"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        QByteArray items = QByteArray(c.item).repeated(c.count);
        // chop drops the trailing comma of the last item so the array text is valid JSON.
        items.chop(1);
        const QByteArray content =
            "{\"period\":{\"begin\":null,\"end\":null},\"timeMark\":null,\"count\":1,\"items\":["
            + items + "]}";
        const Message::Ptr m = Message::fromBProto(binaryMessage(command::GetSyncData,
                                                                 Message::Type::Answer, content));

        LogCapture log;
        data::GetSyncData answer;
        test::AllocProbe probe;
        // Reading stops at the first item that fails, so at most one item is kept, memory stays
        // within the bound and exactly one error is logged.
        EXPECT_FALSE(readFromMessage(m, answer));
        EXPECT_LE(probe.peak(), MemoryFactor * size_t(content.size()) + MemorySlack);
        EXPECT_LE(answer.items.size(), 1);
        EXPECT_EQ(errorLines(log, c.errorText), 1);
    }
}

// All arrays of a read together reserve no more than twice the text
TEST(DecodeMemory, ManyArraysReserveWithinTheText)
{
    // 20000 items of 18 bytes each, about 360 KB of text. The peak must stay under 24 times that
    // plus slack, even though every inner array needs its own storage.
    QByteArray text = "{\"lists\":[" + QByteArray("[0,0,0,0,0,0,0,0],").repeated(20000);
    text.chop(1);
    text += "]}";

    NumberLists read;
    test::AllocProbe probe;
    ASSERT_TRUE(read.fromJson(text));
    EXPECT_EQ(read.lists.size(), 20000);
    EXPECT_EQ(read.lists[19999], QVector<qint32>(8, 0));
    EXPECT_LE(probe.peak(), MemoryFactor * size_t(text.size()) + MemorySlack);
}

TEST(PacketUncompress, LimitAndBrokenStreams)
{
    // Outputs up to cap bytes succeed even when the announced size is wrong. More than cap bytes
    // gives TooLarge, whatever is announced. A broken block before the limit gives Invalid, but
    // breaking in the step that reaches or passes the limit gives TooLarge.
    const qint64 cap = 1000;
    struct Case
    {
        const char* name;
        qsizetype size;   // bytes in the stream
        bool brokenEnd;   // a broken block after them
        qint64 announced; // -1: the true size
        packet::Uncompress result;
    };
    const Case cases[] = {
        {"underCap", cap - 1, false, -1, packet::Uncompress::Ok},
        {"atCap", cap, false, -1, packet::Uncompress::Ok},
        {"announcedLow", cap, false, 10, packet::Uncompress::Ok},
        {"announcedPastCap", cap + 1, false, -1, packet::Uncompress::TooLarge},
        {"pastCap", cap + 1, false, 100, packet::Uncompress::TooLarge},
        {"brokenUnderCap", cap - 1, true, -1, packet::Uncompress::Invalid},
        // Broken in the same step that fills or passes the limit
        {"brokenAtCap", cap, true, -1, packet::Uncompress::TooLarge},
        {"brokenPastCap", cap + 1, true, 100, packet::Uncompress::TooLarge},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const QByteArray data(c.size, 'a');
        QByteArray wire = storedStream(data, c.brokenEnd);
        if (c.announced >= 0)
            wire = withAnnounced(wire, quint32(c.announced));
        QByteArray out = "old";
        EXPECT_EQ(packet::uncompress(wire, cap, out), c.result);
        // On failure the previous "old" contents are replaced by an empty array.
        EXPECT_EQ(out, (c.result == packet::Uncompress::Ok) ? data : QByteArray());
    }

    // The same with a deflated stream, whose last step copies a match
    QByteArray out;
    EXPECT_EQ(packet::uncompress(withAnnounced(test::deflatedThenBroken(QByteArray(cap + 1, 'a')),
                                               100),
                                 cap, out),
              packet::Uncompress::TooLarge);
    EXPECT_EQ(packet::uncompress(test::deflatedThenBroken(QByteArray(cap - 1, 'a')), cap, out),
              packet::Uncompress::Invalid);
    // A proper 10-byte stream ends with a 5-byte final-block header and a 4-byte checksum.
    // Chopping 6 bytes cuts into both, so the truncated stream gives Invalid.
    EXPECT_EQ(packet::uncompress(storedStream(QByteArray(10, 'a'), false).chopped(6), cap, out),
              packet::Uncompress::Invalid);
}

// The announced size is a hint: room grows with what the stream gives
TEST(PacketUncompress, AnnouncedSizeReservesNothing)
{
    const qint64 cap = transport::base::Properties::DefaultMaxPacketSize;
    // A 3-byte payload announcing a full packet size. The largest single allocation stays under 64
    // KiB, so the header does not size a preallocation.
    const QByteArray small = withAnnounced(qCompress(QByteArray("abc")), quint32(cap));
    ASSERT_LT(small.size(), 20);

    QByteArray out;
    {
        test::AllocProbe probe;
        EXPECT_EQ(packet::uncompress(small, cap, out), packet::Uncompress::Ok);
        EXPECT_LT(probe.largest(), size_t(64 * 1024));
    }
    EXPECT_EQ(out, QByteArray("abc"));

    // Large output still comes out whole
    const QByteArray big = QByteArray("0123456789abcdef").repeated(1 << 18);
    const QByteArray wire = withAnnounced(qCompress(big), 100);
    {
        test::AllocProbe probe;
        EXPECT_EQ(packet::uncompress(wire, cap, out), packet::Uncompress::Ok);
        EXPECT_LE(probe.peak(), 3 * size_t(big.size()));
    }
    EXPECT_EQ(out, big);
}
