// Binary and JSON wire forms of a message

#include "message_support.h"
#include "test_support.h"

#include "shared/qt/communication/message.h"

#include <gtest/gtest.h>

using namespace communication;

namespace {

// The same UUID as testCommandText; fromParts splices the text form into JSON, and the tests
// compare the parsed command with this object.
const QUuidEx testCommand {"9d3a51f0-1b7c-4c2e-a9b8-0123456789ab"};
const QByteArray testCommandText = "9d3a51f0-1b7c-4c2e-a9b8-0123456789ab";
// A fixed id lets expected JSON be written literally; toJson is expected to print ids in this
// lower-case hyphenated form.
const QByteArray testId = "00112233-4455-6677-8899-aabbccddeeff";

// members must be empty or start with a comma, because it is pasted after the command value and
// before the closing brace.
Message::Ptr fromParts(const QByteArray& members)
{
    return Message::fromJson("{\"id\":\"" + testId + "\",\"command\":\"" + testCommandText + "\""
                             + members + "}");
}

} // namespace

TEST(MessageWire, EmptyMessageIs40Bytes)
{
    // A new message has no flags2, tags, maxTimeLife or content, so only the fixed header is
    // written.
    Message::Ptr m = Message::create(testCommand, SerializationFormat::Json);
    const QByteArray bin = m->toBProto();
    // 40 bytes are 16 for the id, 16 for the command, 4 for the two versions and 4 for the flags
    // word, the layout the checks below slice.
    ASSERT_EQ(bin.size(), 40);
    EXPECT_EQ(bin.left(16), m->id().toRfc4122());
    EXPECT_EQ(bin.mid(16, 16).toHex(), QByteArray("9d3a51f01b7c4c2ea9b80123456789ab"));
    // Versions 0/0; flags: Command, Normal, bits 11-13, Json, bit 31
    EXPECT_EQ(bin.mid(32).toHex(), QByteArray("0000000081003841"));
}

