// The scoring task on generated claims: a model learnt on March applied to
// April, the stored rows and send status, the choice of the periodic base
// model, and the clean-up of a failed run

#include "learn_test_support.h"

#include "xgb/learn_model.h"
#include "xgb/score_calc.h"
#include "xgb/features.h"
#include "xgb/options.h"

#include "shared/qt/communication/message.h"

#include <xgboost/c_api.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <vector>

using namespace task;
using learntest::day;

namespace {

// Learning parameters for the two kinds of model, mee and ekmp, given as YAML to the suite's
// database setup; a fixed seed and a single thread keep the learnt boosters the same from run to
// run.
const char* xgbConfig =
    "xgboost:\n"
    "  mee:\n"
    "    objective: binary:logistic\n"
    "    tree_method: hist\n"
    "    max_depth: 4\n"
    "    seed: 1\n"
    "    nthread: 1\n"
    "  ekmp:\n"
    "    objective: binary:logistic\n"
    "    tree_method: hist\n"
    "    max_depth: 4\n"
    "    seed: 1\n"
    "    nthread: 1\n";

// A sink that drops every message, for tasks whose events a test does not check.
const auto noEvents = [](const communication::Message::Ptr&) {};

// A model learnt on March 2026 (both kinds), stored without its F-measure
QUuidEx learnMarch()
{
    learntest::TaskRow row;
    row.begin = day(2026, 3, 1);
    row.end = day(2026, 3, 31);
    learntest::insertTask(row);
    // The steps run in the order the task needs: the period, then the dictionary, then one
    // learning per kind, then storing. The returned content id is the stored model, which the
    // suite keeps in _modelId as the base for April scoring.
    clife_ptr<LearnModel> task {new LearnModel(row.id, row.userId)};
    task->setEventSink(noEvents);
    EXPECT_TRUE(task->initPeriod().isSuccess());
    EXPECT_TRUE(task->makeDictionary().isSuccess());
    EXPECT_TRUE(task->makeLearn(ScoreType::MEE).isSuccess());
    EXPECT_TRUE(task->makeLearn(ScoreType::EKMP).isSuccess());
    EXPECT_TRUE(task->insertModel().isSuccess());
    return task->contentId();
}

// Predictions of the stored model on the rows of GET_APPLY_ROWS, by claim
std::map<QUuidEx, double> predictDirectly(const QUuidEx& modelId, int kind, float missing)
{
    // Loads the raw booster bytes stored for this model and kind; if first() fails, raw stays
    // empty and the booster load below reports an error.
    QSqlQuery q {db::firebird::createResult(dbpool().connect())};
    EXPECT_TRUE(sql::exec(q, "SELECT RAW_DATA FROM MODEL_DATA WHERE ID = ? AND KIND = ?", modelId,
                          qint32(kind)));
    EXPECT_TRUE(q.first());
    const QByteArray raw = q.value(0).toByteArray();

    // GKEY first, then every feature in featureNames order, so result column c matches matrix
    // column c-1. The kind is formatted into the procedure call rather than bound, and the period
    // is fixed to April 2026 as in aprilTask.
    QString sql = "SELECT GKEY";
    for (const QString& name : featureNames())
        sql += ", " + name;
    sql += QString(" FROM GET_APPLY_ROWS(?, ?, ?, %1)").arg(kind);
    EXPECT_TRUE(sql::exec(q, sql, modelId, QDate(2026, 4, 1), QDate(2026, 4, 30)));
    std::vector<float> cells;
    std::vector<QUuidEx> keys;
    // Cells are filled row-major: row i takes cells i*featureCount to (i+1)*featureCount-1. For
    // example, with 10 features, row 2 starts at cell 20.
    while (q.next())
    {
        keys.push_back(q.value(0).value<QUuidEx>());
        for (int c = 1; c <= featureCount(); ++c)
            cells.push_back(featureValue(q.value(c)));
    }

    // `missing` is the value the matrix treats as absent, so passing NaN or 0.0 decides whether
    // exact zeros count as data or as gaps.
    BoosterHandle booster = nullptr;
    DMatrixHandle matrix = nullptr;
    EXPECT_EQ(XGBoosterCreate(nullptr, 0, &booster), 0);
    EXPECT_EQ(XGBoosterLoadModelFromBuffer(booster, raw.constData(), bst_ulong(raw.size())), 0);
    EXPECT_EQ(XGDMatrixCreateFromMat(cells.data(), bst_ulong(keys.size()),
                                     bst_ulong(featureCount()), missing, &matrix),
              0);
    bst_ulong n = 0;
    const float* out = nullptr;
    // Option mask 0, no tree limit and no training mode. For a binary logistic model, n equals the
    // row count, so out[i] belongs to keys[i].
    EXPECT_EQ(XGBoosterPredict(booster, matrix, 0, 0, 0, &n, &out), 0);
    std::map<QUuidEx, double> result;
    for (bst_ulong i = 0; i < n; ++i)
        result[keys[i]] = out[i];
    // out points into memory the booster holds, so the handles are freed only after the values are
    // copied into result.
    XGDMatrixFree(matrix);
    XGBoosterFree(booster);
    return result;
}

// A model of two classes (two predictions per row) stored for both kinds;
// without intermediate data its codes rank as unseen
QUuidEx twoClassModel()
{
    // There are 40 rows with labels alternating 0 and 1. Each cell is (r*7+c)%5; for example, row
    // 3, column 2 gives 23%5 = 3. Trained as multi:softprob with two classes, the booster returns
    // two probabilities per row.
    const int rows = 40;
    std::vector<float> cells(std::size_t(rows) * featureCount());
    std::vector<float> labels(rows);
    for (int r = 0; r < rows; ++r)
    {
        labels[std::size_t(r)] = float(r % 2);
        for (int c = 0; c < featureCount(); ++c)
            cells[std::size_t(r) * featureCount() + c] = float((r * 7 + c) % 5);
    }
    const QByteArray raw = learntest::trainedModel(
        cells, labels, {{"objective", "multi:softprob"}, {"num_class", "2"}}, 1);

    // The same bytes are stored under kinds 0 and 1. The MODEL row has no task id.
    const QUuidEx id {QUuid::createUuid()};
    QSqlQuery q {db::firebird::createResult(dbpool().connect())};
    EXPECT_TRUE(sql::exec(q, "INSERT INTO MODEL (ID, CREATE_DATE) VALUES (?, ?)", id,
                          QDateTime::currentDateTime()));
    for (qint32 kind : {0, 1})
        EXPECT_TRUE(sql::exec(q, "INSERT INTO MODEL_DATA (ID, KIND, RAW_DATA) VALUES (?, ?, ?)", id,
                              kind, raw));
    return id;
}

// The suite builds and seeds its own database once, starts xgboost and learns the March model,
// whose id all tests share. SetUp calls useOwnDatabase again before each test.
class ScoreCalcTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        learntest::useOwnDatabase("score_calc_test", xgbConfig);
        learntest::seedMonths(2026, 2, 4, 2000);
        ASSERT_TRUE(xgb::init());
        _modelId = learnMarch();
    }

    void SetUp() override { learntest::useOwnDatabase("score_calc_test", xgbConfig); }

    // A score_calc task over April 1–30 2026, the month after the learning period. The model id
    // may be null, as in the periodic test, where the task must pick one itself.
    static learntest::TaskRow aprilTask(const QUuidEx& modelId)
    {
        learntest::TaskRow t;
        t.type = "score_calc";
        t.begin = day(2026, 4, 1);
        t.end = day(2026, 4, 30);
        t.modelId = modelId;
        return t;
    }

    static QUuidEx _modelId;
};

