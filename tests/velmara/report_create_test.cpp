// The analytic report task against a real server: seeded claims and scores,
// every report type, ranging, sort order and list filter, the kept groups
// compared with groups computed here from the seeded data

#include "log_capture.h"
#include "report_test_support.h"

#include <gtest/gtest.h>

#include "reports/create_report.h"
#include "service/task_factory.h"

#include <QSqlQuery>

#include <algorithm>
#include <map>
#include <optional>
#include <random>

using namespace communication;
using namespace reporttest;

namespace {

using Text = std::optional<QString>;

// A seeded claim: an unsynced claim gets score rows only and no SYNC_DATA row, so every field of
// it counts as NULL in expectedRows.
struct Claim
{
    // Links the claim's SYNC_DATA row with its SCORE_DATA rows.
    QUuidEx gkey = {QUuid::createUuid()};
    bool synced = {true};
    Text lpu, mkb, vidmp, profil;
    std::optional<double> sumRub;
    double mee = {0};
    double ekmp = {0};
};

// A stored or expected result row
struct Row
{
    // Code and name are optional so that NULL columns stay distinguishable from empty text; value
    // is the group's sum and count its number of claims.
    Text code;
    Text name;
    double value = {0};
    qint64 count = {0};
};

// Fresh per run; otherScoreId holds 1 - MEE and 1 - EKMP for every claim, so a report ranking the
// wrong score gives other sums.
const QUuidEx scoreId = QUuidEx(QUuid::createUuid());
const QUuidEx otherScoreId = QUuidEx(QUuid::createUuid());

// A function-local static so that the suite setup fills it once and every later test computes its
// expectations from the same claims.
std::vector<Claim>& claims()
{
    static std::vector<Claim> c;
    return c;
}

// Names of the reference tables by code; a code missing here has no row
const std::map<QString, QString> lpuNames = {{"101", u8"ГБУЗ Поликлиника №1"},
                                             {"102", u8"Больница им. Пирогова"},
                                             {"103", u8"Клиника 'Здоровье'"}};
const std::map<QString, QString> vidmpNames = {{"1", u8"Первичная"}, {"2", u8"Специализированная"}};
const std::map<QString, QString> profilNames = {{"10", u8"Терапия"}, {"20", u8"Хирургия"}};
// Names exist only for M00 to M11, while seed draws M00 to M13, so M12 and M13 rows must come out
// without a name; the same holds for clinics 104 and 105, kind 3 and profiles 30 and 40.
std::map<QString, QString> mkbNames()
{
    std::map<QString, QString> m;
    for (int i = 0; i < 12; ++i)
        m[QString("M%1").arg(i, 2, 10, QChar('0'))] = QString::fromUtf8(u8"Диагноз ")
                                                      + QString::number(i);
    return m;
}

void seed()
{
    // A fixed seed makes the claims and all expected rows the same on every run.
    std::mt19937 gen {20240515};
    auto pick = [&](int n) { return int(gen() % unsigned(n)); };
    auto prob = [&] { return double(gen() % 1000000) / 1000000.0; };

    const QStringList lpus = {"101", "102", "103", "104", "105"};
    const QStringList vidmps = {"1", "2", "3"};
    const QStringList profils = {"10", "20", "30", "40"};

    std::vector<Claim>& cs = claims();
    // Claim 0 falls in every modulo case, so it is unsynced and has no clinic, diagnosis or sum;
    // 13 claims (every 31st) are unsynced.
    for (int i = 0; i < 400; ++i)
    {
        Claim c;
        c.lpu = lpus[pick(lpus.size())];
        c.mkb = QString("M%1").arg(pick(14), 2, 10, QChar('0'));
        c.vidmp = vidmps[pick(vidmps.size())];
        c.profil = profils[pick(profils.size())];
        c.sumRub = 100.0 + pick(100000) / 7.0;
        c.mee = prob();
        c.ekmp = prob();
        if (i % 37 == 0)
            c.lpu.reset();
        if (i % 41 == 0)
            c.mkb.reset();
        if (i % 43 == 0)
            c.sumRub.reset();
        if (i % 31 == 0)
            c.synced = false;
        cs.push_back(c);
    }

    // The tables are emptied so that the report sees only these claims and names.
    exec("DELETE FROM SYNC_DATA");
    exec("DELETE FROM SCORE_DATA");
    for (const char* t : {"NSI_LPU", "NSI_MKB", "NSI_VIDMP", "NSI_PROFILE"})
        exec(QString("DELETE FROM ") + t);

    for (const auto& n : lpuNames)
        exec("INSERT INTO NSI_LPU (CODE, FULL_NAME, SHORT_NAME) VALUES (?, ?, ?)", n.first.toInt(),
             n.second + " (full)", n.second);
    for (const auto& n : mkbNames())
        exec("INSERT INTO NSI_MKB (MKB_CODE, MKB_NAME) VALUES (?, ?)", n.first, n.second);
    for (const auto& n : vidmpNames)
        exec("INSERT INTO NSI_VIDMP (ID, VMPNAME) VALUES (?, ?)", n.first.toInt(), n.second);
    for (const auto& n : profilNames)
        exec("INSERT INTO NSI_PROFILE (ID, PRNAME) VALUES (?, ?)", n.first.toInt(), n.second);

    // All claim and score rows go in one transaction, committed only once every insert succeeded.
    db::firebird::Driver::Ptr drv = dbpool().connect();
    db::firebird::Transaction::Ptr tr = drv->createTransact();
    ASSERT_TRUE(tr->begin());
    QSqlQuery sync {db::firebird::createResult(tr)};
    ASSERT_TRUE(
        sync.prepare("INSERT INTO SYNC_DATA (GKEY, CODE_LPU, MKB1, VID_MP, PROFIL, SUM_RUB)"
                     " VALUES (?, ?, ?, ?, ?, ?)"));
    QSqlQuery score {db::firebird::createResult(tr)};
    ASSERT_TRUE(
        score.prepare("INSERT INTO SCORE_DATA (SCORE_ID, GKEY, MEE, EKMP) VALUES (?, ?, ?, ?)"));
    auto text = [](const Text& t) {
        return t ? sql::bindVariant(*t) : sql::bindVariant(QString());
    };
    for (const Claim& c : cs)
    {
        // Unsynced claims still get both score rows, so they join the NULL group in expectedRows.
        if (c.synced)
        {
            sql::addBindValue(sync, c.gkey);
            sync.addBindValue(text(c.lpu));
            sync.addBindValue(text(c.mkb));
            sync.addBindValue(text(c.vidmp));
            sync.addBindValue(text(c.profil));
            // A missing sum is bound as a NULL of type double, so it is kept apart from a sum of
            // 0.
            sync.addBindValue(c.sumRub ? QVariant(*c.sumRub)
                                       : QVariant(QMetaType::fromType<double>()));
            ASSERT_TRUE(sync.exec());
        }
        sql::addBindValue(score, scoreId, c.gkey, c.mee, c.ekmp);
        ASSERT_TRUE(score.exec());
        // The same claims under another score, with other values
        sql::addBindValue(score, otherScoreId, c.gkey, 1.0 - c.mee, 1.0 - c.ekmp);
        ASSERT_TRUE(score.exec());
    }
    ASSERT_TRUE(tr->commit());
}

// The report as the ranking should give it, computed from the seeded claims
std::vector<Row> expectedRows(const data::Report& r)
{
    // A blank list lets everything pass, a missing value included; spaces and apostrophes are
    // removed first, so " 1 01,10'2, " becomes {"101", "102", ""}, and a missing value never
    // matches a non-empty list.
    auto inList = [](const QString& list, const Text& value) {
        QString t = list;
        if (t.trimmed().isEmpty())
            return true;
        t.remove(' ');
        t.remove('\'');
        return value.has_value() && t.split(',').contains(*value);
    };
    const bool asc = (r.sort == ReportSort::Ascending);
    const int ranging = int(r.ranging);

    struct Group
    {
        qint64 count = 0;
        std::optional<double> sum;
    };
    std::map<Text, Group> groups;
    for (const Claim& c : claims())
    {
        const Text none;
        const Text& lpu = c.synced ? c.lpu : none;
        const Text& mkb = c.synced ? c.mkb : none;
        const Text& vidmp = c.synced ? c.vidmp : none;
        const Text& profil = c.synced ? c.profil : none;
        const bool hasSumRub = c.synced && c.sumRub.has_value();
        const double sumRub = hasSumRub ? c.sumRub.value() : 0.0;

        // Rankings 1 and 2 use MEE, 3 and 4 EKMP; descending keeps scores at or above the
        // threshold, ascending at or below, and any other ranging keeps every claim.
        const double p = (ranging == 1 || ranging == 2) ? c.mee : c.ekmp;
        if (ranging >= 1 && ranging <= 4 && !(asc ? p <= r.threshold : p >= r.threshold))
            continue;
        if (!inList(r.mkb, mkb) || !inList(r.lpu, lpu) || !inList(r.vidmp, vidmp)
            || !inList(r.medProfile, profil))
            continue;

        Text key;
        switch (r.type)
        {
            case ReportType::Lpu:
                key = lpu;
                break;
            case ReportType::Mkb:
                key = mkb;
                break;
            case ReportType::Vidmp:
                key = vidmp;
                break;
            case ReportType::MedProfile:
                key = profil;
                break;
            default:
                break;
        }
        // The empty key collects unsynced claims and claims without the grouping code; its count
        // stays 0 because only claims with a code are counted.
        Group& g = groups[key];
        if (key)
            ++g.count;
        // Ranging 1 or 3 adds the score and 2 or 4 adds score times sum, e.g. MEE 0.5 on 200
        // roubles adds 100; a claim without a sum adds nothing, so a group of only such claims
        // keeps a NULL sum.
        std::optional<double> s;
        if (ranging == 1 || ranging == 3)
            s = p;
        else if ((ranging == 2 || ranging == 4) && hasSumRub)
            s = p * sumRub;
        else if (ranging < 1 || ranging > 4)
            s = 0.0;
        if (s)
            g.sum = g.sum.value_or(0.0) + *s;
    }

    std::vector<std::pair<Text, Group>> sorted(groups.begin(), groups.end());
    // NULL sums come first in ascending and last in descending order
    std::sort(sorted.begin(), sorted.end(), [asc](const auto& a, const auto& b) {
        const auto& x = a.second.sum;
        const auto& y = b.second.sum;
        if (!x || !y)
            return asc ? (!x && y) : (x && !y);
        return asc ? *x < *y : *x > *y;
    });
    // Keeps the first recordCount groups after sorting; a negative count keeps none.
    if (int(sorted.size()) > r.recordCount)
        sorted.resize(size_t(std::max(0, r.recordCount)));

    std::map<QString, QString> names;
    switch (r.type)
    {
        case ReportType::Lpu:
            names = lpuNames;
            break;
        case ReportType::Mkb:
            names = mkbNames();
            break;
        case ReportType::Vidmp:
            names = vidmpNames;
            break;
        case ReportType::MedProfile:
            names = profilNames;
            break;
        default:
            break;
    }
    std::vector<Row> rows;
    for (const auto& g : sorted)
    {
        Row row;
        row.code = g.first;
        if (g.first && names.count(*g.first))
            row.name = names.at(*g.first);
        row.value = g.second.sum.value_or(0.0);
        row.count = g.second.count;
        rows.push_back(row);
    }
    return rows;
}

std::vector<Row> storedRows(const QUuidEx& reportId)
{
    std::vector<Row> rows;
    QSqlQuery q {db::firebird::createResult(dbpool().connect())};
    // Rows come back in no particular order, so callers sort them before comparing.
    EXPECT_TRUE(sql::exec(q,
                          "SELECT RESULT_CODE, RESULT_NAME, RESULT_VALUE, RESULT_COUNT"
                          " FROM REPORT_DATA WHERE REPORT_ID = ?",
                          reportId));
    while (q.next())
    {
        Row row;
        if (!q.value(0).isNull())
            row.code = q.value(0).toString();
        if (!q.value(1).isNull())
            row.name = q.value(1).toString();
        row.value = q.value(2).toDouble();
        row.count = q.value(3).toLongLong();
        rows.push_back(row);
    }
    return rows;
}

// Both lists in one order: by value, then by code
void sortRows(std::vector<Row>& rows)
{
    // Values within a relative 1e-6 count as equal and are ordered by code, where an empty
    // optional sorts before any code, so rounding in the database does not reorder the lists.
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        if (std::abs(a.value - b.value) > 1e-6 * std::max(1.0, std::abs(a.value)))
            return a.value < b.value;
        return a.code < b.code;
    });
}

