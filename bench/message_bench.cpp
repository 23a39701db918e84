// Message encode and decode against bare RapidJSON on the same text.
// Decode: Message::fromJson + readFromMessage vs Document::ParseInsitu on a
// copy of the text (the typed read parses a copy in place the same way).
// Encode: writeToMessage + Message::toJson vs Writer over the parsed document.

#include "shared/qt/communication/functions.h"

#include <QCoreApplication>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <malloc.h>

#include <ctime>
#include <cstdio>
#include <functional>

namespace communication {
namespace command {
REGISTRY_COMMAND_SINGLPROC(BenchTiny, "5b0e3a8c-2f1d-4e6a-9c7b-8d9e0f1a2b3c")
REGISTRY_COMMAND_SINGLPROC(BenchLpuList, "7c1f4b9d-3a2e-4f7b-8d8c-9eaf102b3c4d")
} // namespace command

namespace data {

struct BenchTiny : Data<command::BenchTiny, Message::Type::Command, Message::Type::Answer>
{
    qint32 value = {0};
    QString name;
    J_SERIALIZE_BEGIN
        J_SERIALIZE_ITEM(value)
        J_SERIALIZE_ITEM(name)
    J_SERIALIZE_END
};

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
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e9 + double(ts.tv_nsec);
}

// Average thread CPU nanoseconds per call over about 0.3 s
double measure(const std::function<void()>& f)
{
    for (int i = 0; i < 3; ++i)
        f();
    long n = 0;
    const double start = threadNs();
    double now = start;
    do
    {
        for (int i = 0; i < 10; ++i)
            f();
        n += 10;
        now = threadNs();
    } while (now - start < 3e8);
    return (now - start) / double(n);
}

data::BenchLpuList makeList(int count)
{
    data::BenchLpuList list;
    for (int i = 0; i < count; ++i)
    {
        data::BenchLpu lpu;
        lpu.id = QUuid::createUuid();
        lpu.code = 100000 + i;
        lpu.name = QString::fromUtf8(
                       "Государственное бюджетное учреждение здравоохранения "
                       "\"Городская поликлиника № %1\"")
                       .arg(i);
        lpu.shortName = QString::fromUtf8("ГП № %1").arg(i);
        lpu.address = QString::fromUtf8("г. Москва, ул. Примерная, д. %1").arg(i % 200);
        lpu.dateBegin = QDate(2010, 1, 1).addDays(i);
        lpu.dateEnd = (i % 3) ? QDate() : QDate(2030, 12, 31);
        lpu.updated = 1700000000000ll + i;
        lpu.active = (i % 5) != 0;
        list.items.append(lpu);
    }
    list.total = count;
    return list;
}

// "decode" or "encode" as the argument runs only that part (for a profiler)
QByteArray onlyPart;

template<typename T>
void run(const char* title, const T& value)
{
    Message::Ptr proto = Message::create(T::command(), SerializationFormat::Json);
    writeToMessage(value, proto);
    const QByteArray text = proto->toJson();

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

    // Bare RapidJSON on the same text, parsed as the typed read does
    const double parse = measure([&] {
        QByteArray copy {text.constData(), text.size()};
        rapidjson::Document doc;
        doc.ParseInsitu(copy.data());
        if (doc.HasParseError())
            std::printf("bare parse failed\n");
    });
    rapidjson::Document doc;
    doc.Parse(text.constData());
    const double write = measure([&] {
        rapidjson::StringBuffer buff;
        rapidjson::Writer<rapidjson::StringBuffer> writer {buff};
        doc.Accept(writer);
    });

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
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);

    QCoreApplication app(argc, argv);
    if (argc > 1)
        onlyPart = argv[1];

    data::BenchTiny tiny;
    tiny.value = 42;
    tiny.name = "ping";
    run("tiny message", tiny);
    run("list of 100 records", makeList(100));
    run("list of 1000 records", makeList(1000));
    return 0;
}
