// Learning and scoring tasks and the task control commands through the
// running service: create, edit, delete, info and list with the owner rules,
// start-now, interrupt and progress, and the standing-task settings.

#include "task_fixture.h"

#include "commands/dorn.h"
#include "commands/report_fed.h"
#include "commands/sync_data.h"
#include "commands/task.h"

#include <QDir>
#include <QTemporaryDir>

using namespace communication;
using namespace communication::data;
using namespace test::service;

namespace {

// Both families of task commands, told apart by the type
struct Family
{
    // Label passed to SCOPED_TRACE, so a failed check inside the family loop shows which family it
    // came from.
    const char* name;
    // Chooses which command types create, edit, remove, info and list build; any type other than
    // LearnModel gets the scoring commands.
    TaskType type;
    // The TASK_TYPE column text that a row created through this family must hold.
    const char* typeText;
    // Code that info and the refusals expect when the acting user cannot find a task of this
    // family.
    QUuid notFound;
    QUuid periodicExists;
    // Event text written on deletion; the test fills %1 with the task's last name and waits for a
    // matching event row.
    const char* deleted;
};

// Order matters: other tests pick families[0] for learning and families[1] for scoring by index.
const Family families[] = {
    {"learning", TaskType::LearnModel, "learn_model", error::learnmodel_task_not_found.code,
     error::learnmodel_periodic_exists.code, "Задача обучения '%1' удалена"},
    {"scoring", TaskType::ScoreCalc, "score_calc", error::scorecalc_task_not_found.code,
     error::scorecalc_periodic_exists.code, "Задача применения '%1' удалена"},
};

// Builds a disabled task record with attempt limit 1, interval 60 and counter 3; the life-cycle
// test expects the create answer to hold 5, 15 and 0, so these values show that the service sets
// its own.
Task newTask(const QString& name, const QUuid& userId, qint16 day = 0)
{
    Task t;
    t.name = name;
    t.description = "description of " + name;
    t.userId = userId;
    t.regularityDay = day;
    t.isEnabled = false;
    t.attemptLimit = 1;
    t.attemptInterval = 60;
    t.attemptCounter = 3;
    return t;
}

class Tasks : public TaskFixture
{
protected:
    // Every test starts from empty task tables, so counts such as "exactly one listed task" or
    // "two rows for the administrator" hold.
    void SetUp() override
    {
        ASSERT_NE(_client, nullptr);
        // Goes through execWhenFree because a task still running from an earlier test may hold
        // these statements. SYNC_PLANNING, which names tasks by TASK_ID, and SCORE, which names
        // models by MODEL_ID, are emptied before the tables they refer to.
        execWhenFree(
            "DELETE FROM SYNC_PLANNING; DELETE FROM TASK; DELETE FROM SCORE; DELETE FROM MODEL;");
    }

    // The commands of a family, as the family's data types
    static Message::Ptr create(const Family& f, const TestUser* user, const Task& t)
    {
        // Each helper in this group picks the learning or scoring command type from the family and
        // sends it as the given user, or as the web server when the user is null.
        if (f.type == TaskType::LearnModel)
        {
            TaskModelCreate c;
            // Assigns only the Task base of the command; fields the command adds keep their
            // defaults.
            static_cast<Task&>(c) = t;
            return requestBy(user, c);
        }
        TaskScoreCreate c;
        static_cast<Task&>(c) = t;
        return requestBy(user, c);
    }

    static Message::Ptr edit(const Family& f, const TestUser* user, const Task& t)
    {
        if (f.type == TaskType::LearnModel)
        {
            TaskModelEdit c;
            static_cast<Task&>(c) = t;
            return requestBy(user, c);
        }
        TaskScoreEdit c;
        static_cast<Task&>(c) = t;
        return requestBy(user, c);
    }

    // The acting user and the userId in the command are separate, so tests can send a mismatch and
    // see either admin_privileges or "not found".
    static Message::Ptr remove(const Family& f, const TestUser* user, const QUuid& id,
                               const QUuid& userId)
    {
        if (f.type == TaskType::LearnModel)
        {
            TaskModelDelete c;
            c.taskId = id;
            c.userId = userId;
            return requestBy(user, c);
        }
        TaskScoreDelete c;
        c.taskId = id;
        c.userId = userId;
        return requestBy(user, c);
    }

    static Message::Ptr info(const Family& f, const TestUser* user, const QUuid& id,
                             const QUuid& userId)
    {
        if (f.type == TaskType::LearnModel)
        {
            TaskModelInfo c;
            c.taskId = id;
            c.userId = userId;
            return requestBy(user, c);
        }
        TaskScoreInfo c;
        c.taskId = id;
        c.userId = userId;
        return requestBy(user, c);
    }

