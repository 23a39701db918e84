// Users of the running service: logins through marlet (the real one in
// emulation mode, and a scripted one for what marlet does not produce),
// directory change notices, the activity flag, user queries and group
// assignment, logout events.

#include "answer_support.h"
#include "service_test_support.h"

#include "commands/error.h"
#include "commands/group.h"
#include "commands/hash64.h"
#include "commands/kivu.h"
#include "commands/user.h"

#include <QUuid>

#include <algorithm>

#include <sys/socket.h>

using namespace communication;
using namespace test::service;
using test::Client;
using test::RawConn;
using test::waitFor;

namespace {

// The login texts end just before the login, so a caller appends the login and matches the result
// as a prefix of the event description; whatever the service writes after the login does not
// affect the match.
const char* const loginDone = "Выполнена аутентификации пользователя. Логин: '";
const char* const loginFailed = "Ошибка аутентификации пользователя. Логин: '";
const char* const loginDenied = "Аутентификации пользователя запрещена. Логин: '";
// Followed in the event description by the directory's own fault text, which
// DirectoryFaultIsPassedOn appends to build the expected prefix.
const char* const directoryFault =
    "Произошла техническая ошибка при аутентификации пользователя. Детали: ";
// Matched by userEventRows as a prefix together with USER_ID, so an event from another user with
// the same text does not count.
const char* const sessionReset = "Сессия пользователя аннулирована";
const char* const sessionClosed = "Сессия пользователя завершена";

// One USERS row as the tests read it back; the integer flags become true only for the value 1.
struct UserRow
{
    QUuidEx id;
    qint64 hashId = {0};
    QString login;
    QString name;
    QString sid;
    bool isActive = {false};
    bool isValid = {false};
    bool isAdmin = {false};
    QUuidEx groupId;
    QString lastLogon;
};

// Ids are turned into text with UUID_TO_CHAR so toUser can parse them with QUuid::fromString;
// callers append their own WHERE clause.
const char* const selectUserRows =
    "SELECT UUID_TO_CHAR(ID) AS ID, HASH_ID, LOGIN, NAME, SID, IS_ACTIVE, IS_VALID, IS_ADMIN,"
    " UUID_TO_CHAR(GROUP_ID) AS GROUP_ID, LAST_LOGON FROM USERS";

// A GROUP_ID that is NULL or not a valid UUID parses to a null QUuidEx, which InfoAndList relies
// on when an administrator's group is compared with an empty id.
UserRow toUser(const Row& row)
{
    UserRow user;
    user.id = QUuidEx(QUuid::fromString(row.value("ID")));
    user.hashId = row.value("HASH_ID").toLongLong();
    user.login = row.value("LOGIN");
    user.name = row.value("NAME");
    user.sid = row.value("SID");
    user.isActive = row.value("IS_ACTIVE").toInt() == 1;
    user.isValid = row.value("IS_VALID").toInt() == 1;
    user.isAdmin = row.value("IS_ADMIN").toInt() == 1;
    user.groupId = QUuidEx(QUuid::fromString(row.value("GROUP_ID")));
    user.lastLogon = row.value("LAST_LOGON");
    return user;
}

// The condition is pasted in as raw SQL; callers pass "1 = 1" to read the whole table.
QList<UserRow> usersWhere(const QString& condition)
{
    QList<UserRow> users;
    for (const Row& row : database().select(QString(selectUserRows) + " WHERE " + condition))
        users.append(toUser(row));
    return users;
}

// The scalar comes back as text and is trimmed first; text that is not a number gives 0 from
// toInt.
int userCount(const QString& condition)
{
    return database().scalar("SELECT COUNT(*) FROM USERS WHERE " + condition).trimmed().toInt();
}

// Fails both when the login is absent and when it occurs more than once; on failure the caller's
// row is left as it was.
bool userByLogin(const QString& login, UserRow& user)
{
    const QList<UserRow> users = usersWhere("LOGIN = " + quoted(login));
    if (users.count() != 1)
        return false;
    user = users.first();
    return true;
}

// Gives a null id when no group is flagged as the default.
QUuidEx defaultGroupId()
{
    return QUuidEx(QUuid::fromString(
        database().scalar("SELECT UUID_TO_CHAR(ID) FROM GROUPS WHERE IS_DEFAULT = 1").trimmed()));
}

// Inserts a user row; its id
QUuidEx insertUser(const QString& login, const QString& sid, bool isAdmin = false)
{
    // HASH_ID is computed with the same hash64 the tests compare against elsewhere, so a row
    // inserted here looks like one the service wrote; the row is active, valid and in the default
    // group. A failed insert is only a non-fatal expectation, so the id is returned even then.
    const QUuidEx id {QUuid::createUuid()};
    const bool done = database().exec(
        "INSERT INTO USERS (ID, HASH_ID, LOGIN, NAME, SID, IS_ACTIVE, IS_VALID, IS_ADMIN, GROUP_ID)"
        " VALUES ("
        + uuidLiteral(id) + ", " + QString::number(qint64(hash64(id))) + ", " + quoted(login) + ", "
        + quoted("Name of " + login) + ", " + quoted(sid) + ", 1, 1, "
        + QString::number(isAdmin ? 1 : 0) + ", (SELECT ID FROM GROUPS WHERE IS_DEFAULT = 1));");
    EXPECT_TRUE(done) << database().lastError().toStdString();
    return id;
}

// Rows of EVENT_LOG that begin with the text and belong to the user
int userEventRows(const QString& text, const QUuidEx& userId)
{
    // The cast lets STARTING WITH compare DESCRIPTION as text; the match is a prefix match, so
    // texts ending in an open quote still match the complete message.
    return database()
        .scalar(
            "SELECT COUNT(*) FROM EVENT_LOG WHERE CAST(DESCRIPTION AS VARCHAR(4000)) STARTING WITH "
            + quoted(text) + " AND USER_ID = " + uuidLiteral(userId))
        .trimmed()
        .toInt();
}

} // namespace