QUuidEx ScoreCalcTest::_modelId;

TEST_F(ScoreCalcTest, SingleTaskStoresTheScoreOfEveryClaim)
{
    const learntest::TaskRow row = aprilTask(_modelId);
    learntest::insertTask(row);

    // Events are collected by reference. wait() returns only after the run, so the vector outlives
    // every call of the sink.
    std::vector<communication::Message::Ptr> events;
    clife_ptr<ScoreCalc> task {new ScoreCalc(row.id, row.userId)};
    task->setEventSink([&events](const communication::Message::Ptr& m) { events.push_back(m); });
    // The whole task runs on taskStart, and the test waits up to 600000 ms (ten minutes) for it to
    // finish.
    task->taskStart();
    ASSERT_TRUE(task->wait(600000));
    ASSERT_EQ(task->retInfo(), RetInfo(RetInfo::Success));
    const QUuidEx scoreId = task->contentId();

    QSqlQuery q {db::firebird::createResult(dbpool().connect())};
    // The score header row written by the run is read by the id the task reports as its content.
    ASSERT_TRUE(sql::exec(q,
                          "SELECT MODEL_ID, SEND_STATUS, PERIOD_BEGIN, PERIOD_END, NAME,"
                          " DESCRIPTION, IS_PUBLIC FROM SCORE WHERE ID = ?",
                          scoreId));
    ASSERT_TRUE(q.first());
    // Name, description and public flag come from the task's row
    EXPECT_EQ(q.value("NAME").toString(), row.name);
    EXPECT_EQ(q.value("DESCRIPTION").toString(), "description");
    EXPECT_EQ(q.value("IS_PUBLIC").toInt(), 1);
    EXPECT_EQ(q.value("MODEL_ID").value<QUuidEx>(), _modelId);
    EXPECT_EQ(q.value("SEND_STATUS").toInt(), 1);
    EXPECT_EQ(q.value("PERIOD_BEGIN").toDateTime(), row.begin);

    // One row per April claim with an outcome column, codes copied
    EXPECT_EQ(learntest::count("SELECT COUNT(*) FROM SCORE_DATA WHERE SCORE_ID = ?", scoreId),
              learntest::count("SELECT COUNT(*) FROM SYNC_DATA WHERE DATE_OT_PER = '2026-04-01'"
                               " AND (MEE IS NOT NULL OR EKMP IS NOT NULL) AND ? IS NOT NULL",
                               scoreId));
    // Each score row must join its claim by GKEY with the same CODE_LPU and MKB1 and have both
    // kinds scored. Equality with the total count means no row fails any of these conditions.
    EXPECT_EQ(learntest::count("SELECT COUNT(*) FROM SCORE_DATA SC JOIN SYNC_DATA SY"
                               " ON SY.GKEY = SC.GKEY WHERE SC.SCORE_ID = ?"
                               " AND SC.CODE_LPU = SY.CODE_LPU AND SC.MKB1 = SY.MKB1"
                               " AND SC.MEE IS NOT NULL AND SC.EKMP IS NOT NULL",
                               scoreId),
              learntest::count("SELECT COUNT(*) FROM SCORE_DATA WHERE SCORE_ID = ?", scoreId));

    // The test passes if any collected event is TaskContentCreate.
    bool announced = false;
    for (const auto& m : events)
        announced = announced || (m->command() == communication::command::TaskContentCreate);
    EXPECT_TRUE(announced);
}

