// Message encode and decode against bare RapidJSON doing the same work.
// Decode: Message::fromJson + readFromMessage vs Document::ParseInsitu on a
// copy of the text and the content's values turned into the same Qt record
// by hand (QString::fromUtf8, QUuid::fromString, QDate::fromString).
// Encode: writeToMessage + Message::toJson vs a Writer that writes the
// envelope and the record's values turned into text by hand.

#include "shared/qt/communication/functions.h"

#include <QCoreApplication>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <malloc.h>

#include <ctime>
#include <cstdio>
#include <cstring>
#include <functional>

namespace communication {
namespace command {
// Declares the commands that the Data structs below are bound to; run() builds each message from
// T::command().
REGISTRY_COMMAND_SINGLPROC(BenchTiny, "5b0e3a8c-2f1d-4e6a-9c7b-8d9e0f1a2b3c")
REGISTRY_COMMAND_SINGLPROC(BenchLpuList, "7c1f4b9d-3a2e-4f7b-8d8c-9eaf102b3c4d")
} // namespace command

namespace data {

// A content of one integer and one string, so this case mostly measures fixed per-message
// overhead.
struct BenchTiny : Data<command::BenchTiny, Message::Type::Command, Message::Type::Answer>
{
    qint32 value = {0};
    QString name;
    J_SERIALIZE_BEGIN
        J_SERIALIZE_ITEM(value)
        J_SERIALIZE_ITEM(name)
    J_SERIALIZE_END
};

// Mixes a UUID, integers, three strings, two dates, an int64 and a bool, so every kind of
// conversion that bareRead and bareWrite do by hand is exercised.
struct BenchLpu
{
    QUuidEx id;
    qint32 code = {0};
    QString name;
    QString shortName;
    QString address;
    QDate dateBegin;
    QDate dateEnd;
    qint64 updated = {0};
    bool active = {false};
    J_SERIALIZE_BEGIN
        J_SERIALIZE_ITEM(id)
        J_SERIALIZE_ITEM(code)
        J_SERIALIZE_ITEM(name)
        J_SERIALIZE_ITEM(shortName)
        J_SERIALIZE_ITEM(address)
        J_SERIALIZE_ITEM(dateBegin)
        J_SERIALIZE_ITEM(dateEnd)
        J_SERIALIZE_ITEM(updated)
        J_SERIALIZE_ITEM(active)
    J_SERIALIZE_END
};

// The list and its count form the content of the larger messages; the record count is chosen in
// makeList.
struct BenchLpuList : Data<command::BenchLpuList, Message::Type::Command, Message::Type::Answer>
{
    QVector<BenchLpu> items;
    qint32 total = {0};
    J_SERIALIZE_BEGIN
        J_SERIALIZE_ITEM(items)
        J_SERIALIZE_ITEM(total)
    J_SERIALIZE_END
};

} // namespace data
} // namespace communication

using namespace communication;

