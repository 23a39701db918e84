// JSON reader and writer: value forms, reader rules, error texts

#include "message_support.h"
#include "test_support.h"

#include "shared/qt/communication/serialization/json.h"
#include "shared/qt/communication/serialization/json_mask.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace communication;
using communication::serialization::json::Reader;

namespace {

// The values are not consecutive, and the writer prints the number (7 in the golden text).
enum class Color : quint32
{
    Red = 1,
    Blue = 7
};

struct Inner
{
    qint32 x = {0};
    J_SERIALIZE_ONE(x)
};

// One member of each kind the reader and writer handle; when default-constructed, the string,
// uuid, date-time, date, time and raw members are written as null.
struct Record
{
    bool b = {false};
    qint8 i8 = {0};
    quint8 u8 = {0};
    qint16 i16 = {0};
    quint16 u16 = {0};
    qint32 i32 = {0};
    quint32 u32 = {0};
    qint64 i64 = {0};
    quint64 u64 = {0};
    double d = {0};
    float f = {0};
    QString s;
    QUuidEx u;
    QDateTime dt;
    QDate date;
    QTime time;
    QByteArray raw;
    Color color = {Color::Red};
    QVector<Inner> items;
    QList<qint32> nums;

    J_SERIALIZE_BEGIN
        J_SERIALIZE_ITEM(b)
        J_SERIALIZE_ITEM(i8)
        J_SERIALIZE_ITEM(u8)
        J_SERIALIZE_ITEM(i16)
        J_SERIALIZE_ITEM(u16)
        J_SERIALIZE_ITEM(i32)
        J_SERIALIZE_ITEM(u32)
        J_SERIALIZE_ITEM(i64)
        J_SERIALIZE_ITEM(u64)
        J_SERIALIZE_ITEM(d)
        J_SERIALIZE_ITEM(f)
        J_SERIALIZE_ITEM(s)
        J_SERIALIZE_ITEM(u)
        J_SERIALIZE_ITEM(dt)
        J_SERIALIZE_ITEM(date)
        J_SERIALIZE_ITEM(time)
        J_SERIALIZE_ITEM(raw)
        J_SERIALIZE_ITEM(color)
        J_SERIALIZE_ITEM(items)
        J_SERIALIZE_ITEM(nums)
    J_SERIALIZE_END
};

// Wraps one member "v" of type T, so each test can read or write a single value.
template<typename T>
struct One
{
    T v {};
    J_SERIALIZE_ONE(v)
};

// a is required, b is optional, and c is required under the key "cc"; the negative defaults show
// which members were left unread.
struct ReqOpt
{
    qint32 a = {-1};
    qint32 b = {-2};
    qint32 c = {-3};
    J_SERIALIZE_BEGIN
        J_SERIALIZE_ITEM(a)
        J_SERIALIZE_OPT(b)
        J_SERIALIZE_MAP_ITEM("cc", c)
    J_SERIALIZE_END
};

// Reads two elements of the array whatever its length
struct TwoOfArray
{
    qint32 first = {0};
    qint32 second = {0};
    J_SERIALIZE_FUNC
    template<typename Packer>
    Packer& jserialize(Packer& p)
    {
        p.startObject();
        p.member("arr");
        communication::serialization::json::SizeType size;
        p.startArray(&size);
        p& first;
        p& second;
        p.endArray();
        return p.endObject();
    }
};

struct WithOptInner
{
    qint32 x = {0};
    qint32 y = {5};
    J_SERIALIZE_BEGIN
        J_SERIALIZE_ITEM(x)
        J_SERIALIZE_OPT(y)
    J_SERIALIZE_END
};

// Its password member is used to check that the failure log hides the password.
struct Login
{
    QString login;
    QString password;
    qint32 must = {0};
    J_SERIALIZE_BEGIN
        J_SERIALIZE_ITEM(login)
        J_SERIALIZE_ITEM(password)
        J_SERIALIZE_ITEM(must)
    J_SERIALIZE_END
};

} // namespace

