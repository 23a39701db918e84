// Strings read by the JSON reader equal QString::fromUtf8 of their bytes,
// also when short texts repeat in a large document

#include "shared/qt/communication/serialization/json.h"
#include "shared/qt/communication/serialization/json_text.h"

#include <gtest/gtest.h>

#include <iterator>

namespace {

struct Texts
{
    QList<QString> items;
    J_SERIALIZE_ONE(items)
};

// Samples mix ASCII, multi-byte sequences and byte runs that are not well-formed UTF-8, some cut
// off at the end; none holds a quote, a backslash or a byte below 0x20, so each can go into the
// document unescaped.
const QByteArray samples[] = {
    "",
    "a",
    "ASCII text longer than sixteen bytes",
    "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x80", // Cyrillic
    "\xE2\x84\x96 5",
    "\xF0\x9F\x98\x80",
    "\xEF\xBB\xBF"
    "bom",
    "\xEF\xBF\xBF",
    "\xC0\x80",
    "\xED\xA0\x80",
    "\xE0\x80\xAF",
    "\xD0",
    "\xD0x",
    "\xE2\x84",
    "\xFF\xFE",
    "\x80"
    "abc",
    "a\xC3\xA9\xE2\x82\xAC"
    "bcdefghij\xC3",
    "\xC1\xBF\xD0\x9F\xD0\x9F\xD0\x9F",
    "\xD0\x9F\xD0\x9F\xD0\x9F\xD0\x9F\xD0\x9F\xD0",
};

} // namespace

TEST(JsonStringRead, SameAsQtDecoding)
{
    QByteArray text = "{\"items\":[";
    QList<QString> expected;
    // Enough strings for the shared short texts to come into play
    for (int round = 0; round < 20; ++round)
        for (const QByteArray& s : samples)
        {
            // A comma comes before every item but the first, judged by whether expected is still
            // empty.
            if (!expected.isEmpty())
                text += ",";
            text += "\"" + s + "\"";
            expected.append(QString::fromUtf8(s));
        }
    // An escaped zero byte ends the text, as before
    text += ",\"ab\\u0000cd\"]}";
    // The reader ends the string at the escaped zero, so only "ab" is expected.
    expected.append(QString("ab"));

    Texts texts;
    ASSERT_TRUE(bool(texts.fromJson(text)));
    ASSERT_EQ(texts.items.count(), expected.count());
    for (int i = 0; i < expected.count(); ++i)
    {
        EXPECT_EQ(texts.items[i], expected[i]) << i;
        // Null-ness is compared as well, so the empty sample must match QString::fromUtf8 in both
        // value and isNull.
        EXPECT_EQ(texts.items[i].isNull(), expected[i].isNull()) << i;
    }

    // A shared text detaches on change
    const int count = int(std::size(samples));
    // items[count] is the first sample of the second round; appending '!' must give size 1 and
    // leave the same text in the third round, at items[2 * count], unchanged.
    texts.items[count].append('!');
    EXPECT_EQ(texts.items[count].size(), 1);
    EXPECT_EQ(texts.items[2 * count], QString::fromUtf8(samples[0]));
}

TEST(JsonStringRead, UuidSameAsQt)
{
    // Forms with braces, upper-case hex, missing or wrong separators, a bad hex digit and empty
    // text; for each one, uuidFromText must give what QUuid::fromString gives.
    const QByteArray texts[] = {
        "00112233-4455-6677-8899-aabbccddeeff",
        "00112233-4455-6677-8899-AABBCCDDEEFF",
        "{00112233-4455-6677-8899-aabbccddeeff}",
        "{00112233-4455-6677-8899-aabbccddeeff",
        "00112233-4455-6677-8899-aabbccddeefg",
        "00112233_4455-6677-8899-aabbccddeeff",
        "0011223344556677-8899-aabbccddeeff",
        "00112233445566778899aabbccddeeff",
        "",
        "not a uuid",
        QByteArray("00112233-4455-6677-8899-aabbccddee\0f", 36),
    };
    // The zero-byte case passes its length 36 to both sides, so neither stops at the zero.
    for (const QByteArray& t : texts)
        EXPECT_EQ(communication::serialization::json::text::uuidFromText(t.constData(),
                                                                         size_t(t.size())),
                  QUuid::fromString(QLatin1String(t.constData(), t.size())))
            << t.constData();
}
