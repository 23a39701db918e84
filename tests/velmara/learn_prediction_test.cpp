// Predictions of a saved model for a float matrix, the refusals, and how
// the learning and scoring steps report them; the task row the new model
// or score takes

#include "learn_test_support.h"
#include "log_capture.h"

#include "xgb/learn_step_task.h"
#include "xgb/predict.h"

#include <xgboost/c_api.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

using namespace task;

namespace {

// Quiet NaN is the missing marker that savedModel() trains with and that directly() uses for the
// reference predictions; cells() puts it into columns 0 and 2.
const float nan = std::numeric_limits<float>::quiet_NaN();
// 60 rows give each of the three column-0 values 20 rows. The 180 cells also split evenly into 6
// columns, which gives the 30-row matrix of the wider refusal case.
const int rows = 60;
const int columns = 3;

// Column 0 decides the label: 0 -> 1, 2 -> 0, missing -> 0; a matrix that
// marks 0.0 as missing sends the zeros the way of the missing values
std::vector<float> cells()
{
    std::vector<float> res;
    for (int r = 0; r < rows; ++r)
    {
        // r % 3 cycles through 0.0, 2.0 and NaN: row 0 gets 0.0, row 1 gets 2.0, row 2 gets NaN,
        // and row 3 starts again with 0.0.
        const float first[] = {0.0f, 2.0f, nan};
        res.push_back(first[r % 3]);
        res.push_back(float(r % 7));
        // Column 2 also holds zeros, for example at row 4 where 4 % 4 is 0, so a zero marker
        // changes this column as well.
        res.push_back(r % 5 == 0 ? nan : float(r % 4));
    }
    return res;
}

void fill(Ret2DArray& data, const std::vector<float>& values, int width)
{
    // The row count is the cell count divided by the width: 180 / 3 = 60 and 180 / 6 = 30. A
    // failed ASSERT here returns only from fill, not from the calling test.
    ASSERT_TRUE(data.alloc(qint64(values.size()) / width, width));
    std::copy(values.begin(), values.end(), data.ptr());
}

// A model trained on cells() with NaN as missing, in the stored form
QByteArray savedModel(const char* objective = "binary:logistic", int classes = 0)
{
    // The labels are 1 exactly on the rows where r % 3 == 0, which are the rows whose column 0 is
    // 0.0.
    const std::vector<float> x = cells();
    std::vector<float> labels;
    for (int r = 0; r < rows; ++r)
        labels.push_back(r % 3 == 0 ? 1.0f : 0.0f);

    std::vector<std::pair<const char*, std::string>> params {{"objective", objective},
                                                             {"nthread", "1"}};
    // num_class is added only for multiclass objectives. With "multi:softprob" and 2 classes the
    // booster gives two values per row, 120 in all, which the refusal cases rely on.
    if (classes)
        params.push_back({"num_class", std::to_string(classes)});
    // The model is trained over 5 boosting rounds.
    return learntest::trainedModel(x, labels, params, 5);
}

// The booster's own predictions for cells() with the given missing marker
std::vector<float> directly(const QByteArray& raw, float missing)
{
    const std::vector<float> x = cells();
    BoosterHandle booster = nullptr;
    DMatrixHandle matrix = nullptr;
    // The booster is created with no cached matrices; its trees come only from the loaded buffer.
    EXPECT_EQ(XGBoosterCreate(nullptr, 0, &booster), 0);
    EXPECT_EQ(XGBoosterLoadModelFromBuffer(booster, raw.constData(), bst_ulong(raw.size())), 0);
    // The missing argument decides which cell values XGBoost treats as absent. With 0.0 the zeros
    // in columns 0 and 2 become missing, and the NaNs do not.
    EXPECT_EQ(XGDMatrixCreateFromMat(x.data(), rows, columns, missing, &matrix), 0);
    bst_ulong n = 0;
    const float* out = nullptr;
    // An option mask of 0, a tree limit of 0 (all trees) and training 0 give plain predictions.
    // out points into memory owned by the booster, so it is copied before XGBoosterFree.
    EXPECT_EQ(XGBoosterPredict(booster, matrix, 0, 0, 0, &n, &out), 0);
    std::vector<float> res(out, out + n);
    XGDMatrixFree(matrix);
    XGBoosterFree(booster);
    return res;
}

TEST(LearnPrediction, AppliesTheSavedModelAsItsBoosterDoes)
{
    const QByteArray raw = savedModel();
    const std::vector<float> expected = directly(raw, nan);
    // The zero-marked run exists only to show that the choice of marker matters for this data.
    // Without any differing row, a Prediction using 0.0 as its marker would pass unnoticed.
    const std::vector<float> zeroMarked = directly(raw, 0.0f);
    ASSERT_EQ(expected.size(), std::size_t(rows));
    int differ = 0;
    for (int r = 0; r < rows; ++r)
        differ += std::fabs(expected[r] - zeroMarked[r]) > 1e-3f ? 1 : 0;
    ASSERT_GT(differ, 0) << "the data must tell the missing markers apart";

    const xgb::ParamSet threads {{"nthread", "1"}};
    // The loop runs once with a null options pointer and once with a parameter set, so both paths
    // of applyModel are checked against the same reference.
    for (const xgb::ParamSet* options : {static_cast<const xgb::ParamSet*>(nullptr), &threads})
    {
        const char* name = options ? "with options" : "without options";
        Ret2DArray data;
        fill(data, cells(), columns);
        xgb::Prediction p;
        ASSERT_TRUE(p.applyModel(raw, data, rows, options)) << name;
        EXPECT_EQ(p.fault(), xgb::Prediction::NoFault) << name;
        // After a successful read the caller's matrix buffer is expected to be released, so ptr()
        // is null.
        EXPECT_EQ(data.ptr(), nullptr) << name << ": the copy XGBoost made is enough";
        ASSERT_EQ(p.count(), rows) << name;
        for (int r = 0; r < rows; ++r)
            EXPECT_FLOAT_EQ(p.values()[r], expected[std::size_t(r)]) << name << " row " << r;
    }
}

struct RefusalCase
{
    const char* name;
    QByteArray model;
    int width;     // columns of the matrix
    // expect is compared with the prediction count. With CountRefused, expectedRows() must report
    // it back unchanged.
    qint64 expect; // rows the caller holds
    xgb::Prediction::Fault fault;
    // call is the name that failedCall() must return; it is nullptr for the count refusals.
    const char* call;
    // count is checked only for CountRefused: 60 predictions against 61 rows, or 120 predictions
    // (two per row) against 60.
    qint64 count;
};

// There are four cases in a fixed order that the reporting test pairs by index. A non-model buffer
// fails at loading. Six columns and 30 rows fail at prediction because there are more features
// than the model was trained on.
std::vector<RefusalCase> refusalCases()
{
    const QByteArray model = savedModel();
    return {
        {"not a model", "no model here", columns, rows, xgb::Prediction::CallFailed,
         "XGBoosterLoadModelFromBuffer()", 0},
        {"a row more than predicted", model, columns, rows + 1, xgb::Prediction::CountRefused,
         nullptr, rows},
        {"two predictions per row", savedModel("multi:softprob", 2), columns, rows,
         xgb::Prediction::CountRefused, nullptr, 2 * rows},
        {"more columns than the model has features", model, 2 * columns, rows / 2,
         xgb::Prediction::CallFailed, "XGBoosterPredict()", 0},
    };
}

TEST(LearnPrediction, RefusesWhatCannotBeRead)
{
    for (const RefusalCase& c : refusalCases())
    {
        Ret2DArray data;
        fill(data, cells(), c.width);
        xgb::Prediction p;
        // applyModel is called here without the options argument.
        EXPECT_FALSE(p.applyModel(c.model, data, c.expect)) << c.name;
        EXPECT_EQ(p.fault(), c.fault) << c.name;
        EXPECT_STREQ(p.failedCall(), c.call) << c.name;
        // Counts are only meaningful when XGBoost ran and its output size was refused.
        if (c.fault == xgb::Prediction::CountRefused)
        {
            EXPECT_EQ(p.count(), c.count) << c.name;
            EXPECT_EQ(p.expectedRows(), c.expect) << c.name;
        }
    }
}

// The report hooks of the step frame, open to the test
class Step : public StepTask
{
public:
    // The task type is LearnModel. The two ids are the ones readTaskRow looks up, as the task and
    // its owner.
    Step(const QUuidEx& taskId, const QUuidEx& userId)
        : StepTask(communication::TaskType::LearnModel, taskId, userId, "test", "TestStep")
    {}

