// The task and report commands against a scheduler that holds running test
// tasks: what they answer for a task that runs (progress, start, interrupt,
// edit, delete, forcing, report deletion and list progress), the place of a
// task in the planner's waiting list, and the internal mark.

#include "scheduler_fake_task.h"
#include "scheduler_test_db.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include "handlers/task_commands.h"
#include "common/user_rights.h"
#include "tasks/scheduler.h"

#include "database/connect.h"
#include "database/sql_func.h"

#include "commands/dorn.h"
#include "commands/error.h"
#include "commands/hash64.h"
#include "commands/report.h"
#include "commands/report_fed.h"

#include "shared/qt/communication/functions.h"

#include <QSqlQuery>

#include <memory>
#include <mutex>
#include <vector>

using namespace communication;
using namespace schedtest;
using task::Scheduler;

namespace {

// Set as the web hash id in SetUp and used by call() as the default tag; as the cases below show,
// a request tagged with it is let through where a plain user's is refused.
const quint64 webHash = 4242;

// A test task whose progress the test sets
class ProgressTask : public FakeTask
{
public:
    using FakeTask::FakeTask;
    // Writes FakeTask's protected counters directly, so progress answers show exactly these
    // numbers.
    void setProgress(qint32 current, qint32 total)
    {
        _progressCurrent = current;
        _progressTotal = total;
    }
};

class TaskCommands : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The database is picked first, so the deletes and the user inserts hit this test's
        // tables.
        schedtest::useOwnDatabase("task_commands_test");
        scripts().clear();
        for (const char* sql :
             {"DELETE FROM TASK", "DELETE FROM SYNC_PLANNING", "DELETE FROM USERS",
              "DELETE FROM REPORT", "DELETE FROM REPORT_FED"})
            exec(sql);
        // Both users are active and not administrators; HASH_ID is hash64 of the id, so a request
        // tagged hash64(alice) is taken as Alice's, and updatePermissions must run after the
        // inserts to see them.
        for (const QUuidEx& id : {alice, bob})
            exec(
                "INSERT INTO USERS (ID, HASH_ID, LOGIN, NAME, IS_ACTIVE, IS_VALID, IS_ADMIN)"
                " VALUES (?, ?, ?, ?, 1, 1, 0)",
                id, qint64(hash64(id)), id.toString(), id.toString());
        ASSERT_TRUE(uright().updatePermissions());
        uright().setWebHashId(webHash);

        Scheduler::Hooks h;
        // Every task the scheduler creates is a ProgressTask; the scheduler's pointer owns it, and
        // held only keeps raw pointers for the test to read and set progress.
        h.createTask = [this](TaskType type, const QUuidEx& id, const QUuidEx& userId) {
            ProgressTask* t = new ProgressTask(type, id, userId);
            held.push_back(t);
            return task::BaseTask::Ptr(t);
        };
        scheduler.reset(new Scheduler(h));