    // Returns an empty list when the answer is not a success or cannot be read; callers that need
    // the refusal code pass answer to get the raw reply.
    static QList<Task> list(const Family& f, const TestUser* user, const TaskFilter& filter,
                            Message::Ptr* answer = nullptr)
    {
        // Both list answers are copied into their TaskListBase part so the one items list can be
        // returned for either family.
        TaskListBase res;
        Message::Ptr a;
        if (f.type == TaskType::LearnModel)
        {
            TaskModelList c;
            c.filter = filter;
            a = requestBy(user, c);
            TaskModelList r;
            if (isSuccess(a) && readFromMessage(a, r))
                res = r;
        }
        else
        {
            TaskScoreList c;
            c.filter = filter;
            a = requestBy(user, c);
            TaskScoreList r;
            if (isSuccess(a) && readFromMessage(a, r))
                res = r;
        }
        // The answer is handed out even on failure, so the caller can read its code.
        if (answer)
            *answer = a;
        return res.items;
    }

    // The task record of an answer of either family
    static Task taskOf(const Message::Ptr& a)
    {
        // Picks the answer type by the command id: create answers carry the create type, info
        // answers the Info…A type. For any other command ok stays false, the EXPECT fails and a
        // default Task is returned.
        Task t;
        const QUuidEx c = a->command();
        bool ok = false;
        if (c == command::TaskModelCreate)
        {
            TaskModelCreate x;
            ok = bool(readFromMessage(a, x));
            t = x;
        }
        if (c == command::TaskScoreCreate)
        {
            TaskScoreCreate x;
            ok = bool(readFromMessage(a, x));
            t = x;
        }
        if (c == command::TaskModelInfo)
        {
            TaskModelInfoA x;
            ok = bool(readFromMessage(a, x));
            t = x;
        }
        if (c == command::TaskScoreInfo)
        {
            TaskScoreInfoA x;
            ok = bool(readFromMessage(a, x));
            t = x;
        }
        EXPECT_TRUE(ok);
        return t;
    }

    // A command without content, as the user or the web server
    static Message::Ptr bare(const QUuid& commandId, const TestUser* user)
    {
        // A content-free JSON command, for commands that need no data, such as the force-start,
        // stop and info commands of standing tasks.
        Message::Ptr m = Message::create(commandId, SerializationFormat::Json);
        m->setType(Message::Type::Command);
        // A user's hashId makes the request that user's. The client's own hashId is what the tests
        // treat as the web server, which gets administrator answers.
        m->setTag(user ? user->hashId() : _client->hashId());
        return _client->request(m);
    }
};

} // namespace

// Runs the whole create, info, list, edit and delete cycle once per family, with the same users.
TEST_F(Tasks, LifeOfAOneTimeTaskOfAUser)
{
    for (const Family& f : families)
    {
        SCOPED_TRACE(f.name);

        // A user's order names another user: the task is the user's own
        Task t = newTask(QString("%1 task").arg(f.name), bob().id);
        // Alice names Bob in the record, yet the answer and the row give Alice as owner.
        const Message::Ptr created = create(f, &alice(), t);
        ASSERT_TRUE(isSuccess(created)) << codeOf(created).toString().toStdString();
        const Task back = taskOf(created);
        EXPECT_FALSE(back.id.isNull());
        EXPECT_EQ(back.userId, alice().id);
        // The service's own attempt values replace the 1, 3 and 60 sent by newTask.
        EXPECT_EQ(back.attemptLimit, 5);
        EXPECT_EQ(back.attemptCounter, 0);
        EXPECT_EQ(back.attemptInterval, 15);
        EXPECT_EQ(field("TASK", back.id, "TASK_TYPE"), f.typeText);
        // Compares with the USERS row's ID text rather than a formatted uuid, so both sides come
        // from the same isql output.
        EXPECT_EQ(field("TASK", back.id, "USER_ID"), field("USERS", alice().id, "ID"));
        EXPECT_EQ(field("TASK", back.id, "ATTEMPT_LIMIT").trimmed(), "5");

        const Message::Ptr shown = info(f, &alice(), back.id, alice().id);
        ASSERT_TRUE(isSuccess(shown));
        EXPECT_EQ(taskOf(shown).name, t.name);

        // Exactly one task is expected, since SetUp emptied TASK and only this one-time task of
        // Alice exists.
        TaskFilter filter;
        filter.userId = alice().id;
        filter.mode = TaskMode::OneTime;
        const QList<Task> items = list(f, &alice(), filter);
        ASSERT_EQ(items.count(), 1);
        EXPECT_EQ(items[0].id, back.id);

        // The edit keeps the stored owner whatever the record says
        Task changed = back;
        changed.name = "renamed";
        changed.userId = carol().id;
        // The web server edits with Carol's id in the record, and the stored USER_ID still stays
        // Alice's.
        const Message::Ptr edited = edit(f, nullptr, changed);
        ASSERT_TRUE(isSuccess(edited)) << codeOf(edited).toString().toStdString();
        EXPECT_EQ(field("TASK", back.id, "NAME"), "renamed");
        EXPECT_EQ(field("TASK", back.id, "USER_ID"), field("USERS", alice().id, "ID"));

        changed.userId = alice().id;
        changed.name = "renamed again";
        ASSERT_TRUE(isSuccess(edit(f, &alice(), changed)));
        EXPECT_EQ(field("TASK", back.id, "NAME"), "renamed again");

        ASSERT_TRUE(isSuccess(remove(f, &alice(), back.id, alice().id)));
        EXPECT_TRUE(field("TASK", back.id, "ID").isNull());
        // The deletion event uses the name from the last edit, "renamed again", not the name given
        // at creation.
        EXPECT_TRUE(waitEventRow(database(), QString(f.deleted).arg("renamed again")));
    }
}

