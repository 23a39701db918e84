// The learning task end to end on generated claims: the real server, the
// schema's procedures and XGBoost

#include "learn_test_support.h"
#include "log_capture.h"

#include "xgb/learn_model.h"
#include "xgb/features.h"
#include "xgb/options.h"

#include "commands/task.h"

#include "shared/qt/communication/message.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <xgboost/c_api.h>

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <stdexcept>
#include <vector>
#include <string>

using namespace task;
using learntest::day;
using learntest::modelRows;

namespace {

// Two sections, mee and ekmp, each with six parameters; these become the twelve MODEL_XGB rows
// counted in the first test. A fixed seed and a single thread are set so that repeated runs train
// the same trees.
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

// F1 of calling every examined claim defective: what a model must beat
double baseRateF1(int kind)
{
    QSqlQuery q {db::firebird::createResult(dbpool().connect())};
    const QString col = kind == 0 ? "MEE" : "EKMP";
    // Only examined claims count: a value of 0 or above, with a defect above 0. The month is
    // February 2026, the F-measure month of the March learning task. The CAST makes the division
    // real; two integer operands would truncate the share to 0.
    EXPECT_TRUE(q.exec(QString("SELECT CAST(SUM(IIF(%1 > 0, 1, 0)) AS DOUBLE PRECISION) / COUNT(*)"
                               " FROM SYNC_DATA WHERE DATE_OT_PER = '2026-02-01' AND %1 >= 0")
                           .arg(col)));
    EXPECT_TRUE(q.first());
    const double p = q.value(0).toDouble();
    // Calling every claim defective gives recall 1 and precision p, so F1 = 2p/(1+p). For example,
    // p = 0.2 gives 0.4/1.2 ≈ 0.333.
    return 2 * p / (1 + p);
}

// The suite's database is set up and given generated claims of February and March 2026 once. SetUp
// calls useOwnDatabase with the same name and configuration again before each test.
class LearnModelTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        learntest::useOwnDatabase("learn_model_test", xgbConfig);
        // The learning month (March) and its F-measure month (February) both get claims, so
        // training and scoring have data.
        learntest::seedMonths(2026, 2, 3, 3000);
        // The tests below call xgb::init again after changing the default MODEL_XGB rows.
        ASSERT_TRUE(xgb::init());
    }

    void SetUp() override { learntest::useOwnDatabase("learn_model_test", xgbConfig); }

    // A single learning task on March 2026
    static learntest::TaskRow marchTask()
    {
        // The other TaskRow fields keep their defaults. The first test checks that the stored
        // model takes its owner, name, "description" and public flag from them.
        learntest::TaskRow t;
        t.begin = day(2026, 3, 1);
        t.end = day(2026, 3, 31);
        return t;
    }

    // Starts the task's own thread and blocks for up to 600000 ms (ten minutes) until it ends.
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

    // Collects log lines from Info upward; they are scanned later for the two F-measure messages.
    test::LogCapture capture {alog::Info};
    std::vector<communication::Message::Ptr> events;
    clife_ptr<LearnModel> task {new LearnModel(row.id, row.userId)};
    // The sink runs for each message the task emits; the progress and announcement checks read the
    // collected list.
    task->setEventSink([&events](const communication::Message::Ptr& m) { events.push_back(m); });
    runThread(*task);

    ASSERT_EQ(task->retInfo(), RetInfo(RetInfo::Success));
    // The id of the model this run created; the MODEL and MODEL_DATA rows are keyed by it.
    const QUuidEx modelId = task->contentId();

    QSqlQuery q {db::firebird::createResult(dbpool().connect())};
    ASSERT_TRUE(sql::exec(q,
                          "SELECT TASK_ID, USER_ID, NAME, DESCRIPTION, IS_PUBLIC, PERIOD_BEGIN,"
                          " PERIOD_END, OUTDATED_ROWS FROM MODEL WHERE ID = ?",
                          modelId));
    ASSERT_TRUE(q.first());
    // Owner, name, description and public flag come from the task's row
    EXPECT_EQ(q.value("USER_ID").value<QUuidEx>(), row.userId);
    EXPECT_EQ(q.value("NAME").toString(), row.name);
    EXPECT_EQ(q.value("DESCRIPTION").toString(), "description");
    EXPECT_EQ(q.value("IS_PUBLIC").toInt(), 1);
    EXPECT_EQ(q.value("PERIOD_BEGIN").toDateTime(), row.begin);
    EXPECT_EQ(q.value("PERIOD_END").toDateTime(), row.end);
    // A freshly learnt model starts with no outdated rows.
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
        // A fresh booster is created for each kind so that the stored bytes are loaded on their
        // own.
        ASSERT_EQ(XGBoosterCreate(nullptr, 0, &h), 0);
        // EXPECT rather than ASSERT, so that XGBoosterFree below still runs when loading fails.
        EXPECT_EQ(XGBoosterLoadModelFromBuffer(h, raw.constData(), bst_ulong(raw.size())), 0);
        XGBoosterFree(h);

        const double base = baseRateF1(kind);
        std::printf("kind %d: F1 %.3f, base rate F1 %.3f\n", kind, f1, base);
        // The model must beat the always-defective guess by a clear margin of 0.05, not merely
        // match it.
        EXPECT_GT(f1, base + 0.05) << "kind " << kind;
    }

    // The model's own parameter rows: the six configured per kind
    EXPECT_EQ(learntest::count("SELECT COUNT(*) FROM MODEL_XGB WHERE ID = ?", modelId), 12);
    // Aggregates and dictionary rows are only required to exist, since their count depends on the
    // generated claims.
    EXPECT_GT(learntest::count("SELECT COUNT(*) FROM MODEL_AGGR WHERE MODEL_ID = ?", modelId), 0);
    EXPECT_GT(learntest::count("SELECT COUNT(*) FROM MODEL_DICTIONARY WHERE MODEL_ID = ?", modelId),
              0);

    // The F1 in the event log, and the new model announced
    int f1Events = 0;
    // The F-measure log line is written once per kind, so exactly two are expected.
    for (const std::string& line : capture.lines())
        if (line.find(u8"Значение F-меры для") != std::string::npos)
            ++f1Events;
    EXPECT_EQ(f1Events, 2);
    bool announced = false;
    for (const auto& m : events)
        announced = announced || (m->command() == communication::command::TaskContentCreate);
    EXPECT_TRUE(announced);
    EXPECT_EQ(task->progressCurrent(), 100);

    // Progress events: never back, of 100, through the mark of each step
    // (start, trained MEE, EKMP data, trained EKMP, both F-measures)
    std::set<qint32> seen;
    // Starting below 0 lets the first progress event, at 0, pass the never-back check.
    qint32 last = -1;
    for (const auto& m : events)
    {
        if (m->command() != communication::command::TaskProgress)
            continue;
        communication::data::TaskProgress p;
        ASSERT_TRUE(readFromMessage(m, p));
        EXPECT_EQ(p.total, 100);
        EXPECT_GE(p.current, last);
        EXPECT_LE(p.current, 100);
        last = p.current;
        seen.insert(p.current);
    }
    // Each step of the run reports its own mark. A run that skips a step leaves its mark missing
    // from the set even if the end reaches 100.
    for (qint32 mark : {0, 10, 45, 55, 90, 94, 95, 99, 100})
        EXPECT_TRUE(seen.count(mark)) << "progress " << mark;
}