// ---------------------------------------------------------------------------
// The real marlet in emulation mode

namespace {

// All tests share one real marlet and one service started once per suite; each test gets its own
// authorized client connection.
class Users : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // marlet is started first because the service is configured to connect to it when it
        // starts.
        _marlet = new Marlet(sandbox());
        _marlet->config().set("listener.port", freePort());
        ASSERT_TRUE(_marlet->start()) << _marlet->log().text().toStdString();

        _velmara = new Velmara(sandbox());
        _velmara->useDatabase(database());
        _velmara->config().set("listener.port", freePort());
        _velmara->useMarlet(*_marlet);
        ASSERT_TRUE(_velmara->start());
        ASSERT_TRUE(_velmara->waitStarted()) << _velmara->log().text().toStdString();
        // The service must have authorized at marlet before the user count below can be expected
        // to change.
        ASSERT_TRUE(_velmara->waitLog(events::marletAuthorized))
            << _velmara->log().text().toStdString();

        // marlet answers the service's list of known users with the accounts
        // the service lacks
        const int count = int(_marlet->users().count());
        // Counts every row of USERS, so this only succeeds if the table holds exactly the
        // emulation accounts, e.g. four accounts give four rows; it waits up to 30 seconds.
        ASSERT_TRUE(waitFor([count] { return userCount("1 = 1") == count; }, 30000))
            << _velmara->log().text().toStdString();
    }

    // The null checks cover a SetUpTestSuite that stopped at a failed assertion before creating
    // one of the processes; both processes are expected to exit with status 0.
    static void TearDownTestSuite()
    {
        if (_velmara)
        {
            EXPECT_EQ(_velmara->stop(), 0);
        }
        if (_marlet)
        {
            EXPECT_EQ(_marlet->stop(), 0);
        }
        delete _velmara;
        delete _marlet;
        _velmara = nullptr;
        _marlet = nullptr;
    }

    // Tests change the activity, validity and last-logon columns, so every test starts with all
    // rows active, valid and never logged on; rows deleted by a test are not restored here.
    void SetUp() override
    {
        ASSERT_TRUE(_velmara->process().isRunning());
        ASSERT_TRUE(
            database().exec("UPDATE USERS SET IS_ACTIVE = 1, IS_VALID = 1,"
                            " LAST_LOGON = NULL;"));
        ASSERT_TRUE(connectAuthorized(_client, *_velmara));
    }

    // When no account has the requested admin flag the first account is returned, which is why
    // InactiveUsers asserts that the administrator really is one.
    static const EmulationUser& emulationUser(bool isAdmin)
    {
        for (const EmulationUser& user : _marlet->users())
            if (user.isAdmin == isAdmin)
                return user;
        return _marlet->users().first();
    }

    // The name differs from marlet's account name on purpose, so a test can tell whether the
    // stored name came from the login request or from the directory.
    Message::Ptr login(const QString& login, const QString& password)
    {
        data::KivuUserAuth auth;
        auth.login = login;
        auth.password = password;
        auth.name = "Name from the web of " + login;
        return _client.request(auth);
    }

    // A request of the data type on behalf of the user (tag 0)
    template<typename T>
    Message::Ptr requestAs(quint64 hashId, const T& data)
    {
        // The command is built first so its tag 0 can be overwritten with the user's hash id
        // before sending; the service then treats the request as that user's rather than the
        // client's own.
        Message::Ptr m = _client.command(data);
        m->setTag(hashId, 0);
        return _client.request(m);
    }

    // Static so the processes outlive single tests; the client is per test and is reconnected in
    // SetUp.
    static inline Velmara* _velmara = {nullptr};
    static inline Marlet* _marlet = {nullptr};
    Client _client;
};

} // namespace

// Every emulation account must have a row written on connect, with HASH_ID equal to hash64 of the
// row's id and the default group.
TEST_F(Users, DirectoryAccountsAreAddedOnConnect)
{
    const QUuidEx defaultGroup = defaultGroupId();
    ASSERT_FALSE(defaultGroup.isNull());

    for (const EmulationUser& account : _marlet->users())
    {
        UserRow user;
        ASSERT_TRUE(userByLogin(account.login, user)) << account.login.toStdString();
        EXPECT_FALSE(user.id.isNull());
        EXPECT_EQ(user.hashId, qint64(hash64(user.id)));
        EXPECT_EQ(user.name, account.name);
        EXPECT_EQ(user.sid, account.sid);
        EXPECT_TRUE(user.isActive);
        EXPECT_TRUE(user.isValid);
        EXPECT_EQ(user.isAdmin, account.isAdmin);
        EXPECT_EQ(user.groupId, defaultGroup);
    }
}

