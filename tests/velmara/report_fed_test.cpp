// The federal report builder and its periodic trigger against a real server:
// monthly counts per band checked against counts computed here from the
// seeded lines, the stored document, the archive, and the failure endings

#include "log_capture.h"
#include "report_test_support.h"

#include <gtest/gtest.h>

#include "reports/fed_output.h"
#include "tasks/clock.h"
#include "reports/create_report_fed.h"
#include "reports/report_fed.h"
#include "tasks/utils.h"

#include "database/settings.h"

#include "commands/report_fed.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <optional>
#include <random>
#include <thread>

using namespace communication;
using namespace reporttest;

namespace {

using Value = std::optional<double>;

// One seeded case, keyed by gkey in both SYNC_DATA and SCORE_DATA. Index 0 of outcome and prob is
// MEE and index 1 is EKMP, and an empty optional becomes NULL. A line with synced false gets score
// rows only, so no count of the report may include it.
struct Line
{
    QUuidEx gkey = {QUuid::createUuid()};
    bool synced = {true};
    QDate date;
    Value outcome[2]; // expertise outcome, MEE and EKMP
    Value prob[2];    // score probability, MEE and EKMP
};

// Every line gets a score under both ids. Under otherScoreId every line has 0.9 for both kinds, so
// any report on it must put all counted lines in the top band.
const QUuidEx scoreId = QUuidEx(QUuid::createUuid());
const QUuidEx otherScoreId = QUuidEx(QUuid::createUuid());

// A function-local static list shared by seed and expectedCounts; seed fills it once per test
// suite.
std::vector<Line>& lines()
{
    static std::vector<Line> l;
    return l;
}

// Probabilities on and around the band borders
const Value probs[] = {0.0,    0.0001, 0.25, 0.5, 0.5001, 0.6,         0.75,
                       0.7501, 0.99,   1.0,  1.2, -0.1,   std::nullopt};
// -1 counts as neither checked nor defect, 0 counts as checked only, and a positive value counts
// as both. A missing outcome counts as neither; 0 appears twice so checked-only lines are
// frequent.
const Value outcomes[] = {-1.0, 0.0, 0.0, 1.0, 2.5, std::nullopt};

QVariant bindable(const Value& v)
{
    // An empty optional becomes a null QVariant typed as double, so the bound parameter keeps a
    // numeric type.
    return v ? QVariant(*v) : QVariant(QMetaType::fromType<double>());
}

void seed()
{
    // The fixed seed 7 makes the 900 lines the same in every run, so a failure can be replayed.
    std::mt19937 gen {7};
    auto pick = [&](int n) { return int(gen() % unsigned(n)); };
    const int probCount = int(sizeof(probs) / sizeof(probs[0]));
    const int outcomeCount = int(sizeof(outcomes) / sizeof(outcomes[0]));

    std::vector<Line>& ls = lines();
    for (int i = 0; i < 900; ++i)
    {
        Line l;
        // December 2023 to April 2024
        l.date = QDate(2023, 12, 1).addDays(pick(152));
        for (int k = 0; k < 2; ++k)
        {
            l.outcome[k] = outcomes[pick(outcomeCount)];
            l.prob[k] = probs[pick(probCount)];
        }
        // i = 29k for k = 0 to 31 gives 32 lines with no SYNC_DATA row.
        l.synced = (i % 29 != 0);
        ls.push_back(l);
    }

    // Both tables are emptied so only these lines exist; all inserts then go through one
    // transaction committed at the end.
    exec("DELETE FROM SYNC_DATA");
    exec("DELETE FROM SCORE_DATA");
    db::firebird::Driver::Ptr drv = dbpool().connect();
    db::firebird::Transaction::Ptr tr = drv->createTransact();
    ASSERT_TRUE(tr->begin());
    QSqlQuery sync {db::firebird::createResult(tr)};
    ASSERT_TRUE(
        sync.prepare("INSERT INTO SYNC_DATA (GKEY, DATE_OT_PER, MEE, EKMP) VALUES (?, ?, ?, ?)"));
    QSqlQuery score {db::firebird::createResult(tr)};
    ASSERT_TRUE(
        score.prepare("INSERT INTO SCORE_DATA (SCORE_ID, GKEY, MEE, EKMP) VALUES (?, ?, ?, ?)"));
    for (const Line& l : ls)
    {
        if (l.synced)
        {
            sql::addBindValue(sync, l.gkey, l.date);
            sync.addBindValue(bindable(l.outcome[0]));
            sync.addBindValue(bindable(l.outcome[1]));
            ASSERT_TRUE(sync.exec());
        }
        sql::addBindValue(score, scoreId, l.gkey);
        score.addBindValue(bindable(l.prob[0]));
        score.addBindValue(bindable(l.prob[1]));
        ASSERT_TRUE(score.exec());
        // Another score of the same lines, all in the top band
        sql::addBindValue(score, otherScoreId, l.gkey, 0.9, 0.9);
        ASSERT_TRUE(score.exec());
    }
    ASSERT_TRUE(tr->commit());
}

// Each array is indexed [kind][band], with kind 0 MEE and kind 1 EKMP.
struct Counts
{
    qint64 band[2][3] = {};
    qint64 checked[2][3] = {};
    qint64 defect[2][3] = {};
};

// The counts of a month computed from the seeded lines
Counts expectedCounts(const QDate& first)
{
    // The bands are (0, 0.5], (0.5, 0.75] and (0.75, 1.0]. So 0.5 falls in the first band, 0.5001
    // and 0.75 in the second, and 0.7501 and 1.0 in the third. The probabilities 0.0, -0.1, 1.2
    // and a missing one are counted in no band.
    const double borders[4] = {0.0, 0.5, 0.75, 1.0};
    Counts c;
    for (const Line& l : lines())
    {
        // A month covers first through the day before first.addMonths(1), and lines without
        // SYNC_DATA rows are left out.
        if (!l.synced || l.date < first || l.date >= first.addMonths(1))
            continue;
        for (int k = 0; k < 2; ++k)
            for (int b = 0; b < 3; ++b)
            {
                if (!l.prob[k] || !(*l.prob[k] > borders[b] && *l.prob[k] <= borders[b + 1]))
                    continue;
                ++c.band[k][b];
                // checked needs outcome >= 0 and defect needs outcome > 0, both within the band
                // the probability fell in.
                if (l.outcome[k] && *l.outcome[k] >= 0)
                    ++c.checked[k][b];
                if (l.outcome[k] && *l.outcome[k] > 0)
                    ++c.defect[k][b];
            }
    }
    return c;
}

// Text of the path below the element, "A/B/C"
QString text(const QDomElement& e, const QString& path)
{
    QDomElement x = e;
    // firstChildElement on a null element stays null, so a missing step makes the whole path give
    // empty text rather than fail.
    for (const QString& name : path.split('/'))
        x = x.firstChildElement(name);
    return x.text();
}

QList<QDomElement> children(const QDomElement& e, const QString& name)
{
    QList<QDomElement> res;
    for (QDomElement c = e.firstChildElement(name); !c.isNull(); c = c.nextSiblingElement(name))
        res.append(c);
    return res;
}

struct Stored
{
    // -1 stays when no REPORT_FED row matched the task id.
    qint32 status = {-1};
    QByteArray xml;
};

Stored stored(const QUuidEx& taskId)
{
    Stored s;
    QSqlQuery q {db::firebird::createResult(dbpool().connect())};
    EXPECT_TRUE(sql::exec(q, "SELECT EXEC_STATUS, XML_DATA FROM REPORT_FED WHERE TASK_ID = ?",
                          taskId));
    if (q.first())
    {
        s.status = q.value(0).toInt();
        s.xml = q.value(1).toByteArray();
    }
    return s;
}

QByteArray iconv(const QByteArray& bytes, const char* from, const char* to)
{
    QProcess p;
    // Bytes are piped through iconv's standard input; closing the write channel lets iconv finish.
    p.start("iconv", {"-f", from, "-t", to});
    p.write(bytes);
    p.closeWriteChannel();
    EXPECT_TRUE(p.waitForFinished(10000));
    return p.readAllStandardOutput();
}

QByteArray run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    EXPECT_TRUE(p.waitForFinished(10000));
    return p.readAllStandardOutput();
}

