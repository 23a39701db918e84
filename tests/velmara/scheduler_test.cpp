/*
 * Tests of task::Scheduler against the test program's own database, with the task clock fixed at
 * `now`. SetUp empties the tables and builds a Scheduler whose hooks create FakeTask objects, hand
 * out the sync wait list and planner entry, count planner wake-ups and interrupts, and collect
 * TaskProgress events. Most tests seed TASK rows, then call loadTasks to build task objects for
 * due rows. They then call taskPass to start those objects and record finished outcomes, or
 * runToEnd to repeat it until the list is empty. They check the rows through stored and count. The
 * thread tests instead call start so the scheduler's own loop does this.
 */
#include "db_test_env.h"
#include "log_capture.h"
#include "scheduler_fake_task.h"
#include "scheduler_test_db.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include "tasks/clock.h"
#include "tasks/scheduler.h"

#include "database/connect.h"
#include "database/sql_func.h"

#include "shared/qt/communication/functions.h"

#include <QElapsedTimer>
#include <QSqlQuery>

#include <map>
#include <mutex>
#include <vector>

using namespace communication;
using namespace schedtest;
using task::RetInfo;
using task::Scheduler;

namespace {

// Builds a local date-time, with the time of day defaulting to midnight.
QDateTime at(int y, int m, int d, int h = 0, int min = 0, int s = 0)
{
    return QDateTime(QDate(y, m, d), QTime(h, min, s));
}

// The task clock is set to this value before every test. Row defaults and every expected date are
// relative to it.
const QDateTime now = at(2024, 5, 15, 12, 0);

// A TASK row as the tests seed it
struct Row
{
    // Each Row gets a fresh id, so several rows in one test never clash.
    QUuidEx id = {QUuid::createUuid()};
    TaskType type = {TaskType::LearnModel};
    QUuidEx userId;
    QString name = {"test task"};
    // With the default run and next times both in the past, a default row is due at `now`.
    QDateTime runDateTime = {now.addSecs(-3600)};
    QDateTime nextDateTime = {now.addSecs(-60)};
    // All three regularities at 0 make a one-time row, as the outcome table's hour column notes.
    // Any nonzero value makes it periodic.
    qint16 month = {0}, day = {0}, hour = {0};
    // An interval of 15 matches the DueSelection cases: a row in the Attempt state is due again 15
    // minutes after its run time, but not at 14.
    qint16 attemptLimit = {0}, attemptCounter = {0}, attemptInterval = {15};
    TaskExecStatus status = {TaskExecStatus::NotRun};
    qint16 isEnabled = {1}, isComplete = {0}, forced = {0};
};

// What the TASK row holds after a run
struct Stored
{
    // The -1 defaults and found = false stay when the row is missing, so a deleted row cannot pass
    // for a real status of 0.
    bool found = {false};
    qint32 status = {-1};
    qint16 counter = {-1};
    qint16 complete = {-1};
    qint16 forced = {-1};
    QDateTime next;
    QDateTime run;
};

// Commands of the queue tests, run on the scheduler thread
class Handlers
{
public:
    // The thread is recorded so the test can check that handlers run on the scheduler's thread.
    // The 200 ms sleep on TaskProgress keeps later queued commands waiting while the test stops
    // the scheduler.
    void handle(const Message::Ptr& m)
    {
        thread = QThread::currentThread();
        handled.fetch_add(1);
        if (m->command() == command::TaskProgress)
            QThread::msleep(200);
    }
    std::atomic<int> handled = {0};
    std::atomic<QThread*> thread = {nullptr};
};

class SchedulerTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { schedtest::useOwnDatabase("scheduler_test"); }

    void SetUp() override
    {
        schedtest::useOwnDatabase("scheduler_test");
        // A fixed clock keeps due checks and computed next times the same on every run.
        task::taskClock().set(now);
        // Clears the scripts and also the release flag and statement counter that the previous
        // test may have set.
        scripts().clear();
        for (const char* sql : {"DELETE FROM TASK", "DELETE FROM SYNC_PLANNING",
                                "DELETE FROM USERS", "DELETE FROM GROUPS", "DELETE FROM REPORT",
                                "DELETE FROM REPORT_FED", "DELETE FROM MODEL"})
            exec(sql);

        Scheduler::Hooks h;
        // Rows become FakeTask objects run by the scripts. Each is recorded with the type and user
        // it was built for, so tests can see which rows were chosen and can reach the object to
        // interrupt it.
        h.createTask = [this](TaskType type, const QUuidEx& id, const QUuidEx& userId) {
            task::BaseTask::Ptr t {new FakeTask(type, id, userId)};
            created.push_back({type, id, userId, t});
            return t;
        };
        // These lambdas capture the fixture, so a test steers the wait list and planner entry by
        // assigning `waiting` and `plannerEntry` before the scheduler asks.
        h.syncList = [this] { return waiting; };
        h.syncPlanEntry = [this] { return plannerEntry; };
        h.syncPlanAwake = [this] { ++plannerAwakes; };
        h.syncPlanInterrupt = [this] { ++plannerInterrupts; };
        // Each event must be a TaskProgress sent as an Event. The lock is there because the thread
        // tests push events from the scheduler's thread while the test reads them.
        h.sendEvent = [this](const Message::Ptr& m) {
            data::TaskProgress p;
            EXPECT_TRUE(bool(readFromMessage(m, p)));
            EXPECT_EQ(m->type(), Message::Type::Event);
            std::lock_guard<std::mutex> locker {eventsLock};
            events.push_back(p);
        };
        hooks = h;
        scheduler.reset(new Scheduler(hooks));
    }

    void TearDown() override
    {
        if (scheduler)
        {
            // Stops the loop, then ends task objects still held by scripts, before the scheduler
            // and its tasks are destroyed. The clock is then reset to a null time.
            scheduler->stop(60000);
            scheduler->stopTasks();
        }
        scheduler.reset();
        task::taskClock().set(QDateTime());
        dbpool().close();
    }