TEST_F(Users, LoginOfKnownUser)
{
    const EmulationUser& account = emulationUser(false);
    UserRow before;
    ASSERT_TRUE(userByLogin(account.login, before));
    // The row is made invalid first, so a successful login has to set IS_VALID back to 1 for the
    // check below to pass.
    ASSERT_TRUE(database().exec("UPDATE USERS SET IS_VALID = 0 WHERE ID = " + uuidLiteral(before.id)
                                + ";"));

    Message::Ptr answer = login(account.login, account.password);
    ASSERT_FALSE(answer.empty());
    ASSERT_EQ(answer->execStatus(), Message::ExecStatus::Success)
        << errorDescription(answer).toStdString();
    // The password comes back as a JSON null, and the submitted password text must not appear
    // anywhere in the answer.
    EXPECT_TRUE(answer->content().contains("\"password\":null")) << answer->content().toStdString();
    EXPECT_FALSE(answer->content().contains(account.password.toUtf8()));

    data::KivuUserAuth auth;
    ASSERT_TRUE(readFromMessage(answer, auth));
    EXPECT_TRUE(auth.status);
    EXPECT_EQ(auth.id, before.id);
    EXPECT_EQ(auth.hashId, quint64(before.hashId));
    // Tag 0 of the answer carries the same hash id as the answer's body.
    EXPECT_EQ(answer->tag(0), auth.hashId);
    EXPECT_FALSE(auth.isAdmin);

    UserRow after;
    ASSERT_TRUE(userByLogin(account.login, after));
    EXPECT_EQ(after.id, before.id);
    EXPECT_TRUE(after.isValid);
    EXPECT_TRUE(after.isActive);
    EXPECT_FALSE(after.lastLogon.isEmpty());
    EXPECT_EQ(after.name, before.name); // a login does not rename
    // Event rows are written asynchronously, so the check polls until the login event for this
    // user id appears.
    EXPECT_TRUE(waitFor([&] { return userEventRows(loginDone + account.login, before.id) > 0; }));
}

TEST_F(Users, LoginOfNewUser)
{
    const EmulationUser& account = emulationUser(false);
    // The row is removed so the login itself has to create it with a fresh id.
    ASSERT_TRUE(database().exec("DELETE FROM USERS WHERE LOGIN = " + quoted(account.login) + ";"));

    Message::Ptr answer = login(account.login, account.password);
    ASSERT_FALSE(answer.empty());
    ASSERT_EQ(answer->execStatus(), Message::ExecStatus::Success)
        << errorDescription(answer).toStdString();
    EXPECT_TRUE(answer->content().contains("\"password\":null"));

    data::KivuUserAuth auth;
    ASSERT_TRUE(readFromMessage(answer, auth));
    ASSERT_FALSE(auth.id.isNull());
    EXPECT_EQ(auth.hashId, hash64(auth.id));
    EXPECT_EQ(answer->tag(0), auth.hashId);

    UserRow user;
    ASSERT_TRUE(userByLogin(account.login, user));
    EXPECT_EQ(user.id, auth.id);
    EXPECT_EQ(user.hashId, qint64(auth.hashId));
    // A new row takes its name from the login request, unlike a known user's row, which keeps its
    // name.
    EXPECT_EQ(user.name, "Name from the web of " + account.login);
    EXPECT_EQ(user.sid, account.sid);
    EXPECT_TRUE(user.isActive);
    EXPECT_TRUE(user.isValid);
    EXPECT_FALSE(user.isAdmin);
    EXPECT_EQ(user.groupId, defaultGroupId());
    EXPECT_FALSE(user.lastLogon.isEmpty());

    // The new user is known to the rights at once: its logout is its event
    Message::Ptr logout = Message::create(command::UserLogout, SerializationFormat::Json);
    // Tagging the logout with the new hash id checks that the service can attribute the session
    // event to a user created moments ago.
    logout->setTag(auth.hashId, 0);
    ASSERT_FALSE(_client.request(logout).empty());
    EXPECT_TRUE(waitFor([&] { return userEventRows(sessionClosed, auth.id) > 0; }));
}

TEST_F(Users, InactiveUsers)
{
    // A user is refused and its row not touched
    const EmulationUser& account = emulationUser(false);
    UserRow before;
    ASSERT_TRUE(userByLogin(account.login, before));
    // Both flags are cleared; the refused login must leave them cleared and must not set
    // LAST_LOGON, which SetUp emptied.
    ASSERT_TRUE(database().exec("UPDATE USERS SET IS_ACTIVE = 0, IS_VALID = 0 WHERE ID = "
                                + uuidLiteral(before.id) + ";"));

    Message::Ptr answer = login(account.login, account.password);
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(answer->execStatus(), Message::ExecStatus::Error);
    // An inactive non-administrator gets an Error status with user_is_inactive, and a denial event
    // is recorded for that user id.
    EXPECT_EQ(errorOf(answer).code, error::user_is_inactive.code);

    UserRow after;
    ASSERT_TRUE(userByLogin(account.login, after));
    EXPECT_FALSE(after.isActive);
    EXPECT_FALSE(after.isValid);
    EXPECT_TRUE(after.lastLogon.isEmpty());
    EXPECT_TRUE(waitFor([&] { return userEventRows(loginDenied + account.login, before.id) > 0; }));

    // An administrator is made active again
    const EmulationUser& admin = emulationUser(true);
    ASSERT_TRUE(admin.isAdmin);
    // Only IS_ACTIVE is cleared for the administrator; the successful login sets it back and
    // records LAST_LOGON.
    ASSERT_TRUE(database().exec("UPDATE USERS SET IS_ACTIVE = 0 WHERE LOGIN = "
                                + quoted(admin.login) + ";"));
    answer = login(admin.login, admin.password);
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(answer->execStatus(), Message::ExecStatus::Success);
    UserRow adminRow;
    ASSERT_TRUE(userByLogin(admin.login, adminRow));
    EXPECT_TRUE(adminRow.isActive);
    EXPECT_TRUE(adminRow.isAdmin);
    EXPECT_FALSE(adminRow.lastLogon.isEmpty());
}