std::string show(const Text& t)
{
    // Printing absent values as "NULL" makes two NULLs compare equal and mismatches readable.
    return t ? t->toStdString() : std::string("NULL");
}

// A REPORT row with its task row; NULL threshold or count where asked
struct Request
{
    const char* what;
    ReportType type;
    ReportRanging ranging;
    ReportSort sort;
    std::optional<double> threshold;
    std::optional<qint32> recordCount;
    const char* lpu;
    const char* mkb;
    const char* vidmp;
    const char* profil;
    QUuidEx score = {scoreId};
};

// Returns the report as the task should read it; when threshold or count is absent the REPORT
// column is NULL and r keeps the defaults of data::Report, which expectedRows then ranks with.
data::Report insertReport(const Request& req, const QUuidEx& taskId)
{
    data::Report r;
    r.id = QUuidEx(QUuid::createUuid());
    r.taskId = taskId;
    r.scoreId = req.score;
    r.type = req.type;
    r.ranging = req.ranging;
    r.sort = req.sort;
    if (req.threshold)
        r.threshold = *req.threshold;
    if (req.recordCount)
        r.recordCount = *req.recordCount;
    r.lpu = QString::fromUtf8(req.lpu);
    r.mkb = QString::fromUtf8(req.mkb);
    r.vidmp = QString::fromUtf8(req.vidmp);
    r.medProfile = QString::fromUtf8(req.profil);

    // A task row of type create_report is needed alongside the REPORT row for each run.
    insertTask(taskId, "create_report");
    QSqlQuery q {db::firebird::createResult(dbpool().connect())};
    EXPECT_TRUE(
        q.prepare("INSERT INTO REPORT (ID, TASK_ID, SCORE_ID, NAME, REPORT_TYPE,"
                  " CODE_LPU, CODE_MKB, VIDMP, MED_PROFILE, THRESHOLD, RECORD_COUNT,"
                  " RANGING_TYPE, SORT_TYPE, PRESENT_TYPE)"
                  " VALUES (:ID, :TASK_ID, :SCORE_ID, :NAME, :REPORT_TYPE, :CODE_LPU,"
                  " :CODE_MKB, :VIDMP, :MED_PROFILE, :THRESHOLD, :RECORD_COUNT,"
                  " :RANGING_TYPE, :SORT_TYPE, 3)"));
    sql::bindValue(q, ":ID", r.id);
    sql::bindValue(q, ":TASK_ID", taskId);
    sql::bindValue(q, ":SCORE_ID", r.scoreId);
    sql::bindValue(q, ":NAME", QString::fromUtf8(req.what));
    sql::bindValue(q, ":REPORT_TYPE", r.type);
    sql::bindValue(q, ":CODE_LPU", r.lpu);
    sql::bindValue(q, ":CODE_MKB", r.mkb);
    sql::bindValue(q, ":VIDMP", r.vidmp);
    sql::bindValue(q, ":MED_PROFILE", r.medProfile);
    sql::bindValue(q, ":THRESHOLD",
                   req.threshold ? QVariant(*req.threshold)
                                 : QVariant(QMetaType::fromType<double>()));
    sql::bindValue(q, ":RECORD_COUNT",
                   req.recordCount ? QVariant(*req.recordCount)
                                   : QVariant(QMetaType::fromType<qint32>()));
    sql::bindValue(q, ":RANGING_TYPE", r.ranging);
    sql::bindValue(q, ":SORT_TYPE", r.sort);
    EXPECT_TRUE(q.exec());
    return r;
}