        env.scheduler = scheduler.get();
        // Every message a handler sends is collected, under sentLock, for callMessage to search.
        env.send = [this](const Message::Ptr& m) {
            std::lock_guard<std::mutex> locker {sentLock};
            sent.push_back(m);
        };
        // The planner callbacks return or count fields that the tests set, so the planner's
        // waiting list, its current entry and its interrupts are all under the test's control.
        env.syncList = [this] { return waiting; };
        env.syncPlanEntry = [this] { return plannerEntry; };
        env.syncPlanInterrupt = [this] { ++plannerInterrupts; };
    }

    void TearDown() override
    {
        // Held scripts are released before stopTasks so that held bodies can return and the stop
        // does not wait on them.
        scripts().release = true;
        if (scheduler)
            scheduler->stopTasks();
        scheduler.reset();
        uright().setWebHashId(0);
        dbpool().close();
    }

    template<typename... Args>
    void exec(const QString& sql, const Args&... args)
    {
        QSqlQuery q {db::firebird::createResult(dbpool().connect())};
        EXPECT_TRUE(sql::exec(q, sql, args...)) << sql.toStdString();
    }

    // Returns the first column of the first row as text, or an empty string on failure or no row;
    // toInt() on that empty string reads as 0.
    QString value(const QString& sql, const QUuidEx& id)
    {
        QSqlQuery q {db::firebird::createResult(dbpool().connect())};
        if (!sql::exec(q, sql, id) || !q.first())
            return QString();
        return q.record().value(0).toString();
    }

    // A due TASK row of the type
    QUuidEx insertTask(TaskType type, const QUuidEx& owner, qint16 day = 0,
                       TaskExecStatus status = TaskExecStatus::NotRun)
    {
        const QUuidEx id {QUuid::createUuid()};
        // RUN_DATETIME an hour ago and NEXT_DATETIME a minute ago make the row due when loadTasks
        // runs; owner may be null, as for the standing tasks.
        exec(
            "INSERT INTO TASK (ID, TASK_TYPE, USER_ID, NAME, RUN_DATETIME, NEXT_DATETIME,"
            " REGULARITY_DAY, EXEC_STATUS) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
            id, getTaskString(type), owner, QString("task"),
            QDateTime::currentDateTime().addSecs(-3600), QDateTime::currentDateTime().addSecs(-60),
            day, status);
        return id;
    }

    // Loads the due rows and starts them; they run until released
    void startHeld()
    {
        // Scripts are registered before loadTasks so that each task created for a due id finds
        // hold set and stays running.
        for (const QUuidEx& id : dueIds)
        {
            Script s;
            s.hold = true;
            scripts().set(id, s);
        }
        scheduler->loadTasks();
        scheduler->taskPass();
        // Waits until every created task runs; with no task created at all it keeps waiting, so a
        // row that was not picked up fails here.
        ASSERT_TRUE(test::waitFor([this] {
            for (ProgressTask* t : held)
                if (!t->taskIsRunning())
                    return false;
            return !held.empty();
        }));
    }

    // Runs the handler with a request as the user (tag 0); the one answer
    template<typename T>
    Message::Ptr call(void (*handler)(const task::cmd::Env&, const Message::Ptr&), const T& data,
                      quint64 hash = webHash, bool internal = false)
    {
        // A zero hash leaves the tag unset; internal adds the service's own mark before the
        // handler sees the message.
        Message::Ptr m = createMessage(data);
        if (hash)
            m->setTag(hash);
        if (internal)
            task::markInternal(m);
        return callMessage(handler, m);
    }

    Message::Ptr callMessage(void (*handler)(const task::cmd::Env&, const Message::Ptr&),
                             const Message::Ptr& m)
    {
        // sent is cleared first, so only messages from this handler call are searched; the handler
        // runs synchronously, and the first Answer is returned.
        sent.clear();
        handler(env, m);
        for (const Message::Ptr& s : sent)
            if (s->type() == Message::Type::Answer)
                return s;
        ADD_FAILURE() << "no answer";
        // A contentless message with the request's command stands in, so the caller's reads fail
        // instead of crashing.
        return Message::create(m->command(), SerializationFormat::Json);
    }

    // A command without content
    Message::Ptr bare(const QUuidEx& command, quint64 hash = webHash)
    {
        Message::Ptr m = Message::create(command, SerializationFormat::Json);
        m->setType(Message::Type::Command);
        m->setTag(hash);
        return m;
    }

    // Error answers carry a MessageError and Failed ones a MessageFailed; any other status, or
    // content that cannot be read, gives a null id, which the tests take as no error code.
    static QUuidEx codeOf(const Message::Ptr& answer)
    {
        data::MessageError e;
        data::MessageFailed f;
        if (answer->execStatus() == Message::ExecStatus::Error && readFromMessage(answer, e))
            return e.code;
        if (answer->execStatus() == Message::ExecStatus::Failed && readFromMessage(answer, f))
            return f.code;
        return QUuidEx();
    }

    const QUuidEx alice {QUuid::createUuid()};
    const QUuidEx bob {QUuid::createUuid()};
    std::unique_ptr<Scheduler> scheduler;
    // Filled by the createTask hook in creation order, so held[0] is the first task the scheduler
    // made.
    std::vector<ProgressTask*> held;
    std::vector<QUuidEx> dueIds;
    task::cmd::Env env;
    std::vector<Message::Ptr> sent;
    std::mutex sentLock;
    QList<data::SyncInfo> waiting;
    service::SyncPlanEntry plannerEntry;
    int plannerInterrupts = {0};
};

} // namespace