struct Report
{
    // By default a report is not periodic and is built over scoreId.
    QString name = {"RPE_0001"};
    QDateTime begin;
    QDateTime end;
    bool periodic = {false};
    QUuidEx score = {scoreId};
};

// A REPORT_FED row with its builder task row; XML_DATA "old"
QUuidEx insertReport(const Report& r, QUuidEx* reportId = nullptr)
{
    const QUuidEx taskId {QUuid::createUuid()};
    const QUuidEx id {QUuid::createUuid()};
    // The builder task and its REPORT_FED row are inserted together. XML_DATA starts as "old", so
    // a test can tell whether the builder replaced it.
    insertTask(taskId, "create_report_fed", 0, r.name);
    exec(
        "INSERT INTO REPORT_FED (ID, TASK_ID, SCORE_ID, NAME, PERIOD_BEGIN, PERIOD_END,"
        " XML_DATA, IS_PERIODIC) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        id, taskId, r.score, r.name, r.begin, r.end, QByteArray("old"), qint16(r.periodic ? 1 : 0));
    if (reportId)
        *reportId = id;
    return taskId;
}

QDateTime at(int y, int m, int d)
{
    return QDateTime(QDate(y, m, d), QTime(0, 0));
}

class CreateReportFedTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Each test suite uses its own database and seeds it once for all its tests.
        schedtest::useOwnDatabase("report_fed_test");
        seed();
        // Marks a report named "fail-success" failing when it is set to Success
        exec("CREATE OR ALTER EXCEPTION E_REPORT_TEST 'success refused'");
        // BEFORE UPDATE raises E_REPORT_TEST when a row named fail-success gets EXEC_STATUS 2.
        // This makes only the final status update fail, after the document was built.
        exec(
            "CREATE OR ALTER TRIGGER T_REPORT_FED_TEST FOR REPORT_FED BEFORE UPDATE AS"
            " BEGIN IF (NEW.EXEC_STATUS = 2 AND NEW.NAME = 'fail-success') THEN"
            " EXCEPTION E_REPORT_TEST; END");
    }
    void SetUp() override
    {
        schedtest::useOwnDatabase("report_fed_test");
        // The fixed clock gives the header DATA of 2024-05-15 that the tests expect.
        task::taskClock().set(QDateTime(QDate(2024, 5, 15), QTime(12, 0)));
        ASSERT_TRUE(store.isValid());
        ASSERT_TRUE(temp.isValid());
        // The store directory setting points at a fresh temporary directory for each test, and the
        // builder's private directories go under temp.
        ASSERT_TRUE(db::settings::setValue(report::fed::storeDirSetting, store.path()));
        params.tempRoot = temp.path();
    }
    void TearDown() override
    {
        // The private directory of the document never stays behind
        EXPECT_TRUE(QDir(temp.path())
                        .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
                        .isEmpty());
        task::taskClock().set(QDateTime());
    }

    // The task lives on this stack frame, so keep points at it only while runTask runs and is
    // reset to null afterwards.
    void build(const QUuidEx& taskId, Events& events, task::CreateReportFed** keep = nullptr)
    {
        task::CreateReportFed t {taskId, QUuidEx()};
        t.setEventSink(events.sink());
        t.setOutputParams(params);
        if (keep)
            *keep = &t;
        runTask(t);
        retCode = t.retCode();
        interrupted = t.interrupted();
        contentId = t.contentId();
        if (keep)
            *keep = nullptr;
    }

    QTemporaryDir store;
    QTemporaryDir temp;
    report::fed::OutputParams params;
    // -100 keeps a result from an earlier build from looking like the current one.
    qint32 retCode = {-100};
    bool interrupted = {false};
    QUuidEx contentId;
};

} // namespace

