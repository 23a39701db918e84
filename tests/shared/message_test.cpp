// Message record: creation, answers, tags, size, compression

#include "message_support.h"
#include "test_support.h"

#include "shared/qt/communication/message.h"

#include <gtest/gtest.h>

using namespace communication;

namespace communication {
namespace detail {
struct MessageAccess
{
    // Lets the tests set the socket descriptor a message came from, which cloneForAnswer must
    // copy.
    static void setSocketDescriptor(Message& m, SocketDescriptor d) { m.setSocketDescriptor(d); }
};
} // namespace detail
} // namespace communication

namespace {

// Fixed command id for all messages made here; it needs no registration.
const QUuidEx testCommand {"9d3a51f0-1b7c-4c2e-a9b8-0123456789ab"};

// Deterministic letters with a period of 26, since 7 and 26 share no factor. For example i = 0
// gives 'a', 1 gives 'h', and 4 gives 'c' (28 % 26 = 2). The repetition makes long content
// compressible.
BByteArray bytesOf(int n)
{
    BByteArray ba;
    for (int i = 0; i < n; ++i)
        ba.append(char('a' + (i * 7) % 26));
    return ba;
}

// A message with the given content, made through the JSON form
Message::Ptr messageWithContent(const QByteArray& content, quint32 flags)
{
    // No "id" key is given; the flags come straight from the caller, with compression at bit 8 as
    // UnsupportedDecompressionKeepsMessage uses it.
    QByteArray json = "{\"command\":\"" + testCommand.toText() + "\",\"flags\":"
                      + QByteArray::number(flags) + ",\"content\":" + content + "}";
    return Message::fromJson(json);
}

} // namespace

TEST(Message, CreateGivesCommandSkeleton)
{
    Message::Ptr m = Message::create(testCommand, SerializationFormat::Json);
    EXPECT_EQ(m->type(), Message::Type::Command);
    EXPECT_EQ(m->execStatus(), Message::ExecStatus::Unknown);
    EXPECT_EQ(m->priority(), Message::Priority::Normal);
    EXPECT_EQ(m->compression(), Message::Compression::None);
    EXPECT_EQ(m->contentFormat(), SerializationFormat::Json);
    EXPECT_EQ(m->protocolVersionLow(), 0);
    EXPECT_EQ(m->protocolVersionHigh(), 0);
    EXPECT_EQ(m->flags2(), 0u);
    EXPECT_TRUE(m->tags().isEmpty());
    // The all-ones value stands for no lifetime limit; SizeCountsPresentParts shows that setting a
    // limit adds 8 bytes.
    EXPECT_EQ(m->maxTimeLife(), quint64(-1));
    EXPECT_FALSE(m->id().isNull());
    EXPECT_EQ(m->command(), testCommand);
    // 40 is the size of a message with no optional parts and no content.
    EXPECT_EQ(m->size(), 40);
    EXPECT_EQ(m->socketDescriptor(), -1);
    EXPECT_FALSE(m->processed());

    Message::Ptr m2 = Message::create(testCommand, SerializationFormat::Json);
    EXPECT_NE(m->id(), m2->id());
}

TEST(Message, CloneForAnswerKeepsRoutingDropsContent)
{
    Message::Ptr cmd = Message::create(testCommand, SerializationFormat::Json);
    cmd->setPriority(Message::Priority::Low);
    cmd->setTags({7, 9});
    cmd->setAuxiliary(33);
    detail::MessageAccess::setSocketDescriptor(*cmd, 12);
    cmd->destinationSocketDescriptors().insert(5);
    Message::Ptr big = messageWithContent("{\"a\":\"" + bytesOf(1000) + "\"}", 0);
    // Only the content of 1006 bytes is large enough to be compressed.
    big->compress(5, Message::Compression::Zip);
    ASSERT_EQ(big->compression(), Message::Compression::Zip);

    // Both a plain and a compressed source must give an uncompressed answer with empty content,
    // routing copied from the source, and processed cleared.
    for (const Message::Ptr& src : {cmd, big})
    {
        src->markAsProcessed();
        Message::Ptr ans = src->cloneForAnswer();
        EXPECT_EQ(ans->type(), Message::Type::Answer);
        EXPECT_EQ(ans->execStatus(), Message::ExecStatus::Success);
        EXPECT_EQ(ans->compression(), Message::Compression::None);
        EXPECT_EQ(ans->priority(), src->priority());
        EXPECT_EQ(ans->contentFormat(), src->contentFormat());
        EXPECT_EQ(ans->id(), src->id());
        EXPECT_EQ(ans->command(), src->command());
        EXPECT_EQ(ans->tags(), src->tags());
        EXPECT_EQ(ans->socketDescriptor(), src->socketDescriptor());
        EXPECT_EQ(ans->auxiliary(), src->auxiliary());
        EXPECT_TRUE(ans->contentIsEmpty());
        EXPECT_TRUE(ans->destinationSocketDescriptors().isEmpty());
        EXPECT_FALSE(ans->processed());
    }
    Message::Ptr ans = cmd->cloneForAnswer();
    EXPECT_EQ(ans->priority(), Message::Priority::Low);
    EXPECT_EQ(ans->tags(), QVector<quint64>({7, 9}));
    EXPECT_EQ(ans->socketDescriptor(), 12);
}