// The expected text shows that d = 5 is written as 5.0, that 0.1f is widened to
// 0.10000000149011612, that the uuid is lower-case without braces, that dt is milliseconds since
// the epoch, and that raw is written as is apart from the white space at its ends.
TEST(Json, WriterFormsGolden)
{
    Record r;
    r.b = true;
    r.i8 = -8;
    r.u8 = 200;
    r.i16 = -16000;
    r.u16 = 65000;
    r.i32 = -2000000000;
    r.u32 = 4000000000u;
    r.i64 = -9000000000000000000ll;
    r.u64 = 18000000000000000000ull;
    r.d = 5;
    r.f = 0.1f;
    r.s = QString::fromUtf8("Группа \"x\"");
    r.u = QUuidEx("{00112233-4455-6677-8899-AABBCCDDEEFF}");
    r.dt = QDateTime::fromMSecsSinceEpoch(1000, Qt::UTC);
    r.date = QDate(2026, 1, 5);
    r.time = QTime(7, 8, 9, 12);
    r.raw = " {\"k\" : [1]}\n";
    r.color = Color::Blue;
    r.items = {Inner {1}, Inner {2}};
    r.nums = {3};

    EXPECT_EQ(
        r.toJson(),
        QByteArray(
            "{\"b\":true,\"i8\":-8,\"u8\":200,\"i16\":-16000,\"u16\":65000,"
            "\"i32\":-2000000000,\"u32\":4000000000,\"i64\":-9000000000000000000,"
            "\"u64\":18000000000000000000,\"d\":5.0,\"f\":0.10000000149011612,"
            "\"s\":\"Группа \\\"x\\\"\",\"u\":\"00112233-4455-6677-8899-aabbccddeeff\","
            "\"dt\":1000,\"date\":\"2026-01-05\",\"time\":\"07:08:09.012\","
            "\"raw\":{\"k\" : [1]},\"color\":7,\"items\":[{\"x\":1},{\"x\":2}],\"nums\":[3]}"));

    Record back;
    ASSERT_TRUE(back.fromJson(r.toJson()));
    // After reading, raw holds {"k":[1]} in compact form, so the second write differs only in that
    // member.
    EXPECT_EQ(back.toJson(), QByteArray(r.toJson()).replace("{\"k\" : [1]}", "{\"k\":[1]}"));
    EXPECT_EQ(back.dt, r.dt);
    // The date-time reads back equal but with Qt::LocalTime, not the UTC it was written with.
    EXPECT_EQ(back.dt.timeSpec(), Qt::LocalTime);
    EXPECT_EQ(back.s, r.s);
}

TEST(Json, NullFormsBothWays)
{
    Record r;
    const QByteArray json = r.toJson();
    EXPECT_NE(
        json.indexOf("\"s\":null,\"u\":null,\"dt\":null,\"date\":null,\"time\":null,\"raw\":null"),
        -1)
        << json.constData();

    // Non-null values are set first, so reading the nulls must actively clear each field.
    Record filled;
    filled.s = "x";
    filled.u = QUuid::createUuid();
    filled.dt = QDateTime::currentDateTime();
    filled.date = QDate::currentDate();
    filled.time = QTime(1, 2);
    filled.raw = "[1]";
    filled.i32 = 9;
    filled.d = 2.5;
    filled.b = true;
    ASSERT_TRUE(filled.fromJson(json));
    EXPECT_TRUE(filled.s.isNull());
    EXPECT_TRUE(filled.u.isNull());
    EXPECT_FALSE(filled.dt.isValid());
    EXPECT_TRUE(filled.date.isNull());
    EXPECT_TRUE(filled.time.isNull());
    EXPECT_TRUE(filled.raw.isNull());

    // null read into an integer succeeds and gives 0.
    One<qint32> i;
    i.v = 4;
    ASSERT_TRUE(i.fromJson("{\"v\":null}"));
    EXPECT_EQ(i.v, 0);
}