TEST_F(LearnModelTest, FailuresAndStopsLeaveNoRowsOfTheModel)
{
    struct Case
    {
        const char* name;
        QDateTime begin, end;
        std::vector<const char*> defaultsFix; // statements run before the task
        bool interrupt;
        RetInfo::Error result;
    };
    // Cases: no claims in a June 2025 period, a broken default objective, and a softprob objective
    // whose two outputs per row break the count check. The last case is interrupted during MEE
    // boosting. Each expects no model rows afterwards.
    const Case cases[] = {
        {"no claims in the period", day(2025, 6, 1), day(2025, 6, 30), {}, false, RetInfo::NoData},
        {"a parameter XGBoost refuses at training",
         day(2026, 3, 1),
         day(2026, 3, 31),
         {"UPDATE MODEL_XGB SET CONTENT = 'no:such' WHERE ID IS NULL AND NAME = 'objective'"},
         false,
         RetInfo::Xgboost},
        // Two predictions per check row: the count differs from the rows
        {"a prediction count other than the row count",
         day(2026, 3, 1),
         day(2026, 3, 31),
         {"UPDATE MODEL_XGB SET CONTENT = 'multi:softprob' WHERE ID IS NULL AND NAME = 'objective'",
          "INSERT INTO MODEL_XGB (ID, KIND, NAME, CONTENT, ENABLED)"
          " SELECT NULL, KIND, 'num_class', '2', 1 FROM MODEL_XGB"
          " WHERE ID IS NULL AND NAME = 'objective'"},
         false,
         RetInfo::Xgboost},
        {"interrupted while training",
         day(2026, 3, 1),
         day(2026, 3, 31),
         {},
         true,
         RetInfo::Interrupt},
    };
    for (const Case& c : cases)
    {
        // Each case starts by removing a num_class row that an earlier case added and calling
        // xgb::init. Only after that does it apply its own statements to the default rows.
        ASSERT_TRUE(
            learntest::exec("DELETE FROM MODEL_XGB WHERE ID IS NULL AND NAME = 'num_class'"));
        ASSERT_TRUE(xgb::init());
        for (const char* fix : c.defaultsFix)
        {
            ASSERT_TRUE(learntest::exec(fix)) << fix;
        }

        learntest::TaskRow row = marchTask();
        row.begin = c.begin;
        row.end = c.end;
        learntest::insertTask(row);

        clife_ptr<LearnModel> task {new LearnModel(row.id, row.userId)};
        task->setEventSink([](const communication::Message::Ptr&) {});
        task->taskStart();
        // The stop must land inside training. Polling waits, one millisecond at a time for at most
        // 60000 tries, until progress is inside (10, 45] or the task has ended; it then interrupts
        // in any case.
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
        // Whatever the reason for the stop, neither the model nor its dependent rows may remain.
        EXPECT_EQ(modelRows(task->contentId()), 0) << c.name;
    }
    // Drops the added num_class row and reinitialises XGBoost after the last case.
    ASSERT_TRUE(learntest::exec("DELETE FROM MODEL_XGB WHERE ID IS NULL AND NAME = 'num_class'"));
    ASSERT_TRUE(xgb::init());
}