TEST_F(Users, RefusedLogins)
{
    const EmulationUser& known = emulationUser(false);
    // The administrator's account plays the unknown login: its row is deleted so the service has
    // no record of it.
    const EmulationUser& unknown = emulationUser(true);
    ASSERT_TRUE(database().exec("DELETE FROM USERS WHERE LOGIN = " + quoted(unknown.login) + ";"));
    const int rows = userCount("1 = 1");

    for (const EmulationUser* account : {&known, &unknown})
    {
        SCOPED_TRACE(account->login.toStdString());
        // Prefixing the real password guarantees a wrong one; the test then checks that this text
        // is not echoed in the answer.
        const QString wrong = "wrong-" + account->password;
        Message::Ptr answer = login(account->login, wrong);
        ASSERT_FALSE(answer.empty());
        // A wrong password yields Failed, a different status from the Error that an inactive user
        // gets.
        EXPECT_EQ(answer->execStatus(), Message::ExecStatus::Failed);
        EXPECT_EQ(failedOf(answer).code, error::failed_user_auth.code);
        EXPECT_FALSE(answer->content().contains(wrong.toUtf8()));
        EXPECT_TRUE(waitEventRow(database(), loginFailed + account->login));
    }

    // Neither refused login may add or remove rows, and the unknown account must not be created by
    // a failed attempt.
    EXPECT_EQ(userCount("1 = 1"), rows);
    EXPECT_EQ(userCount("LOGIN = " + quoted(unknown.login)), 0);
    UserRow user;
    ASSERT_TRUE(userByLogin(known.login, user));
    EXPECT_TRUE(user.lastLogon.isEmpty());

    // The administrator's row again for the tests that follow
    ASSERT_FALSE(login(unknown.login, unknown.password).empty());
    // With the right password the deleted account is written again, exactly once.
    EXPECT_EQ(userCount("LOGIN = " + quoted(unknown.login)), 1);
}

TEST_F(Users, ActiveFlag)
{
    const EmulationUser& account = emulationUser(false);
    UserRow user;
    ASSERT_TRUE(userByLogin(account.login, user));

    data::UserActiveStatus status;
    status.id = user.id;
    Message::Ptr answer = _client.request(status);
    ASSERT_FALSE(answer.empty());
    data::UserActiveStatus statusA;
    ASSERT_TRUE(readFromMessage(answer, statusA));
    // The status query answers true for an existing active user and false for an unknown id,
    // rather than an error.
    EXPECT_TRUE(statusA.value);

    status.id = QUuidEx(QUuid::createUuid());
    answer = _client.request(status);
    ASSERT_FALSE(answer.empty());
    ASSERT_TRUE(readFromMessage(answer, statusA));
    EXPECT_FALSE(statusA.value);

    // A non-administrator changes nothing
    data::UserActiveSet activeSet;
    activeSet.id = user.id;
    activeSet.value = false;
    // Sent as the non-administrator itself, the change is refused with admin_privileges and the
    // row stays active.
    answer = requestAs(quint64(user.hashId), activeSet);
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(errorOf(answer).code, error::admin_privileges.code);
    ASSERT_TRUE(userByLogin(account.login, user));
    EXPECT_TRUE(user.isActive);

    // A deactivation logs the user out
    answer = _client.request(activeSet);
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(answer->execStatus(), Message::ExecStatus::Success);
    ASSERT_TRUE(userByLogin(account.login, user));
    EXPECT_FALSE(user.isActive);
    Message::Ptr reset = _client.waitCommand(command::UserResetAuth);
    ASSERT_FALSE(reset.empty());
    EXPECT_EQ(reset->type(), Message::Type::Command);
    EXPECT_EQ(reset->tag(0), quint64(user.hashId));

    // An activation does not
    activeSet.value = true;
    answer = _client.request(activeSet);
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(answer->execStatus(), Message::ExecStatus::Success);
    ASSERT_TRUE(userByLogin(account.login, user));
    EXPECT_TRUE(user.isActive);

    // An unknown user is not found and nobody is logged out
    activeSet.id = QUuidEx(QUuid::createUuid());
    activeSet.value = false;
    answer = _client.request(activeSet);
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(errorOf(answer).code, error::user_not_found.code);
    // No reset may arrive within one second for an id that matches no user.
    EXPECT_TRUE(_client.noneFor({command::UserResetAuth}, 1000));
}

