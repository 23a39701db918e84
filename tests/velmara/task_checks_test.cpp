/*
 * Tests the task base and its checks against a database of their own: reading a TASK row and
 * deriving a period, interrupting and stopping a task thread, filing a SYNC_PLANNING row in
 * syncCheck, and the labelled-data check dataIsPresent over seeded SYNC_DATA. Each test inserts
 * its TASK rows through insertTask and wraps them in a FakeTask. A test that starts a thread first
 * registers a Script under the task id, and its body or hold flag decides what the thread does.
 * The task clock fixes "now" for period derivation and CREATE_DATE, and the logged messages are
 * read back through LogCapture.
 */
#include "db_test_env.h"
#include "log_capture.h"
#include "scheduler_fake_task.h"
#include "scheduler_test_db.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include "tasks/clock.h"
#include "sync/sync_check.h"

#include "database/connect.h"
#include "database/sql_func.h"

#include <QElapsedTimer>
#include <QSqlQuery>

using namespace communication;
using namespace schedtest;
using task::RetInfo;

namespace {

// Builds a local date-time with seconds always zero; the hour and minute default to midnight, so
// at(2024, 3, 31) is the very start of March 31.
QDateTime at(int y, int m, int d, int h = 0, int min = 0)
{
    return QDateTime(QDate(y, m, d), QTime(h, min));
}

// Format passed to dataIsPresent, with %1 the indicator, %2 the month as MM.yyyy and %3 the
// labelled row count, as the expected lines in DataCheckOnSeededMonths show once filled in.
const char* trainingText =
    u8"Недостаточно размеченных данных для корректного обучения по %1 (период: %2, размеченных строк: %3)";

class TaskChecksTest : public ::testing::Test
{
protected:
    // The database is chosen before the deletes so that they empty this test's tables, and scripts
    // are cleared so that a Script registered under an id in an earlier test cannot drive a task
    // here.
    void SetUp() override
    {
        schedtest::useOwnDatabase("task_checks_test");
        scripts().clear();
        for (const char* sql :
             {"DELETE FROM TASK", "DELETE FROM SYNC_PLANNING", "DELETE FROM SYNC_DATA"})
            exec(sql);
    }

    void TearDown() override
    {
        // A null time is set so that the fixed time one test sets does not carry into the next,
        // and the pool is closed after every test.
        task::taskClock().set(QDateTime());
        dbpool().close();
    }

    // Runs one statement on a fresh pooled connection with the arguments bound in order; a failure
    // is recorded with the SQL text but the test goes on, and the result is also returned.
    template<typename... Args>
    bool exec(const QString& sql, const Args&... args)
    {
        QSqlQuery q {db::firebird::createResult(dbpool().connect())};
        const bool ok = sql::exec(q, sql, args...);
        EXPECT_TRUE(ok) << sql.toStdString();
        return ok;
    }

    // CREATE_DATE is always 2024-01-02 03:04, which TaskRecordReadsItsRow expects back as
    // taskCreateDate; NAME and DESCRIPTION are always 'check' and 'descr', and begin and end
    // default to null.
    QUuidEx insertTask(TaskType type, qint16 month, qint16 skipSync, const QDateTime& begin = {},
                       const QDateTime& end = {}, qint16 rel = 0)
    {
        const QUuidEx id {QUuid::createUuid()};
        exec(
            "INSERT INTO TASK (ID, TASK_TYPE, NAME, DESCRIPTION, REGULARITY_MONTH, SKIP_SYNC,"
            " PERIOD_BEGIN, PERIOD_END, REL_PERIOD_DURATION, CREATE_DATE)"
            " VALUES (?, ?, 'check', 'descr', ?, ?, ?, ?, ?, ?)",
            id, getTaskString(type), month, skipSync, begin, end, rel, at(2024, 1, 2, 3, 4));
        return id;
    }

    // count rows of one day, with the outcome of each kind
    void seed(const QDate& day, int count, double mee, double ekmp)
    {
        // One EXECUTE BLOCK loops on the server, so even 149999 rows cost a single round trip; the
        // day and both outcomes are put into the text rather than bound, so mee = -1 becomes the
        // literal -1 in every row.
        const QString sql = QString(
                                "EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN"
                                " WHILE (I < %1) DO BEGIN"
                                " INSERT INTO SYNC_DATA (GKEY, DATE_OT_PER, MEE, EKMP)"
                                " VALUES (GEN_UUID(), '%2', %3, %4); I = I + 1; END END")
                                .arg(count)
                                .arg(day.toString("yyyy-MM-dd"))
                                .arg(mee)
                                .arg(ekmp);
        exec(sql);
    }

