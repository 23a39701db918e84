// Fund-server contents against bare RapidJSON on the same text:
// - a 5000-record GetSyncData answer: typed read (parse and fill the records)
//   vs Document::ParseInsitu on a copy of the text with every value of the
//   records turned into its Qt value by hand (QUuid::fromString,
//   QString::fromUtf8, QDateTime::fromMSecsSinceEpoch, numbers as they are);
// - a 50,000-item SendScore message: typed write vs a Writer that writes the
//   same fields from the same Qt values by hand.
// Prints the times, the ratios with their goals and the peak memory.

#include "commands/send_score.h"
#include "commands/sync_data.h"

#include <QCoreApplication>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <malloc.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <vector>
#include <ctime>
#include <functional>

using namespace communication;

namespace {

// CPU time of this thread in nanoseconds
double threadNs()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e9 + double(ts.tv_nsec);
}

// Average thread CPU nanoseconds per call over about one second
double measure(const std::function<void()>& f)
{
    f();
    long n = 0;
    const double start = threadNs();
    double now = start;
    do
    {
        f();
        ++n;
        now = threadNs();
    } while (now - start < 1e9);
    return (now - start) / double(n);
}

// "typed" as the argument runs only the typed read (for a profiler)
bool onlyTyped = false;

long peakRssKb()
{
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A record as the fund server fills it: most texts short codes, some absent
data::DataItem makeItem(int i)
{
    data::DataItem item;
    item.GKEY = QUuid::createUuid();
    item.IDSL = QUuid::createUuid();
    item.TIME_MARK = QDateTime::fromMSecsSinceEpoch(1577826000000ll + i * 1000ll);
    item.OT_PER = "2019-12";
    item.MSK_OT = "47";
    item.CODE_MSK = "47025";
    item.VID_MP = QString::number(1 + i % 4);
    item.USL_OK = QString::number(1 + i % 3);
    item.PROFIL = QString::number(100 + i % 90);
    item.MKB1 = QString("J%1.%2").arg(i % 100, 2, 10, QChar('0')).arg(i % 10);
    item.MKB2 = (i % 3) ? QString() : QString("I10");
    item.CODE_USL = QString("B01.%1.001").arg(i % 70, 3, 10, QChar('0'));
    item.CODE_MD = QString::number(1000000 + i);
    item.KOL_USL = 1 + i % 3;
    item.KOL_FACT = 1 + i % 3;
    item.ISH_MOV = "304";
    item.RES_GOSP = "301";
    item.TARIF_B = 1520.45 + i % 100;
    item.TARIF_S = 1520.45 + i % 100;
    item.TARIF_1K = 1.05;
    item.SUM_RUB = 1596.47 + i % 1000;
    item.VID_TR = "1";
    item.EXTR = qint16(i % 2);
    item.CODE_OTD = QString::number(i % 40);
    item.SOUF = 0;
    item.SPEC_MD = "76";
    item.DOMC_TYPE = "1";
    item.OKATO_INS = "41000";
    item.NOVOR = "0";
    item.CODE_LPU = QString::number(470000 + i % 300);
    item.VID_SF = "11";
    item.NHISTORY = QString("И-%1").arg(i);
    item.PERSCODE = QString::number(4700000000000000ll + i);
    item.DATE_IN = 1575147600 + (i % 30) * 86400;
    item.DATE_OUT = item.DATE_IN + 86400 * (i % 7);
    item.TARIF_D = 0;
    item.VID_KOEFF = "NA";
    item.USL_TMP = "None";
    item.BIRTHDAY = -315630000 + i * 86400;
    item.SEX = (i % 2) ? "М" : "Ж";
    item.COUNTRY = "643";
    item.INV = 0;
    item.FOR_POM = 3;
    item.P_CEL = "1.0";
    item.PROFIL_K = qint16(i % 80);
    item.NAPR_MO = "470001";
    item.MKB0 = "Z00.0";
    item.VAL_KOEFF = 1.0;
    item.CODE_NOM1 = "B01.047.001";
    item.TIME_IN = "08:30";
    item.DATE_FIX = "2019-12-31";
    item.KOL_DEF = (i % 5) ? QString("0") : QString("NA");
    item.NOM_NPR = QString::number(10000000 + i);
    item.EKMP = (i % 7) ? -1 : 0;
    item.MEE = (i % 11) ? -1 : 1;
    return item;
}

// A record's values as the hand-written read keeps them
struct BareItem
{
    QUuid gkey;
    QUuid idsl;
    QDateTime timeMark;
    std::vector<QString> texts;
    std::vector<qint64> ints;
    std::vector<double> numbers;
};

QUuid uuid(const rapidjson::Value& v)
{
    return v.IsString() ? QUuid::fromString(QLatin1StringView(v.GetString(), v.GetStringLength()))
                        : QUuid();
}

// The records of the content turned into Qt values; their number
int bareRead(const rapidjson::Value& content, std::vector<BareItem>& items)
{
    const rapidjson::Value& list = content["items"];
    items.clear();
    items.reserve(list.Size());
    for (const rapidjson::Value& v : list.GetArray())
    {
        BareItem& item = items.emplace_back();
        item.texts.reserve(v.MemberCount());
        for (const auto& m : v.GetObject())
        {
            const char* name = m.name.GetString();
            const rapidjson::Value& value = m.value;
            if (std::strcmp(name, "GKEY") == 0)
                item.gkey = uuid(value);
            else if (std::strcmp(name, "IDSL") == 0)
                item.idsl = uuid(value);
            else if (std::strcmp(name, "TIME_MARK") == 0)
                item.timeMark = QDateTime::fromMSecsSinceEpoch(value.GetInt64());
            else if (value.IsString())
                item.texts.push_back(QString::fromUtf8(value.GetString(), value.GetStringLength()));
            else if (value.IsInt64())
                item.ints.push_back(value.GetInt64());
            else if (value.IsNumber())
                item.numbers.push_back(value.GetDouble());
        }
    }
    return int(items.size());
}

void readBench()
{
    data::GetSyncData answer;
    answer.period.begin = QDateTime(QDate(2019, 12, 1), QTime(0, 0));
    answer.period.end = QDateTime(QDate(2019, 12, 31), QTime(0, 0));
    answer.timeMark = QDateTime(QDate(1900, 1, 1), QTime(0, 0));
    for (int i = 0; i < 5000; ++i)
        answer.items.append(makeItem(i));

    Message::Ptr message = Message::create(command::GetSyncData, SerializationFormat::Json);
    message->setType(Message::Type::Answer);
    message->setExecStatus(Message::ExecStatus::Success);
    message->writeJsonContent(answer);
    const QByteArray text(message->content().constData(), message->content().size());
    answer.items.clear();

    if (onlyTyped)
    {
        for (int i = 0; i < 30; ++i)
        {
            data::GetSyncData read;
            readFromMessage(message, read);
        }
        return;
    }

    const double typed = measure([&] {
        data::GetSyncData read;
        if (!readFromMessage(message, read) || read.items.count() != 5000)
            std::printf("typed read failed\n");
    });
    std::vector<BareItem> items;
    const double bare = measure([&] {
        QByteArray copy {text.constData(), text.size()};
        rapidjson::Document doc;
        doc.ParseInsitu(copy.data());
        if (doc.HasParseError() || bareRead(doc, items) != 5000)
            std::printf("bare read failed\n");
    });
    std::printf(
        "GetSyncData 5000 records, %d bytes: typed read %.1f ms, bare read %.1f ms, "
        "ratio %.2f (goal <= 2.0)\n",
        int(text.size()), typed / 1e6, bare / 1e6, typed / bare);
    std::printf("  peak memory after the read: %ld KiB\n", peakRssKb());
}

void writeBench()
{
    data::SendScore score;
    score.id = QUuid::createUuid();
    score.name = "Применение за декабрь";
    score.descript = "Периодическое применение";
    score.createDate = QDateTime::currentDateTime();
    score.period.begin = QDateTime(QDate(2019, 12, 1), QTime(0, 0));
    score.period.end = QDateTime(QDate(2019, 12, 31), QTime(0, 0));
    score.userId = QUuid::createUuid();
    score.userName = "Иванов И. И.";
    score.modelId = QUuid::createUuid();
    score.modelName = "Модель 2019";
    score.modelPeriod = score.period;
    score.isFirst = true;
    for (int i = 0; i < 50000; ++i)
    {
        data::SendScoreItem item;
        item.IDSL = QUuid::createUuid();
        item.MEE = float(i % 1000) / 1000.0f; // probabilities come from floats
        item.EKMP = float((i * 7) % 1000) / 1000.0f;
        score.items.append(item);
    }

    QByteArray text;
    const double typed = measure([&] {
        Message::Ptr m = createMessage(score);
        text = QByteArray(m->content().constData(), m->content().size());
    });

    // The same fields from the same Qt values, written by hand
    auto writeText = [](rapidjson::Writer<rapidjson::StringBuffer>& w, const QString& t) {
        const QByteArray utf8 = t.toUtf8();
        w.String(utf8.constData(), rapidjson::SizeType(utf8.size()));
    };
    auto writeUuid = [](rapidjson::Writer<rapidjson::StringBuffer>& w, const QUuid& u) {
        if (u.isNull())
        {
            w.Null();
            return;
        }
        const QByteArray t = u.toString(QUuid::WithoutBraces).toLatin1();
        w.String(t.constData(), rapidjson::SizeType(t.size()));
    };
    auto writeRange = [](rapidjson::Writer<rapidjson::StringBuffer>& w, const auto& range) {
        w.StartObject();
        w.Key("begin");
        w.Int64(range.begin.toMSecsSinceEpoch());
        w.Key("end");
        w.Int64(range.end.toMSecsSinceEpoch());
        w.EndObject();
    };
    size_t bareSize = 0;
    const double bare = measure([&] {
        rapidjson::StringBuffer buff;
        rapidjson::Writer<rapidjson::StringBuffer> w {buff};
        w.StartObject();
        w.Key("id");
        writeUuid(w, score.id);
        w.Key("name");
        writeText(w, score.name);
        w.Key("descript");
        writeText(w, score.descript);
        w.Key("createDate");
        w.Int64(score.createDate.toMSecsSinceEpoch());
        w.Key("period");
        writeRange(w, score.period);
        w.Key("userId");
        writeUuid(w, score.userId);
        w.Key("userName");
        writeText(w, score.userName);
        w.Key("modelId");
        writeUuid(w, score.modelId);
        w.Key("modelName");
        writeText(w, score.modelName);
        w.Key("modelDescr");
        writeText(w, score.modelDescr);
        w.Key("modelPeriod");
        writeRange(w, score.modelPeriod);
        w.Key("isFirst");
        w.Bool(score.isFirst);
        w.Key("isLast");
        w.Bool(score.isLast);
        w.Key("items");
        w.StartArray();
        for (const data::SendScoreItem& item : score.items)
        {
            w.StartObject();
            w.Key("IDSL");
            writeUuid(w, item.IDSL);
            w.Key("MEE");
            w.Double(item.MEE);
            w.Key("EKMP");
            w.Double(item.EKMP);
            w.EndObject();
        }
        w.EndArray();
        w.EndObject();
        bareSize = buff.GetSize();
    });
    std::printf("  bare text %zu bytes, typed text %d bytes\n", bareSize, int(text.size()));
    std::printf(
        "SendScore 50000 items, %d bytes: typed write %.1f ms, bare write %.1f ms, "
        "ratio %.2f (goal <= 1.5)\n",
        int(text.size()), typed / 1e6, bare / 1e6, typed / bare);
    std::printf("  peak memory after the write: %ld KiB\n", peakRssKb());
}

} // namespace

int main(int argc, char** argv)
{
    // The zone the tests run in, unless one is given: local times are
    // then computed the same way on every machine
    if (!qEnvironmentVariableIsSet("TZ"))
        qputenv("TZ", "Europe/Moscow");
    tzset();

    // Freed memory stays with the process, as in a daemon that has run for a
    // while: both sides are timed doing their own work, not the page faults
    // of handing memory back to the system and taking it again
    mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);

    QCoreApplication app(argc, argv);
    onlyTyped = (argc > 1) && (QByteArray(argv[1]) == "typed");
    std::printf("peak memory at start: %ld KiB\n", peakRssKb());
    readBench();
    if (onlyTyped)
        return 0;
    writeBench();
    return 0;
}