TEST_F(Users, InfoAndList)
{
    const QUuidEx defaultGroup = defaultGroupId();
    const QList<UserRow> rows = usersWhere("1 = 1");
    ASSERT_FALSE(rows.isEmpty());

    for (const UserRow& row : rows)
    {
        SCOPED_TRACE(row.login.toStdString());
        data::UserInfo info;
        info.id = row.id;
        Message::Ptr answer = _client.request(info);
        ASSERT_FALSE(answer.empty());
        data::UserInfoA user;
        ASSERT_TRUE(readFromMessage(answer, user));
        EXPECT_EQ(user.id, row.id);
        EXPECT_EQ(user.hashId, quint64(row.hashId));
        EXPECT_EQ(user.login, row.login);
        EXPECT_EQ(user.name, row.name);
        EXPECT_EQ(user.isAdmin, row.isAdmin);
        // An administrator's group is not reported
        EXPECT_EQ(user.groupId, row.isAdmin ? QUuidEx() : defaultGroup);
    }

    data::UserInfo info;
    info.id = QUuidEx(QUuid::createUuid());
    Message::Ptr answer = _client.request(info);
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(errorOf(answer).code, error::user_not_found.code);

    data::UserList list;
    // The filter is ignored by the service: the list still holds every row of the table.
    list.filterByLogin = "nobody"; // does not narrow the list
    answer = _client.request(list);
    ASSERT_FALSE(answer.empty());
    data::UserList listA;
    ASSERT_TRUE(readFromMessage(answer, listA));
    EXPECT_EQ(listA.items.count(), rows.count());
    for (const data::User& user : listA.items)
        if (user.isAdmin)
        {
            EXPECT_TRUE(user.groupId.isNull()) << user.login.toStdString();
        }
}

TEST_F(Users, AssignGroup)
{
    const EmulationUser& account = emulationUser(false);
    UserRow user;
    ASSERT_TRUE(userByLogin(account.login, user));

    const QUuidEx groupId {QUuid::createUuid()};
    // The group is inserted straight into the database, so only the assignment itself goes through
    // the service.
    ASSERT_TRUE(database().exec("INSERT INTO GROUPS (ID, NAME) VALUES (" + uuidLiteral(groupId)
                                + ", 'assigned');"));

    data::AssignGroup assign;
    assign.userId = user.id;
    assign.groupId = groupId;

    // Only an administrator assigns
    Message::Ptr answer = requestAs(quint64(user.hashId), assign);
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(errorOf(answer).code, error::admin_privileges.code);
    ASSERT_TRUE(userByLogin(account.login, user));
    // The refused assignment leaves the user in the default group.
    EXPECT_EQ(user.groupId, defaultGroupId());

    answer = _client.request(assign);
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(answer->execStatus(), Message::ExecStatus::Success);
    data::AssignGroup assignA;
    ASSERT_TRUE(readFromMessage(answer, assignA));
    // A successful assignment echoes the user id back in the answer.
    EXPECT_EQ(assignA.userId, user.id);
    ASSERT_TRUE(userByLogin(account.login, user));
    EXPECT_EQ(user.groupId, groupId);

    // An unknown user is not found
    assign.userId = QUuidEx(QUuid::createUuid());
    answer = _client.request(assign);
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(errorOf(answer).code, error::user_not_found.code);

    // All users are moved back to the default group before the extra group is deleted, so no row
    // refers to it anymore; this clean-up is skipped when an earlier assertion fails.
    ASSERT_TRUE(
        database().exec("UPDATE USERS SET GROUP_ID = (SELECT ID FROM GROUPS"
                        " WHERE IS_DEFAULT = 1); DELETE FROM GROUPS WHERE ID = "
                        + uuidLiteral(groupId) + ";"));
}

TEST_F(Users, SessionEvents)
{
    const EmulationUser& account = emulationUser(false);
    UserRow user;
    ASSERT_TRUE(userByLogin(account.login, user));

    // A logout carries no body; the user is identified only by tag 0, and the answer is a Success
    // with empty content.
    Message::Ptr logout = Message::create(command::UserLogout, SerializationFormat::Json);
    logout->setTag(quint64(user.hashId), 0);
    Message::Ptr answer = _client.request(logout);
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(answer->execStatus(), Message::ExecStatus::Success);
    EXPECT_TRUE(answer->content().isEmpty());
    EXPECT_TRUE(waitFor([&] { return userEventRows(sessionClosed, user.id) > 0; }));

    Message::Ptr reset = Message::create(command::UserResetAuth, SerializationFormat::Json);
    reset->setTag(quint64(user.hashId), 0);
    // A reset sent as a command gets no answer within one second, yet the service still records a
    // reset event for the user.
    _client.send(reset);
    EXPECT_TRUE(_client.noAnswerFor(reset->id(), 1000));
    EXPECT_TRUE(waitFor([&] { return userEventRows(sessionReset, user.id) > 0; }));
}

TEST_F(Users, UnreadableRequests)
{
    // The content has a numeric id and an array userId, so each of these commands fails while
    // parsing its body.
    const QList<QUuidEx> commands = {command::UserActiveStatus, command::UserActiveSet,
                                     command::UserInfo, command::UserList, command::AssignGroup};
    for (const QUuidEx& cmd : commands)
    {
        Message::Ptr m = Message::create(cmd, SerializationFormat::Json);
        // Tagged with the client's own hash id, so the request is not refused on identity before
        // its body is read.
        m->setTag(_client.hashId(), 0);
        _client.sendJson(withContent(m, "{\"id\":17,\"userId\":[]}"));
        Message::Ptr answer = _client.waitAnswer(m->id());
        ASSERT_FALSE(answer.empty());
        EXPECT_EQ(errorOf(answer).code, error::json_parse_error.code);
        // Besides the code, the parse error must carry a non-empty description.
        EXPECT_FALSE(errorOf(answer).description.isEmpty());
    }
}

// ---------------------------------------------------------------------------
// A scripted marlet: what the directory answers and notices is the test's