qint32 reportStatus(const QUuidEx& taskId)
{
    // The tests expect 2 after a successful run and 3 after a failed one.
    return value("SELECT EXEC_STATUS FROM REPORT WHERE TASK_ID = ?", taskId).toInt();
}

class CreateReportTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Seeds once for the whole suite; SetUp selects the same database again before each test
        // so each one reads the seeded claims.
        schedtest::useOwnDatabase("report_create_test");
        seed();
    }
    void SetUp() override { schedtest::useOwnDatabase("report_create_test"); }
};

} // namespace

TEST_F(CreateReportTest, RanksAsComputedFromTheClaims)
{
    using T = ReportType;
    using R = ReportRanging;
    const ReportSort D = ReportSort::Descending, A = ReportSort::Ascending;
    const Request cases[] = {
        {"clinics by MEE, top 10", T::Lpu, R::MeeScores, D, 0.5, 10, "", "", "", ""},
        {"clinics by MEE, smallest", T::Lpu, R::MeeScores, A, 0.5, 10, "", "", "", ""},
        {"diagnoses by EKMP risk, FIRST 3", T::Mkb, R::EkmpRisk, D, 0.3, 3, "", "", "", ""},
        {"kinds of care by MEE risk", T::Vidmp, R::MeeRisk, A, 1.0, 10, "", "", "", ""},
        {"profiles by EKMP, listed", T::MedProfile, R::EkmpScores, D, 0.2, 10, "", "", "",
         "10, 3'0"},
        {"clinics, blanks and apostrophes", T::Lpu, R::MeeScores, D, 0.1, 10, " 1 01,10'2, ", "",
         "", ""},
        {"diagnoses within clinics", T::Mkb, R::MeeRisk, D, 0.0, 20, "101,103", "", "1, 2", ""},
        {"no ranging: no limit, sums 0", T::Mkb, R::Undefined, D, 0.9, 100, "", "", "", ""},
        {"NULL threshold and count", T::Mkb, R::MeeScores, D, {}, {}, "", "", "", ""},
        {"list text stays data", T::Mkb, R::MeeScores, D, 0.0, 10, "", "M01' OR '1'='1", "", ""},
        {"FIRST 0", T::Vidmp, R::EkmpScores, D, 0.5, 0, "", "", "", ""},
    };
    for (const Request& c : cases)
    {
        SCOPED_TRACE(c.what);
        const QUuidEx taskId {QUuid::createUuid()};
        const data::Report r = insertReport(c, taskId);

        Events events;
        task::CreateReport t {taskId, QUuidEx()};
        t.setEventSink(events.sink());
        // The report's id is the content id both on the task and in the single content event.
        runTask(t);
        ASSERT_EQ(t.retCode(), 0);
        EXPECT_EQ(reportStatus(taskId), 2);
        EXPECT_EQ(t.contentId(), r.id);

        std::vector<Row> expected = expectedRows(r);
        std::vector<Row> stored = storedRows(r.id);
        // Sizes are compared first; both lists are then sorted the same way, because stored order
        // is not fixed and equal sums may come in any order.
        ASSERT_EQ(stored.size(), expected.size());
        sortRows(expected);
        sortRows(stored);
        for (size_t i = 0; i < stored.size(); ++i)
        {
            EXPECT_EQ(show(stored[i].code), show(expected[i].code)) << i;
            EXPECT_EQ(show(stored[i].name), show(expected[i].name)) << i;
            EXPECT_NEAR(stored[i].value, expected[i].value,
                        1e-9 * std::max(1.0, std::abs(expected[i].value)))
                << i;
            EXPECT_EQ(stored[i].count, expected[i].count) << i;
        }

        // A successful run reports progress 0 and 100 only.
        EXPECT_EQ(events.progress(), (std::vector<qint32> {0, 100}));
        const auto contents = events.contents();
        ASSERT_EQ(contents.size(), 1u);
        EXPECT_EQ(contents[0].taskType, TaskType::CreateReport);
        EXPECT_EQ(contents[0].taskId, taskId);
        EXPECT_EQ(contents[0].contentId, r.id);
    }
}