// A run that fails after its MODEL row was stored removes the row too
TEST_F(LearnModelTest, CleanUpAfterTheModelRowRemovesIt)
{
    const learntest::TaskRow row = marchTask();
    learntest::insertTask(row);
    clife_ptr<LearnModel> task {new LearnModel(row.id, row.userId)};
    task->setEventSink([](const communication::Message::Ptr&) {});
    // The period must be read from the TASK row before insertModel can store the MODEL row.
    ASSERT_TRUE(task->initPeriod().isSuccess());
    ASSERT_TRUE(task->insertModel().isSuccess());
    ASSERT_EQ(learntest::count("SELECT COUNT(*) FROM MODEL WHERE ID = ?", task->contentId()), 1);

    // sanitize is called directly, outside any run; it must find and delete the MODEL row stored
    // above.
    task->sanitize();
    EXPECT_EQ(modelRows(task->contentId()), 0);
}

TEST_F(LearnModelTest, FMeasureMonthIsTheMonthBeforeTheLearningPeriod)
{
    struct Case
    {
        QDateTime begin, end, fBegin, fEnd;
    };
    // The F-measure month is the whole calendar month before the begin's month, whatever the
    // period's length or first day. January to March 2026 gives December 2025, crossing the year;
    // 15 to 31 March gives 1 to 28 February.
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
        // Works on the period set just above, not on the TASK row's period, and replaces it in
        // place.
        task->fmeraShiftPeriod();
        EXPECT_EQ(task->period().begin, c.fBegin);
        EXPECT_EQ(task->period().end, c.fEnd);
    }
}