// Scoring marks missing values as training does: the stored predictions
// are the booster's on a NaN-marked matrix of the same rows, and differ
// from those of a 0.0-marked one (the claims have exact zeros)
TEST_F(ScoreCalcTest, PredictionsEqualTheBoostersOnTheSameRows)
{
    const learntest::TaskRow row = aprilTask(_modelId);
    learntest::insertTask(row);
    clife_ptr<ScoreCalc> task {new ScoreCalc(row.id, row.userId)};
    task->setEventSink(noEvents);
    // Only the period and the MEE (kind 0) apply step run here, not the whole task, so SCORE_DATA
    // holds rows of one kind.
    ASSERT_TRUE(task->initPeriod().isSuccess());
    ASSERT_TRUE(task->makeApply(ScoreType::MEE).isSuccess());

    const auto expected = predictDirectly(_modelId, 0, std::numeric_limits<float>::quiet_NaN());
    const auto zeroMarked = predictDirectly(_modelId, 0, 0.0f);
    ASSERT_FALSE(expected.empty());

    QSqlQuery q {db::firebird::createResult(dbpool().connect())};
    ASSERT_TRUE(sql::exec(q, "SELECT GKEY, MEE FROM SCORE_DATA WHERE SCORE_ID = ?",
                          task->contentId()));
    int rows = 0, differFromZeroMarked = 0;
    while (q.next())
    {
        const QUuidEx key = q.value(0).value<QUuidEx>();
        const double stored = q.value(1).toDouble();
        // Each stored key must appear exactly once among the direct predictions, which also keeps
        // at() below from throwing.
        ASSERT_EQ(expected.count(key), 1u);
        EXPECT_NEAR(stored, expected.at(key), 1e-6);
        if (std::fabs(stored - zeroMarked.at(key)) > 1e-6)
            ++differFromZeroMarked;
        ++rows;
    }
    EXPECT_EQ(rows, int(expected.size()));
    // At least one stored value must differ from the 0.0-marked prediction, which shows the zeros
    // in the data were not treated as missing.
    EXPECT_GT(differFromZeroMarked, 0);
    // The rows this partial run committed are removed, as the next test checks.
    task->sanitize();
}