// The ranked score is the report's: the same request on another score ranks
// other values
TEST_F(CreateReportTest, RanksOnlyTheReportsScore)
{
    const Request c {"other score",
                     ReportType::Lpu,
                     ReportRanging::MeeScores,
                     ReportSort::Descending,
                     0.0,
                     10,
                     "",
                     "",
                     "",
                     "",
                     otherScoreId};
    const QUuidEx taskId {QUuid::createUuid()};
    const data::Report r = insertReport(c, taskId);
    Events events;
    task::CreateReport t {taskId, QUuidEx()};
    t.setEventSink(events.sink());
    runTask(t);
    ASSERT_EQ(t.retCode(), 0);

    // Every claim scores 1 - MEE there: the sum per clinic is count - sum(MEE)
    data::Report main = r;
    main.scoreId = scoreId;
    std::vector<Row> expected = expectedRows(main);
    std::map<Text, double> sums;
    for (const Claim& c : claims())
    {
        // Unsynced claims land in the NULL clinic group, as in expectedRows.
        const Text key = c.synced ? c.lpu : Text();
        sums[key] += 1.0 - c.mee;
    }
    std::vector<Row> stored = storedRows(r.id);
    ASSERT_EQ(stored.size(), expected.size());
    for (const Row& row : stored)
        EXPECT_NEAR(row.value, sums[row.code], 1e-9 * std::max(1.0, sums[row.code]))
            << show(row.code);
}