TEST_F(CreateReportFedTest, MonthlyCountsAsComputedFromTheLines)
{
    QUuidEx reportId;
    // The period Jan 15 to Mar 10 is widened to whole months, Jan 1 to Mar 31, so three months are
    // expected.
    const QUuidEx taskId = insertReport({"RPE_0002", at(2024, 1, 15), at(2024, 3, 10)}, &reportId);
    Events events;
    build(taskId, events);
    ASSERT_EQ(retCode, 0);

    const Stored s = stored(taskId);
    EXPECT_EQ(s.status, 2);
    ASSERT_TRUE(s.xml.startsWith("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<RP_EXP>\n"));
    QDomDocument doc;
    ASSERT_TRUE(doc.setContent(s.xml));
    const QDomElement root = doc.documentElement();
    EXPECT_EQ(text(root, "ZGLV/DATA"), "2024-05-15");
    EXPECT_EQ(text(root, "ZGLV/FILENAME"), "RPE_0002");
    for (const char* part : {"ZAPH_EXP", "EXPERTS"})
    {
        EXPECT_EQ(text(root, QString(part) + "/DATE_RANGE/BEGIN"), "2024-01-01");
        EXPECT_EQ(text(root, QString(part) + "/DATE_RANGE/END"), "2024-03-31");
    }

    const QList<QDomElement> zaph =
        children(root.firstChildElement("ZAPH_EXP").firstChildElement("MONTHS"), "MONTH");
    const QList<QDomElement> experts =
        children(root.firstChildElement("EXPERTS").firstChildElement("MONTHS"), "MONTH");
    ASSERT_EQ(zaph.size(), 3);
    ASSERT_EQ(experts.size(), 3);
    const char* kinds[] = {"MEE", "EKMP"};
    // Sums every band and defect count, so the test fails if all counts are zero and the
    // comparisons would pass with nothing counted.
    qint64 anyCount = 0;
    for (int m = 0; m < 3; ++m)
    {
        const QDate first = QDate(2024, 1 + m, 1);
        SCOPED_TRACE(first.toString("yyyy-MM").toStdString());
        const Counts c = expectedCounts(first);
        for (const QDomElement& month : {zaph[m], experts[m]})
        {
            EXPECT_EQ(text(month, "DATE/BEGIN"), first.toString("yyyy-MM-dd"));
            EXPECT_EQ(text(month, "DATE/END"),
                      first.addMonths(1).addDays(-1).toString("yyyy-MM-dd"));
        }
        for (int k = 0; k < 2; ++k)
        {
            const QList<QDomElement> bands = children(
                zaph[m].firstChildElement(kinds[k]).firstChildElement("SCORES"), "SCORE_RANGE");
            const QList<QDomElement> exp = children(
                experts[m].firstChildElement(kinds[k]).firstChildElement("SCORES"), "SCORE_RANGE");
            ASSERT_EQ(bands.size(), 3);
            ASSERT_EQ(exp.size(), 3);
            qint64 total = 0;
            for (int b = 0; b < 3; ++b)
            {
                EXPECT_EQ(text(bands[b], "COUNT").toLongLong(), c.band[k][b]) << kinds[k] << b;
                EXPECT_EQ(text(exp[b], "CHECKED").toLongLong(), c.checked[k][b]) << kinds[k] << b;
                EXPECT_EQ(text(exp[b], "DEFECT").toLongLong(), c.defect[k][b]) << kinds[k] << b;
                total += c.band[k][b];
                anyCount += c.band[k][b] + c.defect[k][b];
            }
            EXPECT_EQ(text(zaph[m].firstChildElement(kinds[k]), "TOTAL_COUNT").toLongLong(), total);
            // Only the ZAPH_EXP section carries TOTAL_COUNT; the EXPERTS section must not.
            EXPECT_TRUE(
                experts[m].firstChildElement(kinds[k]).firstChildElement("TOTAL_COUNT").isNull());
        }
    }
    EXPECT_GT(anyCount, 0);

    // 0, one step, 20 per month, 100; the step is 1 for three months
    std::vector<qint32> expected {0};
    // For three months the step is 1: after 0, one step, then 20 per month gives 61 steps, ending
    // at 61 before the final 100.
    for (int i = 1; i <= 61; ++i)
        expected.push_back(i);
    expected.push_back(100);
    EXPECT_EQ(events.progress(), expected);
    const auto contents = events.contents();
    ASSERT_EQ(contents.size(), 1u);
    EXPECT_EQ(contents[0].taskType, TaskType::CreateReportFed);
    // The content event and the task both name the REPORT_FED row id, not the task id.
    EXPECT_EQ(contents[0].contentId, reportId);
    EXPECT_EQ(contentId, reportId);
    EXPECT_FALSE(contents[0].isPeriodic);

    // Not periodic: no archive
    EXPECT_TRUE(QDir(store.path()).entryList(QDir::Files).isEmpty());
}