    // Runs the check on a running task thread
    RetInfo runDataCheck(const QUuidEx& id, const QDateTime& begin, const QDateTime& end)
    {
        // The task has no user, and its period is set directly instead of read from the row. The
        // thread's body only runs dataIsPresent, so retInfo() after the wait holds the check's
        // outcome; if the 60 s wait runs out, the expectation fails and retInfo is still read.
        clife_ptr<FakeTask> t {new FakeTask(TaskType::LearnModel, id, QUuidEx())};
        t->setPeriod(begin, end);
        Script s;
        s.body = [](task::BaseTaskThread* task) { return task::dataIsPresent(task, trainingText); };
        scripts().set(id, s);
        t->taskStart();
        EXPECT_TRUE(t->wait(60000));
        return t->retInfo();
    }
};

// The -1 defaults tell "no row read" apart from the 0 and 1 flags that a filed row holds.
struct Planning
{
    bool found = {false};
    QUuidEx userId;
    QDate begin, end, current;
    qint16 complete = {-1};
    qint16 periodic = {-1};
    QDateTime created;
};

// Reads the first SYNC_PLANNING row of the task on its own connection; with no row, found stays
// false and every field keeps its default.
Planning planning(const QUuidEx& id)
{
    Planning p;
    QSqlQuery q {db::firebird::createResult(dbpool().connect())};
    EXPECT_TRUE(
        sql::exec(q,
                  "SELECT USER_ID, PERIOD_BEGIN, PERIOD_END, PERIOD_CURRENT,"
                  " IS_COMPLETE, IS_PERIODIC, CREATE_DATE FROM SYNC_PLANNING WHERE TASK_ID = ?",
                  id));
    if (!q.first())
        return p;
    p.found = true;
    const QSqlRecord r = q.record();
    sql::assignValue(p.userId, r, "USER_ID");
    sql::assignValue(p.begin, r, "PERIOD_BEGIN");
    sql::assignValue(p.end, r, "PERIOD_END");
    sql::assignValue(p.current, r, "PERIOD_CURRENT");
    sql::assignValue(p.complete, r, "IS_COMPLETE");
    sql::assignValue(p.periodic, r, "IS_PERIODIC");
    sql::assignValue(p.created, r, "CREATE_DATE");
    return p;
}

} // namespace

TEST_F(TaskChecksTest, TaskRecordReadsItsRow)
{
    // Periodic task with REGULARITY_MONTH 1 and REL_PERIOD_DURATION 2: the stored 2020 period is
    // not used, and with the clock in March 2024 the period runs from January 1 to March 31, the
    // current month and the two before it.
    task::taskClock().set(at(2024, 3, 15, 10));
    const QUuidEx periodic = insertTask(TaskType::LearnModel, 1, 1, at(2020, 1, 1), at(2020, 2, 1),
                                        2);
    clife_ptr<FakeTask> p {new FakeTask(TaskType::LearnModel, periodic, QUuidEx())};
    EXPECT_TRUE(p->baseInit());
    EXPECT_TRUE(p->skipSync());
    EXPECT_TRUE(p->isPeriodic());
    ASSERT_TRUE(p->initPeriod().isSuccess());
    EXPECT_EQ(p->period().begin, at(2024, 1, 1));
    EXPECT_EQ(p->period().end, at(2024, 3, 31));

    // With the clock on January 10 and no relative duration, the period is the clock's whole
    // month, January 1 to 31.
    task::taskClock().set(at(2024, 1, 10, 10));
    const QUuidEx january = insertTask(TaskType::ScoreCalc, 1, 0);
    clife_ptr<FakeTask> j {new FakeTask(TaskType::ScoreCalc, january, QUuidEx())};
    ASSERT_TRUE(j->initPeriod().isSuccess());
    EXPECT_EQ(j->period().begin, at(2024, 1, 1));
    EXPECT_EQ(j->period().end, at(2024, 1, 31));

    // REGULARITY_MONTH 0 makes the task one-time, and it keeps exactly the stored period.
    const QUuidEx oneTime = insertTask(TaskType::ScoreCalc, 0, 0, at(2020, 1, 1), at(2020, 2, 1));
    clife_ptr<FakeTask> o {new FakeTask(TaskType::ScoreCalc, oneTime, QUuidEx())};
    EXPECT_FALSE(o->isPeriodic());
    ASSERT_TRUE(o->initPeriod().isSuccess());
    EXPECT_EQ(o->period().begin, at(2020, 1, 1));
    EXPECT_EQ(o->period().end, at(2020, 2, 1));

    // The first progress reads the title once
    const QUuidEx user {QUuid::createUuid()};
    // Same row, different task object: the title, description and creation date come from the row,
    // the user from the constructor, and current is -1 before any progress is set.
    clife_ptr<FakeTask> shown {new FakeTask(TaskType::ScoreCalc, oneTime, user)};
    data::TaskProgress first = shown->progress();
    EXPECT_EQ(first.taskName, QString("check"));
    EXPECT_EQ(first.taskDescript, QString("descr"));
    EXPECT_EQ(first.taskCreateDate, at(2024, 1, 2, 3, 4));
    EXPECT_EQ(first.taskExecStatus, TaskExecStatus::Running);
    EXPECT_EQ(first.userId, user);
    EXPECT_EQ(first.current, -1);

    // A row that is gone: not usable, empty title, no period
    const QUuidEx gone {QUuid::createUuid()};
    // Only errors are captured; a missing row must log the empty-result message and make
    // initPeriod return Sql.
    test::LogCapture::Ptr log = test::LogCapture::attach(alog::Error);
    clife_ptr<FakeTask> g {new FakeTask(TaskType::LearnModel, gone, user)};
    EXPECT_FALSE(g->baseInit());
    EXPECT_FALSE(g->skipSync());
    EXPECT_FALSE(g->isPeriodic());
    const data::TaskProgress progress = g->progress();
    EXPECT_EQ(progress.taskType, TaskType::LearnModel);
    EXPECT_EQ(progress.taskId, gone);
    EXPECT_TRUE(progress.taskName.isEmpty());
    EXPECT_EQ(progress.taskExecStatus, TaskExecStatus::Running);
    EXPECT_EQ(g->initPeriod(), RetInfo(RetInfo::Sql));
    EXPECT_TRUE(log->contains(u8"SQL запрос вернул пустой набор данных"));
}