TEST(Json, ReaderValueKinds)
{
    test::LogCapture log {alog::Debug};
    struct Case
    {
        const char* name;
        std::function<bool(const QByteArray&)> read; // true: read and value as expected
        QByteArray value;
        const char* error; // expected error text or null
    };
    // 300 keeps its low 8 bits: 300 - 256 = 44.
    auto u8 = [](const QByteArray& j) {
        One<quint8> o;
        return bool(o.fromJson(j)) && o.v == 44;
    };
    auto u32 = [](const QByteArray& j) {
        One<quint32> o;
        return bool(o.fromJson(j));
    };
    // 100000 keeps its low 16 bits: 100000 - 131072 = -31072.
    auto i16 = [](const QByteArray& j) {
        One<qint16> o;
        return bool(o.fromJson(j)) && o.v == -31072;
    };
    auto i32 = [](const QByteArray& j) {
        One<qint32> o;
        return bool(o.fromJson(j));
    };
    auto i64 = [](const QByteArray& j) {
        One<qint64> o;
        return bool(o.fromJson(j));
    };
    auto u64 = [](const QByteArray& j) {
        One<quint64> o;
        return bool(o.fromJson(j));
    };
    auto dbl = [](const QByteArray& j) {
        One<double> o;
        return bool(o.fromJson(j)) && o.v == 5.0;
    };
    auto str = [](const QByteArray& j) {
        One<QString> o;
        return bool(o.fromJson(j));
    };
    // The uuid starts non-null, so the check shows that bad text clears it without logging an
    // error.
    auto uid = [](const QByteArray& j) {
        One<QUuidEx> o;
        o.v = QUuid::createUuid();
        return bool(o.fromJson(j)) && o.v.isNull();
    };
    auto dt = [](const QByteArray& j) {
        One<QDateTime> o;
        return bool(o.fromJson(j));
    };
    auto bl = [](const QByteArray& j) {
        One<bool> o;
        return bool(o.fromJson(j));
    };
    auto date = [](const QByteArray& j) {
        One<QDate> o;
        return bool(o.fromJson(j)) && !o.v.isValid();
    };
    // A failed read must leave the earlier value Blue in place.
    auto col = [](const QByteArray& j) {
        One<Color> o;
        o.v = Color::Blue;
        bool ok = bool(o.fromJson(j));
        EXPECT_EQ(o.v, Color::Blue);
        return ok;
    };

    const Case cases[] = {
        {"300 into quint8 keeps low bits", u8, "300", nullptr},
        {"100000 into qint16 keeps low bits", i16, "100000", nullptr},
        {"2^32 into quint32", u32, "4294967296", "Stack top is not 'uint' type"},
        {"-1 into quint32", u32, "-1", "Stack top is not 'uint' type"},
        {"2^31 into qint32", i32, "2147483648", "Stack top is not 'int' type"},
        {"true into qint32", i32, "true", "Stack top is not 'int' type"},
        {"1.0 into qint32", i32, "1.0", "Stack top is not 'int' type"},
        {"2^63 into qint64", i64, "9223372036854775808", "Stack top is not int64 type"},
        {"-1 into quint64", u64, "-1", "Stack top is not uint64 type"},
        {"5 into double", dbl, "5", nullptr},
        {"string into double", dbl, "\"5\"", "Stack top is not number"},
        {"number into string", str, "5", "Stack top is not 'string' type"},
        {"bad uuid text", uid, "\"not-a-uuid\"", nullptr},
        {"1.5 into date-time", dt, "1.5", "Stack top is not int64 type"},
        {"1 into bool", bl, "1", "Stack top is not 'bool' type"},
        {"bad date text", date, "\"2026-13-45\"", nullptr},
        {"negative into enum", col, "-3", "Stack top is not 'uint' type"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        log.clear();
        const bool ok = c.read("{\"v\":" + c.value + "}");
        const std::vector<std::string> lines = log.takeLines();
        if (c.error == nullptr)
        {
            EXPECT_TRUE(ok);
            EXPECT_EQ(lines.size(), 0u);
        }
        else
        {
            EXPECT_FALSE(ok);
            ASSERT_EQ(lines.size(), 2u); // the failure and the reader's summary
            // rfind(..., 0) == 0 tests for a prefix; the JIndex number differs per reader, so only
            // the text before it is compared.
            EXPECT_EQ(lines[0].rfind(std::string(c.error) + ". Field: v. JIndex: ", 0), 0u)
                << lines[0];
            EXPECT_EQ(lines[1].rfind("Failed parse json. JIndex: ", 0), 0u);
        }
    }
}

TEST(Json, RequiredAndOptionalMembers)
{
    test::LogCapture log {alog::Debug};
    ReqOpt r;
    communication::SResult res;
    quint64 index;
    {
        Reader reader;
        // The index is taken from the same reader before parsing and is used to build the expected
        // log and result texts.
        index = reader.jsonIndex();
        ASSERT_TRUE(reader.parse("{\"cc\":3,\"zz\":1}"));
        // jserialize is called directly instead of fromJson, and the result is taken while the
        // reader still exists.
        r.jserialize(reader);
        res = reader.result();
    }
    EXPECT_FALSE(res);
    EXPECT_EQ(res.code(), 1);
    EXPECT_EQ(res.description(), QString("Failed parse json. JIndex: %1").arg(index));
    EXPECT_EQ(r.a, -1);
    EXPECT_EQ(r.b, -2);
    // The unknown member "zz" adds no log line; only the missing a and the summary with the
    // content are logged.
    EXPECT_EQ(r.c, 3); // members after a missing one are still read

    const std::vector<std::string> lines = log.takeLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Field 'a' not found. JIndex: " + std::to_string(index));
    EXPECT_EQ(lines[1], "Failed parse json. JIndex: " + std::to_string(index)
                            + ". Content: {\"cc\":3,\"zz\":1}");

    ReqOpt ok;
    EXPECT_TRUE(ok.fromJson("{\"a\":1,\"cc\":3}"));
    EXPECT_EQ(ok.a, 1);
    // b is absent and optional, so it keeps -2 and nothing is logged.
    EXPECT_EQ(ok.b, -2);
    EXPECT_EQ(log.takeLines().size(), 0u);
}

TEST(Json, ReaderIndexesAreConsecutive)
{
    Reader r1;
    Reader r2;
    // Two readers made one after another get consecutive indexes.
    EXPECT_EQ(r2.jsonIndex(), r1.jsonIndex() + 1);
}

TEST(Json, ArraysReadExactly)
{
    test::LogCapture log {alog::Debug};

    One<QVector<qint32>> v;
    // The four preset elements show that reading [1,2] replaces the vector instead of writing over
    // its start.
    v.v = {9, 9, 9, 9};
    ASSERT_TRUE(v.fromJson("{\"v\":[1,2]}"));
    EXPECT_EQ(v.v, QVector<qint32>({1, 2}));
    ASSERT_TRUE(v.fromJson("{\"v\":[]}"));
    EXPECT_TRUE(v.v.isEmpty());

    One<QVector<QVector<qint32>>> nested;
    ASSERT_TRUE(nested.fromJson("{\"v\":[[1],[],[2,3]]}"));
    EXPECT_EQ(nested.v, QVector<QVector<qint32>>({{1}, {}, {2, 3}}));

    v.v = {9};
    // Unlike an integer, an array member does not accept null.
    EXPECT_FALSE(v.fromJson("{\"v\":null}"));
    EXPECT_EQ(log.takeLines().front().rfind("Stack top is not array. Field: v. JIndex: ", 0), 0u);

    TwoOfArray two;
    EXPECT_TRUE(two.fromJson("{\"arr\":[1,2]}"));
    EXPECT_FALSE(two.fromJson("{\"arr\":[1,2,3]}"));
    EXPECT_EQ(log.takeLines().front().rfind("Stack top is not array. Field: arr. JIndex: ", 0), 0u);

    // An absent optional member in the last element does not cut the array
    One<QVector<WithOptInner>> opt;
    ASSERT_TRUE(opt.fromJson("{\"v\":[{\"x\":1},{\"x\":2},{\"x\":3,\"y\":4}]}"));
    ASSERT_EQ(opt.v.count(), 3);
    EXPECT_EQ(opt.v[1].x, 2);
    EXPECT_EQ(opt.v[1].y, 5);
    EXPECT_EQ(opt.v[2].y, 4);
}

TEST(Json, StructuralFailuresStopReading)
{
    test::LogCapture log {alog::Debug};
    One<Inner> o;
    EXPECT_FALSE(o.fromJson("{\"v\":[1]}"));
    EXPECT_EQ(log.takeLines().front().rfind("Stack top is not object. Field: v. JIndex: ", 0), 0u);

    Record r;
    EXPECT_FALSE(r.fromJson("[1]"));
    // The top-level object has no field name, so the message shows an empty Field.
    EXPECT_EQ(log.takeLines().front().rfind("Stack top is not object. Field: . JIndex: ", 0), 0u);

    EXPECT_FALSE(r.fromJson("{\"b\":true,}"));
    const std::vector<std::string> lines = log.takeLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("Failed parse json. JIndex: ", 0), 0u);
    // Offset 10 is the closing brace that follows the trailing comma in {"b":true,}.
    EXPECT_NE(lines[0].find(
                  ". Error: Missing a name for object member. Detail:  at offset 10 near '}...'"),
              std::string::npos)
        << lines[0];
}

