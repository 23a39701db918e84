// Compact-form check of JSON values and the fast reading of message frames
// that takes a compact content as it stands

#include "shared/qt/communication/message.h"
#include "shared/qt/communication/message_json_frame.h"
#include "shared/qt/communication/serialization/json_canonical.h"

#include <gtest/gtest.h>

using namespace communication;
using serialization::json::compactValueLength;

namespace {

// Returns the length of the compact value at the start of the text, or 0 when the text does not
// start with one; the end pointer comes from size(), so the zero-byte case below can pass a
// QByteArray with an explicit length.
size_t compactLength(const QByteArray& text)
{
    return compactValueLength(text.constData(), text.constData() + text.size());
}

// True only when readCompactJsonFrame takes the text on its fast way; the filled frame is thrown
// away, since each test reads the same text again through Message::fromJson to check the values.
bool fastFrame(const QByteArray& text)
{
    JsonFrame frame;
    return readCompactJsonFrame(text.constData(), size_t(text.size()), frame);
}

} // namespace

// Requiring the exact strlen for every accepted text catches a scan that stops early as well as
// one that runs past the value.
TEST(JsonCompactScan, ValuesInWriterForm)
{
    // The whole text is one compact value, taken with its exact length
    const char* accepted[] = {
        "{}",
        "[]",
        "{\"a\":1}",
        "[1,-2,0,true,false,null]",
        "{\"s\":\"}{][,:\"}",
        "{\"q\":\"a\\\"b\\\\c\"}",
        "{\"e\":\"\\b\\f\\n\\r\\t\\u0000\\u001F\"}",
        "[[[]],[[1,[2]]],{\"a\":[{}]}]",
        "{\"d\":1.5,\"z\":-0.0,\"big\":1e30}",
        "{\"u\":\"\xD0\x9F\xD1\x80\xE2\x84\x96\"}",
        "123456789012345678",
    };
    for (const char* text : accepted)
        EXPECT_EQ(compactLength(text), std::strlen(text)) << text;

    // A value ends before what follows it
    EXPECT_EQ(compactLength("{\"a\":[1]},\"b\""), 9u);
}

TEST(JsonCompactScan, OtherFormsAreLeftToTheParser)
{
    // Every text here must give 0; the first group is valid JSON that the writer would print in
    // another form, so only the general parser may take it.
    const char* refused[] = {
        // White space, escapes the writer does not make, numbers it prints otherwise
        "{ }",
        "{\"a\": 1}",
        "[1 ,2]",
        "{\"s\":\"\\/\"}",
        "{\"s\":\"\\u0041\"}",
        "{\"s\":\"\\u001f\"}",
        "{\"s\":\"\\u000A\"}",
        "[-0]",
        "[1.50]",
        "[1E2]",
        "[0.1e1]",
        "[1234567890123456789]",
        // Not JSON
        "",
        "{",
        "{\"a\":1",
        "{\"a\":1,}",
        "[1,]",
        "{\"a\"1}",
        "[01]",
        "[1.]",
        "[tru]",
        "{\"s\":\"a\nb\"}",
        "{\"s\":\"abc",
        "{a:1}",
        "[\"\\x\"]",
        "[1e400]",
    };
    // A 0 result never means a value of length 0, since the shortest accepted value ("{}", "[]" or
    // a one-digit number) has at least one byte.
    for (const char* text : refused)
        EXPECT_EQ(compactLength(text), 0u) << text;

    // A zero byte inside a string
    EXPECT_EQ(compactLength(QByteArray("[\"a\0b\"]", 7)), 0u);
}

TEST(JsonCompactScan, LongStringsAcrossBlocks)
{
    // Special characters at every position of a 16-byte block
    for (int pos = 0; pos < 40; ++pos)
    {
        // With the two-byte [" prefix, pos 0 to 39 puts the special character at text offsets 2 to
        // 41, so each offset within a 16-byte block is hit at least twice.
        QByteArray body(40, 'x');
        QByteArray quoted = body;
        // An escaped quote must not end the string; the text is 40 + 2 + 4 = 46 bytes and all of
        // it is expected.
        quoted.insert(pos, "\\\"");
        const QByteArray text = "[\"" + quoted + "\"]";
        EXPECT_EQ(compactLength(text), size_t(text.size())) << pos;

        QByteArray control = body;
        // A raw 0x1F byte inside a string makes the whole value refused, wherever it falls in a
        // block.
        control[pos] = '\x1F';
        EXPECT_EQ(compactLength("[\"" + control + "\"]"), 0u) << pos;

        // The first value is a string of pos filler bytes, so the expected length pos + 4 counts
        // [" and "]; for example, pos 0 gives [""] of 4 bytes, and the scan stops at the comma
        // before the long second string.
        const QByteArray early = "[\"" + body.left(pos) + "\"],\"" + body + "\"]";
        EXPECT_EQ(compactLength(early), size_t(pos + 4)) << pos;
    }
}