TEST_F(CreateReportFedTest, ProgressAndEmptyPeriod)
{
    // One month: steps of 4
    {
        // Feb 10 to Feb 11 lies in one month.
        const QUuidEx taskId = insertReport({"RPE_0003", at(2024, 2, 10), at(2024, 2, 11)});
        Events events;
        build(taskId, events);
        ASSERT_EQ(retCode, 0);
        std::vector<qint32> expected;
        // 0 and then 21 steps of 4 (one step plus 20 for the month) end at 84 before the final
        // 100.
        for (int i = 0; i <= 84; i += 4)
            expected.push_back(i);
        expected.push_back(100);
        EXPECT_EQ(events.progress(), expected);
    }
    // End month before the begin month: no month, stored as the golden
    // document says
    {
        // Begin Mar 5 and end Feb 20 give a begin month after the end month, so no month is built
        // and progress is just 0, 0, 100.
        const QUuidEx taskId = insertReport({"RPE_0001", at(2024, 3, 5), at(2024, 2, 20)});
        Events events;
        build(taskId, events);
        ASSERT_EQ(retCode, 0);
        EXPECT_EQ(events.progress(), (std::vector<qint32> {0, 0, 100}));
        const Stored s = stored(taskId);
        EXPECT_EQ(s.status, 2);
        QFile golden {QFileInfo(QString::fromUtf8(__FILE__)).absolutePath()
                      + "/golden/report_fed_no_months.xml"};
        ASSERT_TRUE(golden.open(QIODevice::ReadOnly));
        // XML_DATA holds the UTF-8 form, while the golden file is in windows-1251, so the golden
        // file is converted before comparing.
        EXPECT_EQ(s.xml, iconv(golden.readAll(), "CP1251", "UTF-8"));
    }
}