TEST_F(CreateReportTest, Failures)
{
    // Collects log messages for the checks on logged error texts below.
    test::LogCapture log;

    // No REPORT row: nothing marked, nothing sent
    {
        const QUuidEx taskId {QUuid::createUuid()};
        insertTask(taskId, "create_report");
        Events events;
        task::CreateReport t {taskId, QUuidEx()};
        t.setEventSink(events.sink());
        runTask(t);
        // Without a REPORT row there is no status to set, so the task returns General and sends no
        // event.
        EXPECT_EQ(t.retCode(), task::RetInfo::General);
        EXPECT_TRUE(events.messages().empty());
        EXPECT_TRUE(log.contains(u8"SQL запрос вернул пустой набор данных"));
    }
    // A report type outside 1 to 4 does not prepare
    {
        const QUuidEx taskId {QUuid::createUuid()};
        // A report type outside the range makes the task fail with Sql and status 3, with no
        // result rows.
        const data::Report r = insertReport({"bad type", ReportType(7), ReportRanging::MeeScores,
                                             ReportSort::Descending, 0.5, 10, "", "", "", ""},
                                            taskId);
        Events events;
        task::CreateReport t {taskId, QUuidEx()};
        t.setEventSink(events.sink());
        runTask(t);
        EXPECT_EQ(t.retCode(), task::RetInfo::Sql);
        EXPECT_EQ(reportStatus(taskId), 3);
        EXPECT_TRUE(storedRows(r.id).empty());
        EXPECT_TRUE(log.contains(u8"Ошибка подготовки SQL запроса"));
    }
}