TEST(JsonCompactScan, FrameContentTakenAsItStands)
{
    const QByteArray head =
        "{\"id\":\"00112233-4455-6677-8899-aabbccddeeff\","
        "\"command\":\"9d3a51f0-1b7c-4c2e-a9b8-0123456789ab\","
        "\"flags\":16779328,\"tags\":[1,-1],\"maxTimeLife\":60,";
    // The string member holds brackets, braces and an escaped quote, so a plain count of brackets
    // would misjudge where the content ends.
    const QByteArray content =
        "{\"a\":\"}\\\"{[\",\"b\":[[1,2],[]],\"c\":{\"d\":null},"
        "\"e\":\"\xD0\x9F\"}";
    struct Case
    {
        QByteArray text;
        bool fast;
    };
    // The first three cases differ only outside the content (a leading byte-order mark, white
    // space around members and after the closing brace) and still go the fast way.
    const Case cases[] = {
        {head + "\"content\":" + content + "}", true},
        {"\xEF\xBB\xBF" + head + "\"content\":" + content + "}", true},
        {" \r\n\t" + head + "\"content\" : " + content + " }\n", true},
        // Content with white space or other escapes: written again
        {head
             + "\"content\":{ \"a\" :\"}\\\"{[\", \"b\":[ [1, 2] ,[ ]],\"c\":{\"d\":null},"
               "\"e\":\"\\u041F\"}}",
         false},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(fastFrame(c.text), c.fast) << c.text.constData();
        Message::Ptr m = Message::fromJson(c.text);
        EXPECT_EQ(m->id(), QUuid("00112233-4455-6677-8899-aabbccddeeff"));
        EXPECT_EQ(m->command(), QUuid("9d3a51f0-1b7c-4c2e-a9b8-0123456789ab"));
        EXPECT_EQ(m->flags(), 16779328u);
        EXPECT_EQ(m->tags(), (QVector<quint64> {1, quint64(-1)}));
        EXPECT_EQ(m->maxTimeLife(), 60u);
        EXPECT_EQ(m->content(), content) << c.text.constData();
    }
}

TEST(JsonCompactScan, FrameRulesOnTheFastWay)
{
    // The expected values after reading; a maxTimeLife of quint64(-1) is what the message holds
    // when no valid value was given.
    struct Case
    {
        QByteArray members;
        quint32 flags;
        quint32 flags2;
        quint64 maxTimeLife;
        int tagCount;
        QByteArray content;
    };
    // 4294967296 is 2^32, one past the quint32 range, so flags stays 0 while the quint64
    // maxTimeLife takes it; content given as a string is skipped, and so is the content nested
    // under "x".
    const Case cases[] = {
        // Out of range, negative and other kinds are ignored; the last valid one wins
        {"\"flags\":4294967296", 0, 0, quint64(-1), 0, ""},
        {"\"flags\":-1,\"flags2\":\"7\"", 0, 0, quint64(-1), 0, ""},
        {"\"flags\":5,\"flags\":true,\"flags\":9", 9, 0, quint64(-1), 0, ""},
        {"\"maxTimeLife\":4294967296,\"flags2\":0", 0, 0, 4294967296ull, 0, ""},
        {"\"content\":\"{}\",\"x\":{\"content\":{}}", 0, 0, quint64(-1), 0, ""},
        {"\"content\":{\"a\":1},\"content\":{}", 0, 0, quint64(-1), 0, "{}"},
        {"\"tags\":[1,2],\"tags\":[]", 0, 0, quint64(-1), 0, ""},
    };
    for (const Case& c : cases)
    {
        const QByteArray text = "{" + c.members + "}";
        // Every case must still be taken on the fast way, so these rules belong to the fast reader
        // itself.
        EXPECT_TRUE(fastFrame(text)) << text.constData();
        Message::Ptr m = Message::fromJson(text);
        EXPECT_EQ(m->flags(), c.flags) << text.constData();
        EXPECT_EQ(m->flags2(), c.flags2) << text.constData();
        EXPECT_EQ(m->maxTimeLife(), c.maxTimeLife) << text.constData();
        EXPECT_EQ(m->tags().count(), c.tagCount) << text.constData();
        EXPECT_EQ(m->content(), c.content) << text.constData();
        // None of the cases has an id member, so the id stays null.
        EXPECT_TRUE(m->id().isNull());
    }

    // 300 tags keep the first 255
    QByteArray tags = "{\"tags\":[";
    // The last number is followed by "]}" instead of a comma, which closes both the array and the
    // object.
    for (int i = 0; i < 300; ++i)
        tags += QByteArray::number(i) + (i < 299 ? "," : "]}");
    ASSERT_TRUE(fastFrame(tags));
    // Only the first 255 of the 300 tags are kept.
    EXPECT_EQ(Message::fromJson(tags)->tags().count(), 255);

    // Texts the general parser reads (or refuses)
    for (const char* text : {"[]", "{\"id\":\"\\u0030\"}", "{\"flags\":1.0}", "{\"a\":1} x",
                             "{\"a\":1}\n{}", "", "{\"flags\":12345678901234567890}"})
        EXPECT_FALSE(fastFrame(text)) << text;
}