// The document of the per-count statements (monthly staging, one statement
// per kind, band and count, clearing), built here on the same lines
QByteArray perCountDocument(const QString& name, const QDate& created, const QDate& begin,
                            const QDate& end, const QUuidEx& score)
{
    using namespace report::fed;
    // A second, independent route to the same document. For each month it fills staging rows, runs
    // one count statement per kind, count and band, and then clears staging. Everything runs in
    // one transaction that is rolled back, so no staging rows stay behind.
    Document doc {name, created, begin, end};
    db::firebird::Transaction::Ptr tr = dbpool().connect()->createTransact();
    EXPECT_TRUE(tr->begin());
    QSqlQuery q {db::firebird::createResult(tr)};
    const QVariant scoreVar = sql::bindVariant(score);
    // begin is the first day of a month here, so adding one month each pass stays on first days
    // and stops after the end month.
    for (QDate m = begin; m <= end; m = m.addMonths(1))
    {
        const QDate next = m.addMonths(1);
        EXPECT_TRUE(q.prepare(stagingStatement));
        bindMonth(q, m, next);
        EXPECT_TRUE(q.exec());
        KindCounts counts[2];
        for (Kind kind : {Kind::Mee, Kind::Ekmp})
            for (Count c : {Count::Band, Count::Checked, Count::Defect})
                for (int b = 0; b < BandCount; ++b)
                {
                    EXPECT_TRUE(q.prepare(countStatement(kind, c)));
                    bindCount(q, scoreVar, m, next, bands[b]);
                    EXPECT_TRUE(q.exec() && q.first());
                    KindCounts& k = counts[int(kind)];
                    qint64* target = (c == Count::Band)      ? k.band
                                     : (c == Count::Checked) ? k.checked
                                                             : k.defect;
                    target[b] = q.value(0).toLongLong();
                }
        // Staging must be empty before the next month is staged, or its rows would be counted
        // again.
        EXPECT_TRUE(q.exec(clearingStatement));
        doc.addMonth(m, next.addDays(-1), counts[0], counts[1]);
    }
    tr->rollback();
    return doc.text().toUtf8();
}

// The one-statement counting stores byte for byte the document of the
// per-count statements: over months with lines, without lines, for either
// score of the same lines
TEST_F(CreateReportFedTest, SameDocumentAsThePerCountStatements)
{
    struct Case
    {
        const char* what;
        QDateTime begin;
        QDateTime end;
        QUuidEx score;
    };
    const Case cases[] = {
        {"lines in every month", at(2023, 12, 1), at(2024, 4, 30), scoreId},
        {"empty months around", at(2023, 10, 20), at(2024, 6, 2), scoreId},
        {"the other score", at(2023, 11, 1), at(2024, 5, 1), otherScoreId},
        {"one month", at(2024, 2, 29), at(2024, 2, 29), scoreId},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A Cyrillic name, so the byte comparison also covers non-ASCII text in FILENAME.
        const QString name = QString::fromUtf8(u8"РПЭ_сверка");
        const QUuidEx taskId = insertReport({name, c.begin, c.end, false, c.score});
        Events events;
        build(taskId, events);
        ASSERT_EQ(retCode, 0);
        const Stored s = stored(taskId);
        EXPECT_EQ(s.status, 2);
        // The begin and end are widened to month borders the same way as in the builder, and the
        // creation date is the clock date.
        const QDate begin = task::firstDay(c.begin);
        const QDate end = task::firstDay(c.end).addMonths(1).addDays(-1);
        const QByteArray expected = perCountDocument(name, QDate(2024, 5, 15), begin, end, c.score);
        EXPECT_EQ(s.xml, expected);
        // Guards against both routes producing documents without any counts.
        EXPECT_TRUE(s.xml.contains("<COUNT>"));
    }
}