// The dump of the learning rows: the header and one line per matrix row
// with the label last; an empty directory means the working directory
TEST_F(LearnModelTest, DumpFilesHoldTheMatrixRows)
{
    QTemporaryDir dumpDir, workDir;
    ASSERT_TRUE(dumpDir.isValid() && workDir.isValid());
    const QString oldCurrent = QDir::currentPath();
    // The working directory becomes a temporary one so that the empty-directory case writes its
    // file where the test can find and remove it; it is restored at the end.
    ASSERT_TRUE(QDir::setCurrent(workDir.path()));

    struct Case
    {
        const char* name;
        QString dir;      // dump.dir
        QString expected; // directory the file lands in
    };
    const Case cases[] = {
        {"named directory", dumpDir.path(), dumpDir.path()},
        {"empty directory", QString(), workDir.path()},
    };
    for (const Case& c : cases)
    {
        learntest::TaskRow row = marchTask();
        learntest::insertTask(row);
        clife_ptr<LearnModel> task {new LearnModel(row.id, row.userId)};
        task->setEventSink([](const communication::Message::Ptr&) {});
        task->setDump(true, c.dir);
        ASSERT_TRUE(task->initPeriod().isSuccess()) << c.name;
        ASSERT_TRUE(task->makeDictionary().isSuccess()) << c.name;
        Ret2DArray data, labels;
        ASSERT_TRUE(task->fillArrays(data, labels, ScoreType::MEE, false, false).isSuccess())
            << c.name;

        // The file is named from the model id without braces plus the suffix. With no directory,
        // dumpPath returns only the name, which resolves against the working directory.
        const QString name = task->contentId().toString(QUuid::WithoutBraces) + "_mee_train.dump";
        EXPECT_EQ(task->dumpPath("mee_train.dump"), c.dir.isEmpty() ? name : c.dir + "/" + name);
        QFile file {c.expected + "/" + name};
        ASSERT_TRUE(file.open(QIODevice::ReadOnly))
            << c.name << ": " << file.fileName().toStdString();
        const QList<QByteArray> lines = file.readAll().split('\n');
        // Splitting on newlines yields the header, one line per row and an empty tail after the
        // last newline. For example, 3 matrix rows give 5 parts.
        ASSERT_EQ(lines.count(), data.rows() + 2) << c.name; // header, rows, empty end
        EXPECT_EQ(lines[0] + '\n', dumpHeader()) << c.name;
        // The first, middle and last rows are enough to catch a shifted or truncated dump; each
        // must have every feature followed by the label.
        for (qint32 r : {0, data.rows() / 2, data.rows() - 1})
        {
            const QList<QByteArray> cells = lines[r + 1].split(';');
            ASSERT_EQ(cells.count(), featureCount() + 1) << c.name << " row " << r;
            for (int col = 0; col < featureCount(); ++col)
                EXPECT_FLOAT_EQ(cells[col].toFloat(), data.at(r, col)) << c.name << " row " << r;
            EXPECT_FLOAT_EQ(cells.last().toFloat(), labels.ptr()[r]) << c.name << " row " << r;
        }
        // Removes the dictionary and the other rows these steps stored for the model before the
        // next case.
        task->sanitize();
    }
    ASSERT_TRUE(QDir::setCurrent(oldCurrent));
}

// A task without its TASK row fails at the start, an exception in a step
// ends the run as a general error; neither leaves rows of the model
TEST_F(LearnModelTest, InitFailureAndExceptionsLeaveNoRows)
{
    struct Case
    {
        const char* name;
        bool taskRow;
        bool throwInTraining;
        RetInfo::Error result;
        const char* logText;
    };
    // Without a TASK row the run fails at initialisation. With one, an exception thrown from the
    // event sink must become a general error. Each case expects its own error text in the log.
    const Case cases[] = {
        {"no TASK row", false, false, RetInfo::Init, u8"Ошибка инициализации задачи"},
        {"exception in the training", true, true, RetInfo::General,
         u8"Необработанная ошибка в задаче"},
    };
    for (const Case& c : cases)
    {
        learntest::TaskRow row = marchTask();
        if (c.taskRow)
            learntest::insertTask(row);
        test::LogCapture capture {alog::Error};
        clife_ptr<LearnModel> task {new LearnModel(row.id, row.userId)};
        const bool throwing = c.throwInTraining;
        // The sink throws at the first progress event above 10, which is after training has begun,
        // so the exception comes from inside a running step.
        task->setEventSink([throwing](const communication::Message::Ptr& m) {
            communication::data::TaskProgress p;
            if (throwing && m->command() == communication::command::TaskProgress
                && readFromMessage(m, p) && p.current > 10)
                throw std::runtime_error("event sink failure");
        });
        runThread(*task);
        EXPECT_EQ(task->retCode(), c.result) << c.name;
        EXPECT_EQ(modelRows(task->contentId()), 0) << c.name;
        bool logged = false;
        for (const std::string& line : capture.lines())
            logged = logged || line.find(c.logText) != std::string::npos;
        EXPECT_TRUE(logged) << c.name;
    }
}