// An insert that fails after others succeeded: the report is failed and
// keeps no row of the run
TEST_F(CreateReportTest, FailedInsertLeavesNoRows)
{
    test::LogCapture log;
    const QUuidEx score {QUuid::createUuid()};
    const QString longCode = QString(100, QChar('Z'));
    // All three scores pass the 0.5 threshold, descending puts the long code last, so its insert
    // is the one to fail, after M01 and M02 were written.
    const std::pair<QString, double> lines[] = {{"M01", 0.9}, {"M02", 0.8}, {longCode, 0.6}};
    for (const auto& l : lines)
    {
        const QUuidEx gkey {QUuid::createUuid()};
        exec("INSERT INTO SYNC_DATA (GKEY, MKB1) VALUES (?, ?)", gkey, l.first);
        exec("INSERT INTO SCORE_DATA (SCORE_ID, GKEY, MEE, EKMP) VALUES (?, ?, ?, ?)", score, gkey,
             l.second, 0.0);
    }
    const QUuidEx taskId {QUuid::createUuid()};
    const data::Report r = insertReport({"long code", ReportType::Mkb, ReportRanging::MeeScores,
                                         ReportSort::Descending, 0.5, 10, "", "", "", "", score},
                                        taskId);
    Events events;
    task::CreateReport t {taskId, QUuidEx()};
    t.setEventSink(events.sink());
    runTask(t);
    EXPECT_EQ(t.retCode(), task::RetInfo::Sql);
    EXPECT_EQ(reportStatus(taskId), 3);
    // The two rows written before the failure are not kept, and progress stops at 0 without a
    // content event.
    EXPECT_TRUE(storedRows(r.id).empty());
    EXPECT_TRUE(events.contents().empty());
    EXPECT_EQ(events.progress(), (std::vector<qint32> {0}));
    EXPECT_TRUE(log.contains(u8"Ошибка выполнения SQL запроса"));
    EXPECT_TRUE(log.contains(u8"Задача 'Отчет' завершена"));
}