// A failed run removes the rows an earlier kind committed
TEST_F(ScoreCalcTest, CleanUpRemovesCommittedRows)
{
    const learntest::TaskRow row = aprilTask(_modelId);
    learntest::insertTask(row);
    clife_ptr<ScoreCalc> task {new ScoreCalc(row.id, row.userId)};
    task->setEventSink(noEvents);
    ASSERT_TRUE(task->initPeriod().isSuccess());
    ASSERT_TRUE(task->makeApply(ScoreType::MEE).isSuccess());
    ASSERT_GT(learntest::count("SELECT COUNT(*) FROM SCORE_DATA WHERE SCORE_ID = ?",
                               task->contentId()),
              0);
    // sanitize deletes the SCORE_DATA rows that makeApply for MEE had already committed under the
    // task's content id.
    task->sanitize();
    EXPECT_EQ(learntest::count("SELECT COUNT(*) FROM SCORE_DATA WHERE SCORE_ID = ?",
                               task->contentId()),
              0);
}

TEST_F(ScoreCalcTest, FailedRunsLeaveNoScore)
{
    struct Case
    {
        const char* name;
        QUuidEx modelId;
        QDateTime begin;
        RetInfo::Error result;
    };
    // Each case runs the whole task and expects its error code, with neither a SCORE row nor
    // SCORE_DATA rows under the task's content id.
    const Case cases[] = {
        {"no model", QUuidEx(QUuid::createUuid()), day(2026, 4, 1), RetInfo::NoModel},
        {"no claims", _modelId, day(2025, 4, 1), RetInfo::NoData},
        // Two predictions per claim: the count differs from the claims
        {"a prediction count other than the claim count", twoClassModel(), day(2026, 4, 1),
         RetInfo::Xgboost},
    };
    for (const Case& c : cases)
    {
        learntest::TaskRow row = aprilTask(c.modelId);
        row.begin = c.begin;
        // The period spans 30 days; for example, 2025-04-01 plus 29 days gives 2025-04-30.
        row.end = c.begin.addDays(29);
        learntest::insertTask(row);
        clife_ptr<ScoreCalc> task {new ScoreCalc(row.id, row.userId)};
        task->setEventSink(noEvents);
        task->taskStart();
        ASSERT_TRUE(task->wait(600000));
        EXPECT_EQ(task->retCode(), c.result) << c.name;
        EXPECT_EQ(learntest::count("SELECT COUNT(*) FROM SCORE WHERE ID = ?", task->contentId()), 0)
            << c.name;
        EXPECT_EQ(learntest::count("SELECT COUNT(*) FROM SCORE_DATA WHERE SCORE_ID = ?",
                                   task->contentId()),
                  0)
            << c.name;
    }
}