namespace {

// Stands in for marlet on a loopback socket; the test decides every answer and notice it sends, so
// the service's handling of directory traffic can be driven directly.
class FakeMarlet
{
public:
    FakeMarlet()
    {
        _listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa {};
        // sin_port stays 0 from the zeroing above, so the system picks a free port, which
        // getsockname then reads back.
        sa.sin_family = AF_INET;
        ::inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
        socklen_t len = sizeof(sa);
        if (::bind(_listenFd, reinterpret_cast<sockaddr*>(&sa), len) != 0
            || ::listen(_listenFd, 4) != 0
            || ::getsockname(_listenFd, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
            ADD_FAILURE() << "fake marlet cannot listen";
        _port = ntohs(sa.sin_port);
    }

    ~FakeMarlet()
    {
        if (_listenFd >= 0)
            ::close(_listenFd);
    }

    quint16 port() const { return _port; }

    // Takes the service's connection and authorization, reads its list of users
    bool acceptService(int timeoutMs = 20000)
    {
        // Waits for the service to connect, then does the server side of the JSON handshake.
        pollfd pfd {_listenFd, POLLIN, 0};
        if (::poll(&pfd, 1, timeoutMs) <= 0)
            return false;
        _conn = RawConn(::accept4(_listenFd, nullptr, nullptr, SOCK_CLOEXEC));
        if (!_conn.valid())
            return false;
        if (_conn.serverHandshake(SerializationFormat::Json).empty())
            return false;

        Message::Ptr authorization = readMessage(command::KivuAuthorization);
        if (authorization.empty())
            return false;
        // The authorization is answered with a plain clone of itself as an answer; the list of
        // valid users that follows is read but not answered here.
        send(authorization->cloneForAnswer());
        return !readMessage(command::KivuValidUsers).empty();
    }

    void send(const Message::Ptr& message) { send(message->toJson()); }
    void send(const QByteArray& json) { _conn.write(test::packet(json)); }

    // Messages of other commands are skipped; each read gets only the time left, and an empty read
    // ends the wait early, so an empty result means timeout or a closed connection.
    Message::Ptr readMessage(const QUuidEx& cmd, int timeoutMs = test::deadlineMs)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs)
        {
            Message::Ptr m = _conn.readMessage(SerializationFormat::Json,
                                               int(timeoutMs - timer.elapsed()));
            if (m.empty())
                break;
            if (m->command() == cmd)
                return m;
        }
        return Message::Ptr();
    }

    void notify(const data::KivuChangesNotify& notify)
    {
        Message::Ptr m = Message::create(command::KivuChangesNotify, SerializationFormat::Json);
        // Changes go to the service as an Event, not as a Command awaiting an answer.
        m->setType(Message::Type::Event);
        writeToMessage(notify, m);
        send(m);
    }

private:
    int _listenFd = {-1};
    quint16 _port = {0};
    RawConn _conn;
};

// An empty name gives "Name of " plus the login, the same form insertUser uses; isAdmin keeps its
// default.
data::KivuUserInfo account(const QString& sid, const QString& login, bool isValid = true,
                           const QString& name = QString())
{
    data::KivuUserInfo info;
    info.sid = sid;
    info.login = login;
    info.name = name.isEmpty() ? "Name of " + login : name;
    info.isValid = isValid;
    return info;
}

QString newSid()
{
    // A fresh braces-form UUID text, so every call yields a SID that no other account has.
    return QUuid::createUuid().toString();
}

class Directory : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        _marlet = new FakeMarlet;
        _velmara = new Velmara(sandbox());
        _velmara->useDatabase(database());
        _velmara->config().set("listener.port", freePort());
        // The service is pointed at the fake marlet's port with a random password; the fake
        // accepts any password.
        _velmara->config().set("marlet.port", int(_marlet->port()));
        _velmara->config().set("marlet.password", randomPassword());
        ASSERT_TRUE(_velmara->start());
        ASSERT_TRUE(_velmara->waitStarted()) << _velmara->log().text().toStdString();
        // acceptService has to run after the service has started, since only then does the service
        // connect to the fake.
        ASSERT_TRUE(_marlet->acceptService()) << _velmara->log().text().toStdString();
        ASSERT_TRUE(_velmara->waitLog(events::marletAuthorized));
    }

    // Only the service is stopped; deleting the fake closes its listening socket.
    static void TearDownTestSuite()
    {
        if (_velmara)
        {
            EXPECT_EQ(_velmara->stop(), 0);
        }
        delete _velmara;
        delete _marlet;
        _velmara = nullptr;
        _marlet = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(_velmara->process().isRunning());
        // Every directory test starts from an empty USERS table, so a count of 0 means the service
        // wrote nothing.
        ASSERT_TRUE(database().exec("DELETE FROM USERS;"));
        ASSERT_TRUE(connectAuthorized(_client, *_velmara));
    }

    // The login request of the web server as marlet receives it
    Message::Ptr forwardedLogin(const QString& login, const QString& password)
    {
        data::KivuUserAuth auth;
        auth.login = login;
        auth.password = password;
        Message::Ptr request = _client.command(auth);
        _client.send(request);
        Message::Ptr forwarded = _marlet->readMessage(command::KivuUserAuth);
        EXPECT_FALSE(forwarded.empty());
        if (!forwarded.empty())
        {
            EXPECT_EQ(forwarded->id(), request->id());
        }
        return forwarded;
    }

    // marlet's Success answer with the record
    static Message::Ptr acceptedAnswer(const Message::Ptr& forwarded, const QString& login,
                                       const QString& sid)
    {
        // The answer is cloned from the forwarded request, so its id matches the request the
        // service is still waiting on.
        data::KivuUserAuth auth;
        auth.login = login;
        auth.name = "Name of " + login;
        auth.sid = sid;
        auth.status = true;
        Message::Ptr answer = forwarded->cloneForAnswer();
        writeToMessage(auth, answer);
        return answer;
    }

    // A notice handled: the service has written the row of the marker account
    void notifyAndWait(data::KivuChangesNotify notify)
    {
        const QString marker = "marker-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
        notify.changeUsers.append(account(newSid(), "nobody"));
        notify.deleteUsers.append(newSid());
        _marlet->notify(notify);

        data::KivuChangesNotify markerNotify;
        markerNotify.newUsers.append(account(newSid(), marker));
        _marlet->notify(markerNotify);
        ASSERT_TRUE(waitFor([&] { return userCount("LOGIN = " + quoted(marker)) == 1; }));
        ASSERT_TRUE(database().exec("DELETE FROM USERS WHERE LOGIN = " + quoted(marker) + ";"));
    }

    static inline Velmara* _velmara = {nullptr};
    static inline FakeMarlet* _marlet = {nullptr};
    Client _client;
};

} // namespace

