// The Firebird server stopped and started again under a running service:
// requests during the outage get the database error answer (not a hang, not
// a success), the service keeps running, and once the server is back the
// very first requests and writes succeed on fresh connections; the database
// reads whole afterwards. The server is the test's own, not the fixture's
// shared one.

#include "answer_support.h"
#include "service_test_support.h"

#include "commands/error.h"
#include "commands/model.h"
#include "commands/task.h"
#include "commands/user.h"

#include <QDateTime>
#include <QTemporaryDir>

#include <functional>

using namespace communication;
using namespace test::service;
using test::Client;
using test::waitFor;

namespace {

// A request of the web server and the catalogue error it gets when a
// statement fails
struct RequestCase
{
    const char* name;
    std::function<Message::Ptr(Client&)> send;
    QUuid sqlError;
};

data::TaskModelList oneTimeTasks()
{
    data::TaskModelList list;
    list.filter.mode = TaskMode::OneTime;
    return list;
}

QList<RequestCase> readCases()
{
    return {
        {"user list", [](Client& c) { return c.request(data::UserList()); },
         error::select_sql_statement.code},
        {"model list", [](Client& c) { return c.request(data::ModelList()); },
         error::select_sql_statement.code},
        {"learning task list", [](Client& c) { return c.request(oneTimeTasks()); },
         error::select_sql_statement.code},
    };
}

data::TaskModelCreate newTask(const QString& name)
{
    data::TaskModelCreate t;
    t.name = name;
    t.description = "made around an outage";
    t.isEnabled = false;
    t.attemptLimit = 1;
    t.attemptInterval = 60;
    return t;
}

QUuid codeOf(const Message::Ptr& answer)
{
    return QUuid(errorOf(answer).code);
}

class FaultFirebird : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(_stateDir.isValid());
        _firebird = new ThrowawayFirebird;
        ASSERT_TRUE(_firebird->start(_stateDir.path()));

        _database = new Database(_firebird->server());
        ASSERT_TRUE(_database->create()) << _database->lastError().toStdString();

        _velmara = new Velmara(sandbox());
        _velmara->useDatabase(*_database);
        _velmara->config().set("listener.port", freePort());
        ASSERT_TRUE(_velmara->start());
        ASSERT_TRUE(_velmara->waitStarted()) << _velmara->log().text().toStdString();
    }

    static void TearDownTestSuite()
    {
        if (_velmara && _velmara->process().isRunning())
        {
            EXPECT_EQ(_velmara->stop(), 0);
        }
        delete _velmara;
        delete _database;
        delete _firebird;
        _velmara = nullptr;
        _database = nullptr;
        _firebird = nullptr;
    }

    void SetUp() override
    {
        ASSERT_NE(_velmara, nullptr);
        ASSERT_TRUE(_velmara->process().isRunning());
        ASSERT_TRUE(connectAuthorized(_client, *_velmara)) << logTail(_velmara->log());
    }

    // Started again and taking logins (it listens a moment before)
    static bool startServer()
    {
        return _firebird->startServer()
               && waitFor([] { return !_database->scalar("SELECT 1 FROM RDB$DATABASE").isNull(); },
                          test::deadlineMs);
    }

    // Every table of the schema read whole, through isql
    static void expectTablesReadable()
    {
        const QList<Row> tables = _database->select(
            "SELECT TRIM(RDB$RELATION_NAME) AS NAME FROM RDB$RELATIONS"
            " WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 AND RDB$VIEW_BLR IS NULL");
        ASSERT_FALSE(tables.isEmpty()) << _database->lastError().toStdString();
        for (const Row& table : tables)
        {
            const QString name = table.value("NAME").trimmed();
            SCOPED_TRACE(name.toStdString());
            EXPECT_FALSE(_database->scalar("SELECT COUNT(*) FROM \"" + name + "\"").isNull())
                << _database->lastError().toStdString();
        }
    }

    static inline QTemporaryDir _stateDir;
    static inline ThrowawayFirebird* _firebird = {nullptr};
    static inline Database* _database = {nullptr};
    static inline Velmara* _velmara = {nullptr};
    Client _client;
};

} // namespace