TEST(Message, SettersStoreOnlyTheirBits)
{
    Message::Ptr m = Message::create(testCommand, SerializationFormat::Json);
    const quint32 before = m->flags();
    // Values wider than their fields are cut to the field's bits: 0xF gives 7 in 3 bits, 0x9 gives
    // 1, and 0x6 gives 2 in 2 bits.
    m->setType(Message::Type(0xF));             // 3 bits: 7
    m->setExecStatus(Message::ExecStatus(0x9)); // 3 bits: 1
    m->setPriority(Message::Priority(0x6));     // 2 bits: 2
    EXPECT_EQ(quint32(m->type()), 7u);
    EXPECT_EQ(quint32(m->execStatus()), 1u);
    EXPECT_EQ(quint32(m->priority()), 2u);
    // Type, status and priority fill the low byte (3 + 3 + 2 bits); no bit above it may change.
    EXPECT_EQ(m->flags() & ~0xFFu, before & ~0xFFu);
}

TEST(Message, TagsRangeAndGrowth)
{
    test::LogCapture log {alog::Debug};
    Message::Ptr m = Message::create(testCommand, SerializationFormat::Json);

    m->setTags({1, 2});
    // An index inside [0..254] but past the stored tags returns 0 without logging.
    EXPECT_EQ(m->tag(3), 0u);
    EXPECT_EQ(log.takeLines().size(), 0u);

    EXPECT_EQ(m->tag(255), 0u);
    EXPECT_EQ(m->tag(-1), 0u);
    EXPECT_EQ(test::LogCapture::count(log.takeLines(), "Index value not in range [0..254]"), 2);

    Message::Ptr m2 = Message::create(testCommand, SerializationFormat::Json);
    // setTag grows the vector with zeros up to the index. An index out of range is ignored and
    // logged.
    m2->setTag(5, 3);
    EXPECT_EQ(m2->tags(), QVector<quint64>({0, 0, 0, 5}));
    m2->setTag(1, 255);
    EXPECT_EQ(m2->tags(), QVector<quint64>({0, 0, 0, 5}));
    EXPECT_EQ(test::LogCapture::count(log.takeLines(), "Index value not in range [0..254]"), 1);

    QVector<quint64> many;
    for (int i = 0; i < 300; ++i)
        many.append(quint64(i));
    m2->setTags(many);
    // More than 255 tags are cut to the first 255, with one log line.
    EXPECT_EQ(m2->tags().count(), 255);
    EXPECT_EQ(m2->tag(254), 254u);
    EXPECT_EQ(test::LogCapture::count(
                  log.takeLines(),
                  "Size of tags array great then 255. Array will be truncated to 255"),
              1);
}

TEST(Message, SizeCountsPresentParts)
{
    Message::Ptr m = Message::create(testCommand, SerializationFormat::BProto);
    EXPECT_EQ(m->size(), 40);
    m->setFlags2(5);
    EXPECT_EQ(m->size(), 44);
    m->setTags({1, 2});
    // Two tags add 17 bytes: one count byte and two 8-byte values.
    EXPECT_EQ(m->size(), 44 + 17);
    m->setMaxTimeLife(60);
    EXPECT_EQ(m->size(), 44 + 17 + 8);
    Message::Ptr c = messageWithContent("{\"a\":1}", 0);
    // Content adds a 4-byte length plus its 7 bytes. size() must equal the length of the binary
    // form.
    EXPECT_EQ(c->size(), 40 + 4 + 7);
    EXPECT_EQ(c->size(), c->toBProto().size());
}