TEST_F(Directory, NewAccountReplacesRowOfItsLogin)
{
    const QUuidEx oldId = insertUser("sidorov", "old-sid");
    const QString sid = newSid();

    data::KivuChangesNotify notify;
    notify.newUsers.append(account(sid, "sidorov"));
    notify.newUsers.append(account(newSid(), "kozlov", false));
    // Two new accounts: one whose login already has a row under another SID, and one that the
    // directory marks invalid.
    notifyAndWait(notify);

    UserRow user;
    ASSERT_TRUE(userByLogin("sidorov", user));
    // The old row is replaced by a new row with a new id and the directory's SID, not updated in
    // place.
    EXPECT_NE(user.id, oldId);
    EXPECT_EQ(user.sid, sid);
    EXPECT_EQ(user.hashId, qint64(hash64(user.id)));
    EXPECT_TRUE(user.isActive);
    EXPECT_TRUE(user.isValid);
    EXPECT_EQ(user.groupId, defaultGroupId());

    ASSERT_TRUE(userByLogin("kozlov", user));
    EXPECT_TRUE(user.isActive);
    // An account marked invalid is still written, active but not valid.
    EXPECT_FALSE(user.isValid);
}

// The old row stays when the new one cannot be written
TEST_F(Directory, ReplacementIsAllOrNothing)
{
    const QUuidEx oldId = insertUser("sidorov", "old-sid");

    data::KivuChangesNotify notify;
    // The 600-character name is what makes writing the new row fail here.
    notify.newUsers.append(account(newSid(), "sidorov", true, QString(600, 'x')));
    notifyAndWait(notify);

    UserRow user;
    ASSERT_TRUE(userByLogin("sidorov", user));
    EXPECT_EQ(user.id, oldId);
    EXPECT_EQ(user.sid, "old-sid");
}

TEST_F(Directory, InvalidAndRemovedAccountsAreLoggedOut)
{
    const QUuidEx changedId = insertUser("changed", "sid-changed");
    const QUuidEx invalidId = insertUser("invalid", "sid-invalid");
    const QUuidEx removedId = insertUser("removed", "sid-removed");

    data::KivuChangesNotify notify;
    // The changed account gets a new name and the admin flag; it stays valid and therefore gets no
    // reset.
    data::KivuUserInfo changed = account("sid-changed", "changed", true, "New name");
    changed.isAdmin = true;
    notify.changeUsers.append(changed);
    notify.changeUsers.append(account("sid-invalid", "invalid", false));
    notify.changeUsers.append(account("sid-unknown", "unknown", false));
    notify.deleteUsers.append("sid-removed");
    notify.deleteUsers.append("sid-unknown-2");
    notifyAndWait(notify);

    UserRow user;
    ASSERT_TRUE(userByLogin("changed", user));
    EXPECT_EQ(user.name, "New name");
    EXPECT_TRUE(user.isAdmin);
    EXPECT_TRUE(user.isValid);
    ASSERT_TRUE(userByLogin("invalid", user));
    EXPECT_FALSE(user.isValid);
    // A removed account keeps its row, which is only marked invalid.
    ASSERT_TRUE(userByLogin("removed", user)); // the row stays
    EXPECT_FALSE(user.isValid);

    QList<quint64> tags;
    // Up to two resets are collected, and then none more may arrive within a second; both lists
    // are sorted because the order of the resets is not fixed, and the changed account's id must
    // not be among them.
    for (int i = 0; i < 2; ++i)
    {
        const Message::Ptr m = _client.waitCommand(command::UserResetAuth);
        if (!m.empty())
            tags.append(m->tag(0));
    }
    EXPECT_TRUE(_client.noneFor({command::UserResetAuth}, 1000)) << "one reset per user";
    std::sort(tags.begin(), tags.end());
    QList<quint64> expected = {hash64(invalidId), hash64(removedId)};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(tags, expected);
    Q_UNUSED(changedId);
}