TEST_F(FaultFirebird, ServerStoppedAndStartedUnderTheService)
{
    // Warm up: the connections of the main thread and of the list workers
    // are in the pool when the server goes
    for (const RequestCase& c : readCases())
    {
        SCOPED_TRACE(c.name);
        const Message::Ptr answer = c.send(_client);
        ASSERT_FALSE(answer.empty());
        EXPECT_EQ(answer->execStatus(), Message::ExecStatus::Success)
            << errorDescription(answer).toStdString();
    }

    ASSERT_TRUE(_firebird->stopServer());

    // Twice: once on the pooled connections, once on new ones that fail to open
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        for (const RequestCase& c : readCases())
        {
            SCOPED_TRACE(c.name);
            const Message::Ptr answer = c.send(_client);
            ASSERT_FALSE(answer.empty()) << "no answer during the outage";
            EXPECT_EQ(answer->execStatus(), Message::ExecStatus::Error);
            EXPECT_EQ(codeOf(answer), c.sqlError);
        }
        const Message::Ptr created = _client.request(newTask("during the outage"));
        ASSERT_FALSE(created.empty()) << "no answer during the outage";
        EXPECT_EQ(created->execStatus(), Message::ExecStatus::Error);
        EXPECT_FALSE(codeOf(created).isNull());
    }
    EXPECT_TRUE(_velmara->process().isRunning()) << logTail(_velmara->log());

    ASSERT_TRUE(startServer());

    // The first requests after the return already succeed: no dead
    // attachment is handed out again
    for (const RequestCase& c : readCases())
    {
        SCOPED_TRACE(c.name);
        const Message::Ptr answer = c.send(_client);
        ASSERT_FALSE(answer.empty());
        EXPECT_EQ(answer->execStatus(), Message::ExecStatus::Success)
            << errorDescription(answer).toStdString() << logTail(_velmara->log());
    }

    const Message::Ptr created = _client.request(newTask("after the outage"));
    ASSERT_FALSE(created.empty());
    ASSERT_EQ(created->execStatus(), Message::ExecStatus::Success)
        << errorDescription(created).toStdString();
    const Message::Ptr listed = _client.request(oneTimeTasks());
    ASSERT_FALSE(listed.empty());
    data::TaskModelList list;
    ASSERT_TRUE(readFromMessage(listed, list));
    QStringList names;
    for (const data::Task& t : list.items)
        names << t.name;
    EXPECT_TRUE(names.contains("after the outage")) << names.join(", ").toStdString();
    EXPECT_FALSE(names.contains("during the outage"));

    // The scheduler still runs tasks: one started now leaves the state
    // "not run" (the learning task without data ends waiting or failed)
    // Due tomorrow, so only the start command runs it now
    data::TaskModelCreate runnable = newTask("run after the outage");
    runnable.isEnabled = true;
    runnable.runDateTime = QDateTime::currentDateTime().addDays(1);
    runnable.nextDateTime = runnable.runDateTime;
    const Message::Ptr made = _client.request(runnable);
    ASSERT_FALSE(made.empty());
    ASSERT_EQ(made->execStatus(), Message::ExecStatus::Success);
    data::TaskModelCreate madeTask;
    ASSERT_TRUE(readFromMessage(made, madeTask));
    data::TaskStartNow start;
    start.taskId = madeTask.id;
    const Message::Ptr started = _client.request(start);
    ASSERT_FALSE(started.empty());
    ASSERT_EQ(started->execStatus(), Message::ExecStatus::Success)
        << errorDescription(started).toStdString();
    const QString statusSql = "SELECT EXEC_STATUS FROM TASK WHERE ID = " + uuidLiteral(madeTask.id);
    EXPECT_TRUE(waitFor([&] { return _database->scalar(statusSql).trimmed().toInt() != 0; }, 30000))
        << logTail(_velmara->log());

    // The web session survived the outage
    EXPECT_TRUE(_velmara->process().isRunning());
}

TEST_F(FaultFirebird, RestartBetweenRequests)
{
    // The pool holds released connections of the main thread and of the
    // list workers; the server goes and comes back while nobody asks
    for (const RequestCase& c : readCases())
    {
        SCOPED_TRACE(c.name);
        const Message::Ptr answer = c.send(_client);
        ASSERT_FALSE(answer.empty());
        ASSERT_EQ(answer->execStatus(), Message::ExecStatus::Success);
    }
    ASSERT_TRUE(_firebird->stopServer());
    ASSERT_TRUE(startServer());

    // No request pays for a dead attachment left in the pool
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        for (const RequestCase& c : readCases())
        {
            SCOPED_TRACE(c.name);
            const Message::Ptr answer = c.send(_client);
            ASSERT_FALSE(answer.empty());
            EXPECT_EQ(answer->execStatus(), Message::ExecStatus::Success)
                << errorDescription(answer).toStdString();
        }
    }
}

TEST_F(FaultFirebird, ServiceStopsCleanlyAndDatabaseReadsWhole)
{
    // An outage of its own: the standing threads meet it too
    ASSERT_TRUE(_firebird->stopServer());
    const Message::Ptr during = _client.request(data::UserList());
    ASSERT_FALSE(during.empty());
    EXPECT_EQ(during->execStatus(), Message::ExecStatus::Error);
    ASSERT_TRUE(startServer());
    const Message::Ptr after = _client.request(data::UserList());
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after->execStatus(), Message::ExecStatus::Success);

    _client.close();
    EXPECT_EQ(_velmara->stop(), 0) << logTail(_velmara->log());
    EXPECT_FALSE(_velmara->log().text().contains("Segmentation"));
    expectTablesReadable();
    EXPECT_EQ(
        _database->scalar("SELECT COUNT(*) FROM TASK WHERE NAME = 'after the outage'").trimmed(),
        "1");
}