// A stop while the schema's procedures build the intermediate data cancels
// them: the run ends before any learning data is fetched, without rows
TEST_F(LearnModelTest, StopDuringTheIntermediateData)
{
    const learntest::TaskRow row = marchTask();
    learntest::insertTask(row);
    test::LogCapture capture {alog::Info};
    clife_ptr<LearnModel> task {new LearnModel(row.id, row.userId)};
    task->setEventSink([](const communication::Message::Ptr&) {});
    task->taskStart();
    // The log line searched for, written when the schema's procedures begin building the
    // intermediate data; the stop is timed against it.
    const std::string started = u8"Процедура создания промежуточных данных начата";
    auto building = [&] {
        for (const std::string& line : capture.lines())
            if (line.find(started) != std::string::npos)
                return true;
        return false;
    };
    // Polls for at most about a minute; the interrupt is sent even if the line never appears.
    for (int i = 0; i < 60000 && task->isRunning() && !building(); ++i)
        QThread::msleep(1);
    task->interrupt();
    ASSERT_TRUE(task->wait(600000));
    EXPECT_TRUE(task->interrupted());
    EXPECT_FALSE(task->retInfo().isSuccess());
    // Progress is still 0, which shows that the stop came before the learning rows were fetched.
    EXPECT_EQ(task->progressCurrent(), 0); // the fetch of the learning rows never began
    EXPECT_EQ(modelRows(task->contentId()), 0);
}

} // namespace

// A periodic learning task starts its dependent periodic scoring tasks of the
// same owner; the standing tasks have no owner (NULL) and must match too
TEST_F(LearnModelTest, StartChildFindsDependentTasksOfTheSameOwner)
{
    // The null owner stands for the standing tasks; the owner test must also match when both sides
    // are NULL.
    for (const QUuidEx& owner : {QUuidEx(), QUuidEx(QUuid::createUuid())})
    {
        learntest::TaskRow parent = marchTask();
        parent.userId = owner;
        parent.regularityMonth = 1;
        learntest::insertTask(parent);

        // A dependent task of the same owner, one of another owner, one
        // that does not ask to be started
        const QUuidEx child {QUuid::createUuid()};
        const QUuidEx otherOwner {QUuid::createUuid()};
        const QUuidEx notRun {QUuid::createUuid()};
        const QUuidEx stranger {QUuid::createUuid()};
        QSqlQuery q {db::firebird::createResult(dbpool().connect())};
        const char* insertChild =
            "INSERT INTO TASK (ID, USER_ID, PARENT_ID, TASK_TYPE, NAME, REGULARITY_MONTH,"
            " RUN_CHILD_TASK) VALUES (?, ?, ?, 'score_calc', 'child', 1, ?)";
        // Three children of one parent: the same owner asking to be run, another owner asking to
        // be run, and the same owner not asking (RUN_CHILD_TASK 0).
        ASSERT_TRUE(sql::exec(q, insertChild, child, owner, parent.id, qint16(1)));
        ASSERT_TRUE(sql::exec(q, insertChild, otherOwner, stranger, parent.id, qint16(1)));
        ASSERT_TRUE(sql::exec(q, insertChild, notRun, owner, parent.id, qint16(0)));

        test::LogCapture capture {alog::Info};
        clife_ptr<LearnModel> task {new LearnModel(parent.id, parent.userId)};
        // startChild uses only the parent's id and owner, so no thread is started here.
        ASSERT_EQ(task->startChild(), RetInfo(RetInfo::Success));

        // Counts the log lines that announce a dependent start and name the given task id. Only
        // the matching child should appear, and exactly once.
        auto started = [&capture](const QUuidEx& id) {
            int n = 0;
            for (const std::string& line : capture.lines())
                if (line.find(u8"Запуск зависимой задачи") != std::string::npos
                    && line.find(id.toString(QUuid::WithoutBraces).toStdString())
                           != std::string::npos)
                    ++n;
            return n;
        };
        EXPECT_EQ(started(child), 1) << "owner " << owner.toString().toStdString();
        EXPECT_EQ(started(otherOwner), 0);
        EXPECT_EQ(started(notRun), 0);
    }
}