TEST_F(TaskCommands, CommandsOnARunningTask)
{
    const QUuidEx id = insertTask(TaskType::LearnModel, alice);
    dueIds = {id};
    startHeld();
    ASSERT_EQ(held.size(), 1u);
    // The row keeps its own progress; the answer below must show these live counters instead.
    held[0]->setProgress(40, 100);

    // The live counters, whatever the row says
    data::TaskProgressC progress;
    progress.id = id;
    data::TaskProgress p;
    ASSERT_TRUE(readFromMessage(call(task::cmd::taskProgress, progress), p));
    EXPECT_EQ(p.current, 40);
    EXPECT_EQ(p.total, 100);

    data::TaskStartNow start;
    start.taskId = id;
    // Starting a task that already runs is refused as Failed rather than Error.
    const Message::Ptr started = call(task::cmd::taskStartNow, start);
    EXPECT_EQ(started->execStatus(), Message::ExecStatus::Failed);
    EXPECT_EQ(codeOf(started), error::task_already_running.code);

    data::TaskModelEdit edit;
    edit.id = id;
    edit.userId = alice;
    edit.name = "n";
    edit.description = "d";
    EXPECT_EQ(codeOf(call(task::cmd::taskModelEdit, edit)), error::edit_running_task.code);
    data::TaskModelDelete del;
    del.taskId = id;
    del.userId = alice;
    EXPECT_EQ(codeOf(call(task::cmd::taskModelDelete, del)), error::delete_running_task.code);

    // Interrupt: refused for another user, carried out for the owner
    data::TaskInterrupt interrupt;
    interrupt.taskId = id;
    // Bob is not the owner and not an administrator, so he is refused and the task keeps running.
    EXPECT_EQ(codeOf(call(task::cmd::taskInterrupt, interrupt, hash64(bob))),
              error::admin_privileges.code);
    EXPECT_TRUE(held[0]->taskIsRunning());

    // The planner's entry names this task, so the owner's interrupt must also call
    // syncPlanInterrupt exactly once.
    plannerEntry.taskId = id;
    const Message::Ptr stopped = call(task::cmd::taskInterrupt, interrupt, hash64(alice));
    EXPECT_EQ(stopped->execStatus(), Message::ExecStatus::Success);
    EXPECT_EQ(plannerInterrupts, 1);
    ASSERT_TRUE(test::waitFor([this] { return !held[0]->taskIsRunning(); }));
    EXPECT_TRUE(held[0]->interrupted());
    // The stopped task leaves Interrupted as the row's EXEC_STATUS.
    EXPECT_EQ(value("SELECT EXEC_STATUS FROM TASK WHERE ID = ?", id).toInt(),
              int(TaskExecStatus::Interrupted));
}