    template<typename... Args>
    bool exec(const QString& sql, const Args&... args)
    {
        QSqlQuery q {db::firebird::createResult(dbpool().connect())};
        const bool ok = sql::exec(q, sql, args...);
        EXPECT_TRUE(ok) << sql.toStdString();
        return ok;
    }

    // Returns the first column of the first row as an integer, and returns -1 with a recorded
    // failure when the query fails or has no row. The tests also use it to read a single status
    // value.
    template<typename... Args>
    qint64 count(const QString& sql, const Args&... args)
    {
        QSqlQuery q {db::firebird::createResult(dbpool().connect())};
        if (!sql::exec(q, sql, args...) || !q.first())
        {
            ADD_FAILURE() << sql.toStdString();
            return -1;
        }
        return q.record().value(0).toLongLong();
    }

    void insert(const Row& r)
    {
        QSqlQuery q {db::firebird::createResult(dbpool().connect())};
        ASSERT_TRUE(q.prepare(
            "INSERT INTO TASK (ID, TASK_TYPE, USER_ID, NAME, RUN_DATETIME, NEXT_DATETIME,"
            " REGULARITY_MONTH, REGULARITY_DAY, REGULARITY_HOUR, ATTEMPT_LIMIT, ATTEMPT_COUNTER,"
            " ATTEMPT_INTERVAL, EXEC_STATUS, IS_ENABLED, IS_COMPLETE, FORCED)"
            " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
        // Binds the sixteen columns in the order of the statement. The type is stored as its task
        // string.
        sql::addBindValue(q, r.id, getTaskString(r.type), r.userId, r.name, r.runDateTime,
                          r.nextDateTime, r.month, r.day, r.hour, r.attemptLimit, r.attemptCounter,
                          r.attemptInterval, r.status, r.isEnabled, r.isComplete, r.forced);
        ASSERT_TRUE(q.exec());
    }

    void insertPlanning(const QUuidEx& taskId, qint16 complete)
    {
        exec("INSERT INTO SYNC_PLANNING (TASK_ID, IS_COMPLETE) VALUES (?, ?)", taskId, complete);
    }

    void insertUser(const QUuidEx& id)
    {
        // HASH_ID is taken from the id's first field, so each user inserted here gets its own
        // value.
        exec("INSERT INTO USERS (ID, HASH_ID, LOGIN) VALUES (?, ?, ?)", id, qint64(id.data1),
             QString("user"));
    }

    Stored stored(const QUuidEx& id)
    {
        Stored s;
        QSqlQuery q {db::firebird::createResult(dbpool().connect())};
        EXPECT_TRUE(sql::exec(q,
                              "SELECT EXEC_STATUS, ATTEMPT_COUNTER, IS_COMPLETE, FORCED,"
                              " NEXT_DATETIME, RUN_DATETIME FROM TASK WHERE ID = ?",
                              id));
        if (!q.first())
            return s;
        s.found = true;
        sql::assignValue(s.status, q.record(), "EXEC_STATUS");
        sql::assignValue(s.counter, q.record(), "ATTEMPT_COUNTER");
        sql::assignValue(s.complete, q.record(), "IS_COMPLETE");
        sql::assignValue(s.forced, q.record(), "FORCED");
        sql::assignValue(s.next, q.record(), "NEXT_DATETIME");
        sql::assignValue(s.run, q.record(), "RUN_DATETIME");
        return s;
    }

    // Starts what the last load built and records the outcomes, as the
    // passes of the thread do
    void runToEnd()
    {
        QElapsedTimer timer;
        timer.start();
        while (scheduler->taskCount() > 0 && timer.elapsed() < 20000)
        {
            scheduler->taskPass();
            QThread::msleep(2);
        }
        ASSERT_EQ(scheduler->taskCount(), 0) << "tasks did not end";
    }

    std::vector<QUuidEx> createdIds() const
    {
        std::vector<QUuidEx> ids;
        for (const Created& c : created)
            ids.push_back(c.id);
        return ids;
    }

    struct Created
    {
        TaskType type;
        QUuidEx id;
        QUuidEx userId;
        task::BaseTask::Ptr task;
    };

    Scheduler::Hooks hooks;
    std::unique_ptr<Scheduler> scheduler;
    std::vector<Created> created;
    std::vector<data::TaskProgress> events;
    std::mutex eventsLock; // the thread tests read them while it runs
    QList<data::SyncInfo> waiting;
    service::SyncPlanEntry plannerEntry;
    std::atomic<int> plannerAwakes = {0};
    std::atomic<int> plannerInterrupts = {0};
};

} // namespace

// One row per case, run once, then the stored row and the single event are checked. The cases show
// these rules. Success, Undef and a real interrupt keep the counter. A failure below the limit
// becomes Attempt with counter + 1 and run time now. At the limit, for example counter 4 of limit
// 5, or limits 1 and 0, it becomes Failed with the counter reset. A forced failure is Failed at
// once. Only success and interruption keep the planning row.
TEST_F(SchedulerTest, OutcomeTable)
{
    enum Next
    {
        Kept,
        Null,
        Stepped
    };
    struct Case
    {
        const char* name;
        qint16 hour; // 0: one-time row
        qint16 forced;
        qint16 limit;
        qint16 counter;
        RetInfo::Error result;
        bool interrupt;
        TaskExecStatus status;
        qint16 expCounter;
        qint16 expComplete;
        Next next;
        bool planningKept;
    };
    const Case cases[] = {
        {"one-time success", 0, 0, 5, 2, RetInfo::None, false, TaskExecStatus::Success, 2, 1, Kept,
         true},
        {"periodic success", 1, 0, 5, 2, RetInfo::None, false, TaskExecStatus::Success, 2, 0,
         Stepped, true},
        {"periodic forced success", 1, 1, 0, 0, RetInfo::None, false, TaskExecStatus::Success, 0, 0,
         Stepped, true},
        {"undefined result counts as success", 0, 0, 0, 0, RetInfo::Undef, false,
         TaskExecStatus::Success, 0, 1, Kept, true},
        {"one-time interrupted", 0, 0, 5, 1, RetInfo::Interrupt, true, TaskExecStatus::Interrupted,
         1, 1, Kept, true},
        {"periodic interrupted", 1, 0, 5, 1, RetInfo::Interrupt, true, TaskExecStatus::Interrupted,
         1, 0, Stepped, true},
        {"forced failure", 1, 1, 5, 0, RetInfo::Sql, false, TaskExecStatus::Failed, 0, 0, Kept,
         false},
        {"first attempt", 0, 0, 5, 0, RetInfo::Sql, false, TaskExecStatus::Attempt, 1, 0, Kept,
         false},
        {"fourth attempt", 1, 0, 5, 3, RetInfo::General, false, TaskExecStatus::Attempt, 4, 0, Kept,
         false},
        {"interrupt code, not interrupted", 0, 0, 5, 0, RetInfo::Interrupt, false,
         TaskExecStatus::Attempt, 1, 0, Kept, false},
        {"final failure, periodic", 1, 0, 5, 4, RetInfo::Sql, false, TaskExecStatus::Failed, 0, 0,
         Stepped, false},
        {"final failure, one-time", 0, 0, 5, 4, RetInfo::Sql, false, TaskExecStatus::Failed, 0, 1,
         Null, false},
        {"limit 1", 0, 0, 1, 0, RetInfo::NoData, false, TaskExecStatus::Failed, 0, 1, Null, false},
        {"limit 0", 1, 0, 0, 0, RetInfo::Defered, false, TaskExecStatus::Failed, 0, 0, Stepped,
         false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        exec("DELETE FROM TASK");
        exec("DELETE FROM SYNC_PLANNING");
        created.clear();
        events.clear();

        Row r;
        r.hour = c.hour;
        r.forced = c.forced;
        r.attemptLimit = c.limit;
        r.attemptCounter = c.counter;
        // From 10:30 with hour regularity 1, the stepped time is 11:30, which is not after 12:00,
        // so it becomes 12:30. That is the Stepped expectation. A final one-time failure instead
        // gets complete = 1 and a null next.
        r.nextDateTime = at(2024, 5, 15, 10, 30);
        insert(r);
        insertPlanning(r.id, 0);

        Script s;
        s.result = RetInfo(c.result);
        s.hold = c.interrupt;
        scripts().set(r.id, s);

        scheduler->loadTasks();
        ASSERT_EQ(scheduler->taskCount(), 1);
        scheduler->taskPass();
        // The row is marked Running by the first pass, before the task has ended.
        EXPECT_EQ(stored(r.id).status, qint32(TaskExecStatus::Running));
        if (c.interrupt)
        {
            // The hold script loops until it is stopped, so waiting for it to run makes the
            // interrupt land during the run. Only then is the interrupt the task's real cause of
            // ending.
            ASSERT_TRUE(test::waitFor([&] { return created[0].task->taskIsRunning(); }));
            created[0].task->interrupt(); // as the interrupt command does
        }
        runToEnd();

        const Stored st = stored(r.id);
        ASSERT_TRUE(st.found);
        EXPECT_EQ(st.status, qint32(c.status));
        EXPECT_EQ(st.counter, c.expCounter);
        EXPECT_EQ(st.complete, c.expComplete);
        // Forced is cleared after every outcome, including a forced success.
        EXPECT_EQ(st.forced, 0);
        switch (c.next)
        {
            case Kept:
                EXPECT_EQ(st.next, r.nextDateTime);
                break;
            case Null:
                EXPECT_TRUE(st.next.isNull());
                break;
            case Stepped:
                EXPECT_EQ(st.next, at(2024, 5, 15, 12, 30));
                break;
        }
        // Only the Attempt status moves the run time, to now, which is the start of the retry
        // interval.
        EXPECT_EQ(st.run, (c.status == TaskExecStatus::Attempt) ? now : r.runDateTime);
        EXPECT_EQ(count("SELECT COUNT(*) FROM SYNC_PLANNING WHERE TASK_ID = ?", r.id),
                  c.planningKept ? 1 : 0);

        // Exactly one event is sent per run, with no progress value and no wait position.
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].taskId, r.id);
        EXPECT_EQ(events[0].taskExecStatus, c.status);
        EXPECT_EQ(events[0].taskName, QString("test task"));
        EXPECT_EQ(events[0].isPeriodic, c.hour != 0);
        EXPECT_EQ(events[0].current, -1);
        EXPECT_EQ(events[0].waitPosition, -1);
    }
}