// A periodic report is packed into "<store>/<name>.oms" holding the bare
// name and the windows-1251 form of the stored document
TEST_F(CreateReportFedTest, PeriodicReportArchived)
{
    test::LogCapture log;
    const QString name = QString::fromUtf8(u8"РПЭ_Тест 1");
    const QUuidEx taskId = insertReport({name, at(2024, 4, 1), at(2024, 4, 30), true});
    Events events;
    build(taskId, events);
    ASSERT_EQ(retCode, 0);

    const Stored s = stored(taskId);
    EXPECT_EQ(s.status, 2);
    EXPECT_TRUE(s.xml.contains(u8"<FILENAME>РПЭ_Тест 1</FILENAME>"));

    // The archive is named after the report name with ".oms" added, directly in the store
    // directory.
    const QString archive = store.path() + "/" + name + ".oms";
    ASSERT_TRUE(QFileInfo::exists(archive));
    EXPECT_EQ(QString::fromUtf8(run("unzip", {"-Z1", archive})), name + "\n");
    const QByteArray file = run("unzip", {"-p", archive});
    // The archived entry is the windows-1251 form of the stored UTF-8 text.
    EXPECT_EQ(file, iconv(s.xml, "UTF-8", "CP1251"));
    EXPECT_TRUE(file.contains("<FILENAME>\xD0\xCF\xDD_\xD2\xE5\xF1\xF2 1</FILENAME>"));

    EXPECT_TRUE(log.contains(QString::fromUtf8(u8"Отчет %1.oms сохранен в директорию %2")
                                 .arg(name, store.path())
                                 .toStdString()));
}