TEST_F(TaskCommands, StandingTaskAndReportsWhileTheirTasksRun)
{
    const QUuidEx nsi = insertTask(TaskType::SyncNsi, QUuidEx(), 1);
    const QUuidEx fed = insertTask(TaskType::ReportFed, QUuidEx(), 1);
    const QUuidEx reportTask = insertTask(TaskType::CreateReport, alice);
    const QUuidEx fedTask = insertTask(TaskType::CreateReportFed, alice);
    dueIds = {nsi, fed, reportTask, fedTask};
    startHeld();
    ASSERT_EQ(held.size(), 4u);
    // All four tasks report 3 of 7, so any progress an answer shows comes from a live task.
    for (ProgressTask* t : held)
        t->setProgress(3, 7);

    const QUuidEx report {QUuid::createUuid()};
    const QUuidEx reportFed {QUuid::createUuid()};
    exec("INSERT INTO REPORT (ID, TASK_ID, USER_ID, NAME, EXEC_STATUS) VALUES (?, ?, ?, 'r', 2)",
         report, reportTask, alice);
    exec("INSERT INTO REPORT_FED (ID, TASK_ID, USER_ID, NAME, EXEC_STATUS) VALUES (?, ?, ?, 'f', 2)",
         reportFed, fedTask, alice);

    for (auto handler : {task::cmd::taskSyncNsiNow, task::cmd::taskReportFedNow})
    {
        // Both handlers get the same TaskSyncNsiNow message; each refuses because its standing
        // task is running.
        const Message::Ptr answer = callMessage(handler, bare(command::TaskSyncNsiNow));
        EXPECT_EQ(answer->execStatus(), Message::ExecStatus::Failed);
        EXPECT_EQ(codeOf(answer), error::task_already_running.code);
    }
    // The refused force leaves FORCED at 0 on the standing task.
    EXPECT_EQ(value("SELECT FORCED FROM TASK WHERE ID = ?", nsi).toInt(), 0);

    data::ReportDelete del;
    del.id = report;
    del.userId = alice;
    // A report whose creating task runs cannot be deleted; the rows checked below stay in place.
    EXPECT_EQ(codeOf(call(task::cmd::reportDelete, del)), error::report_task_running.code);
    data::ReportFedDelete delFed;
    delFed.id = reportFed;
    delFed.userId = alice;
    EXPECT_EQ(codeOf(call(task::cmd::reportFedDelete, delFed)), error::report_task_running.code);
    EXPECT_EQ(value("SELECT COUNT(*) FROM REPORT WHERE ID = ?", report).toInt(), 1);
    EXPECT_EQ(value("SELECT COUNT(*) FROM TASK WHERE ID = ?", fedTask).toInt(), 1);

    data::ReportFedList list;
    data::ReportFedList back;
    // Only the one REPORT_FED row is listed, and its progress is taken from its running task.
    ASSERT_TRUE(readFromMessage(call(task::cmd::reportFedList, list), back));
    ASSERT_EQ(back.items.count(), 1);
    EXPECT_EQ(back.items[0].progressCurrent, 3);
    EXPECT_EQ(back.items[0].progressTotal, 7);
}

// A progress record taken earlier is the reader's own: a later refresh,
// as the task thread makes one, does not change it
TEST_F(TaskCommands, ProgressIsTheReadersCopy)
{
    const QUuidEx id = insertTask(TaskType::LearnModel, alice);
    clife_ptr<ProgressTask> t {new ProgressTask(TaskType::LearnModel, id, alice)};
    t->setProgress(10, 100);
    // Taken before the second setProgress, the record still reads 10 afterwards, while a fresh
    // read gives 70.
    const data::TaskProgress& taken = t->progress();
    t->setProgress(70, 100);
    const data::TaskProgress later = t->progress();
    EXPECT_EQ(taken.current, 10);
    EXPECT_EQ(later.current, 70);
    EXPECT_EQ(later.taskId, id);
}