TEST(MessageWire, BinaryGoldenWithOptionalParts)
{
    struct Case
    {
        const char* name;
        quint32 flags2;
        QVector<quint64> tags;
        // quint64(-1), all ones, means no maxTimeLife, and no 8-byte field is written for it.
        quint64 maxTimeLife;
        QByteArray tail; // bytes after the 32 bytes of the identifiers, in hex
    };
    // Each tail holds the version bytes, then the flags word, then the parts that are present. The
    // flags start as 0x01000041; the encoder sets bit 31 when flags2 is zero and bits 11, 12 and
    // 13 when tags, maxTimeLife and content are absent. For example, tags give 0x81003041: bit 11
    // is cleared, and a one-byte count 03 and three 8-byte big-endian values follow.
    const Case cases[] = {
        {"flags2",
         5,
         {},
         quint64(-1),
         "00000000"
         "01003841"
         "00000005"},
        {"tags",
         0,
         {1, 2, 3},
         quint64(-1),
         "00000000"
         "81003041"
         "03"
         "0000000000000001"
         "0000000000000002"
         "0000000000000003"},
        {"maxTimeLife",
         0,
         {},
         60,
         "00000000"
         "81002841"
         "000000000000003c"},
        {"all",
         7,
         {0xFFFFFFFFFFFFFFFFull},
         1,
         "00000000"
         "01002041"
         "00000007"
         "01"
         "ffffffffffffffff"
         "0000000000000001"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // These flags have bit 31 and bits 11 to 13 clear; toBProto recomputes those bits from the
        // parts, as the expected tails show.
        Message::Ptr m = fromParts(",\"flags\":" + QByteArray::number(0x01000041));
        m->setFlags2(c.flags2);
        m->setTags(c.tags);
        m->setMaxTimeLife(c.maxTimeLife);
        const QByteArray bin = m->toBProto();
        // size() must predict the encoded length exactly.
        EXPECT_EQ(bin.size(), m->size());
        EXPECT_EQ(bin.mid(32).toHex(), c.tail);

        // The decoder must restore every optional part by following the flag bits alone.
        Message::Ptr back = Message::fromBProto(bin);
        EXPECT_EQ(back->id(), m->id());
        EXPECT_EQ(back->command(), m->command());
        EXPECT_EQ(back->flags(), m->flags());
        EXPECT_EQ(back->flags2(), c.flags2);
        EXPECT_EQ(back->tags(), c.tags);
        EXPECT_EQ(back->maxTimeLife(), c.maxTimeLife);
    }
}

TEST(MessageWire, BinaryWithTagsAndContentRoundTrip)
{
    // The content object is kept as compact JSON text, 11 bytes, so the size is 40 header + 1
    // count + 3×8 tags + 4 length + 11 = 80.
    Message::Ptr m = fromParts(",\"flags\":" + QByteArray::number(0x01000041)
                               + ",\"content\":{\"k\":12345}");
    ASSERT_EQ(m->content(), QByteArray("{\"k\":12345}")); // 11 bytes
    m->setTags({1, 2, 3});
    const QByteArray bin = m->toBProto();
    EXPECT_EQ(bin.size(), 40 + 1 + 24 + 4 + 11);
    // Offset 36 holds the flags word: bits 11 and 13 are cleared for tags and content, and bits 12
    // and 31 stay set.
    EXPECT_EQ(bin.mid(36, 4).toHex(), QByteArray("81001041"));
    // The content length follows the 40-byte header and the 25 bytes of tags, at offset 65, as a
    // 4-byte big-endian count: 0x0b = 11.
    EXPECT_EQ(bin.mid(65, 4).toHex(), QByteArray("0000000b"));
    EXPECT_EQ(bin.mid(69), QByteArray("{\"k\":12345}"));

    Message::Ptr back = Message::fromBProto(bin);
    EXPECT_EQ(back->id(), m->id());
    EXPECT_EQ(back->command(), testCommand);
    EXPECT_EQ(back->flags(), m->flags());
    EXPECT_EQ(back->tags(), QVector<quint64>({1, 2, 3}));
    EXPECT_EQ(back->content(), m->content());
    EXPECT_EQ(back->contentFormat(), SerializationFormat::Json);
}

TEST(MessageWire, BinaryDecoderFollowsFlagBits)
{
    // With no optional parts the encoding is the 40-byte header only.
    Message::Ptr m = Message::create(testCommand, SerializationFormat::BProto);
    QByteArray bin = m->toBProto();
    // Flags: tags empty (bit 11) clear, the rest of the optional parts empty
    bin.replace(36, 4, QByteArray::fromHex("80003041"));
    bin.append(
        QByteArray::fromHex("02"
                            "0000000000000009"
                            "000000000000000a"));
    // Bytes past the last announced part are not read, so this text does not become content.
    bin.append("trailing bytes are ignored");
    Message::Ptr back = Message::fromBProto(bin);
    EXPECT_EQ(back->tags(), QVector<quint64>({9, 10}));
    EXPECT_TRUE(back->contentIsEmpty());

    // Bit 11 set: what follows is taken as the next announced part
    QByteArray bin2 = m->toBProto();
    // Bit 11 set and bit 12 clear means no tags are read, so the 8 appended bytes are taken as
    // maxTimeLife 0x3c = 60.
    bin2.replace(36, 4, QByteArray::fromHex("80002841"));
    bin2.append(QByteArray::fromHex("000000000000003c"));
    Message::Ptr back2 = Message::fromBProto(bin2);
    EXPECT_TRUE(back2->tags().isEmpty());
    EXPECT_EQ(back2->maxTimeLife(), 60u);
}

TEST(MessageWire, TruncatedBinaryKeepsDefaults)
{
    // The encoding is 40 + 1 + 16 + 4 + 7 = 68 bytes. The cuts fall inside the id, the command,
    // the flags word, the tags and the content length, and 65 lies inside the content.
    Message::Ptr m = fromParts(",\"flags\":" + QByteArray::number(0x01000041)
                               + ",\"content\":{\"k\":1}");
    m->setTags({4, 5});
    const QByteArray bin = m->toBProto();
    for (qsizetype cut : {qsizetype(0), qsizetype(10), qsizetype(20), qsizetype(38), qsizetype(45),
                          qsizetype(60), bin.size() - 3})
    {
        SCOPED_TRACE(cut);
        Message::Ptr back = Message::fromBProto(bin.left(cut));
        // A cut buffer still decodes to a message; whatever was not fully read keeps its default.
        ASSERT_TRUE(back);
        if (cut < 32)
        {
            // Under 32 bytes the command field is incomplete, so it stays null.
            EXPECT_TRUE(back->command().isNull());
        }
        if (cut == bin.size() - 3)
        {
            // Parts before the cut content are kept, while the partial content is dropped whole.
            EXPECT_EQ(back->tags(), QVector<quint64>({4, 5}));
            EXPECT_TRUE(back->contentIsEmpty());
        }
    }
}

TEST(MessageWire, JsonGoldenForCommand)
{
    // toJson writes the content compactly. Flags print as 2164267073 = 0x81001841: bits 31, 11 and
    // 12 are set, and only bit 13 is cleared for the content.
    Message::Ptr m = fromParts(",\"flags\":" + QByteArray::number(0x01000041)
                               + ",\"content\":{\"a\": 1, \"b\": [true, null]}");
    EXPECT_EQ(m->toJson(),
              "{\"id\":\"" + testId + "\",\"command\":\"" + testCommandText
                  + "\",\"flags\":2164267073,\"content\":{\"a\":1,\"b\":[true,null]}}");

    Message::Ptr n = fromParts(",\"flags\":" + QByteArray::number(0x01000041));
    // With maxTimeLife 60 and no content the flags become 2164271169 = 0x81002841: bit 12 is
    // cleared and bit 13 is set.
    n->setMaxTimeLife(60);
    EXPECT_EQ(n->toJson(), "{\"id\":\"" + testId + "\",\"command\":\"" + testCommandText
                               + "\",\"flags\":2164271169,\"maxTimeLife\":60}");

    n->setFlags2(3);
    // flags2 and tags clear bits 31 and 11, giving 16785473 = 0x01002041. Tags print as unsigned
    // 64-bit numbers, and keys come in the order flags, flags2, tags, maxTimeLife.
    n->setTags({1, 18446744073709551615ull});
    EXPECT_EQ(n->toJson(),
              "{\"id\":\"" + testId + "\",\"command\":\"" + testCommandText
              + "\",\"flags\":16785473,\"flags2\":3,\"tags\":[1,18446744073709551615],"
                "\"maxTimeLife\":60}");
}

TEST(MessageWire, JsonNullIdsAndVersions)
{
    // With no id or command, both print as the null UUID. protocolVersionHigh 65538 is 0x10002 and
    // keeps only its low 16 bits, 2. Flags 0 print as 2147497984 = 0x80003800, because no optional
    // part is present.
    Message::Ptr m = Message::fromJson(
        "{\"protocolVersionLow\":1,\"protocolVersionHigh\":65538,"
        "\"flags\":0}");
    EXPECT_EQ(m->protocolVersionLow(), 1);
    EXPECT_EQ(m->protocolVersionHigh(), 2);
    EXPECT_EQ(m->toJson(),
              "{\"id\":\"00000000-0000-0000-0000-000000000000\","
              "\"command\":\"00000000-0000-0000-0000-000000000000\","
              "\"protocolVersionLow\":1,\"protocolVersionHigh\":2,"
              "\"flags\":2147497984}");
}

TEST(MessageWire, JsonRoundTrip)
{
    Message::Ptr m = Message::create(testCommand, SerializationFormat::Json);
    m = Message::fromJson(m->toJson());
    m->setFlags2(9);
    m->setTags({3, 4});
    m->setMaxTimeLife(1000);
    Message::Ptr withContent =
        Message::fromJson(m->toJson().replace("}", ",\"content\":{ \"x\" : \"y\" }}"));

    const QByteArray json = withContent->toJson();
    Message::Ptr back = Message::fromJson(json);
    EXPECT_EQ(back->id(), m->id());
    EXPECT_EQ(back->command(), testCommand);
    EXPECT_EQ(back->flags(), withContent->flags());
    EXPECT_EQ(back->flags2(), 9u);
    EXPECT_EQ(back->tags(), QVector<quint64>({3, 4}));
    EXPECT_EQ(back->maxTimeLife(), 1000u);
    // The spaced content comes back compact.
    EXPECT_EQ(back->content(), QByteArray("{\"x\":\"y\"}"));
    // A second toJson of the decoded message gives the same text byte for byte.
    EXPECT_EQ(back->toJson(), json);
}

TEST(MessageWire, JsonLenientDecoding)
{
    struct Case
    {
        const char* name;
        QByteArray json;
        std::function<void(const Message::Ptr&)> check;
    };
    // A field of the wrong kind or out of range never fails the decoding; it keeps its default,
    // e.g. flags -1 or 2^32 leave 0. With duplicate keys the last valid value is used. Only
    // top-level keys count, matched case-sensitively.
    const Case cases[] = {
        {"id with braces", "{\"id\":\"{" + testId + "}\"}",
         [](const Message::Ptr& m) { EXPECT_EQ(m->id().toText(), testId); }},
        {"id upper case", "{\"id\":\"" + testId.toUpper() + "\"}",
         [](const Message::Ptr& m) { EXPECT_EQ(m->id().toText(), testId); }},
        {"id as number", "{\"id\":12}",
         [](const Message::Ptr& m) { EXPECT_TRUE(m->id().isNull()); }},
        {"id not a uuid", "{\"id\":\"xyz\"}",
         [](const Message::Ptr& m) { EXPECT_TRUE(m->id().isNull()); }},
        {"tags signed", "{\"tags\":[1,-1]}",
         [](const Message::Ptr& m) {
             // A negative tag is stored as its 64-bit two's complement, so -1 becomes all ones.
             EXPECT_EQ(m->tags(), QVector<quint64>({1, 0xFFFFFFFFFFFFFFFFull}));
         }},
        {"content string", "{\"content\":\"abc\"}",
         [](const Message::Ptr& m) { EXPECT_TRUE(m->contentIsEmpty()); }},
        {"content spaced", "{\"content\":{ \"a\" :\n[ 1 , 2 ] }}",
         [](const Message::Ptr& m) { EXPECT_EQ(m->content(), QByteArray("{\"a\":[1,2]}")); }},
        {"flags negative", "{\"flags\":-1}",
         [](const Message::Ptr& m) { EXPECT_EQ(m->flags(), 0u); }},
        {"flags too large", "{\"flags\":4294967296}",
         [](const Message::Ptr& m) { EXPECT_EQ(m->flags(), 0u); }},
        {"last valid wins", "{\"flags\":5,\"flags\":\"x\",\"flags\":7,\"unknown\":1}",
         [](const Message::Ptr& m) { EXPECT_EQ(m->flags(), 7u); }},
        {"byte-order mark", "\xEF\xBB\xBF{\"flags\":3}",
         [](const Message::Ptr& m) { EXPECT_EQ(m->flags(), 3u); }},
        {"key case", "{\"Flags\":3}", [](const Message::Ptr& m) { EXPECT_EQ(m->flags(), 0u); }},
        {"nested keys are not the message's",
         "{\"x\":{\"flags\":9,\"content\":{\"a\":1},\"tags\":[1]},\"y\":[{\"flags\":8}],\"flags\":2}",
         [](const Message::Ptr& m) {
             EXPECT_EQ(m->flags(), 2u);
             EXPECT_TRUE(m->contentIsEmpty());
             EXPECT_TRUE(m->tags().isEmpty());
         }},
        {"tags of other kinds", "{\"tags\":[\"s\",1.5,{\"a\":[1]},[2,3],null,true,7]}",
         [](const Message::Ptr& m) {
             // Each element that is not an integer keeps its place as 0, so the list is as long as
             // the array.
             EXPECT_EQ(m->tags(), QVector<quint64>({0, 0, 0, 0, 0, 0, 7}));
         }},
        {"last content object wins",
         "{\"content\":{\"a\":1},\"content\":{\"b\":[{}]},\"content\":\"x\"}",
         [](const Message::Ptr& m) { EXPECT_EQ(m->content(), QByteArray("{\"b\":[{}]}")); }},
        {"content with every value kind",
         "{\"content\":{\"s\":\"a\\u0001\\\"\",\"n\":null,\"t\":true,\"i\":-5,\"u\":5,"
         "\"b\":18446744073709551615,\"d\":1e3,\"o\":{},\"e\":[]}}",
         [](const Message::Ptr& m) {
             EXPECT_EQ(m->content(), QByteArray("{\"s\":\"a\\u0001\\\"\",\"n\":null,\"t\":true,"
                                                "\"i\":-5,\"u\":5,\"b\":18446744073709551615,"
                                                "\"d\":1000.0,\"o\":{},\"e\":[]}"));
         }},
        {"maxTimeLife 64-bit", "{\"maxTimeLife\":18446744073709551614}",
         [](const Message::Ptr& m) { EXPECT_EQ(m->maxTimeLife(), 18446744073709551614ull); }},
        {"maxTimeLife negative", "{\"maxTimeLife\":-2}",
         [](const Message::Ptr& m) { EXPECT_EQ(m->maxTimeLife(), quint64(-1)); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Message::Ptr m = Message::fromJson(c.json);
        ASSERT_TRUE(m);
        c.check(m);
    }

    // Of 300 tags only the first 255 are kept, the most the one-byte tag count of the binary form
    // can hold, so the last is 254.
    QByteArray many = "{\"tags\":[";
    for (int i = 0; i < 300; ++i)
        many += QByteArray::number(i) + (i < 299 ? "," : "");
    many += "]}";
    Message::Ptr m = Message::fromJson(many);
    EXPECT_EQ(m->tags().count(), 255);
    EXPECT_EQ(m->tags().last(), 254u);
}

TEST(MessageWire, JsonFailuresGiveInitialMessage)
{
    // Each input below logs exactly one line, in call order.
    test::LogCapture log {alog::Debug};

    // A root that is not an object, an empty input or any syntax error gives a message in its
    // initial state: null command and flags 0.
    Message::Ptr a = Message::fromJson("[1,2]");
    EXPECT_TRUE(a->command().isNull());
    EXPECT_EQ(a->flags(), 0u);
    Message::Ptr b = Message::fromJson(QByteArray());
    EXPECT_TRUE(b->command().isNull());
    Message::Ptr c = Message::fromJson("{\"flags\":1,}");
    EXPECT_EQ(c->flags(), 0u);
    Message::Ptr d = Message::fromJson("{\"flags\":1} x");
    EXPECT_EQ(d->flags(), 0u);
    Message::Ptr e = Message::fromJson("5");
    EXPECT_EQ(e->flags(), 0u);
    Message::Ptr f = Message::fromJson("[1,");
    // The explicit length keeps the bytes after the embedded NUL, and the parser then fails inside
    // the string.
    Message::Ptr g = Message::fromJson(QByteArray("{\"flags\":1,\"a\":\"x\0y\"}", 22));
    EXPECT_EQ(g->flags(), 0u);

    const std::vector<std::string> lines = log.takeLines();
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(
        lines[3].rfind(
            "Failed parce json. Error: The document root must not be followed by other values.", 0),
        0u);
    // "5" is a valid document but not an object, so it logs the format failure and not a parse
    // error.
    EXPECT_EQ(lines[4], "Failed json format");
    EXPECT_EQ(lines[5].rfind("Failed parce json. Error: ", 0), 0u);
    EXPECT_EQ(
        lines[6].rfind("Failed parce json. Error: Missing a closing quotation mark in string.", 0),
        0u);
    EXPECT_EQ(lines[0], "Failed json format");
    EXPECT_EQ(lines[1],
              "Failed parce json. Error: The document is empty. Detail:  at offset 0 near '...'");
    // Offset 11 is the } after the trailing comma: { at 0, "flags" at 1 to 7, : at 8, 1 at 9, the
    // comma at 10.
    EXPECT_EQ(
        lines[2].rfind(
            "Failed parce json. Error: Missing a name for object member. Detail:  at offset 11 near '}...'",
            0),
        0u);
}

TEST(MessageWire, ParseErrorExcerptHidesPassword)
{
    test::LogCapture log {alog::Debug};
    // The unescaped quote ends parsing inside the password value; the logged excerpt must mask the
    // rest of it with *** instead of showing it.
    Message::Ptr m = Message::fromJson(
        "{\"content\":{\"login\":\"u\",\"password\":\"se\"cret12345678901234\"}}");
    const std::vector<std::string> lines = log.takeLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].find("cret"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("***"), std::string::npos) << lines[0];
}

TEST(MessageWire, DirectBinaryDecodeMatchesDataStream)
{
    Message::Ptr m = fromParts(",\"flags\":" + QByteArray::number(0x01000041)
                               + ",\"content\":{\"k\":\"value\"}");
    m->setFlags2(3);
    m->setTags({7, 8});
    m->setMaxTimeLife(90);
    const QByteArray full = m->toBProto();

    // Bit 13 is cleared so that a content length is expected, and ffffffff is the QDataStream
    // length of a null byte array.
    QByteArray nullContent = Message::create(testCommand, SerializationFormat::BProto)->toBProto();
    nullContent.replace(36, 4, QByteArray::fromHex("81001841")); // content announced
    nullContent.append(QByteArray::fromHex("ffffffff"));

    const QByteArray cases[] = {
        full,
        full + "trailing",
        full.left(full.size() - 1),                               // content cut short
        full.left(41) + QByteArray::fromHex("09") + full.mid(42), // more tags than bytes
        nullContent,
        Message::create(testCommand, SerializationFormat::BProto)->toBProto(),
    };
    for (const QByteArray& bin : cases)
    {
        SCOPED_TRACE(bin.toHex().toStdString());
        // The stream decoder is the reference; fromBProto must give the same fields for every
        // input here.
        QDataStream stream {bin};
        communication::serialization::bproto::setupStream(stream);
        Message::Ptr expected = Message::fromDataStream(stream);
        Message::Ptr direct = Message::fromBProto(QByteArray(bin));

        EXPECT_EQ(direct->id(), expected->id());
        EXPECT_EQ(direct->command(), expected->command());
        EXPECT_EQ(direct->protocolVersionLow(), expected->protocolVersionLow());
        EXPECT_EQ(direct->protocolVersionHigh(), expected->protocolVersionHigh());
        EXPECT_EQ(direct->flags(), expected->flags());
        EXPECT_EQ(direct->flags2(), expected->flags2());
        EXPECT_EQ(direct->tags(), expected->tags());
        EXPECT_EQ(direct->maxTimeLife(), expected->maxTimeLife());
        EXPECT_EQ(direct->content(), expected->content());
    }
}

TEST(MessageWire, ContentEndingTheEncodingIsNotCopied)
{
    // The content of more than 4000 bytes is the last part, so it ends the encoding.
    Message::Ptr m = fromParts(",\"content\":{\"k\":\"" + QByteArray(4000, 'a') + "\"}");
    QByteArray bin = m->toBProto();
    // Where the content bytes start inside bin, taken before bin is moved.
    const char* tail = bin.constData() + bin.size() - m->content().size();
    Message::Ptr back = Message::fromBProto(std::move(bin));
    EXPECT_EQ(back->content(), m->content());
    // The decoded content points into the moved buffer, not into a copy.
    EXPECT_EQ(back->content().constData(), tail);
}

TEST(MessageWire, DirectBinaryEncodeMatchesDataStream)
{
    struct Case
    {
        const char* name;
        quint32 flags2;
        QVector<quint64> tags;
        quint64 maxTimeLife;
        QByteArray content;
    };
    const Case cases[] = {
        {"empty", 0, {}, quint64(-1), ""},
        {"flags2", 9, {}, quint64(-1), ""},
        {"tags", 0, {1, 0xFFFFFFFFFFFFFFFFull}, quint64(-1), ""},
        {"maxTimeLife", 0, {}, 3600, ""},
        {"content", 0, {}, quint64(-1), "{\"k\":1}"},
        {"all", 2, {5}, 7, QByteArray(5000, 'z')},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Message::Ptr m = fromParts(c.content.isEmpty() ? QByteArray()
                                                       : ",\"content\":\"" + c.content + "\"");
        m->setFlags2(c.flags2);
        m->setTags(c.tags);
        m->setMaxTimeLife(c.maxTimeLife);

        // Reference bytes from the QDataStream encoder, set up for this format.
        QByteArray expected;
        {
            QDataStream stream {&expected, QIODevice::WriteOnly};
            communication::serialization::bproto::setupStream(stream);
            m->toDataStream(stream);
        }
        QByteArray out = "prefix";
        // appendBProto writes after the bytes already there and leaves "prefix" unchanged.
        m->appendBProto(out);
        EXPECT_EQ(out, "prefix" + expected);
        EXPECT_EQ(m->toBProto(), expected);
    }
}