TEST(Json, ByteArrayWriterForms)
{
    struct Case
    {
        QByteArray in;
        QByteArray out;
    };
    // Text that is a JSON value after trimming goes out as is; true and false in any case are
    // written in lower case; other text becomes a JSON string with its quotes and backslashes
    // escaped, so the "admin" text stays one string and adds no members; empty or blank text
    // becomes null.
    const Case cases[] = {
        {"  {\"a\" : 1}\t\n", "{\"a\" : 1}"},
        {"[1, 2]", "[1, 2]"},
        {"42", "42"},
        {"-5", "-5"},
        {"18446744073709551615", "18446744073709551615"},
        {"1.5", "1.5"},
        {"TRUE", "true"},
        {"False", "false"},
        {"abc", "\"abc\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"x\",\"admin\":true,\"y\":\"", "\"x\\\",\\\"admin\\\":true,\\\"y\\\":\\\"\""},
        {"nan", "\"nan\""},
        {"   ", "null"},
        {"", "null"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.in.constData());
        One<QByteArray> o;
        o.v = c.in;
        EXPECT_EQ(o.toJson(), "{\"v\":" + c.out + "}");
    }

    One<QByteArray> r;
    // A JSON string read into QByteArray keeps its quotes and escapes as written, while an object
    // is stored again in compact form.
    ASSERT_TRUE(r.fromJson("{\"v\":\"a\\\"b\"}"));
    EXPECT_EQ(r.v, QByteArray("\"a\\\"b\""));
    ASSERT_TRUE(r.fromJson("{\"v\":{ \"a\" : [ 1 ] }}"));
    EXPECT_EQ(r.v, QByteArray("{\"a\":[1]}"));
}