TEST_F(TaskCommands, PlaceInThePlannersWaitingList)
{
    const QUuidEx id = insertTask(TaskType::ScoreCalc, alice, 0, TaskExecStatus::WaitSync);
    data::SyncInfo first, second, mine;
    first.taskId = QUuidEx(QUuid::createUuid());
    second.taskId = QUuidEx(QUuid::createUuid());
    mine.taskId = id;
    mine.current = 40;
    mine.total = 100;

    struct Case
    {
        const char* name;
        QList<data::SyncInfo> list;
        qint32 position, current, total;
    };
    // waitPosition counts from zero, so third place is 2; when the task is absent from the list,
    // the position and both counters are -1, even though the list holds 40 of 100 for this task in
    // the first case.
    const Case cases[] = {
        {"third", {first, second, mine}, 2, 40, 100},
        {"missing", {first, second}, -1, -1, -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        waiting = c.list;
        data::TaskProgressC request;
        request.id = id;
        data::TaskProgress p;
        ASSERT_TRUE(readFromMessage(call(task::cmd::taskProgress, request, hash64(alice)), p));
        EXPECT_EQ(p.taskExecStatus, TaskExecStatus::WaitSync);
        EXPECT_EQ(p.waitPosition, c.position);
        EXPECT_EQ(p.current, c.current);
        EXPECT_EQ(p.total, c.total);
    }
}

// The start and the stop of the data synchronisation answer the request
// itself: refused up front for a user, passed on for an administrator
TEST_F(TaskCommands, StartAndStopOfTheDataSynchronisationNeedAnAdministrator)
{
    insertTask(TaskType::SyncData, QUuidEx(), 1);
    struct Case
    {
        const char* name;
        void (*handler)(const task::cmd::Env&, const Message::Ptr&);
        QUuidEx command;
        quint64 hash;
        bool passedOn;
    };
    // Only the web hash tag passes; the answer always keeps the request's id and command, and it
    // is the only message sent.
    const Case cases[] = {
        {"start by a user", task::cmd::taskSyncDataNow, command::TaskSyncDataNow, hash64(alice),
         false},
        {"stop by a user", task::cmd::taskSyncDataStop, command::TaskSyncDataStop, hash64(alice),
         false},
        {"start without tag 0", task::cmd::taskSyncDataNow, command::TaskSyncDataNow, 0, false},
        {"start by the web server", task::cmd::taskSyncDataNow, command::TaskSyncDataNow, webHash,
         true},
        {"stop by the web server", task::cmd::taskSyncDataStop, command::TaskSyncDataStop, webHash,
         true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Message::Ptr request = bare(c.command, c.hash);
        const Message::Ptr answer = callMessage(c.handler, request);
        EXPECT_EQ(answer->id(), request->id());
        EXPECT_EQ(answer->command(), c.command);
        EXPECT_EQ(sent.size(), 1u) << "one answer, nothing else";
        EXPECT_EQ(codeOf(answer), c.passedOn ? QUuidEx() : error::admin_privileges.code);
        EXPECT_EQ(answer->execStatus(),
                  c.passedOn ? Message::ExecStatus::Success : Message::ExecStatus::Error);
    }
}

TEST_F(TaskCommands, OnlyTheInternalMarkSkipsTheAdministratorCheck)
{
    struct Case
    {
        const char* name;
        quint64 hash;
        bool internal;
        bool forced;
    };
    // The FORCED column is checked with each answer, so a refused start must also leave the row
    // unforced; the internal mark forces without any tag, exactly as the web hash tag does.
    const Case cases[] = {
        {"no tag 0", 0, false, false},
        {"a user", hash64(alice), false, false},
        {"posted inside the service", 0, true, true},
        {"the web server", webHash, false, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const QUuidEx id = insertTask(TaskType::ScoreCalc, alice, 1);
        data::TaskStartNow start;
        start.taskId = id;
        const Message::Ptr answer = call(task::cmd::taskStartNow, start, c.hash, c.internal);
        EXPECT_EQ(codeOf(answer), c.forced ? QUuidEx() : error::admin_privileges.code);
        EXPECT_EQ(value("SELECT FORCED FROM TASK WHERE ID = ?", id).toInt(), c.forced ? 1 : 0);
    }

    // The mark does not travel
    Message::Ptr m = createMessage(data::TaskStartNow());
    task::markInternal(m);
    EXPECT_FALSE(task::isInternal(Message::fromJson(m->toJson())));
}