TEST_F(Tasks, CreateRefusalsWriteNothing)
{
    // The only periodic learning task is Bob's, yet Alice's periodic learning task is refused with
    // learnmodel_periodic_exists, so the one-periodic rule counts tasks of all users.
    seedTask({"learn_model", &bob(), "periodic of bob", 1});

    struct Case
    {
        const char* name;
        TaskType type;
        Task task;
        QUuid code; // null: created
    };
    Task noDescription = newTask("no description", alice().id);
    noDescription.description.clear();
    // 300 characters overflow the NAME column, so the service's insert fails and it answers
    // insert_sql_statement.
    Task longName = newTask(QString(300, 'x'), alice().id);
    // Order matters: "periodic scoring task" creates the row that makes the next case fail with
    // scorecalc_periodic_exists.
    const Case cases[] = {
        {"empty description", TaskType::LearnModel, noDescription,
         error::task_inncorrect_name.code},
        {"second periodic learning task", TaskType::LearnModel, newTask("p", alice().id, 1),
         error::learnmodel_periodic_exists.code},
        {"name too long for the row", TaskType::ScoreCalc, longName,
         error::insert_sql_statement.code},
        {"periodic scoring task", TaskType::ScoreCalc, newTask("ps", alice().id, 1), QUuid()},
        {"second periodic scoring task", TaskType::ScoreCalc, newTask("ps2", alice().id, 1),
         error::scorecalc_periodic_exists.code},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Counted per case, because a successful case adds one row and changes the total for later
        // cases.
        const int before = count("SELECT COUNT(*) FROM TASK");
        const Message::Ptr answer = create(c.type == TaskType::LearnModel ? families[0]
                                                                          : families[1],
                                           nullptr, c.task);
        EXPECT_EQ(codeOf(answer), c.code);
        // A refusal must leave the row count unchanged; a null code must add exactly one row.
        EXPECT_EQ(count("SELECT COUNT(*) FROM TASK"), before + (c.code.isNull() ? 1 : 0));
    }
}

