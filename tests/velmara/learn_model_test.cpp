// The learning task end to end on generated claims: the real server, the
// schema's procedures and XGBoost

#include "learn_test_support.h"
#include "log_capture.h"

#include "tasks/learn_model.h"
#include "xgb/options.h"

#include "shared/qt/communication/message.h"

#include <QThread>

#include <xgboost/c_api.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>

using namespace task;
using learntest::day;

namespace {

const char* xgbConfig =
    "xgboost:\n"
    "  mee:\n"
    "    objective: binary:logistic\n"
    "    tree_method: hist\n"
    "    max_depth: 4\n"
    "    eta: 0.1\n"
    "    seed: 1\n"
    "    nthread: 1\n"
    "  ekmp:\n"
    "    objective: binary:logistic\n"
    "    tree_method: hist\n"
    "    max_depth: 4\n"
    "    eta: 0.1\n"
    "    seed: 1\n"
    "    nthread: 1\n";

// Rows of every table that a run writes for its model
qint64 modelRows(const QUuidEx& modelId)
{
    using learntest::count;
    return count("SELECT COUNT(*) FROM MODEL WHERE ID = ?", modelId)
           + count("SELECT COUNT(*) FROM MODEL_DATA WHERE ID = ?", modelId)
           + count("SELECT COUNT(*) FROM MODEL_XGB WHERE ID = ?", modelId)
           + count("SELECT COUNT(*) FROM MODEL_DICTIONARY WHERE MODEL_ID = ?", modelId)
           + count("SELECT COUNT(*) FROM MODEL_DICTIONARY_MOST_FREQ WHERE MODEL_ID = ?", modelId)
           + count("SELECT COUNT(*) FROM MODEL_AGGR WHERE MODEL_ID = ?", modelId);
}

// F1 of calling every examined claim defective: what a model must beat
double baseRateF1(int kind)
{
    QSqlQuery q {db::firebird::createResult(dbpool().connect())};
    const QString col = kind == 0 ? "MEE" : "EKMP";
    EXPECT_TRUE(q.exec(QString("SELECT CAST(SUM(IIF(%1 > 0, 1, 0)) AS DOUBLE PRECISION) / COUNT(*)"
                               " FROM SYNC_DATA WHERE DATE_OT_PER = '2026-02-01' AND %1 >= 0")
                           .arg(col)));
    EXPECT_TRUE(q.first());
    const double p = q.value(0).toDouble();
    return 2 * p / (1 + p);
}

class LearnModelTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        learntest::useOwnDatabase("learn_model_test", xgbConfig);
        learntest::seedMonths(2026, 2, 3, 3000);
        ASSERT_TRUE(xgb::init());
    }

    void SetUp() override { learntest::useOwnDatabase("learn_model_test", xgbConfig); }

    // A single learning task on March 2026
    static learntest::TaskRow marchTask()
    {
        learntest::TaskRow t;
        t.begin = day(2026, 3, 1);
        t.end = day(2026, 3, 31);
        return t;
    }

    static void runThread(LearnModel& task)
    {
        task.taskStart();
        ASSERT_TRUE(task.wait(600000));
    }
};

TEST_F(LearnModelTest, LearnsBothKindsStoresTheModelAndItsF1)
{
    const learntest::TaskRow row = marchTask();
    learntest::insertTask(row);

    test::LogCapture capture {alog::Info};
    std::vector<communication::Message::Ptr> events;
    clife_ptr<LearnModel> task {new LearnModel(row.id, row.userId)};
    task->setEventSink([&events](const communication::Message::Ptr& m) { events.push_back(m); });
    runThread(*task);

    ASSERT_EQ(task->retInfo(), RetInfo(RetInfo::Success));
    const QUuidEx modelId = task->contentId();

    QSqlQuery q {db::firebird::createResult(dbpool().connect())};
    ASSERT_TRUE(sql::exec(q,
                          "SELECT TASK_ID, NAME, PERIOD_BEGIN, PERIOD_END, OUTDATED_ROWS"
                          " FROM MODEL WHERE ID = ?",
                          modelId));
    ASSERT_TRUE(q.first());
    EXPECT_EQ(q.value("NAME").toString(), row.name);
    EXPECT_EQ(q.value("PERIOD_BEGIN").toDateTime(), row.begin);
    EXPECT_EQ(q.value("PERIOD_END").toDateTime(), row.end);
    EXPECT_EQ(q.value("OUTDATED_ROWS").toInt(), 0);

    // Both kinds: loadable bytes and an F1 clearly above the base rate
    for (int kind : {0, 1})
    {
        ASSERT_TRUE(sql::exec(q,
                              "SELECT RAW_DATA, F1_MEASURE FROM MODEL_DATA"
                              " WHERE ID = ? AND KIND = ?",
                              modelId, qint32(kind)));
        ASSERT_TRUE(q.first()) << "kind " << kind;
        const QByteArray raw = q.value(0).toByteArray();
        const double f1 = q.value(1).toDouble();
        ASSERT_FALSE(raw.isEmpty());

        BoosterHandle h = nullptr;
        ASSERT_EQ(XGBoosterCreate(nullptr, 0, &h), 0);
        EXPECT_EQ(XGBoosterLoadModelFromBuffer(h, raw.constData(), bst_ulong(raw.size())), 0);
        XGBoosterFree(h);

        const double base = baseRateF1(kind);
        std::printf("kind %d: F1 %.3f, base rate F1 %.3f\n", kind, f1, base);
        EXPECT_GT(f1, base + 0.05) << "kind " << kind;
    }

    // The model's own parameter rows: the six configured per kind
    EXPECT_EQ(learntest::count("SELECT COUNT(*) FROM MODEL_XGB WHERE ID = ?", modelId), 12);
    EXPECT_GT(learntest::count("SELECT COUNT(*) FROM MODEL_AGGR WHERE MODEL_ID = ?", modelId), 0);
    EXPECT_GT(learntest::count("SELECT COUNT(*) FROM MODEL_DICTIONARY WHERE MODEL_ID = ?", modelId),
              0);

    // The F1 in the event log, and the new model announced
    int f1Events = 0;
    for (const std::string& line : capture.lines())
        if (line.find(u8"Значение F-меры для") != std::string::npos)
            ++f1Events;
    EXPECT_EQ(f1Events, 2);
    bool announced = false;
    for (const auto& m : events)
        announced = announced || (m->command() == communication::command::TaskContentCreate);
    EXPECT_TRUE(announced);
    EXPECT_EQ(task->progressCurrent(), 100);
}