TEST(Message, CompressRules)
{
    // Content of 460 bytes: size() is 40 + 4 + 460 = 504, not compressed
    const QByteArray small = "{\"a\":\"" + bytesOf(452) + "\"}";
    ASSERT_EQ(small.size(), 460);
    // 504 bytes is not compressed at any level, and level 0 never compresses.
    for (int level : {0, 5})
    {
        Message::Ptr m = messageWithContent(small, 0);
        ASSERT_EQ(m->size(), 504);
        const QByteArray before = m->content();
        m->compress(level, Message::Compression::Zip);
        EXPECT_EQ(m->compression(), Message::Compression::None);
        EXPECT_EQ(m->content(), before);
    }

    const QByteArray large = "{\"a\":\"" + bytesOf(2000) + "\"}";
    Message::Ptr m = messageWithContent(large, 0);
    m->compress(12, Message::Compression::Zip);
    EXPECT_EQ(m->compression(), Message::Compression::Zip);
    // Level 12 yields the same bytes as qCompress at level 9, so levels above 9 act as 9.
    EXPECT_EQ(m->content(), qCompress(large, 9));

    const QByteArray zipped = m->content();
    // Content that is already compressed is not compressed again.
    m->compress(5, Message::Compression::Zip);
    EXPECT_EQ(m->content(), zipped);

    m->decompress();
    EXPECT_EQ(m->compression(), Message::Compression::None);
    EXPECT_EQ(m->content(), large);

    Message::Ptr d = messageWithContent(large, 0);
    d->compress(5, Message::Compression::Disable);
    // Disable stores compression field value 7 and leaves the content as it was.
    EXPECT_EQ(quint32(d->compression()), 7u);
    EXPECT_EQ(d->content(), large);
}

TEST(Message, UnsupportedDecompressionKeepsMessage)
{
    test::LogCapture log {alog::Debug};
    // Compression field Lzma (2) as a peer could send it
    Message::Ptr m = messageWithContent("{\"a\":1}", 2u << 8);
    ASSERT_EQ(m->compression(), Message::Compression::Lzma);
    m->decompress();
    EXPECT_EQ(m->compression(), Message::Compression::Lzma);
    EXPECT_EQ(m->content(), QByteArray("{\"a\":1}"));
    EXPECT_EQ(test::LogCapture::count(log.takeLines(), "Unsupported decompression algorithm"), 1);
}

TEST(Message, ZipContentFromPeerIsBounded)
{
    // A compressed message as it arrives in the binary form, with its
    // zlib content altered the way a peer could send it
    const QByteArray plain = "{\"a\":\"" + bytesOf(4000) + "\"}";
    Message::Ptr source = messageWithContent(plain, 0);
    source->compress(5, Message::Compression::Zip);
    ASSERT_EQ(source->compression(), Message::Compression::Zip);
    const QByteArray zipped = source->content();
    const QByteArray wire = source->toBProto();
    // Locates the compressed content inside the wire form, so it can be swapped for altered bytes
    // of the same length.
    const int at = wire.indexOf(zipped);
    ASSERT_GT(at, 0);

    QByteArray huge = zipped;
    // qCompress content starts with a 4-byte big-endian expected size; setting its first byte to
    // 0xC0 raises that size.
    huge[0] = char(0xC0); // announces 3 GiB
    QByteArray broken = zipped;
    // Keeps the size prefix and the first zlib bytes but spoils the rest of the stream.
    for (int i = 8; i < broken.size(); ++i)
        broken[i] = char(0xFF);

    struct Case
    {
        const char* name;
        QByteArray content;
        const char* log;
    };
    for (const Case& c : {Case {"huge", huge, "Decompressed content size exceeds the limit"},
                          Case {"broken", broken, "Failed decompress message content"}})
    {
        SCOPED_TRACE(c.name);
        test::LogCapture log {alog::Debug};
        QByteArray altered = wire;
        altered.replace(at, zipped.size(), c.content);
        Message::Ptr m = Message::fromBProto(altered);
        ASSERT_TRUE(m);
        ASSERT_EQ(m->compression(), Message::Compression::Zip);
        // Either failure keeps the message compressed with its content intact, and logs why.
        m->decompress();
        EXPECT_EQ(m->compression(), Message::Compression::Zip);
        EXPECT_EQ(m->content(), c.content);
        EXPECT_TRUE(log.contains(c.log)) << log.text();
    }
}

TEST(Message, OwningListReleasesItems)
{
    Message::Ptr m = Message::create(QUuid::createUuid(), SerializationFormat::Json);
    {
        Message::List list;
        // The list takes a raw pointer, so a reference is added first. The list's destruction then
        // releases it, and the count goes back to 1.
        m->add_ref();
        list.add(m.get());
        EXPECT_EQ(m->clife_count(), 2u);
    }
    EXPECT_EQ(m->clife_count(), 1u);
}