TEST(Json, NonFiniteDoubleFailsTheWrite)
{
    test::LogCapture log {alog::Debug};
    for (double d :
         {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
          -std::numeric_limits<double>::infinity()})
    {
        One<double> o;
        o.v = d;
        // The failed write returns an empty text and logs one line.
        EXPECT_TRUE(o.toJson().isEmpty());
        const std::vector<std::string> lines = log.takeLines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("is not finite"), std::string::npos);
    }

    communication::serialization::json::Writer w;
    One<float> f;
    f.v = std::numeric_limits<float>::infinity();
    // Written directly, the failure shows in good(), while the output holds null in place of the
    // value.
    f.jserialize(w);
    EXPECT_FALSE(w.good());
    EXPECT_STREQ(w.getString(), "{\"v\":null}");
}

TEST(Json, ResultCopiesShareData)
{
    communication::SResult a {false, 7, "text"};
    communication::SResult b = a;
    communication::SResult c;
    c = std::move(a);
    // After the copy and the move, all three, the moved-from a included, report the same code and
    // text.
    for (const communication::SResult* r : {&a, &b, &c})
    {
        EXPECT_FALSE(*r);
        EXPECT_EQ(r->code(), 7);
        EXPECT_EQ(r->description(), QString("text"));
    }
    // A default SResult counts as success.
    EXPECT_TRUE(communication::SResult());
}