    using StepTask::predictionFail;
    using StepTask::readTaskRow;
    using StepTask::TaskRow;

protected:
    // runSteps does nothing, so the frame can be built without any learning work.
    bool runSteps() override { return true; }
};

class LearnPredictionDbTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { learntest::useOwnDatabase("learn_prediction_test"); }
    // The configuration is read again before each test. The support header states that the
    // database itself is created once.
    void SetUp() override { learntest::useOwnDatabase("learn_prediction_test"); }
};

// Each refusal: the XGBoost error or the counts in the log, then the event
// line naming the call; a refused step is a critical XGBoost error
TEST_F(LearnPredictionDbTest, RefusalsAreReportedAsFailedCalls)
{
    struct Expected
    {
        const char* log;
        const char* event;
    };
    const std::vector<RefusalCase> cases = refusalCases();
    // Entries match refusalCases() by index. Both count refusals report XGBoosterPredict in the
    // event line, although failedCall() is nullptr for them.
    const Expected expected[] = {
        {"XGBoost: ", u8"Ошибка вызова функции XGBoosterLoadModelFromBuffer()"},
        {"Prediction count 60 differs from the row count 61",
         u8"Ошибка вызова функции XGBoosterPredict()"},
        {"Prediction count 120 differs from the row count 60",
         u8"Ошибка вызова функции XGBoosterPredict()"},
        {"XGBoost: ", u8"Ошибка вызова функции XGBoosterPredict()"},
    };
    // This guards the pairing by index: a case added in only one place fails here.
    ASSERT_EQ(cases.size(), std::size(expected));

    // One Step reports every refusal in turn, so predictionFail must not depend on earlier calls.
    clife_ptr<Step> step {new Step(QUuidEx(QUuid::createUuid()), QUuidEx(QUuid::createUuid()))};
    for (std::size_t i = 0; i < cases.size(); ++i)
    {
        const RefusalCase& c = cases[i];
        Ret2DArray data;
        fill(data, cells(), c.width);
        xgb::Prediction p;
        ASSERT_FALSE(p.applyModel(c.model, data, c.expect)) << c.name;

        // The capture starts after applyModel, so only Error-level lines written by predictionFail
        // are counted.
        test::LogCapture capture {alog::Error};
        EXPECT_EQ(step->predictionFail(p), RetInfo(RetInfo::Xgboost, RetInfo::Yes)) << c.name;
        const std::vector<std::string> lines = capture.lines();
        // Each expected text must appear exactly once among the captured lines.
        EXPECT_EQ(test::LogCapture::count(lines, expected[i].log), 1) << c.name;
        EXPECT_EQ(test::LogCapture::count(lines, expected[i].event), 1) << c.name;
    }

    // Nothing to report for a prediction that was read
    Ret2DArray data;
    fill(data, cells(), columns);
    xgb::Prediction p;
    ASSERT_TRUE(p.applyModel(savedModel(), data, rows));
    test::LogCapture capture {alog::Error};
    EXPECT_EQ(step->predictionFail(p), RetInfo(RetInfo::Success));
    EXPECT_TRUE(capture.lines().empty());
}