TEST_F(CreateReportFedTest, OutputFailuresLeaveTheReportFailed)
{
    // The script is placed beside the temp directory, not in it, because TearDown requires temp to
    // be empty; it is removed at the end.
    const QString sleeper = temp.path() + "/../" + QFileInfo(temp.path()).fileName() + "-zip";
    {
        QFile f {sleeper};
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\nexec sleep 10\n");
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    struct Case
    {
        const char* what;
        QString name;
        bool periodic;
        QString storeDir;
        QString program;
        int finishTimeout;
        QString event;
        qint32 code;
    };
    const QString missing = store.path() + "/missing";
    // The first five cases fail while producing output and return 1. Four of them are periodic and
    // fail at the store directory or the archiver. The slash in "../RPE_0014" makes the temporary
    // file fail to open even without archiving. The refused success update returns 2.
    const Case cases[] = {
        {"store directory missing", "RPE_0010", true, missing, "/usr/bin/zip", 30000,
         QString::fromUtf8(u8"Не обнаружена директория для сохранения отчетов: ") + missing, 1},
        {"archiver not started", "RPE_0011", true, store.path(), store.path() + "/no-zip", 30000,
         QString::fromUtf8(u8"Ошибка запуска архиватора ZIP"), 1},
        {"archiver too slow", "RPE_0012", true, store.path(), sleeper, 300,
         QString::fromUtf8(u8"Превышено время работы архиватора ZIP"), 1},
        {"archiver exit code", "RPE_0013", true, store.path(), "/bin/false", 30000,
         QString::fromUtf8(u8"Архиватор ZIP завершил работу с кодом ошибки: 1"), 1},
        {"name with a slash", "../RPE_0014", false, store.path(), "/usr/bin/zip", 30000,
         QString::fromUtf8(u8"Ошибка открытия временного файла"), 1},
        {"success update refused", "fail-success", false, store.path(), "/usr/bin/zip", 30000,
         QString::fromUtf8(u8"Ошибка выполнения SQL запроса"), 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        test::LogCapture log;
        // The setting and params carry over to later cases, so every case sets all three itself.
        ASSERT_TRUE(db::settings::setValue(report::fed::storeDirSetting, c.storeDir));
        params.archiver.program = c.program;
        params.archiver.finishTimeout = c.finishTimeout;
        const QUuidEx taskId = insertReport({c.name, at(2024, 2, 1), at(2024, 2, 28), c.periodic});
        Events events;
        build(taskId, events);
        EXPECT_EQ(retCode, c.code);
        const Stored s = stored(taskId);
        // Status 3, XML_DATA still "old", no content event and no archive: a failure leaves no
        // part of the run.
        EXPECT_EQ(s.status, 3);
        EXPECT_EQ(s.xml, QByteArray("old"));
        EXPECT_TRUE(events.contents().empty());
        EXPECT_TRUE(log.contains(c.event.toStdString())) << c.event.toStdString();
        EXPECT_TRUE(log.contains(u8"Задача 'Отчет (федеральный)' завершена"));
        EXPECT_FALSE(QFileInfo::exists(store.path() + "/" + c.name + ".oms"));
    }
    QFile::remove(sleeper);
}

TEST_F(CreateReportFedTest, NoReportRow)
{
    test::LogCapture log;
    const QUuidEx taskId {QUuid::createUuid()};
    // This task row has no REPORT_FED row, so the builder's first query returns no rows.
    insertTask(taskId, "create_report_fed");
    Events events;
    build(taskId, events);
    EXPECT_EQ(retCode, task::RetInfo::General);
    EXPECT_TRUE(events.messages().empty());
    EXPECT_TRUE(log.contains(u8"SQL запрос вернул пустой набор данных"));
}

// An interrupt between two statements of the second month: interrupt
// ending, nothing of the run kept
TEST_F(CreateReportFedTest, InterruptMidBuild)
{
    test::LogCapture log;
    // Three periodic months give steps of 1 after 0 and the first step. The 25th progress event
    // (value 24) therefore falls inside the second month's statements.
    const QUuidEx taskId = insertReport({"RPE_0020", at(2024, 1, 1), at(2024, 3, 31), true});
    Events events;
    task::CreateReportFed t {taskId, QUuidEx()};
    t.setOutputParams(params);
    int seen = 0;
    // The interrupt is made while the builder sits in its event sink; exactly 25 progress events
    // show it stopped at the next check.
    events.onEvent = [&](const Message::Ptr& m) {
        if (m->command() != command::TaskProgress || ++seen != 25)
            return;
        // From another thread, as the scheduler does
        std::thread stopper([&t] { t.interrupt(); });
        stopper.join();
    };
    t.setEventSink(events.sink());
    runTask(t);
    EXPECT_EQ(t.retCode(), task::RetInfo::Interrupt);
    EXPECT_TRUE(t.interrupted());
    const Stored s = stored(taskId);
    EXPECT_EQ(s.status, 3);
    EXPECT_EQ(s.xml, QByteArray("old"));
    EXPECT_EQ(events.progress().size(), 25u);
    EXPECT_TRUE(log.contains(u8"Выполнение задачи 'Отчет (федеральный)' прервано пользователем"));
    // SYNC_DATA_FED must hold no rows after the interrupt.
    EXPECT_EQ(value("SELECT COUNT(*) FROM SYNC_DATA_FED").toInt(), 0);
    EXPECT_TRUE(QDir(store.path()).entryList(QDir::Files).isEmpty());
}

// ---- the periodic trigger

class ReportFedTriggerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        schedtest::useOwnDatabase("report_fed_test");
        task::taskClock().set(QDateTime(QDate(2024, 5, 15), QTime(12, 0)));
        // Scoring tasks and scores are cleared so each test sees only the ones it inserts.
        exec("DELETE FROM TASK WHERE TASK_TYPE = 'score_calc'");
        exec("DELETE FROM SCORE");
        triggerId = QUuidEx(QUuid::createUuid());
        insertTask(triggerId, "report_fed", 1);
    }
    void TearDown() override { task::taskClock().set(QDateTime()); }

    void trigger()
    {
        task::ReportFed t {triggerId, QUuidEx()};
        // posted is filled under lock, since the post callback and the test read it apart from the
        // task.
        t.setPost([this](const Message::Ptr& m) {
            std::lock_guard<std::mutex> locker {lock};
            posted.push_back(m);
        });
        runTask(t);
        retCode = t.retCode();
    }

    QUuidEx triggerId;
    std::mutex lock;
    std::vector<Message::Ptr> posted;
    qint32 retCode = {-100};
};