TEST_F(Directory, AcceptedLoginWithoutLogin)
{
    const QString sid = newSid();
    // An empty login is forwarded and accepted; the row is then identified by its SID alone, and
    // the service logs a warning.
    Message::Ptr forwarded = forwardedLogin("", "secret-password");
    ASSERT_FALSE(forwarded.empty());
    _marlet->send(acceptedAnswer(forwarded, "", sid));

    Message::Ptr answer = _client.waitAnswer(forwarded->id());
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(answer->execStatus(), Message::ExecStatus::Success);
    EXPECT_EQ(userCount("SID = " + quoted(sid)), 1);
    EXPECT_TRUE(_velmara->waitLog("User login is empty"));
}

// marlet's answer carrying the password: cleared on the way, never logged
TEST_F(Directory, PasswordNeverPassedBack)
{
    const QString password = "pw-" + randomPassword();
    const QString sid = newSid();
    Message::Ptr forwarded = forwardedLogin("echo", password);
    ASSERT_FALSE(forwarded.empty());
    // The forwarded request does carry the password, which is what marlet needs to check it.
    EXPECT_TRUE(forwarded->content().contains(password.toUtf8()));

    Message::Ptr answer = acceptedAnswer(forwarded, "echo", sid);
    // The raw JSON injects the password into marlet's answer, so the service has to clear it
    // before answering the client and must keep it out of its log.
    _marlet->send(withContent(answer, "{\"login\":\"echo\",\"password\":\"" + password.toUtf8()
                                          + "\",\"name\":\"Echo\",\"sid\":\"" + sid.toUtf8()
                                          + "\",\"id\":null,\"hashId\":0,\"isAdmin\":false,"
                                            "\"status\":true}"));
    answer = _client.waitAnswer(forwarded->id());
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(answer->execStatus(), Message::ExecStatus::Success);
    EXPECT_TRUE(answer->content().contains("\"password\":null"));
    EXPECT_FALSE(answer->content().contains(password.toUtf8()));
    EXPECT_TRUE(waitEventRow(database(), QString(loginDone) + "echo"));
    EXPECT_FALSE(_velmara->log().text().contains(password));
}

TEST_F(Directory, DirectoryFaultIsPassedOn)
{
    Message::Ptr forwarded = forwardedLogin("ivanov", "secret-password");
    ASSERT_FALSE(forwarded.empty());
    // marlet's fault reaches the client as an Error with its description unchanged; it is recorded
    // as an event, and no user row is written.
    Message::Ptr fault = forwarded->cloneForAnswer();
    data::MessageError error;
    error.description = "LDAP is down";
    writeToMessage(error, fault);
    _marlet->send(fault);

    Message::Ptr answer = _client.waitAnswer(forwarded->id());
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(answer->execStatus(), Message::ExecStatus::Error);
    EXPECT_EQ(errorDescription(answer), "LDAP is down");
    EXPECT_TRUE(waitEventRow(database(), QString(directoryFault) + "LDAP is down"));
    EXPECT_EQ(userCount("1 = 1"), 0);
}

TEST_F(Directory, UnreadableAnswer)
{
    Message::Ptr forwarded = forwardedLogin("ivanov", "secret-password");
    ASSERT_FALSE(forwarded.empty());
    // A numeric login in marlet's answer is a parse error for the client, and nothing is written.
    _marlet->send(withContent(forwarded->cloneForAnswer(), "{\"login\":17}"));

    Message::Ptr answer = _client.waitAnswer(forwarded->id());
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(errorOf(answer).code, error::json_parse_error.code);
    EXPECT_EQ(userCount("1 = 1"), 0);
}

// Only an answer that a waiting request expects is taken: a stray one and
// a second copy write nothing and go back to marlet as errors
TEST_F(Directory, AnswerNotAwaitedWritesNothing)
{
    Message::Ptr forwarded = forwardedLogin("ivanov", "secret-password");
    ASSERT_FALSE(forwarded.empty());

    const QString straySid = newSid();
    // A new message has an id the service never sent, so the answer built from it matches no
    // waiting request.
    Message::Ptr stray = Message::create(command::KivuUserAuth, SerializationFormat::Json);
    stray->setType(Message::Type::Command);
    _marlet->send(acceptedAnswer(stray, "stray", straySid));
    Message::Ptr refused = _marlet->readMessage(command::Error);
    ASSERT_FALSE(refused.empty());
    data::Error refusal;
    ASSERT_TRUE(readFromMessage(refused, refusal));
    EXPECT_EQ(refusal.messageId, stray->id());
    // The refusal names the stray message's id, and its text ends with the timeout phrase.
    EXPECT_TRUE(refusal.description.endsWith("Timeout for this message has expired"));
    EXPECT_EQ(userCount("SID = " + quoted(straySid)), 0);

    const QString sid = newSid();
    Message::Ptr accepted = acceptedAnswer(forwarded, "ivanov", sid);
    _marlet->send(accepted);
    ASSERT_FALSE(_client.waitAnswer(forwarded->id()).empty());
    ASSERT_EQ(userCount("SID = " + quoted(sid)), 1);

    // Rows are cleared so that writing anything again on the second copy of the answer would show
    // up as a row.
    ASSERT_TRUE(database().exec("DELETE FROM USERS;"));
    _marlet->send(accepted);
    refused = _marlet->readMessage(command::Error);
    ASSERT_FALSE(refused.empty());
    ASSERT_TRUE(readFromMessage(refused, refusal));
    EXPECT_EQ(refusal.messageId, forwarded->id());
    EXPECT_EQ(userCount("1 = 1"), 0);
    // The client must not get a second answer for the same request within half a second.
    EXPECT_TRUE(_client.noAnswerFor(forwarded->id(), 500));
}