TEST_F(SchedulerTest, OneTimeTaskWithAttemptsUsedUpIsNotDueAgain)
{
    // With limit 2, the first failure gives Attempt with counter 1. Fifteen minutes later the row
    // is due again and its second failure is final. The one-time row then gets complete = 1, so a
    // day later it is no longer built.
    Row r;
    r.attemptLimit = 2;
    insert(r);
    Script s;
    s.result = RetInfo(RetInfo::Sql);
    scripts().set(r.id, s);

    scheduler->loadTasks();
    runToEnd();
    EXPECT_EQ(stored(r.id).status, qint32(TaskExecStatus::Attempt));

    task::taskClock().set(now.addSecs(15 * 60));
    scheduler->loadTasks();
    runToEnd();
    EXPECT_EQ(stored(r.id).status, qint32(TaskExecStatus::Failed));
    EXPECT_EQ(created.size(), 2u);

    task::taskClock().set(now.addDays(1));
    scheduler->loadTasks();
    EXPECT_EQ(scheduler->taskCount(), 0);
    EXPECT_EQ(created.size(), 2u);
    EXPECT_EQ(stored(r.id).status, qint32(TaskExecStatus::Failed));
}

// The NeedSync result always stores WaitSync and sends two events. Both carry position 1 and 40 of
// 100 from this task's wait-list entry. In these cases the planner is interrupted exactly when its
// entry has its second member set, whatever the task's own period. Otherwise it is woken once.
TEST_F(SchedulerTest, WaitSyncSendsTwoEventsAndWakesOrInterruptsThePlanner)
{
    struct Case
    {
        const char* name;
        qint16 hour;
        bool interrupt;
        service::SyncPlanEntry entry;
        bool plannerInterrupted;
    };
    const QUuidEx other {QUuid::createUuid()};
    const Case cases[] = {
        {"periodic, planner on a data sync", 1, false, {other, true, TaskType::SyncData}, true},
        {"periodic, planner on a learning task",
         1,
         false,
         {other, false, TaskType::LearnModel},
         false},
        {"one-time, planner on a periodic task", 0, false, {other, true, TaskType::ScoreCalc}, true},
        {"one-time, planner idle", 0, false, {}, false},
        {"one-time, interrupted while ending with NeedSync", 0, true, {}, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        exec("DELETE FROM TASK");
        created.clear();
        events.clear();
        plannerAwakes = 0;
        plannerInterrupts = 0;
        plannerEntry = c.entry;

        Row r;
        r.hour = c.hour;
        insert(r);
        Script s;
        // In the interrupt case the body waits until it is told to stop and still returns
        // NeedSync. The interrupted run is stored as WaitSync all the same.
        s.body = [interrupt = c.interrupt](task::BaseTaskThread* t) {
            if (interrupt)
                while (!t->threadStop())
                    QThread::msleep(2);
            return RetInfo(RetInfo::NeedSync);
        };
        scripts().set(r.id, s);

        data::SyncInfo first;
        first.taskId = other;
        data::SyncInfo mine;
        mine.taskId = r.id;
        mine.current = 40;
        mine.total = 100;
        // This task is second in the wait list, which gives wait position 1, and its progress
        // comes from its own entry.
        waiting = {first, mine};

        scheduler->loadTasks();
        scheduler->taskPass();
        if (c.interrupt)
        {
            ASSERT_TRUE(test::waitFor([&] { return created[0].task->taskIsRunning(); }));
            created[0].task->interrupt();
        }
        runToEnd();

        EXPECT_EQ(stored(r.id).status, qint32(TaskExecStatus::WaitSync));
        ASSERT_EQ(events.size(), 2u);
        for (const data::TaskProgress& e : events)
        {
            EXPECT_EQ(e.taskExecStatus, TaskExecStatus::WaitSync);
            EXPECT_EQ(e.waitPosition, 1);
            EXPECT_EQ(e.current, 40);
            EXPECT_EQ(e.total, 100);
        }
        EXPECT_EQ(plannerInterrupts, c.plannerInterrupted ? 1 : 0);
        EXPECT_EQ(plannerAwakes, c.plannerInterrupted ? 0 : 1);
    }
    waiting.clear();
}

// Among WaitSync rows, a row whose planning entry is complete is built even though its next time
// is a day ahead. A row with an incomplete entry stays as it is. A row without any entry is reset
// to NotRun and built.
TEST_F(SchedulerTest, WaitingTaskRunsAgainWhenItsDataArrivedOrItsEntryVanished)
{
    Row arrived;
    arrived.status = TaskExecStatus::WaitSync;
    arrived.nextDateTime = now.addDays(1);
    insert(arrived);
    insertPlanning(arrived.id, 1);

    Row pending;
    pending.status = TaskExecStatus::WaitSync;
    insert(pending);
    insertPlanning(pending.id, 0);

    Row orphan;
    orphan.status = TaskExecStatus::WaitSync;
    insert(orphan);

    scheduler->loadTasks();
    const std::vector<QUuidEx> ids = createdIds();
    EXPECT_EQ(ids.size(), 2u);
    EXPECT_NE(std::find(ids.begin(), ids.end(), arrived.id), ids.end());
    EXPECT_NE(std::find(ids.begin(), ids.end(), orphan.id), ids.end());
    EXPECT_EQ(stored(pending.id).status, qint32(TaskExecStatus::WaitSync));
    EXPECT_EQ(stored(orphan.id).status, qint32(TaskExecStatus::NotRun));
}

// One load over all the rows. A row is due when its next time is at or before now. A null next
// time falls back to the run time and is written back. A complete, disabled or Running row is
// skipped. A forced periodic row runs ahead of time. send_score and sync_plan rows are never
// built.
TEST_F(SchedulerTest, DueSelection)
{
    const QUuidEx user {QUuid::createUuid()};
    insertUser(user);

    struct Case
    {
        const char* name;
        Row row;
        bool due;
    };
    std::vector<Case> cases;
    auto add = [&](const char* name, bool due, const std::function<void(Row&)>& f) {
        Row r;
        r.name = name;
        r.userId = user;
        f(r);
        cases.push_back({name, r, due});
    };
    add("one-time due", true, [](Row&) {});
    add("one-time not yet due", false, [](Row& r) { r.nextDateTime = now.addSecs(60); });
    add("one-time due exactly now", true, [](Row& r) { r.nextDateTime = now; });
    add("no due time, run time past", true, [](Row& r) { r.nextDateTime = QDateTime(); });
    add("no due time, run time ahead", false, [](Row& r) {
        r.nextDateTime = QDateTime();
        r.runDateTime = now.addSecs(600);
    });
    add("one-time complete", false, [](Row& r) { r.isComplete = 1; });
    add("disabled", false, [](Row& r) { r.isEnabled = 0; });
    add("disabled and forced", false, [](Row& r) {
        r.isEnabled = 0;
        r.month = 1;
        r.forced = 1;
    });
    add("running", false, [](Row& r) { r.status = TaskExecStatus::Running; });
    add("after success", true, [](Row& r) { r.status = TaskExecStatus::Success; });
    add("after failure", true, [](Row& r) { r.status = TaskExecStatus::Failed; });
    add("after interruption", true, [](Row& r) { r.status = TaskExecStatus::Interrupted; });
    add("deferred", true, [](Row& r) { r.status = TaskExecStatus::Deffered; });
    add("periodic due", true, [](Row& r) { r.day = 1; });
    add("periodic ahead", false, [](Row& r) {
        r.day = 1;
        r.nextDateTime = now.addSecs(60);
    });
    add("periodic forced, ahead", true, [](Row& r) {
        r.day = 1;
        r.forced = 1;
        r.nextDateTime = now.addDays(3);
    });
    add("periodic forced, complete", false, [](Row& r) {
        r.day = 1;
        r.forced = 1;
        r.isComplete = 1;
        r.nextDateTime = now.addDays(3);
    });
    add("attempt after 14 minutes", false, [](Row& r) {
        r.status = TaskExecStatus::Attempt;
        r.runDateTime = now.addSecs(-14 * 60);
    });
    add("attempt after 15 minutes", true, [](Row& r) {
        r.status = TaskExecStatus::Attempt;
        r.runDateTime = now.addSecs(-15 * 60);
    });
    add("send_score is never built", false, [](Row& r) { r.type = TaskType::SendScore; });
    add("sync_plan is never built", false, [](Row& r) { r.type = TaskType::SyncPlan; });

    for (const Case& c : cases)
        insert(c.row);
    scheduler->loadTasks();

    const std::vector<QUuidEx> ids = createdIds();
    for (const Case& c : cases)
    {
        const bool built = std::find(ids.begin(), ids.end(), c.row.id) != ids.end();
        EXPECT_EQ(built, c.due) << c.name;
    }
    // A row without a due time got its run time
    for (const Case& c : cases)
    {
        if (c.row.nextDateTime.isNull())
        {
            EXPECT_EQ(stored(c.row.id).next, c.row.runDateTime) << c.name;
        }
    }
    // Send_score rows stay as they were
    EXPECT_EQ(stored(cases[19].row.id).status, qint32(TaskExecStatus::NotRun));
}

TEST_F(SchedulerTest, TasksOfTheSynchronisationAndTheTriggerRunForNobody)
{
    const QUuidEx user {QUuid::createUuid()};
    insertUser(user);
    // The first three types are built for no user, even though the row names one; the other four
    // keep the row's user.
    const TaskType types[] = {TaskType::SyncData,       TaskType::SyncNsi,   TaskType::ReportFed,
                              TaskType::LearnModel,     TaskType::ScoreCalc, TaskType::CreateReport,
                              TaskType::CreateReportFed};
    for (TaskType t : types)
    {
        Row r;
        r.type = t;
        r.userId = user;
        insert(r);
    }
    scheduler->loadTasks();
    ASSERT_EQ(created.size(), 7u);
    for (const Created& c : created)
    {
        const bool nobody = c.type == TaskType::SyncData || c.type == TaskType::SyncNsi
                            || c.type == TaskType::ReportFed;
        EXPECT_EQ(c.userId, nobody ? QUuidEx() : user) << getTaskString(c.type).toStdString();
    }
}

TEST_F(SchedulerTest, LoadCapsTheTaskListAndDefersTheRest)
{
    // All 25 rows are due and held running. The load fills the list to 21 and marks the other 4
    // Deffered. While the list is full, a further load adds nothing. After the release, the next
    // load takes the 4 deferred rows.
    std::vector<Row> rows(25);
    for (Row& r : rows)
    {
        insert(r);
        Script s;
        s.hold = true;
        scripts().set(r.id, s);
    }
    scheduler->loadTasks();
    EXPECT_EQ(scheduler->taskCount(), 21);
    EXPECT_EQ(count("SELECT COUNT(*) FROM TASK WHERE EXEC_STATUS = ?", TaskExecStatus::Deffered),
              4);

    // Running objects are skipped; the deferred rows stay deferred while the list is full
    scheduler->taskPass();
    scheduler->loadTasks();
    EXPECT_EQ(scheduler->taskCount(), 21);
    EXPECT_EQ(count("SELECT COUNT(*) FROM TASK WHERE EXEC_STATUS = ?", TaskExecStatus::Deffered),
              4);

    scripts().release = true;
    runToEnd();
    scheduler->loadTasks();
    EXPECT_EQ(scheduler->taskCount(), 4);
    runToEnd();
    EXPECT_EQ(count("SELECT COUNT(*) FROM TASK WHERE EXEC_STATUS = ?", TaskExecStatus::Success),
              25);
}

TEST_F(SchedulerTest, TasksOfVanishedUsersAreDeleted)
{
    const QUuidEx kept {QUuid::createUuid()};
    insertUser(kept);
    Row own;
    own.userId = kept;
    // Next times a day ahead keep every row from being built, so the load's only effect here is
    // removing the row whose user is absent from USERS. The row with no user stays.
    own.nextDateTime = now.addDays(1);
    Row vanished;
    vanished.userId = QUuidEx(QUuid::createUuid());
    vanished.nextDateTime = now.addDays(1);
    Row nobody;
    nobody.nextDateTime = now.addDays(1);
    insert(own);
    insert(vanished);
    insert(nobody);
    exec(
        "INSERT INTO TASK (ID, TASK_TYPE, USER_ID, NEXT_DATETIME) VALUES"
        " (?, 'learn_model', char_to_uuid('00000000-0000-0000-0000-000000000000'), ?)",
        QUuidEx(QUuid::createUuid()), now.addDays(1));

    scheduler->loadTasks();
    EXPECT_TRUE(stored(own.id).found);
    EXPECT_FALSE(stored(vanished.id).found);
    EXPECT_TRUE(stored(nobody.id).found);
    EXPECT_EQ(count("SELECT COUNT(*) FROM TASK"), 3);
}

TEST_F(SchedulerTest, TaskWhoseRowWasDeletedLeavesNoTrace)
{
    Row r;
    insert(r);
    Script s;
    s.hold = true;
    scripts().set(r.id, s);
    scheduler->loadTasks();
    scheduler->taskPass();
    // The row disappears while its task is still held. When the task ends, no event is sent and no
    // row is written back, and calcNextRun then reports failure and leaves next null.
    exec("DELETE FROM TASK WHERE ID = ?", r.id);
    scripts().release = true;
    runToEnd();
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(count("SELECT COUNT(*) FROM TASK"), 0);

    QDateTime next;
    EXPECT_FALSE(task::calcNextRun(r.id, next));
    EXPECT_TRUE(next.isNull());
}

TEST_F(SchedulerTest, StartUpRecovery)
{
    const QUuidEx user {QUuid::createUuid()};
    insertUser(user);
    Row running;
    running.status = TaskExecStatus::Running;
    running.userId = user;
    Row attempt;
    attempt.status = TaskExecStatus::Attempt;
    attempt.attemptCounter = 2;
    Row waiting;
    waiting.status = TaskExecStatus::WaitSync;
    Row failed;
    failed.status = TaskExecStatus::Failed;
    for (const Row* r : {&running, &attempt, &waiting, &failed})
        insert(*r);
    insertPlanning(waiting.id, 0);

    const QUuidEx report {QUuid::createUuid()};
    const QUuidEx reportDone {QUuid::createUuid()};
    const QUuidEx reportFed {QUuid::createUuid()};
    exec("INSERT INTO REPORT (ID, EXEC_STATUS) VALUES (?, 1)", report);
    exec("INSERT INTO REPORT (ID, EXEC_STATUS) VALUES (?, 2)", reportDone);
    exec("INSERT INTO REPORT_FED (ID, EXEC_STATUS) VALUES (?, 1)", reportFed);

    test::LogCapture::Ptr log = test::LogCapture::attach(alog::Info);
    // At init, Running and Attempt rows return to NotRun with the attempt counter kept. WaitSync
    // and Failed rows stay, every planning row is removed, and report rows with status 1 become 3
    // while 2 is left alone. The restart message is logged three times in this setup.
    ASSERT_TRUE(scheduler->init());
    EXPECT_EQ(log->count(u8"Задача завершена из-за перезапуска приложения"), 3);
    log->detach();

    EXPECT_EQ(stored(running.id).status, qint32(TaskExecStatus::NotRun));
    EXPECT_EQ(stored(attempt.id).status, qint32(TaskExecStatus::NotRun));
    EXPECT_EQ(stored(attempt.id).counter, 2);
    EXPECT_EQ(stored(waiting.id).status, qint32(TaskExecStatus::WaitSync));
    EXPECT_EQ(stored(failed.id).status, qint32(TaskExecStatus::Failed));
    EXPECT_EQ(count("SELECT COUNT(*) FROM SYNC_PLANNING"), 0);
    EXPECT_EQ(count("SELECT EXEC_STATUS FROM REPORT WHERE ID = ?", report), 3);
    EXPECT_EQ(count("SELECT EXEC_STATUS FROM REPORT WHERE ID = ?", reportDone), 2);
    EXPECT_EQ(count("SELECT EXEC_STATUS FROM REPORT_FED WHERE ID = ?", reportFed), 3);

    // The WaitSync row has lost its planning entry, so the load resets it to NotRun, as in the
    // orphan case above.
    scheduler->loadTasks();
    EXPECT_EQ(stored(waiting.id).status, qint32(TaskExecStatus::NotRun));
}

TEST_F(SchedulerTest, StandingTasksAndDefaultGroupAreMadeOnce)
{
    ASSERT_TRUE(scheduler->init());

    struct Standing
    {
        const char* type;
        const char* name;
        int month, day, hour;
    };
    // Five standing periodic tasks are created, each with a fixed name and regularity, no user, a
    // null next time and run time now. init also makes exactly one default group with the access
    // values checked below.
    const Standing standing[] = {
        {"sync_data", u8"Регулярная синхронизация данных", 0, 1, 1},
        {"report_fed", u8"Регулярное создание отчета ЦДОРН", 1, 0, 0},
        {"sync_nsi", u8"Регулярная синхронизации справочников НСИ", 1, 0, 0},
        {"learn_model", u8"Регулярная задача обучения", 1, 0, 0},
        {"score_calc", u8"Регулярная задача применения", 1, 0, 0},
    };
    for (const Standing& s : standing)
    {
        QSqlQuery q {db::firebird::createResult(dbpool().connect())};
        ASSERT_TRUE(sql::exec(q,
                              "SELECT NAME, REGULARITY_MONTH, REGULARITY_DAY, REGULARITY_HOUR,"
                              " USER_ID, NEXT_DATETIME, RUN_DATETIME, IS_ENABLED, EXEC_STATUS,"
                              " IS_PERIODIC FROM TASK WHERE TASK_TYPE = ?",
                              QString(s.type)));
        ASSERT_TRUE(q.first()) << s.type;
        const QSqlRecord r = q.record();
        EXPECT_EQ(r.value("NAME").toString(), QString::fromUtf8(s.name));
        EXPECT_EQ(r.value("REGULARITY_MONTH").toInt(), s.month);
        EXPECT_EQ(r.value("REGULARITY_DAY").toInt(), s.day);
        EXPECT_EQ(r.value("REGULARITY_HOUR").toInt(), s.hour);
        EXPECT_TRUE(r.isNull("USER_ID"));
        EXPECT_TRUE(r.isNull("NEXT_DATETIME"));
        EXPECT_EQ(r.value("RUN_DATETIME").toDateTime(), now);
        EXPECT_EQ(r.value("IS_ENABLED").toInt(), 1);
        EXPECT_EQ(r.value("EXEC_STATUS").toInt(), 0);
        EXPECT_EQ(r.value("IS_PERIODIC").toInt(), 1);
        EXPECT_FALSE(q.next()) << s.type;
    }
    {
        QSqlQuery q {db::firebird::createResult(dbpool().connect())};
        ASSERT_TRUE(sql::exec(q,
                              "SELECT NAME, LEARN_MODEL, APPLY_MODEL, REPORT, REPORT_FED,"
                              " MONITORING FROM GROUPS WHERE IS_DEFAULT = 1"));
        ASSERT_TRUE(q.first());
        EXPECT_EQ(q.record().value("NAME").toString(), QString("default"));
        for (const char* c : {"LEARN_MODEL", "APPLY_MODEL", "REPORT"})
            EXPECT_EQ(q.record().value(c).toInt(), 2) << c;
        for (const char* c : {"REPORT_FED", "MONITORING"})
            EXPECT_EQ(q.record().value(c).toInt(), 0) << c;
        EXPECT_FALSE(q.next());
    }

    // Again: nothing new; duplicates of the unique kinds are removed, a
    // one-time learning task does not count as the periodic one
    Row dup;
    dup.type = TaskType::SyncData;
    insert(dup);
    Row dup2;
    dup2.type = TaskType::SyncData;
    insert(dup2);
    Row second;
    second.type = TaskType::ScoreCalc;
    second.month = 1;
    insert(second);
    // This init removes the two extra sync_data rows: 8 rows become 6. The test's own score_calc
    // row stays next to the standing one.
    ASSERT_TRUE(scheduler->init());
    EXPECT_EQ(count("SELECT COUNT(*) FROM TASK WHERE TASK_TYPE = 'sync_data'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM TASK WHERE TASK_TYPE = 'score_calc'"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM TASK"), 6);
    EXPECT_EQ(count("SELECT COUNT(*) FROM GROUPS"), 1);

    exec("DELETE FROM TASK WHERE TASK_TYPE = 'learn_model'");
    Row oneTime;
    oneTime.type = TaskType::LearnModel;
    insert(oneTime);
    // Once the periodic learning task is deleted, a one-time one does not stand in for it, so init
    // creates it again.
    ASSERT_TRUE(scheduler->init());
    EXPECT_EQ(count("SELECT COUNT(*) FROM TASK WHERE TASK_TYPE = 'learn_model'"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM TASK WHERE TASK_TYPE = 'learn_model'"
                    " AND IS_PERIODIC = 1"),
              1);

    // The first load builds the standing tasks
    scheduler->loadTasks();
    EXPECT_EQ(created.size(), 7u);
}

TEST_F(SchedulerTest, TaskListFiltersAndOrder)
{
    const QUuidEx alice {QUuid::createUuid()};
    const QUuidEx bob {QUuid::createUuid()};
    const QUuidEx model {QUuid::createUuid()};
    exec("INSERT INTO MODEL (ID, NAME) VALUES (?, ?)", model, QString("model A"));

    struct Seed
    {
        const char* name;
        QUuidEx user;
        int month;
        QDateTime created;
        QUuidEx model;
        QUuidEx parent;
    };
    const QUuidEx parentId {QUuid::createUuid()};
    const Seed seeds[] = {
        {"parent", alice, 0, at(2024, 1, 1), {}, {}},
        {"alice old", alice, 0, at(2024, 2, 1), model, parentId},
        {"alice new", alice, 0, at(2024, 3, 1), {}, {}},
        {"bob one-time", bob, 0, at(2024, 4, 1), {}, {}},
        {"periodic old", {}, 1, at(2023, 1, 1), {}, {}},
        {"periodic new", {}, 1, at(2023, 6, 1), {}, {}},
    };
    std::map<std::string, QUuidEx> ids;
    for (const Seed& s : seeds)
    {
        const QUuidEx id = (std::string(s.name) == "parent") ? parentId
                                                             : QUuidEx(QUuid::createUuid());
        ids[s.name] = id;
        exec(
            "INSERT INTO TASK (ID, TASK_TYPE, USER_ID, NAME, REGULARITY_MONTH, CREATE_DATE,"
            " MODEL_ID, PARENT_ID, PERIOD_BEGIN, PERIOD_END, REL_PERIOD_DURATION)"
            " VALUES (?, 'learn_model', ?, ?, ?, ?, ?, ?, ?, ?, 2)",
            id, s.user, QString(s.name), qint16(s.month), s.created, s.model, s.parent,
            at(2022, 1, 1), at(2022, 1, 31));
    }
    exec("INSERT INTO TASK (ID, TASK_TYPE, USER_ID, NAME) VALUES (?, 'score_calc', ?, 'other type')",
         QUuidEx(QUuid::createUuid()), alice);

    // Returns the task names in list order. The optional flag receives taskList's result.
    auto names = [&](const data::TaskFilter& f, bool* ok = nullptr) {
        QVector<data::Task> list;
        const bool res = scheduler->taskList(TaskType::LearnModel, f, list);
        if (ok)
            *ok = res;
        std::vector<std::string> out;
        for (const data::Task& t : list)
            out.push_back(t.name.toStdString());
        return out;
    };
    typedef std::vector<std::string> Names;

    // A filter with only a user shows that user's rows and the periodic rows, with periodic rows
    // first and newest created first in each group. The score_calc row never appears in a
    // learn_model list.
    data::TaskFilter all;
    all.userId = alice;
    EXPECT_EQ(names(all),
              (Names {"periodic new", "periodic old", "alice new", "alice old", "parent"}));

    data::TaskFilter others = all;
    others.showOtherUsers = true; // alice is not an administrator
    EXPECT_EQ(names(others), names(all));

    // A default filter gives an empty list and a false result.
    data::TaskFilter nobody;
    bool ok = true;
    EXPECT_TRUE(names(nobody, &ok).empty());
    EXPECT_FALSE(ok);

    // The one-time mode with no user lists the one-time rows of every user; once a user is set,
    // only that user's rows.
    data::TaskFilter oneTime;
    oneTime.mode = TaskMode::OneTime;
    EXPECT_EQ(names(oneTime), (Names {"bob one-time", "alice new", "alice old", "parent"}));
    oneTime.userId = bob;
    EXPECT_EQ(names(oneTime), (Names {"bob one-time"}));

    data::TaskFilter periodic;
    periodic.mode = TaskMode::Periodic;
    EXPECT_EQ(names(periodic), (Names {"periodic new", "periodic old"}));

    data::TaskFilter byModel = all;
    byModel.modelId = model;
    EXPECT_EQ(names(byModel), (Names {"alice old"}));
    data::TaskFilter byParent = all;
    byParent.parentId = parentId;
    EXPECT_EQ(names(byParent), (Names {"alice old"}));
    data::TaskFilter byId = all;
    byId.id = ids["periodic old"];
    EXPECT_EQ(names(byId), (Names {"periodic old"}));

    // Columns, joined names, periods and progress
    data::SyncInfo w0;
    w0.taskId = QUuidEx(QUuid::createUuid());
    data::SyncInfo w1;
    w1.taskId = QUuidEx(QUuid::createUuid());
    data::SyncInfo w2;
    w2.taskId = ids["alice new"];
    w2.current = 30;
    w2.total = 100;
    // The task id is the third entry in the wait list, which gives wait position 2 and its
    // progress of 30 of 100.
    waiting = {w0, w1, w2};
    QVector<data::Task> list;
    ASSERT_TRUE(scheduler->taskList(TaskType::LearnModel, all, list));
    waiting.clear();
    ASSERT_EQ(list.size(), 5);
    const data::Task& periodicNew = list[0];
    EXPECT_EQ(periodicNew.regularityMonth, 1);
    EXPECT_EQ(periodicNew.period.begin, at(2024, 1, 1)); // learning period, rel 2, now May 2024
    EXPECT_EQ(periodicNew.period.end, at(2024, 3, 31));
    EXPECT_EQ(periodicNew.waitPosition, -1);
    const data::Task& aliceNew = list[2];
    EXPECT_EQ(aliceNew.waitPosition, 2);
    EXPECT_EQ(aliceNew.progressCurrent, 30);
    EXPECT_EQ(aliceNew.progressTotal, 100);
    // A one-time row keeps its stored period. Its model and parent names are joined in from MODEL
    // and from the parent's TASK row.
    const data::Task& aliceOld = list[3];
    EXPECT_EQ(aliceOld.period.begin, at(2022, 1, 1));
    EXPECT_EQ(aliceOld.period.end, at(2022, 1, 31));
    EXPECT_EQ(aliceOld.modelName, QString("model A"));
    EXPECT_EQ(aliceOld.parentName, QString("parent"));
    EXPECT_EQ(aliceOld.userId, alice);
    EXPECT_EQ(aliceOld.createDate, at(2024, 2, 1));
}

TEST_F(SchedulerTest, CommandQueue)
{
    Handlers handlers;
    scheduler->registration(command::TaskStartNow, &Handlers::handle, &handlers);
    scheduler->registration(command::TaskProgress, &Handlers::handle, &handlers);

    // A command without a handler here stays for the other receivers
    Message::Ptr unknown = Message::create(command::TaskInterrupt, SerializationFormat::Json);
    scheduler->message(unknown);
    EXPECT_FALSE(unknown->processed());

    scheduler->start();
    Message::Ptr start = Message::create(command::TaskStartNow, SerializationFormat::Json);
    // message marks a handled command as processed at once, but the handler runs later on the
    // scheduler's own thread, which the scheduler object itself is.
    scheduler->message(start);
    EXPECT_TRUE(start->processed());
    ASSERT_TRUE(test::waitFor([&] { return handlers.handled == 1; }));
    EXPECT_EQ(handlers.thread.load(), static_cast<QThread*>(scheduler.get()));

    // A processed message is skipped
    scheduler->message(start);
    QThread::msleep(50);
    EXPECT_EQ(handlers.handled, 1);

    // A stop while commands are queued drops those not yet taken
    for (int i = 0; i < 5; ++i)
        scheduler->message(Message::create(command::TaskProgress, SerializationFormat::Json));
    ASSERT_TRUE(test::waitFor([&] { return handlers.handled == 2; }));
    ASSERT_TRUE(scheduler->stop(10000));
    EXPECT_EQ(handlers.handled, 2);
}

TEST_F(SchedulerTest, StopEndsATaskHeldInALongStatement)
{
    Row r;
    insert(r);
    Script s;
    s.longStatement = true;
    scripts().set(r.id, s);

    test::LogCapture::Ptr log = test::LogCapture::attach(alog::Info);
    // awake makes the loop load and start the due row without waiting for its next pass.
    scheduler->start();
    scheduler->awake();
    ASSERT_TRUE(test::waitFor([&] { return scripts().statementStarted == 1; }));
    // Gives the statement time to be under way before the stop, so the stop has to cancel it
    // rather than catch it before it starts.
    QThread::msleep(300);
    ASSERT_TRUE(test::waitFor([&] {
        return stored(r.id).status == qint32(TaskExecStatus::Running);
    }));

    QElapsedTimer timer;
    timer.start();
    // The stop cancels the statement, so the task ends within 10 s with Interrupt. It is stopped,
    // not terminated, and its row stays Running because no outcome is written.
    ASSERT_TRUE(scheduler->stop(60000));
    EXPECT_LT(timer.elapsed(), 10000);
    EXPECT_TRUE(created[0].task->taskIsFinished());
    EXPECT_EQ(created[0].task->retCode(), RetInfo::Interrupt);
    EXPECT_TRUE(log->contains("Stop task id : "
                              + r.id.toString(QUuid::WithoutBraces).toStdString()));
    EXPECT_FALSE(log->contains("Terminate task id"));
    EXPECT_TRUE(log->contains("Stopped"));
    // No outcome is recorded at a stop
    EXPECT_EQ(stored(r.id).status, qint32(TaskExecStatus::Running));
}

TEST_F(SchedulerTest, ThreadLoadsStartsAndRecords)
{
    Row r;
    // Hour regularity 2 with next = 11:59 steps to 13:59, the first step after 12:00. The thread
    // writes that time after the success.
    r.hour = 2;
    insert(r);
    scheduler->start();
    // The event is sent once the row is written
    ASSERT_TRUE(test::waitFor([&] {
        std::lock_guard<std::mutex> locker {eventsLock};
        return events.size() == 1;
    }));
    EXPECT_EQ(stored(r.id).status, qint32(TaskExecStatus::Success));
    EXPECT_EQ(stored(r.id).next, at(2024, 5, 15, 13, 59));
}