TEST_F(Tasks, EditAndDeleteRefusals)
{
    // Seeds give the states that the refusals need: status 1 is running; status 7 is waiting, with
    // its open SYNC_PLANNING row; a parent named by a scoring child's PARENT_ID; and a trained
    // task with a model that has a score.
    const QUuid periodicOfAlice = seedTask({"learn_model", &alice(), "periodic", 1});
    const QUuid running = seedTask({"learn_model", &alice(), "running", 0, 1});
    const QUuid waiting = seedTask({"learn_model", &alice(), "waiting", 0, 7});
    const QUuid ofBob = seedTask({"learn_model", &bob(), "of bob"});
    const QUuid parent = seedTask({"learn_model", &alice(), "parent"});
    // Positional TaskSeed fields are type, owner, name, day, status, enabled, next and parent, so
    // this child is one-time, not run, disabled and without a time.
    seedTask({"score_calc", &alice(), "child", 0, 0, 0, {}, parent});
    const QUuid trained = seedTask({"learn_model", &alice(), "trained"});
    const QUuid modelId = QUuid::createUuid();
    exec(QString("INSERT INTO MODEL (ID, TASK_ID, NAME) VALUES (%1, %2, 'm');"
                 "INSERT INTO SCORE (ID, MODEL_ID, NAME) VALUES (%3, %1, 's');")
             .arg(uuidSql(modelId), uuidSql(trained), uuidSql(QUuid::createUuid())));

    const Family& f = families[0];
    struct EditCase
    {
        const char* name;
        QUuid id;
        const TestUser* by;
        QUuid recordUser;
        qint16 day;
        QString description;
        QUuid code;
    };
    // With Alice acting, a record naming Bob gives admin_privileges, while the same task with
    // Alice's own id gives "not found". So the task is looked up under the record's userId, and
    // another user's task is invisible to her.
    const EditCase edits[] = {
        {"periodic by its owner", periodicOfAlice, &alice(), alice().id, 1, "d",
         error::edit_task_denied.code},
        {"one-time made periodic", ofBob, nullptr, bob().id, 1, "d",
         error::change_run_mode_task.code},
        {"running", running, nullptr, alice().id, 0, "d", error::edit_running_task.code},
        {"waiting for data", waiting, nullptr, alice().id, 0, "d", error::edit_running_task.code},
        {"record of another user", ofBob, &alice(), bob().id, 0, "d", error::admin_privileges.code},
        {"another user's task with own id", ofBob, &alice(), alice().id, 0, "d", f.notFound},
        {"no such task", QUuid::createUuid(), nullptr, alice().id, 0, "d", f.notFound},
        {"without tag 0, as a user", ofBob, nullptr, bob().id, 0, "d", QUuid()},
        {"description too long for the row", ofBob, nullptr, bob().id, 0, QString(3000, 'y'),
         error::update_sql_statement.code},
    };
    for (const EditCase& c : edits)
    {
        SCOPED_TRACE(c.name);
        Task t = newTask("edited", c.recordUser, c.day);
        t.id = c.id;
        t.description = c.description;
        Message::Ptr answer;
        // The untagged case cannot go through edit, since requestBy always sets a tag. Its code in
        // the table is null, and admin_privileges is checked here instead.
        if (QString(c.name).startsWith("without tag"))
        {
            TaskModelEdit e;
            static_cast<Task&>(e) = t;
            answer = requestUntagged(e);
            EXPECT_EQ(codeOf(answer), error::admin_privileges.code);
        }
        else
        {
            answer = edit(f, c.by, t);
            EXPECT_EQ(codeOf(answer), c.code);
        }
        // Every case has a non-null id, so each one checks that the refused edit stored no
        // "edited" name; an unknown id gives a null field, which also passes.
        if (!c.id.isNull())
        {
            EXPECT_NE(field("TASK", c.id, "NAME"), "edited");
        }
    }

    struct DeleteCase
    {
        const char* name;
        QUuid id;
        const TestUser* by;
        QUuid userId;
        QUuid code;
    };
    // Each case is a refusal, so the row must still exist after every request.
    const DeleteCase deletes[] = {
        {"running", running, nullptr, alice().id, error::delete_running_task.code},
        {"waiting for data", waiting, nullptr, alice().id, error::delete_running_task.code},
        {"with a dependent scoring task", parent, nullptr, alice().id,
         error::learnmodel_task_has_child.code},
        {"with a score of its model", trained, nullptr, alice().id,
         error::learnmodel_task_has_child.code},
        {"another user's with own id", ofBob, &alice(), alice().id, f.notFound},
        {"another user's", ofBob, &alice(), bob().id, error::admin_privileges.code},
        {"periodic by its owner", periodicOfAlice, &alice(), alice().id,
         error::admin_privileges.code},
    };
    for (const DeleteCase& c : deletes)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(codeOf(remove(f, c.by, c.id, c.userId)), c.code);
        EXPECT_FALSE(field("TASK", c.id, "ID").isNull());
    }
}