TEST_F(ReportFedTriggerTest, PostsTheNewestScoreOfThePeriodicScoring)
{
    const QUuidEx single {QUuid::createUuid()};
    const QUuidEx periodic {QUuid::createUuid()};
    // The third insertTask argument tells the single scoring task (0) from the periodic one (1).
    insertTask(single, "score_calc", 0);
    insertTask(periodic, "score_calc", 1);
    const QUuidEx older {QUuid::createUuid()}, newer {QUuid::createUuid()},
        other {QUuid::createUuid()};
    exec("INSERT INTO SCORE (ID, TASK_ID, CREATE_DATE) VALUES (?, ?, ?)", older, periodic,
         at(2024, 3, 1));
    exec("INSERT INTO SCORE (ID, TASK_ID, CREATE_DATE) VALUES (?, ?, ?)", newer, periodic,
         at(2024, 4, 1));
    // This score is the newest of all but belongs to the single scoring task, so it must not be
    // chosen.
    exec("INSERT INTO SCORE (ID, TASK_ID, CREATE_DATE) VALUES (?, ?, ?)", other, single,
         at(2024, 5, 1));

    trigger();
    ASSERT_EQ(retCode, 0);
    ASSERT_EQ(posted.size(), 1u);
    const Message::Ptr& m = posted[0];
    EXPECT_EQ(m->command(), command::TaskReportFedCreate);
    EXPECT_EQ(m->type(), Message::Type::Command);
    EXPECT_EQ(m->execStatus(), Message::ExecStatus::Unknown);

    data::TaskReportFedCreate r;
    ASSERT_TRUE(bool(readFromMessage(m, r)));
    // Of the periodic task's scores, the one with the later CREATE_DATE (Apr 1) is posted.
    EXPECT_EQ(r.scoreId, newer);
    EXPECT_EQ(r.userId, QUuidEx());
    EXPECT_TRUE(r.id.isNull());
    EXPECT_TRUE(r.taskId.isNull());
    EXPECT_EQ(r.name, "Task Report Fed");
    // The trigger leaves the period invalid; it names only the score and marks the request
    // periodic.
    EXPECT_FALSE(r.period.begin.isValid());
    EXPECT_FALSE(r.period.end.isValid());
    EXPECT_TRUE(r.isPeriodic);
    EXPECT_FALSE(r.isCorrection);
    EXPECT_EQ(r.orderNum, 0);
    EXPECT_EQ(r.execStatus, data::ReportFed::ExecStatus::Undefined);
}

TEST_F(ReportFedTriggerTest, NothingToReportOn)
{
    struct Case
    {
        const char* what;
        bool scoringTask;
        const char* event;
    };
    // With no periodic scoring task the query finds no row. With one but no score of its own, the
    // message names that task's id.
    const Case cases[] = {
        {"no periodic scoring task", false, u8"SQL запрос вернул пустой набор данных"},
        {"scoring task without score", true, u8"Отсутствуют оценки, созданные задачей '%1'"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        test::LogCapture log;
        exec("DELETE FROM TASK WHERE TASK_TYPE = 'score_calc'");
        const QUuidEx scoring {QUuid::createUuid()};
        // A single scoring task with a score never counts
        const QUuidEx single {QUuid::createUuid()};
        insertTask(single, "score_calc", 0);
        // The single task's score exists in both cases but must never make the trigger post.
        exec("INSERT INTO SCORE (ID, TASK_ID) VALUES (?, ?)", QUuidEx(QUuid::createUuid()), single);
        if (c.scoringTask)
            insertTask(scoring, "score_calc", 1);

        posted.clear();
        trigger();
        EXPECT_EQ(retCode, task::RetInfo::General);
        EXPECT_TRUE(posted.empty());
        QString event = QString::fromUtf8(c.event);
        if (c.scoringTask)
            event = event.arg(scoring.toString().remove('{').remove('}'));
        EXPECT_TRUE(log.contains(event.toStdString())) << event.toStdString();
        EXPECT_TRUE(log.contains(u8"Задача 'Регулярное создание отчета ЦДОРН' завершена"));
    }
}