// Codes of the fund server that are no numbers (or too large for one) are
// ranked like the others, without a name from the numeric reference tables
TEST_F(CreateReportTest, ForeignCodesKeepTheirRows)
{
    struct Case
    {
        ReportType type;
        const char* column;
        const char* known;
        QString knownName;
    };
    const Case cases[] = {
        {ReportType::Lpu, "CODE_LPU", "101", lpuNames.at("101")},
        {ReportType::Vidmp, "VID_MP", "1", vidmpNames.at("1")},
        {ReportType::MedProfile, "PROFIL", "10", profilNames.at("10")},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.column);
        const QUuidEx score {QUuid::createUuid()};
        // "A1" is not a number and 2147483648 is one past the largest 32-bit signed integer; both
        // must be ranked with a NULL name.
        const std::pair<QString, double> lines[] = {
            {c.known, 0.9}, {"A1", 0.8}, {"2147483648", 0.7}};
        for (const auto& l : lines)
        {
            const QUuidEx gkey {QUuid::createUuid()};
            exec(QString("INSERT INTO SYNC_DATA (GKEY, %1) VALUES (?, ?)").arg(c.column), gkey,
                 l.first);
            exec("INSERT INTO SCORE_DATA (SCORE_ID, GKEY, MEE, EKMP) VALUES (?, ?, ?, ?)", score,
                 gkey, l.second, 0.0);
        }
        const QUuidEx taskId {QUuid::createUuid()};
        const data::Report r = insertReport({"foreign codes", c.type, ReportRanging::MeeScores,
                                             ReportSort::Descending, 0.5, 10, "", "", "", "",
                                             score},
                                            taskId);
        task::CreateReport t {taskId, QUuidEx()};
        runTask(t);
        EXPECT_EQ(t.retCode(), 0);
        EXPECT_EQ(reportStatus(taskId), 2);

        std::vector<Row> stored = storedRows(r.id);
        // Scores 0.9, 0.8 and 0.7 fix the order, so each position maps to one seeded code.
        std::sort(stored.begin(), stored.end(),
                  [](const Row& a, const Row& b) { return a.value > b.value; });
        ASSERT_EQ(stored.size(), 3u);
        EXPECT_EQ(show(stored[0].code), c.known);
        EXPECT_EQ(show(stored[0].name), c.knownName.toStdString());
        EXPECT_EQ(show(stored[1].code), "A1");
        EXPECT_EQ(show(stored[1].name), "NULL");
        EXPECT_EQ(show(stored[2].code), "2147483648");
        EXPECT_EQ(show(stored[2].name), "NULL");
    }
}

TEST(ReportTaskFactory, BuildsTheReportTasks)
{
    schedtest::useOwnDatabase("report_create_test");
    const QUuidEx id {QUuid::createUuid()};
    const QUuidEx user {QUuid::createUuid()};
    // Each of the three report task types must be built and report its own type.
    for (TaskType type : {TaskType::CreateReport, TaskType::CreateReportFed, TaskType::ReportFed})
    {
        task::BaseTask::Ptr t = task::createTask(type, id, user);
        ASSERT_TRUE(t) << int(type);
        EXPECT_EQ(t->type(), type);
        // The trigger runs for the service, not for a user
        EXPECT_EQ(t->userId(), type == TaskType::ReportFed ? QUuidEx() : user);
    }
}