TEST_F(LearnPredictionDbTest, TaskRowIsReadInTheTransaction)
{
    learntest::TaskRow stored;
    // A non-Latin name checks that the text comes back from the database unchanged.
    stored.name = QString::fromUtf8(u8"Обучение за март");
    learntest::insertTask(stored);

    struct Case
    {
        const char* name;
        QUuidEx taskId;
        bool found;
    };
    const Case cases[] = {
        {"stored row", stored.id, true},
        {"no row", QUuidEx(QUuid::createUuid()), false},
    };
    for (const Case& c : cases)
    {
        clife_ptr<Step> step {new Step(c.taskId, stored.userId)};
        // The transaction is opened and begun by the test, and readTaskRow only uses it.
        db::firebird::Transaction::Ptr transact = dbpool().connect()->createTransact();
        ASSERT_TRUE(transact->begin()) << c.name;
        db::firebird::AutoRollbackTransact rollback {transact};

        test::LogCapture capture {alog::Error};
        Step::TaskRow row;
        const RetInfo ret = step->readTaskRow(transact, row);
        if (c.found)
        {
            ASSERT_EQ(ret, RetInfo(RetInfo::Success)) << c.name;
            EXPECT_EQ(row.owner, stored.userId);
            EXPECT_EQ(row.name, stored.name);
            // The description "description" and IS_PUBLIC 1 are the fixed values that insertTask
            // writes.
            EXPECT_EQ(row.description, "description");
            EXPECT_EQ(row.isPublic, 1);
            EXPECT_TRUE(capture.lines().empty());
        }
        else
        {
            // A random id has no TASK row, which gives an Sql result and one log line about the
            // empty result set.
            EXPECT_EQ(ret, RetInfo(RetInfo::Sql)) << c.name;
            EXPECT_EQ(capture.count(u8"SQL запрос вернул пустой набор данных"), 1) << c.name;
        }
        // readTaskRow must neither commit nor roll back the transaction it was given, on success
        // or on failure.
        EXPECT_TRUE(transact->isActive()) << c.name << ": the caller's transaction stays open";
    }
}

} // namespace