namespace {

// CPU time of this thread in nanoseconds (steady under a busy machine)
double threadNs()
{
    // Uses this thread's CPU time, so time spent preempted or waiting is not counted.
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e9 + double(ts.tv_nsec);
}

// Average thread CPU nanoseconds per call over about 0.3 s
double measure(const std::function<void()>& f)
{
    // Three untimed warm-up calls, so first-call allocations and cold caches are not counted.
    for (int i = 0; i < 3; ++i)
        f();
    long n = 0;
    const double start = threadNs();
    double now = start;
    do
    {
        // Calls come in batches of ten, so the clock is read once per ten calls, until at least
        // 3e8 ns of thread CPU has passed. At 1 µs per call that is about 300,000 calls.
        for (int i = 0; i < 10; ++i)
            f();
        n += 10;
        now = threadNs();
    } while (now - start < 3e8);
    // The average includes one clock read per ten calls.
    return (now - start) / double(n);
}

data::BenchLpuList makeList(int count)
{
    data::BenchLpuList list;
    for (int i = 0; i < count; ++i)
    {
        data::BenchLpu lpu;
        // Each record gets a new random UUID.
        lpu.id = QUuid::createUuid();
        lpu.code = 100000 + i;
        lpu.name = QString::fromUtf8(
                       "Государственное бюджетное учреждение здравоохранения "
                       "\"Городская поликлиника № %1\"")
                       .arg(i);
        lpu.shortName = QString::fromUtf8("ГП № %1").arg(i);
        lpu.address = QString::fromUtf8("г. Москва, ул. Примерная, д. %1").arg(i % 200);
        // dateBegin differs for each record. dateEnd is valid only when i is a multiple of 3 (0,
        // 3, 6 …), so the rest exercise the invalid-date path.
        lpu.dateBegin = QDate(2010, 1, 1).addDays(i);
        lpu.dateEnd = (i % 3) ? QDate() : QDate(2030, 12, 31);
        lpu.updated = 1700000000000ll + i;
        // Every fifth record, i = 0, 5, 10 and so on, is inactive.
        lpu.active = (i % 5) != 0;
        list.items.append(lpu);
    }
    list.total = count;
    return list;
}

// ---- the same conversions written by hand

QString text(const rapidjson::Value& v)
{
    // Passes the stored length, so no strlen is needed and embedded NUL bytes are kept.
    return QString::fromUtf8(v.GetString(), v.GetStringLength());
}

void bareRead(const rapidjson::Value& c, data::BenchTiny& t)
{
    t.value = c["value"].GetInt();
    t.name = text(c["name"]);
}

void bareRead(const rapidjson::Value& c, data::BenchLpuList& list)
{
    for (const rapidjson::Value& v : c["items"].GetArray())
    {
        data::BenchLpu lpu;
        const rapidjson::Value& id = v["id"];
        // The id is converted only when it is a string, so a null or other value leaves lpu.id at
        // its default.
        if (id.IsString())
            lpu.id = QUuid::fromString(QLatin1StringView(id.GetString(), id.GetStringLength()));
        lpu.code = v["code"].GetInt();
        lpu.name = text(v["name"]);
        lpu.shortName = text(v["shortName"]);
        lpu.address = text(v["address"]);
        // A date that is absent or not a string (bareWrite writes null for an invalid date) leaves
        // the QDate invalid, matching the record it came from.
        for (auto date :
             {std::make_pair("dateBegin", &lpu.dateBegin), std::make_pair("dateEnd", &lpu.dateEnd)})
        {
            const auto it = v.FindMember(date.first);
            if (it != v.MemberEnd() && it->value.IsString())
                *date.second = QDate::fromString(QLatin1StringView(it->value.GetString(),
                                                                   it->value.GetStringLength()),
                                                 Qt::ISODate);
        }
        // Read as a 64-bit value because values such as 1700000000000 exceed 32 bits.
        lpu.updated = v["updated"].GetInt64();
        lpu.active = v["active"].GetBool();
        list.items.append(lpu);
    }
    list.total = c["total"].GetInt();
}

typedef rapidjson::Writer<rapidjson::StringBuffer> JsonWriter;

void writeText(JsonWriter& w, const QString& s)
{
    // RapidJSON takes UTF-8 bytes with an explicit length; this QString conversion is part of the
    // bare encode cost.
    const QByteArray utf8 = s.toUtf8();
    w.String(utf8.constData(), rapidjson::SizeType(utf8.size()));
}

void bareWrite(JsonWriter& w, const data::BenchTiny& t)
{
    w.StartObject();
    w.Key("value");
    w.Int(t.value);
    w.Key("name");
    writeText(w, t.name);
    w.EndObject();
}

void bareWrite(JsonWriter& w, const data::BenchLpuList& list)
{
    w.StartObject();
    w.Key("items");
    w.StartArray();
    for (const data::BenchLpu& lpu : list.items)
    {
        w.StartObject();
        w.Key("id");
        // A UUID without braces is plain ASCII, so converting to Latin-1 keeps every character.
        const QByteArray id = lpu.id.toString(QUuid::WithoutBraces).toLatin1();
        w.String(id.constData(), rapidjson::SizeType(id.size()));
        w.Key("code");
        w.Int(lpu.code);
        w.Key("name");
        writeText(w, lpu.name);
        w.Key("shortName");
        writeText(w, lpu.shortName);
        w.Key("address");
        writeText(w, lpu.address);
        for (auto date :
             {std::make_pair("dateBegin", &lpu.dateBegin), std::make_pair("dateEnd", &lpu.dateEnd)})
        {
            w.Key(date.first);
            // An invalid date is written as null, which bareRead skips and leaves invalid.
            if (date.second->isValid())
            {
                const QByteArray d = date.second->toString(Qt::ISODate).toLatin1();
                w.String(d.constData(), rapidjson::SizeType(d.size()));
            }
            else
                w.Null();
        }
        w.Key("updated");
        w.Int64(lpu.updated);
        w.Key("active");
        w.Bool(lpu.active);
        w.EndObject();
    }
    w.EndArray();
    w.Key("total");
    w.Int(list.total);
    w.EndObject();
}

// "decode" or "encode" as the argument runs only that part (for a profiler)
QByteArray onlyPart;

template<typename T>
void run(const char* title, const T& value)
{
    // The message is encoded once. Its text is the input to every decode measurement and gives the
    // byte count that is printed.
    Message::Ptr proto = Message::create(T::command(), SerializationFormat::Json);
    writeToMessage(value, proto);
    const QByteArray text = proto->toJson();

    // Profiler mode runs 20 measure passes of one side only. Any argument other than "decode"
    // times encoding, which writes into the message just parsed from text.
    if (!onlyPart.isEmpty())
    {
        for (int i = 0; i < 20; ++i)
            measure([&] {
                Message::Ptr m = Message::fromJson(text);
                T out;
                if (onlyPart == "decode")
                    readFromMessage(m, out);
                else
                    writeToMessage(value, m), (void) m->toJson();
            });
        return;
    }

    // Ours
    const double decode = measure([&] {
        Message::Ptr m = Message::fromJson(text);
        T out;
        readFromMessage(m, out);
    });
    const double encode = measure([&] {
        Message::Ptr m = Message::create(T::command(), SerializationFormat::Json);
        writeToMessage(value, m);
        const QByteArray json = m->toJson();
        (void) json;
    });

    // Bare RapidJSON on the same text, parsed as the typed read does, and
    // the content turned into the same record
    const double parse = measure([&] {
        // ParseInsitu rewrites the buffer it parses, so each call needs a fresh copy; the copy's
        // cost is counted on the bare side.
        QByteArray copy {text.constData(), text.size()};
        rapidjson::Document doc;
        doc.ParseInsitu(copy.data());
        // On failure it prints and returns early, so a broken parse would show up as an unusually
        // cheap call.
        if (doc.HasParseError() || !doc.HasMember("content"))
        {
            std::printf("bare parse failed\n");
            return;
        }
        T out;
        bareRead(doc["content"], out);
    });
    // The envelope as parsed, the content written from the record
    rapidjson::Document envelope;
    // The envelope is parsed once, outside the timing. In the timed write its other members are
    // copied back through Accept, and content is replaced by bareWrite output, so both sides
    // produce a whole message.
    envelope.Parse(text.constData());
    const double write = measure([&] {
        rapidjson::StringBuffer buff;
        JsonWriter writer {buff};
        writer.StartObject();
        for (const auto& m : envelope.GetObject())
        {
            writer.Key(m.name.GetString(), m.name.GetStringLength());
            // strcmp is valid here because RapidJSON keeps its strings NUL-terminated.
            if (std::strcmp(m.name.GetString(), "content") == 0)
                bareWrite(writer, value);
            else
                m.value.Accept(writer);
        }
        writer.EndObject();
    });
    // Both ratios are ours over bare, so lower is better. The decode goal of 2.0 allows twice the
    // bare cost.
    std::printf(
        "%-22s %8d bytes | decode %10.0f ns, parse %10.0f ns, ratio %.2f (goal <= 2.0)"
        " | encode %10.0f ns, write %10.0f ns, ratio %.2f (goal <= 1.5)\n",
        title, int(text.size()), decode, parse, decode / parse, encode, write, encode / write);
}

} // namespace

int main(int argc, char** argv)
{
    // Freed memory stays with the process, as in a daemon that has run for a
    // while: both sides are timed doing their own work, not the page faults
    // of handing memory back to the system and taking it again
    mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);
    // Allocations below 32 MiB come from the heap rather than separate mappings, so the trim
    // threshold above also keeps them with the process.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);

    QCoreApplication app(argc, argv);
    // Any argument switches run() into profiler mode for one part.
    if (argc > 1)
        onlyPart = argv[1];

    data::BenchTiny tiny;
    tiny.value = 42;
    tiny.name = "ping";
    // Three sizes, from one small content to 1000 records, separate the fixed cost from the
    // per-record cost.
    run("tiny message", tiny);
    run("list of 100 records", makeList(100));
    run("list of 1000 records", makeList(1000));
    return 0;
}