TEST_F(Tasks, VisibilityOfOtherUsersFollowsTheActingUser)
{
    const QUuid ofBob = seedTask({"learn_model", &bob(), "of bob"});
    seedTask({"learn_model", &alice(), "of alice"});

    // A user who names the administrator in the filter still sees no other one-time task
    TaskFilter filter;
    // Alice names the administrator and asks for other users' tasks, and the list still leaves out
    // Bob's one-time task.
    filter.userId = boss().id;
    filter.showOtherUsers = true;
    const QList<Task> seen = list(families[0], &alice(), filter);
    for (const Task& t : seen)
        EXPECT_NE(t.id, ofBob);

    // The administrator sees both seeded rows; the count is 2 only because SetUp emptied TASK.
    const QList<Task> all = list(families[0], &boss(), [] {
        TaskFilter f;
        f.userId = ServiceFixture::boss().id;
        f.showOtherUsers = true;
        return f;
    }());
    EXPECT_EQ(all.count(), 2);

    // Info of another user's one-time task for a user
    EXPECT_EQ(codeOf(info(families[0], &alice(), ofBob, alice().id)),
              QUuid(error::learnmodel_task_not_found.code));
    // The web server with a null userId gets select_sql_statement rather than "not found".
    EXPECT_EQ(codeOf(info(families[0], nullptr, ofBob, QUuid())),
              QUuid(error::select_sql_statement.code));

    // The command is built and tagged as Alice's, but sent with raw JSON whose taskId is a number
    // and whose userId is an array, so parsing fails and the answer is json_parse_error.
    Message::Ptr m = _client->command(TaskModelInfo());
    m->setTag(alice().hashId());
    _client->sendJson(jsonWithContent(m, "{\"taskId\": 5, \"userId\": []}"));
    const Message::Ptr answer = _client->waitAnswer(m->id());
    EXPECT_EQ(codeOf(answer), QUuid(error::json_parse_error.code));
}

TEST_F(Tasks, StartNow)
{
    struct Case
    {
        const char* name;
        const TestUser* owner;
        qint16 day;
        const TestUser* by; // null: the web server
        bool untagged;
        QUuid code; // null: started
    };
    const Case cases[] = {
        {"own one-time task", &alice(), 0, &alice(), false, QUuid()},
        {"another user's one-time task", &bob(), 0, &alice(), false, error::admin_privileges.code},
        {"one-time task by the administrator", &bob(), 0, nullptr, false, QUuid()},
        {"periodic task by a user", &alice(), 1, &alice(), false, error::admin_privileges.code},
        {"periodic task without tag 0", &alice(), 1, nullptr, true, error::admin_privileges.code},
        {"periodic task by the administrator", &alice(), 1, &boss(), false, QUuid()},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const QDateTime next = QDateTime::currentDateTime().addDays(3);
        // Each case seeds its own task with status 4, disabled and due three days ahead. It then
        // sets counter 2 and IS_COMPLETE 1, so a start that goes through shows in every column.
        const QUuid id = seedTask({"learn_model", c.owner, "start me", c.day, 4, 0, next});
        exec(QString("UPDATE TASK SET ATTEMPT_COUNTER = 2, IS_COMPLETE = 1 WHERE ID = %1;")
                 .arg(uuidSql(id)));

        TaskStartNow start;
        start.taskId = id;
        const Message::Ptr answer = c.untagged ? requestUntagged(start) : requestBy(c.by, start);
        EXPECT_EQ(codeOf(answer), c.code);
        // A refused start leaves the counter at 2 and FORCED at 0.
        if (!c.code.isNull())
        {
            EXPECT_EQ(field("TASK", id, "ATTEMPT_COUNTER").trimmed(), "2");
            EXPECT_EQ(field("TASK", id, "FORCED").trimmed(), "0");
            continue;
        }
        ASSERT_TRUE(isSuccess(answer));
        EXPECT_EQ(field("TASK", id, "ATTEMPT_COUNTER").trimmed(), "0");
        // A one-time task that starts is reset to status 0, not complete, with NEXT equal to RUN.
        // NEXT lies 50 to 90 seconds before now: ago is the number of seconds from NEXT_DATETIME
        // to the current time.
        if (c.day == 0)
        {
            EXPECT_EQ(field("TASK", id, "EXEC_STATUS").trimmed(), "0");
            EXPECT_EQ(field("TASK", id, "IS_COMPLETE").trimmed(), "0");
            const qint64 ago =
                timeOf(field("TASK", id, "NEXT_DATETIME")).secsTo(QDateTime::currentDateTime());
            EXPECT_EQ(field("TASK", id, "NEXT_DATETIME"), field("TASK", id, "RUN_DATETIME"));
            EXPECT_GE(ago, 50);
            EXPECT_LE(ago, 90);
        }
        else
        {
            // A periodic task is only marked FORCED and keeps status 4 and its times.
            EXPECT_EQ(field("TASK", id, "FORCED").trimmed(), "1");
            EXPECT_EQ(field("TASK", id, "EXEC_STATUS").trimmed(), "4");
        }
    }

    // A null id is refused before any lookup, while an unknown id gets a Failed answer with
    // task_not_found.
    TaskStartNow nil;
    EXPECT_EQ(codeOf(request(nil)), QUuid(error::task_identification_error.code));
    TaskStartNow unknown;
    unknown.taskId = QUuid::createUuid();
    const Message::Ptr answer = request(unknown);
    EXPECT_EQ(answer->execStatus(), Message::ExecStatus::Failed);
    EXPECT_EQ(codeOf(answer), QUuid(error::task_not_found.code));
}