TEST_F(TaskChecksTest, InterruptAndStopOfATaskThread)
{
    const QUuidEx id = insertTask(TaskType::LearnModel, 0, 0);
    clife_ptr<FakeTask> t {new FakeTask(TaskType::LearnModel, id, QUuidEx())};
    Script s;
    // hold keeps the thread inside its body until it is interrupted, so the task is still running
    // when interrupt() is called.
    s.hold = true;
    scripts().set(id, s);
    // Stopping a task that was never started succeeds even with a zero timeout.
    EXPECT_TRUE(t->taskStop(0)); // not running: at once
    t->taskStart();
    EXPECT_TRUE(t->taskIsRunning());
    QElapsedTimer timer;
    timer.start();
    // interrupt() has to come back within a second, without waiting for the held thread to finish;
    // the thread is only awaited by taskStop with its 5 s limit.
    t->interrupt();
    EXPECT_LT(timer.elapsed(), 1000);
    EXPECT_TRUE(t->interrupted());
    ASSERT_TRUE(t->taskStop(5000));
    EXPECT_TRUE(t->taskIsFinished());
    EXPECT_EQ(t->retCode(), RetInfo::Interrupt);
}

TEST_F(TaskChecksTest, SyncCheckFilesThePlanningRow)
{
    // CREATE_DATE of each filed row must equal this clock time.
    task::taskClock().set(at(2024, 4, 2, 9));
    const QUuidEx user {QUuid::createUuid()};
    struct Case
    {
        const char* name;
        TaskType type;
        qint16 month;
        QDateTime begin, end;
        QDate rowBegin, rowEnd;
    };
    // The row periods expected: learning starts one month before its period (January 1 becomes
    // December 1, 2023), scoring keeps its period, and a mid-month period widens to whole months
    // (May 17 to June 3 becomes May 1 to June 30).
    const Case cases[] = {
        {"learning",
         TaskType::LearnModel,
         0,
         at(2024, 1, 1),
         at(2024, 3, 31),
         {2023, 12, 1},
         {2024, 3, 31}},
        {"scoring",
         TaskType::ScoreCalc,
         0,
         at(2024, 1, 1),
         at(2024, 3, 31),
         {2024, 1, 1},
         {2024, 3, 31}},
        {"mid-month period",
         TaskType::ScoreCalc,
         1,
         at(2024, 5, 17),
         at(2024, 6, 3),
         {2024, 5, 1},
         {2024, 6, 30}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const QUuidEx id = insertTask(c.type, c.month, 0);
        clife_ptr<FakeTask> t {new FakeTask(c.type, id, user)};
        t->setPeriod(c.begin, c.end);

        EXPECT_EQ(task::syncCheck(t.get()), RetInfo(RetInfo::NeedSync));
        const Planning p = planning(id);
        ASSERT_TRUE(p.found);
        EXPECT_EQ(p.userId, user);
        EXPECT_EQ(p.begin, c.rowBegin);
        EXPECT_EQ(p.end, c.rowEnd);
        EXPECT_TRUE(p.current.isNull());
        EXPECT_EQ(p.complete, 0);
        // IS_PERIODIC follows REGULARITY_MONTH: 1 for a monthly task, 0 for a one-time one.
        EXPECT_EQ(p.periodic, c.month ? 1 : 0);
        EXPECT_EQ(p.created, at(2024, 4, 2, 9));

        // Pending: the wait goes on, nothing is written again
        task::taskClock().set(at(2024, 4, 2, 10));
        EXPECT_EQ(task::syncCheck(t.get()), RetInfo(RetInfo::NeedSync));
        EXPECT_EQ(planning(id).created, at(2024, 4, 2, 9));
        task::taskClock().set(at(2024, 4, 2, 9));

        // Once the row is marked complete, the same check passes.
        exec("UPDATE SYNC_PLANNING SET IS_COMPLETE = 1 WHERE TASK_ID = ?", id);
        EXPECT_TRUE(task::syncCheck(t.get()).isSuccess());
    }

    // A row whose flag is NULL is filed anew
    const QUuidEx odd = insertTask(TaskType::ScoreCalc, 0, 0);
    // A pre-existing row with NULL IS_COMPLETE counts as neither complete nor pending; after the
    // check it is 0, its begin is February 1 from a February 10 period, and its user is null like
    // the task's.
    exec("INSERT INTO SYNC_PLANNING (TASK_ID, IS_COMPLETE) VALUES (?, NULL)", odd);
    clife_ptr<FakeTask> o {new FakeTask(TaskType::ScoreCalc, odd, QUuidEx())};
    o->setPeriod(at(2024, 2, 10), at(2024, 2, 20));
    EXPECT_EQ(task::syncCheck(o.get()), RetInfo(RetInfo::NeedSync));
    const Planning p = planning(odd);
    EXPECT_EQ(p.complete, 0);
    EXPECT_EQ(p.begin, QDate(2024, 2, 1));
    EXPECT_TRUE(p.userId.isNull());

    // Skip-sync passes even while pending, and writes nothing
    const QUuidEx skip = insertTask(TaskType::ScoreCalc, 0, 1);
    clife_ptr<FakeTask> s {new FakeTask(TaskType::ScoreCalc, skip, QUuidEx())};
    s->setPeriod(at(2024, 2, 10), at(2024, 2, 20));
    // A task with SKIP_SYNC 1 passes without filing a row, and still passes after a pending row is
    // added by hand.
    EXPECT_TRUE(task::syncCheck(s.get()).isSuccess());
    EXPECT_FALSE(planning(skip).found);
    exec("INSERT INTO SYNC_PLANNING (TASK_ID, IS_COMPLETE) VALUES (?, 0)", skip);
    EXPECT_TRUE(task::syncCheck(s.get()).isSuccess());
}

TEST_F(TaskChecksTest, DataCheckOnSeededMonths)
{
    // MEE labelled in January (80 without, 20 with a defect) and March (10
    // without); EKMP labelled in March only (100 without, 15 with); February
    // has no labelled row; April lies outside the period
    seed({2024, 1, 10}, 80, 0, -1);
    seed({2024, 1, 20}, 20, 1, -1);
    seed({2024, 2, 5}, 7, -1, -1);
    seed({2024, 3, 3}, 10, 0, -1);
    seed({2024, 3, 4}, 100, -1, 0);
    seed({2024, 3, 31}, 15, -1, 1);
    // April 1 falls outside the January to March period, so its 500 rows, labelled in both
    // indicators, must not count toward anything.
    seed({2024, 4, 1}, 500, 1, 1);

    const QUuidEx id = insertTask(TaskType::LearnModel, 0, 0);
    test::LogCapture::Ptr log = test::LogCapture::attach(alog::Info);
    EXPECT_TRUE(runDataCheck(id, at(2024, 1, 1), at(2024, 3, 31)).isSuccess());

    // Only the shortage and ratio lines are kept, and they are compared as a list, so their order
    // is part of what is checked.
    const std::vector<std::string> lines = log->lines();
    std::vector<std::string> warnings;
    for (const std::string& l : lines)
        if (l.find(u8"Недостаточно") != std::string::npos
            || l.find(u8"Соотношение") != std::string::npos)
            warnings.push_back(l);
    // MEE: January has 80 + 20 = 100 labelled rows and March has 10, both reported as too few.
    // EKMP: March has 100 + 15 = 115, too few, with 15 / 115 ≈ 13 % with a defect and 87 %
    // without. February, whose rows are all -1, gives no line.
    const std::vector<std::string> expected = {
        u8"Недостаточно размеченных данных для корректного обучения по МЭЭ (период: 03.2024, размеченных строк: 10)",
        u8"Недостаточно размеченных данных для корректного обучения по МЭЭ (период: 01.2024, размеченных строк: 100)",
        u8"Недостаточно размеченных данных для корректного обучения по ЭКМП (период: 03.2024, размеченных строк: 115)",
        u8"Соотношение размеченных данных ЭКМП имеет отклонение (с дефектом: 13%, без дефекта: 87%)",
    };
    EXPECT_EQ(warnings, expected);
    // The start and end of the check are logged once each for the whole period.
    EXPECT_EQ(test::LogCapture::count(lines, u8"Проверка качества входных данных начата"), 1);
    EXPECT_EQ(test::LogCapture::count(lines, u8"Проверка качества входных данных завершена"), 1);
}

TEST_F(TaskChecksTest, DataCheckWithoutClaimsOrLabels)
{
    const QUuidEx id = insertTask(TaskType::LearnModel, 0, 0);
    test::LogCapture::Ptr log = test::LogCapture::attach(alog::Info);
    // With no SYNC_DATA at all, the check returns NoData, logs the missing-data message and never
    // logs that it finished.
    EXPECT_EQ(runDataCheck(id, at(2024, 1, 1), at(2024, 3, 31)), RetInfo(RetInfo::NoData));
    EXPECT_TRUE(log->contains(u8"Отсутствуют данные для обучения"));
    EXPECT_FALSE(log->contains(u8"завершена"));

    log->clear();
    // Three rows with MEE -1 and EKMP -2: no month is reported as too small, and a 100
    // %-with-defect ratio line is logged twice.
    seed({2024, 2, 5}, 3, -1, -2);
    EXPECT_TRUE(runDataCheck(id, at(2024, 1, 1), at(2024, 3, 31)).isSuccess());
    EXPECT_EQ(log->count(u8"Недостаточно"), 0);
    EXPECT_EQ(log->count(u8"(с дефектом: 100%, без дефекта: 0%)"), 2);
}

TEST_F(TaskChecksTest, DataCheckMonthThreshold)
{
    // 149999 rows, labelled in both indicators, are one short: February is reported for MEE and
    // for EKMP, so twice.
    seed({2024, 2, 15}, 149999, 0, 0);
    const QUuidEx id = insertTask(TaskType::LearnModel, 0, 0);
    test::LogCapture::Ptr log = test::LogCapture::attach(alog::Info);
    EXPECT_TRUE(runDataCheck(id, at(2024, 2, 1), at(2024, 2, 29)).isSuccess());
    EXPECT_EQ(log->count(u8"период: 02.2024, размеченных строк: 149999"), 2);

    log->clear();
    // One more row makes 150000, and February is then no longer reported, which shows that 150000
    // labelled rows are enough.
    seed({2024, 2, 16}, 1, 0, 0);
    EXPECT_TRUE(runDataCheck(id, at(2024, 2, 1), at(2024, 2, 29)).isSuccess());
    EXPECT_EQ(log->count(u8"период: 02.2024"), 0);
    EXPECT_EQ(log->count(u8"Проверка качества входных данных завершена"), 1);
}

TEST_F(TaskChecksTest, DataCheckOfAStoppedTaskEndsAfterItsWorkers)
{
    seed({2024, 1, 10}, 50, 0, 0);
    const QUuidEx id = insertTask(TaskType::LearnModel, 0, 0);
    // A task thread that is not running reads as stopped
    clife_ptr<FakeTask> t {new FakeTask(TaskType::LearnModel, id, QUuidEx())};
    t->setPeriod(at(2024, 1, 1), at(2024, 1, 31));
    // The thread is never started, so stopping it succeeds at once and the task then reads as
    // stopped.
    ASSERT_TRUE(t->threadStop());

    test::LogCapture::Ptr log = test::LogCapture::attach(alog::Info);
    // Each of the three calls logs its start and returns Interrupt without finishing, and none of
    // them leaves an SQL error in the log.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(task::dataIsPresent(t.get(), trainingText), RetInfo(RetInfo::Interrupt));
    EXPECT_EQ(log->count(u8"Проверка качества входных данных начата"), 3);
    EXPECT_FALSE(log->contains(u8"завершена"));
    EXPECT_FALSE(log->contains(u8"Ошибка выполнения SQL запроса"));
}