TEST_F(LearnModelTest, FailuresAndStopsLeaveNoRowsOfTheModel)
{
    struct Case
    {
        const char* name;
        QDateTime begin, end;
        const char* defaultsFix; // statement run before the task
        bool interrupt;
        RetInfo::Error result;
    };
    const Case cases[] = {
        {"no claims in the period", day(2025, 6, 1), day(2025, 6, 30), nullptr, false,
         RetInfo::NoData},
        {"a parameter XGBoost refuses at training", day(2026, 3, 1), day(2026, 3, 31),
         "UPDATE MODEL_XGB SET CONTENT = 'no:such' WHERE ID IS NULL AND NAME = 'objective'", false,
         RetInfo::Xgboost},
        {"interrupted while training", day(2026, 3, 1), day(2026, 3, 31), nullptr, true,
         RetInfo::Interrupt},
    };
    for (const Case& c : cases)
    {
        ASSERT_TRUE(xgb::init());
        if (c.defaultsFix)
        {
            ASSERT_TRUE(learntest::exec(c.defaultsFix));
        }

        learntest::TaskRow row = marchTask();
        row.begin = c.begin;
        row.end = c.end;
        learntest::insertTask(row);

        clife_ptr<LearnModel> task {new LearnModel(row.id, row.userId)};
        task->setEventSink([](const communication::Message::Ptr&) {});
        task->taskStart();
        if (c.interrupt)
        {
            // The boosting rounds of MEE move the progress from 10 to 45
            auto training = [&task] {
                const qint32 p = task->progressCurrent();
                return p > 10 && p <= 45;
            };
            for (int i = 0; i < 60000 && !training() && task->isRunning(); ++i)
                QThread::msleep(1);
            task->interrupt();
        }
        ASSERT_TRUE(task->wait(600000)) << c.name;
        // An interrupt may also show as the failure of a cancelled statement
        if (c.interrupt)
            EXPECT_TRUE(task->interrupted()) << c.name;
        else
            EXPECT_EQ(task->retCode(), c.result) << c.name;
        EXPECT_EQ(modelRows(task->contentId()), 0) << c.name;
    }
    ASSERT_TRUE(xgb::init());
}

// A run that fails after its MODEL row was stored removes the row too
TEST_F(LearnModelTest, CleanUpAfterTheModelRowRemovesIt)
{
    const learntest::TaskRow row = marchTask();
    learntest::insertTask(row);
    clife_ptr<LearnModel> task {new LearnModel(row.id, row.userId)};
    task->setEventSink([](const communication::Message::Ptr&) {});
    ASSERT_TRUE(task->initPeriod().isSuccess());
    ASSERT_TRUE(task->insertModel().isSuccess());
    ASSERT_EQ(learntest::count("SELECT COUNT(*) FROM MODEL WHERE ID = ?", task->contentId()), 1);

    task->sanitize();
    EXPECT_EQ(modelRows(task->contentId()), 0);
}

TEST_F(LearnModelTest, FMeasureMonthIsTheMonthBeforeTheLearningPeriod)
{
    struct Case
    {
        QDateTime begin, end, fBegin, fEnd;
    };
    const Case cases[] = {
        {day(2026, 1, 1), day(2026, 3, 31), day(2025, 12, 1), day(2025, 12, 31)},
        {day(2026, 3, 15), day(2026, 3, 31), day(2026, 2, 1), day(2026, 2, 28)},
    };
    for (const Case& c : cases)
    {
        learntest::TaskRow row = marchTask();
        learntest::insertTask(row);
        clife_ptr<LearnModel> task {new LearnModel(row.id, row.userId)};
        communication::data::TimeRange period;
        period.begin = c.begin;
        period.end = c.end;
        task->setPeriod(period);
        task->fmeraShiftPeriod();
        EXPECT_EQ(task->period().begin, c.fBegin);
        EXPECT_EQ(task->period().end, c.fEnd);
    }
}

TEST_F(LearnModelTest, EmptyDumpDirectoryWritesToTheWorkingDirectory)
{
    learntest::TaskRow row = marchTask();
    learntest::insertTask(row);
    clife_ptr<LearnModel> task {new LearnModel(row.id, row.userId)};
    task->setDump(true, QString());
    const QString name = task->dumpPath("mee_scores.dump");
    EXPECT_FALSE(name.startsWith('/'));
    EXPECT_TRUE(name.startsWith(task->contentId().toString(QUuid::WithoutBraces)));
    task->setDump(true, "/tmp/dumps");
    EXPECT_TRUE(task->dumpPath("x").startsWith("/tmp/dumps/"));
}

} // namespace