TEST(Json, FailedReaderHidesPasswordInContent)
{
    test::LogCapture log {alog::Debug};
    Login l;
    EXPECT_FALSE(l.fromJson("{\"login\":\"u\",\"password\":\"s3cr\\\"et\"}"));
    const std::vector<std::string> lines = log.takeLines();
    ASSERT_EQ(lines.size(), 2u);
    // The summary line shows the content with the password value replaced by "***", so no part of
    // it appears.
    EXPECT_EQ(lines[1].find("s3cr"), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find("Content: {\"login\":\"u\",\"password\":\"***\"}"), std::string::npos)
        << lines[1];

    // The unescaped quote makes this text unreadable; neither log line may show the text that
    // follows it.
    EXPECT_FALSE(l.fromJson("{\"login\":\"u\",\"password\":\"ab\"cdef\"}"));
    const std::vector<std::string> lines2 = log.takeLines();
    ASSERT_EQ(lines2.size(), 2u);
    EXPECT_EQ(lines2[0].find("cdef"), std::string::npos) << lines2[0];
    EXPECT_EQ(lines2[1].find("cdef"), std::string::npos) << lines2[1];
}

TEST(Json, HidePasswords)
{
    using communication::serialization::json::hidePasswords;
    using communication::serialization::json::hidePasswordsExcerpt;
    struct Case
    {
        QByteArray in;
        QByteArray out;
    };
    // Only the key "password", in any letter case, is masked; any kind of value becomes "***",
    // white space around the colon is kept, an unterminated value is masked and closed, and
    // "passwords" or a value that reads "password" stay as they are.
    const Case cases[] = {
        {"{\"password\":\"x\"}", "{\"password\":\"***\"}"},
        {"{\"a\":{\"Password\" : \"x,y\" ,\"b\":1}}", "{\"a\":{\"Password\" : \"***\" ,\"b\":1}}"},
        {"{\"password\":12345,\"p\":\"password\"}", "{\"password\":\"***\",\"p\":\"password\"}"},
        {"{\"password\":\"a\\\"b\"}", "{\"password\":\"***\"}"},
        {"{\"password\":\"unterminated", "{\"password\":\"***\""},
        {"{\"list\":[{\"password\":null}]}", "{\"list\":[{\"password\":\"***\"}]}"},
        {"{\"passwords\":\"x\"}", "{\"passwords\":\"x\"}"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hidePasswords(c.in), c.out) << c.in.constData();

    const QByteArray text = "{\"password\":\"secret\",\"next\":1}";
    // The text is 30 bytes long; from offset 15 only 15 bytes remain and they start inside the
    // password value, which shows as ***; (0, 14) ends just after the opening quote of the value;
    // an offset past the end gives an empty result.
    EXPECT_EQ(hidePasswordsExcerpt(text, 15, 20), QByteArray("***,\"next\":1}"));
    EXPECT_EQ(hidePasswordsExcerpt(text, 0, 14), QByteArray("{\"password\":***"));
    EXPECT_EQ(hidePasswordsExcerpt(text, 21, 6), QByteArray("\"next\""));
    EXPECT_EQ(hidePasswordsExcerpt(text, 100, 20), QByteArray());
}

TEST(Json, CompactWriterMatchesRapidJson)
{
    std::string all;
    // Every byte from 1 to 255; the zero byte is covered by the "nul" string.
    for (int c = 1; c < 256; ++c)
        all.push_back(char(c));
    const std::string strings[] = {"",
                                   "plain",
                                   "quote \" backslash \\ slash /",
                                   std::string("nul \0 inside", 12),
                                   "\b\f\n\r\t\x01\x1f\x7f",
                                   "Группа ✓ 😀",
                                   all};
    for (const std::string& s : strings)
    {
        rapidjson::StringBuffer b1, b2;
        rapidjson::Writer<rapidjson::StringBuffer> w1 {b1};
        communication::serialization::json::CompactWriter w2 {b2};
        w1.StartObject();
        w1.Key(s.data(), rapidjson::SizeType(s.size()));
        w1.String(s.data(), rapidjson::SizeType(s.size()));
        w1.EndObject();
        w2.StartObject();
        w2.Key(s.data(), rapidjson::SizeType(s.size()));
        w2.String(s.data(), rapidjson::SizeType(s.size()));
        w2.EndObject();
        // CompactWriter must give the same bytes as rapidjson::Writer for keys and strings with
        // control characters, a zero byte and every non-zero byte.
        EXPECT_EQ(std::string(b1.GetString(), b1.GetSize()),
                  std::string(b2.GetString(), b2.GetSize()));
    }
}

namespace {

struct BaseRec
{
    qint32 a = {0};
    J_SERIALIZE_BASE_BEGIN
    J_SERIALIZE_ITEM(a)
    J_SERIALIZE_BASE_END
};

struct DerivedRec : BaseRec
{
    QString b;
    J_SERIALIZE_BEGIN
        J_SERIALIZE_BASE(BaseRec)
        J_SERIALIZE_MAP_OPT("bb", b)
    J_SERIALIZE_END
};

struct OnlyBase : BaseRec
{
    J_SERIALIZE_BASE_ONE
};

struct ExternRec
{
    quint16 v = {0};
    // The serialize function is only declared here and is defined by the J_SERIALIZE_EXTERN macros
    // that follow.
    DECLARE_J_SERIALIZE_FUNC
};

J_SERIALIZE_EXTERN_BEGIN(ExternRec)
J_SERIALIZE_ITEM(v)
J_SERIALIZE_END

struct ListHolder
{
    lst::List<Inner, lst::CompareItemDummy, lst::AllocatorItem<Inner>> items;
    template<typename Packer>
    Packer& jserialize(Packer& p)
    {
        p.startObject();
        // The list is read or written with & as a whole; its elements go out in the order they
        // were added.
        p.member("items") & items;
        return p.endObject();
    }
};

} // namespace

TEST(Json, DeclarationForms)
{
    DerivedRec d;
    d.a = 1;
    d.b = "x";
    EXPECT_EQ(d.toJson(), QByteArray("{\"a\":1,\"bb\":\"x\"}"));
    DerivedRec back;
    ASSERT_TRUE(back.fromJson("{\"a\":2}"));
    EXPECT_EQ(back.a, 2);
    // The optional "bb" is absent, so b stays a null QString.
    EXPECT_TRUE(back.b.isNull());

    OnlyBase o;
    o.a = 3;
    EXPECT_EQ(o.toJson(), QByteArray("{\"a\":3}"));

    ExternRec e;
    ASSERT_TRUE(e.fromJson("{\"v\":65537}"));
    // 65537 keeps its low 16 bits: 65537 - 65536 = 1.
    EXPECT_EQ(e.v, 1);
    EXPECT_EQ(e.toJson(), QByteArray("{\"v\":1}"));

    // An owning list is written in list order
    ListHolder h;
    h.items.add(new Inner {5});
    h.items.add(new Inner {6});
    communication::serialization::json::Writer w;
    h.jserialize(w);
    EXPECT_STREQ(w.getString(), "{\"items\":[{\"x\":5},{\"x\":6}]}");
}
