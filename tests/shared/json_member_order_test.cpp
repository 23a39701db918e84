// JSON reader member lookup: the same values whatever the order of the keys,
// the first of repeated keys, absent optional keys skipped

#include "message_support.h"
#include "test_support.h"

#include "shared/qt/communication/serialization/json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

using namespace communication;
using communication::serialization::json::Reader;

namespace {

// x and y are required and tag is optional, so a point without a tag still reads.
struct Point
{
    qint32 x = {0};
    qint32 y = {0};
    QString tag;
    J_SERIALIZE_BEGIN
        J_SERIALIZE_ITEM(x)
        J_SERIALIZE_ITEM(y)
        J_SERIALIZE_OPT(tag)
    J_SERIALIZE_END
};

struct Doc
{
    qint32 id = {0};
    QString name;
    // The non-empty default lets the test see that an absent optional member leaves the field
    // untouched.
    QString comment = {"none"};
    double rate = {0};
    Point origin;
    QVector<Point> points;
    qint64 stamp = {0};
    bool active = {false};
    J_SERIALIZE_BEGIN
        J_SERIALIZE_ITEM(id)
        J_SERIALIZE_ITEM(name)
        J_SERIALIZE_OPT(comment)
        J_SERIALIZE_ITEM(rate)
        J_SERIALIZE_ITEM(origin)
        J_SERIALIZE_ITEM(points)
        J_SERIALIZE_ITEM(stamp)
        J_SERIALIZE_ITEM(active)
    J_SERIALIZE_END
};

using Members = std::vector<std::pair<std::string, std::string>>;

// Joins the members in the given order, with no escaping; each value is pasted as raw JSON text,
// and a size over 1 means a member was already written and needs a comma.
std::string object(const Members& members)
{
    std::string text = "{";
    for (const auto& m : members)
    {
        if (text.size() > 1)
            text += ",";
        text += "\"" + m.first + "\":" + m.second;
    }
    return text + "}";
}

// Reads the listed keys as optional integers; absent ones stay kAbsent
struct Probe
{
    // None of the test objects uses this value: the member values are 0 to 23 and small case
    // numbers, so a kAbsent result can only mean "not found".
    static constexpr qint32 kAbsent = {-1000};

    std::vector<std::string> names;
    std::vector<qint32> values;

    // The values are reset to kAbsent on every call; each name is looked up on its own, so a name
    // may repeat and names may come in any order.
    template<typename Packer>
    Packer& jserialize(Packer& p)
    {
        values.assign(names.size(), kAbsent);
        p.startObject();
        for (size_t i = 0; i < names.size(); ++i)
            p.member(names[i].c_str(), true) & values[i];
        return p.endObject();
    }
};

// The probe is applied only when the parse succeeds; on a failed parse the values stay kAbsent and
// ok becomes false from reader.result().
std::vector<qint32> readProbe(const std::string& json, const std::vector<std::string>& names,
                              bool* ok = nullptr)
{
    Probe probe;
    probe.names = names;
    Reader reader;
    if (reader.parse(QByteArray::fromStdString(json)))
        reader& probe;
    if (ok)
        *ok = bool(reader.result());
    return probe.values;
}

} // namespace

TEST(JsonMemberOrder, AnyKeyOrderReadsTheSame)
{
    // The second point has its keys in another order than the first and
    // lacks the optional tag; the record lacks its optional comment
    Members points[] = {
        {{"x", "1"}, {"y", "2"}, {"tag", "\"a\""}},
        {{"y", "4"}, {"x", "3"}},
    };
    // The empty "points" value is filled in at each round after shuffling; "extra" is unknown to
    // Doc and must be skipped along with its nested x.
    Members doc = {
        {"id", "7"},        {"name", "\"n\""},
        {"rate", "1.5"},    {"origin", object({{"tag", "\"o\""}, {"y", "-6"}, {"x", "-5"}})},
        {"points", ""},     {"stamp", "123456789012"},
        {"active", "true"}, {"extra", "{\"x\":99}"},
    };

    // A fixed seed makes each failing order reproducible: order 0 is as written, order 1 is
    // reversed, and the rest are shuffled.
    std::mt19937 random {20261214};
    for (int order = 0; order < 12; ++order)
    {
        if (order == 1)
        {
            std::reverse(doc.begin(), doc.end());
            std::reverse(points[0].begin(), points[0].end());
        }
        else if (order > 1)
        {
            std::shuffle(doc.begin(), doc.end(), random);
            std::shuffle(points[0].begin(), points[0].end(), random);
            std::shuffle(points[1].begin(), points[1].end(), random);
        }
        // The points array is rebuilt at each round, because the key order inside both points
        // changes.
        for (auto& m : doc)
            if (m.first == "points")
                m.second = "[" + object(points[0]) + "," + object(points[1]) + "]";

        const std::string json = object(doc);
        SCOPED_TRACE(json);
        // The log must stay empty: neither a changed key order nor an absent optional member may
        // produce a message.
        test::LogCapture log {alog::Debug};
        Doc d;
        EXPECT_TRUE(d.fromJson(QByteArray::fromStdString(json)));
        EXPECT_EQ(d.id, 7);
        EXPECT_EQ(d.name, "n");
        // comment is absent from the document, so it keeps its default.
        EXPECT_EQ(d.comment, "none");
        EXPECT_EQ(d.rate, 1.5);
        EXPECT_EQ(d.origin.x, -5);
        EXPECT_EQ(d.origin.y, -6);
        EXPECT_EQ(d.origin.tag, "o");
        ASSERT_EQ(d.points.size(), 2);
        EXPECT_EQ(d.points[0].x, 1);
        EXPECT_EQ(d.points[0].y, 2);
        EXPECT_EQ(d.points[0].tag, "a");
        EXPECT_EQ(d.points[1].x, 3);
        EXPECT_EQ(d.points[1].y, 4);
        // The second point has no tag, so the field stays a null QString, not an empty one.
        EXPECT_EQ(d.points[1].tag, QString());
        EXPECT_EQ(d.stamp, 123456789012ll);
        EXPECT_TRUE(d.active);
        EXPECT_TRUE(log.takeLines().empty());
    }
}