TEST_F(Tasks, InterruptOfTasksThatAreNotRunning)
{
    struct Case
    {
        const char* name;
        const TestUser* owner;
        qint16 day;
        int status;
        const TestUser* by;
        QUuid code;
        int statusAfter;
        bool event;
    };
    // Even a refused "not running" interrupt of Alice's own task leaves status 6 and drops its
    // planning row; only admin_privileges refusals leave the status and the row as they were.
    const Case cases[] = {
        {"own one-time task not running", &alice(), 0, 0, &alice(), error::task_not_running.code, 6,
         false},
        {"another user's one-time task", &bob(), 0, 0, &alice(), error::admin_privileges.code, 0,
         false},
        {"periodic task by a user", &alice(), 1, 7, &alice(), error::admin_privileges.code, 7,
         false},
        {"one-time task waiting for data", &alice(), 0, 7, &alice(), QUuid(), 6, true},
        {"periodic task waiting for data", &alice(), 1, 7, nullptr, QUuid(), 6, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A due time 47 hours in the past, so a periodic task's moved NEXT_DATETIME is clearly
        // later than now.
        const QDateTime past = QDateTime::currentDateTime().addDays(-2).addSecs(3600);
        const QUuid id = seedTask({"learn_model", c.owner, "interrupt me", c.day, c.status, 0,
                                   past});
        // UPDATE OR INSERT, because tasks seeded with status 7 already have their SYNC_PLANNING
        // row from seedTask.
        exec(QString("UPDATE TASK SET FORCED = 1 WHERE ID = %1;"
                     "UPDATE OR INSERT INTO SYNC_PLANNING (TASK_ID, IS_COMPLETE) VALUES (%1, 0);")
                 .arg(uuidSql(id)));

        TaskInterrupt interrupt;
        interrupt.taskId = id;
        const Message::Ptr answer = requestBy(c.by, interrupt);
        EXPECT_EQ(codeOf(answer), c.code);
        EXPECT_EQ(field("TASK", id, "EXEC_STATUS").trimmed().toInt(), c.statusAfter);
        // Only an admin_privileges refusal keeps the planning row (count 1); every other case
        // removes it (count 0).
        const bool refused = c.code == QUuid(error::admin_privileges.code);
        EXPECT_EQ(count(QString("SELECT COUNT(*) FROM SYNC_PLANNING WHERE TASK_ID = %1")
                            .arg(uuidSql(id))),
                  refused ? 1 : 0);
        if (!c.event)
            continue;

        // Events of other tasks may come between
        TaskProgress p;
        // Waits for the progress event of this task alone and skips events that other tasks send
        // in between.
        const Message::Ptr event = _client->waitMessage([&](const Message::Ptr& m) {
            return m->type() == Message::Type::Event && m->command() == command::TaskProgress
                   && readFromMessage(m, p) && p.taskId == id;
        });
        ASSERT_FALSE(event.empty());
        // An interrupted task reports -1 for current, total and wait position.
        EXPECT_EQ(p.taskExecStatus, TaskExecStatus::Interrupted);
        EXPECT_EQ(p.current, -1);
        EXPECT_EQ(p.total, -1);
        EXPECT_EQ(p.waitPosition, -1);
        // A one-time task is marked complete, while a periodic one drops FORCED and gets a
        // NEXT_DATETIME after now.
        if (c.day == 0)
        {
            EXPECT_EQ(field("TASK", id, "IS_COMPLETE").trimmed(), "1");
        }
        else
        {
            EXPECT_EQ(field("TASK", id, "FORCED").trimmed(), "0");
            EXPECT_GT(timeOf(field("TASK", id, "NEXT_DATETIME")), QDateTime::currentDateTime());
        }
    }
}

TEST_F(Tasks, ProgressOfATaskThatIsNotHeld)
{
    // Status 7 is reported as WaitSync, and the description 'about' is the one seedTask writes.
    const QUuid id = seedTask({"score_calc", &alice(), "progress", 0, 7});
    TaskProgressC request;
    request.id = id;
    const Message::Ptr answer = requestAs(alice(), request);
    ASSERT_TRUE(isSuccess(answer));
    TaskProgress p;
    ASSERT_TRUE(readFromMessage(answer, p));
    EXPECT_EQ(p.taskId, id);
    EXPECT_EQ(p.taskType, TaskType::ScoreCalc);
    EXPECT_EQ(p.taskName, "progress");
    EXPECT_EQ(p.taskDescript, "about");
    EXPECT_EQ(p.taskExecStatus, TaskExecStatus::WaitSync);
    EXPECT_EQ(p.userId, alice().id);
    EXPECT_FALSE(p.isPeriodic);

    // A task id with no row answers Failed rather than Error, with task_not_found.
    request.id = QUuid::createUuid();
    const Message::Ptr missing = requestAs(alice(), request);
    EXPECT_EQ(missing->execStatus(), Message::ExecStatus::Failed);
    EXPECT_EQ(codeOf(missing), QUuid(error::task_not_found.code));
}

// The start and the stop of the data synchronisation are answered once, to
// the request the client sent; the start or interrupt the service passes on
// inside itself is answered to nobody
TEST_F(Tasks, DataSynchronisationStartAndStopAnswerOnlyTheirRequest)
{
    // A periodic sync_data row must exist, or the web server's start and stop would be answered
    // "not found".
    seedTask({"sync_data", nullptr, "sync", 1});
    struct Case
    {
        const char* name;
        QUuid command;
        const TestUser* user;
        QUuid code;
    };
    const Case cases[] = {
        {"start by a user", command::TaskSyncDataNow, &alice(), error::admin_privileges.code},
        {"stop by a user", command::TaskSyncDataStop, &alice(), error::admin_privileges.code},
        {"start by the web server", command::TaskSyncDataNow, nullptr, QUuid()},
        {"stop by the web server", command::TaskSyncDataStop, nullptr, QUuid()},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case must get an answer: an Error with admin_privileges for a user, and a Success
        // for the web server.
        const Message::Ptr answer = bare(c.command, c.user);
        ASSERT_FALSE(answer.empty());
        EXPECT_EQ(codeOf(answer), c.code);
        EXPECT_EQ(answer->execStatus(),
                  c.code.isNull() ? Message::ExecStatus::Success : Message::ExecStatus::Error);
    }
    // Waits 3000 ms and then 500 ms for answers to commands the service sends inside itself; any
    // such answer fails the test.
    EXPECT_TRUE(_client->noneFor({command::TaskStartNow}, 3000))
        << "an answer to a TaskStartNow the client never sent";
    EXPECT_TRUE(_client->noneFor({command::TaskInterrupt}, 500))
        << "an answer to a TaskInterrupt the client never sent";
}

TEST_F(Tasks, StandingTaskSettings)
{
    // Standing rows have no owner. The periodic scoring task of Alice is later reported as the
    // parent of the federal report task.
    const QUuid sync = seedTask({"sync_data", nullptr, "sync", 1});
    const QUuid nsi = seedTask({"sync_nsi", nullptr, "nsi", 1});
    const QUuid fed = seedTask({"report_fed", nullptr, "fed", 1});
    const QUuid score = seedTask({"score_calc", &alice(), "periodic score", 1});

    // A real existing absolute directory, the one store path that the settings accept.
    QTemporaryDir store;
    ASSERT_TRUE(store.isValid());

    TaskSyncDataEdit syncEdit;
    syncEdit.nextDateTime = QDateTime(QDate(2031, 2, 3), QTime(4, 5, 6));
    syncEdit.attemptLimit = 3;
    syncEdit.attemptInterval = 20;
    syncEdit.relPeriodDuration = 2;
    syncEdit.isEnabled = false;
    TaskSyncNsiEdit nsiEdit;
    nsiEdit.nextDateTime = syncEdit.nextDateTime;
    TaskReportFedEdit fedEdit;
    fedEdit.nextDateTime = syncEdit.nextDateTime;
    fedEdit.isEnabled = false;
    fedEdit.storeDir = store.path();

    // Settings changes and forcing need an administrator
    const Message::Ptr refused[] = {requestAs(alice(), syncEdit),
                                    requestAs(alice(), nsiEdit),
                                    requestAs(alice(), fedEdit),
                                    requestUntagged(syncEdit),
                                    bare(command::TaskSyncNsiNow, &alice()),
                                    bare(command::TaskReportFedNow, &alice())};
    // All six refusals, including the untagged edit, carry admin_privileges, and the checks below
    // show that no row changed.
    for (const Message::Ptr& answer : refused)
        EXPECT_EQ(codeOf(answer), QUuid(error::admin_privileges.code));
    EXPECT_EQ(field("TASK", sync, "REGULARITY_HOUR").trimmed(), "0");
    EXPECT_EQ(field("TASK", sync, "REGULARITY_DAY").trimmed(), "1");
    EXPECT_EQ(field("TASK", nsi, "FORCED").trimmed(), "0");

    // The same edit by the web server succeeds, and the info answer shows each value that was
    // sent.
    ASSERT_TRUE(isSuccess(request(syncEdit)));
    const Message::Ptr syncInfo = bare(command::TaskSyncDataInfo, nullptr);
    TaskSyncDataInfoA shown;
    ASSERT_TRUE(readFromMessage(syncInfo, shown));
    EXPECT_EQ(shown.taskId, sync);
    EXPECT_EQ(shown.nextDateTime, syncEdit.nextDateTime);
    // The edit also sets RUN to the new NEXT time.
    EXPECT_EQ(shown.runDateTime, syncEdit.nextDateTime);
    EXPECT_EQ(shown.attemptLimit, 3);
    EXPECT_EQ(shown.attemptInterval, 20);
    EXPECT_EQ(shown.relPeriodDuration, 2);
    EXPECT_FALSE(shown.isEnabled);

    // The web server's forced start sets FORCED on the NSI row, which stayed 0 after Alice's
    // refused attempt.
    ASSERT_TRUE(isSuccess(bare(command::TaskSyncNsiNow, nullptr)));
    EXPECT_EQ(field("TASK", nsi, "FORCED").trimmed(), "1");

    // Values that the settings refuse; an absent directory keeps the setting
    struct Case
    {
        const char* name;
        QString storeDir;
        qint16 attemptLimit;
        bool refused;
    };
    // Refused values are answered json_parse_error. A null storeDir is accepted and keeps the
    // directory set by the case before it.
    const Case cases[] = {
        {"negative attempt limit", {}, -3, true},
        {"relative store directory", "reports", 0, true},
        {"store directory with '..'", store.path() + "/../" + QDir(store.path()).dirName(), 0,
         true},
        {"missing store directory", store.path() + "/missing", 0, true},
        {"existing absolute directory", store.path(), 0, false},
        {"no store directory", {}, 0, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Message::Ptr answer;
        // A negative limit is tried on the NSI edit; every other case changes only the report
        // directory.
        if (c.attemptLimit < 0)
        {
            TaskSyncNsiEdit e = nsiEdit;
            e.attemptLimit = c.attemptLimit;
            answer = request(e);
        }
        else
        {
            TaskReportFedEdit e = fedEdit;
            e.storeDir = c.storeDir;
            answer = request(e);
        }
        EXPECT_EQ(codeOf(answer), c.refused ? QUuid(error::json_parse_error.code) : QUuid());
        EXPECT_EQ(isSuccess(answer), !c.refused);
    }
    // The refused negative limit leaves the NSI row's ATTEMPT_LIMIT at 0.
    EXPECT_EQ(field("TASK", nsi, "ATTEMPT_LIMIT").trimmed(), "0");

    const Message::Ptr fedInfo = bare(command::TaskReportFedInfo, nullptr);
    TaskReportFedInfoA fedShown;
    ASSERT_TRUE(readFromMessage(fedInfo, fedShown));
    // Still the temporary directory: the last case sent no directory and kept the earlier setting.
    EXPECT_EQ(fedShown.storeDir, store.path());
    EXPECT_EQ(fedShown.parentId, score);
    EXPECT_EQ(fedShown.parentName, "periodic score");
    EXPECT_EQ(fedShown.dornCode, "01");
    EXPECT_EQ(fedShown.nextDateTime, syncEdit.nextDateTime);
    EXPECT_EQ(field("TASK", fed, "REGULARITY_MONTH").trimmed(), "1");

    // Without the standing rows: not found, also for an edit and a forcing start
    exec("DELETE FROM TASK;");
    EXPECT_EQ(codeOf(bare(command::TaskSyncDataInfo, nullptr)),
              QUuid(error::syncdata_task_not_found.code));
    EXPECT_EQ(codeOf(request(syncEdit)), QUuid(error::syncdata_task_not_found.code));
    EXPECT_EQ(codeOf(bare(command::TaskSyncNsiNow, nullptr)),
              QUuid(error::syncnsi_task_not_found.code));
    EXPECT_EQ(codeOf(bare(command::TaskReportFedInfo, nullptr)),
              QUuid(error::scorecalc_task_not_found.code));
    const Message::Ptr start = bare(command::TaskSyncDataNow, nullptr);
    EXPECT_EQ(start->execStatus(), Message::ExecStatus::Failed);
    EXPECT_EQ(codeOf(start), QUuid(error::task_not_found.code));
}