// An interrupt that comes after the score was committed keeps the score
// and its data
TEST_F(ScoreCalcTest, LateInterruptKeepsTheStoredScore)
{
    const learntest::TaskRow row = aprilTask(_modelId);
    learntest::insertTask(row);
    clife_ptr<ScoreCalc> task {new ScoreCalc(row.id, row.userId)};
    // The sink captures a raw pointer, not the clife_ptr. It interrupts the task from inside the
    // TaskContentCreate event, so the request comes only after the score is committed.
    ScoreCalc* raw = task.get();
    task->setEventSink([raw](const communication::Message::Ptr& m) {
        if (m->command() == communication::command::TaskContentCreate)
            raw->interrupt();
    });
    task->taskStart();
    ASSERT_TRUE(task->wait(600000));
    // The task reports the interrupt, yet the score row and its fully scored rows must still be
    // present.
    EXPECT_TRUE(task->interrupted());
    EXPECT_EQ(learntest::count("SELECT COUNT(*) FROM SCORE WHERE ID = ?", task->contentId()), 1);
    EXPECT_EQ(learntest::count("SELECT COUNT(*) FROM SCORE_DATA WHERE SCORE_ID = ?"
                               " AND MEE IS NOT NULL AND EKMP IS NOT NULL",
                               task->contentId()),
              learntest::count("SELECT COUNT(*) FROM SCORE_DATA WHERE SCORE_ID = ?",
                               task->contentId()));
    EXPECT_GT(learntest::count("SELECT COUNT(*) FROM SCORE_DATA WHERE SCORE_ID = ?",
                               task->contentId()),
              0);
    // Every score row is deleted, data rows before the scores they name.
    ASSERT_TRUE(learntest::exec("DELETE FROM SCORE_DATA"));
    ASSERT_TRUE(learntest::exec("DELETE FROM SCORE"));
}

// A periodic task takes the newest model of the oldest periodic learning
// task that is not archived and has both kinds
TEST_F(ScoreCalcTest, PeriodicTaskPicksAUsableModel)
{
    // Older periodic learning tasks are removed so the one inserted next is the oldest periodic
    // learning task.
    ASSERT_TRUE(
        learntest::exec("DELETE FROM TASK WHERE TASK_TYPE = 'learn_model'"
                        " AND REGULARITY_MONTH > 0"));
    learntest::TaskRow learn;
    learn.regularityMonth = 1;
    learntest::insertTask(learn);

    const QByteArray raw = "model";
    // Inserts a model linked to the learning task, with a creation date and archive flag, plus one
    // MODEL_DATA row per listed kind. The bytes are not a booster, which is enough because only
    // initPeriod runs.
    auto addModel = [&](const QDateTime& created, int archived, std::vector<int> kinds) {
        const QUuidEx id {QUuid::createUuid()};
        QSqlQuery q {db::firebird::createResult(dbpool().connect())};
        EXPECT_TRUE(sql::exec(q,
                              "INSERT INTO MODEL (ID, TASK_ID, CREATE_DATE, IS_ARCHIVE)"
                              " VALUES (?, ?, ?, ?)",
                              id, learn.id, created, qint16(archived)));
        for (int k : kinds)
            EXPECT_TRUE(sql::exec(q, "INSERT INTO MODEL_DATA (ID, KIND, RAW_DATA) VALUES (?, ?, ?)",
                                  id, qint32(k), raw));
        return id;
    };
    // Of the three models, March lacks EKMP and February is archived, so January is the newest
    // usable one and the expected base model.
    const QUuidEx usable = addModel(day(2026, 1, 1), 0, {0, 1});
    addModel(day(2026, 2, 1), 1, {0, 1}); // archived
    addModel(day(2026, 3, 1), 0, {0});    // EKMP missing

    learntest::TaskRow row = aprilTask(QUuidEx());
    row.regularityMonth = 1;
    learntest::insertTask(row);
    clife_ptr<ScoreCalc> task {new ScoreCalc(row.id, row.userId)};
    task->setEventSink(noEvents);
    ASSERT_TRUE(task->initPeriod().isSuccess());
    EXPECT_EQ(task->baseModelId(), usable);
    // Removes the periodic learning task this test added.
    ASSERT_TRUE(
        learntest::exec("DELETE FROM TASK WHERE TASK_TYPE = 'learn_model'"
                        " AND REGULARITY_MONTH > 0"));
}

} // namespace