TEST(JsonMemberOrder, RepeatedKeyGivesFirstOccurrence)
{
    // names are read in the listed order, and values are the expected results in the same order.
    struct Case
    {
        const char* json;
        std::vector<std::string> names;
        std::vector<qint32> values;
    };
    // For example, in the first case b is read first and gives 2; the later lookup of a must still
    // give 1 and not the 3 that follows b.
    const qint32 absent = Probe::kAbsent;
    const Case cases[] = {
        // the repeat lies after the member read last
        {R"({"a":1,"b":2,"a":3})", {"b", "a"}, {2, 1}},
        {R"({"a":1,"b":2,"a":3})", {"a", "b", "a"}, {1, 2, 1}},
        {R"({"b":2,"a":1,"a":3})", {"b", "a"}, {2, 1}},
        {R"({"a":1,"b":2,"c":3,"b":4,"a":5})", {"c", "b", "a"}, {3, 2, 1}},
        {R"({"x":0,"a":1,"y":2,"a":3,"z":4})", {"y", "z", "a", "x"}, {2, 4, 1, 0}},
        // long keys, alike in their first and last eight bytes
        {R"({"abcdefgh_1_ijklmnop":1,"abcdefgh_2_ijklmnop":2,"abcdefgh_1_ijklmnop":3})",
         {"abcdefgh_2_ijklmnop", "abcdefgh_1_ijklmnop"},
         {2, 1}},
        // the empty key, a missing key between repeated ones
        {R"({"":1,"q":2,"":3})", {"q", "missing", ""}, {2, absent, 1}},
        // keys differing only in length
        {R"({"ab":1,"a":2,"abc":3,"a":4})", {"abc", "a", "ab"}, {3, 2, 1}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.json);
        bool ok = false;
        // The read must report success even with a missing name, because the probe reads each name
        // as optional.
        EXPECT_EQ(readProbe(c.json, c.names, &ok), c.values);
        EXPECT_TRUE(ok);
    }
}

// Random objects (many with repeated keys) and random lookup sequences
// against RapidJSON's own first-occurrence lookup
TEST(JsonMemberOrder, MatchesFirstOccurrenceLookup)
{
    // The keys share prefixes, differ only in case, in their last character or in length, and
    // include the empty key, so that a lookup comparing only part of a key would pick the wrong
    // member.
    const std::vector<std::string> pool = {"",
                                           "a",
                                           "b",
                                           "ab",
                                           "ba",
                                           "key1",
                                           "key2",
                                           "KEY1",
                                           "abcdefg",
                                           "abcdefgh",
                                           "abcdefghi",
                                           "abcdefgh1",
                                           "abcdefgh2",
                                           "prefix_long_name_1",
                                           "prefix_long_name_2",
                                           "TARIF_B",
                                           "TARIF_S",
                                           "TARIF_1K"};
    std::mt19937 random {7};
    // Returns an index in [0, n).
    const auto pick = [&random](size_t n) { return size_t(random() % n); };

    for (int round = 0; round < 3000; ++round)
    {
        // A narrow choice of keys gives repeats, a wide one mostly unique keys
        const size_t keyChoice = 2 + pick(pool.size() - 1);
        // count is 0 to 23, so empty objects occur; each value is its member position, so the
        // result tells which occurrence was found.
        const size_t count = pick(24);
        std::string json = "{";
        for (size_t i = 0; i < count; ++i)
        {
            json += (i ? ",\"" : "\"") + pool[pick(keyChoice)] + "\":" + std::to_string(i);
        }
        json += "}";

        // Up to 29 lookups; about one in ten asks for "absent", which no object contains.
        std::vector<std::string> names(pick(30));
        for (std::string& name : names)
            name = (pick(10) == 0) ? std::string("absent") : pool[pick(keyChoice)];

        rapidjson::Document doc;
        doc.Parse(json.c_str());
        ASSERT_FALSE(doc.HasParseError()) << json;
        std::vector<qint32> expected;
        for (const std::string& name : names)
        {
            const auto it = doc.FindMember(name.c_str());
            // GetInt fits every value, since each one is a small non-negative position.
            expected.push_back(it != doc.MemberEnd() ? it->value.GetInt() : Probe::kAbsent);
        }

        bool ok = false;
        // ASSERT ends the test at the first mismatch, so the printed json is the one to reproduce.
        ASSERT_EQ(readProbe(json, names, &ok), expected) << json;
        ASSERT_TRUE(ok);
    }
}
