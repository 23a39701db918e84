// Groups of the running service: the default group made at start, create,
// edit and delete with their rules, the administrator rule, queries and
// unknown ids.

#include "answer_support.h"
#include "service_test_support.h"

#include "commands/error.h"
#include "commands/group.h"
#include "commands/hash64.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

using namespace communication;
using namespace test::service;
using test::Client;
using test::waitFor;

namespace {

// A short name for the permission level enum used by makeGroup and the assertions.
typedef data::Group::Level Level;

// A group as stored in GROUPS, read straight from the database rather than from a service answer.
// The -1 defaults stand until groupsWhere fills each column.
struct GroupRow
{
    QUuidEx id;
    QString name;
    int learnModel = {-1};
    int applyModel = {-1};
    int report = {-1};
    int reportFed = {-1};
    int monitoring = {-1};
    bool isDefault = {false};
};

// The condition is spliced into the WHERE clause as raw SQL. UUID_TO_CHAR yields text that
// QUuid::fromString can parse. IS_DEFAULT becomes true only for the value 1.
QList<GroupRow> groupsWhere(const QString& condition)
{
    QList<GroupRow> groups;
    for (const Row& row : database().select(
             "SELECT UUID_TO_CHAR(ID) AS ID, NAME, LEARN_MODEL, APPLY_MODEL, REPORT, REPORT_FED,"
             " MONITORING, IS_DEFAULT FROM GROUPS WHERE "
             + condition))
    {
        GroupRow group;
        group.id = QUuidEx(QUuid::fromString(row.value("ID")));
        group.name = row.value("NAME");
        group.learnModel = row.value("LEARN_MODEL").toInt();
        group.applyModel = row.value("APPLY_MODEL").toInt();
        group.report = row.value("REPORT").toInt();
        group.reportFed = row.value("REPORT_FED").toInt();
        group.monitoring = row.value("MONITORING").toInt();
        group.isDefault = row.value("IS_DEFAULT").toInt() == 1;
        groups.append(group);
    }
    return groups;
}

// Returns false when zero rows or more than one row match, leaving group untouched in that case.
bool groupById(const QUuidEx& id, GroupRow& group)
{
    const QList<GroupRow> groups = groupsWhere("ID = " + uuidLiteral(id));
    if (groups.count() != 1)
        return false;
    group = groups.first();
    return true;
}

// With the default condition "1 = 1", every group is counted. The scalar text is trimmed before
// toInt.
int groupCount(const QString& condition = "1 = 1")
{
    return database().scalar("SELECT COUNT(*) FROM GROUPS WHERE " + condition).trimmed().toInt();
}

// The mix of levels shows up as stored numbers. CreateMovesTheDefaultFlag reads Read as 1 and
// Write as 2, giving learn 1, apply 2, report 1, fed 2 and monitoring 1. The random id lets the
// create test check that the service puts its own id in place of this one.
data::Group makeGroup(const QString& name)
{
    data::Group group;
    group.id = QUuidEx(QUuid::createUuid());
    group.name = name;
    group.canLearnModel = Level::Read;
    group.canApplyModel = Level::Write;
    group.canRWReport = Level::Read;
    group.canReportFed = Level::Write;
    group.canMonitoring = Level::Read;
    return group;
}

// Inserts a group row; its id
QUuidEx insertGroup(const QString& name)
{
    // Writes the row directly, bypassing the service, with IS_DEFAULT 0. EXPECT rather than ASSERT
    // lets the caller go on after a failed insert.
    const QUuidEx id {QUuid::createUuid()};
    EXPECT_TRUE(database().exec("INSERT INTO GROUPS (ID, NAME, IS_DEFAULT) VALUES ("
                                + uuidLiteral(id) + ", " + quoted(name) + ", 0);"));
    return id;
}

// Puts the user into the group
void assignUser(const QUuidEx& userId, const QUuidEx& groupId)
{
    // Sets GROUP_ID directly. SetUp and DeleteRules reset it to NULL for all users.
    EXPECT_TRUE(database().exec("UPDATE USERS SET GROUP_ID = " + uuidLiteral(groupId)
                                + " WHERE ID = " + uuidLiteral(userId) + ";"));
}

// The service runs once per suite, while GROUPS and USERS.GROUP_ID are reset before each test.
class Groups : public ::testing::Test
{
protected:
    // Two non-administrator users are inserted before the service starts. HASH_ID is hash64 of the
    // id, the same value that requestAsUser puts in the message tag.
    static void SetUpTestSuite()
    {
        // A user who is no administrator, known to the rights from the start
        _userId = QUuidEx(QUuid::createUuid());
        _otherUserId = QUuidEx(QUuid::createUuid());
        for (const QUuidEx& id : {_userId, _otherUserId})
            ASSERT_TRUE(database().exec(
                "INSERT INTO USERS (ID, HASH_ID, LOGIN, NAME, SID, IS_ACTIVE, IS_VALID, IS_ADMIN)"
                " VALUES ("
                + uuidLiteral(id) + ", " + QString::number(qint64(hash64(id))) + ", "
                + quoted(id.toString()) + ", 'User', " + quoted(id.toString()) + ", 1, 1, 0);"))
                << database().lastError().toStdString();

        // The service uses the test database and a free listener port. Its log is printed if it
        // does not start.
        _velmara = new Velmara(sandbox());
        _velmara->useDatabase(database());
        _velmara->config().set("listener.port", freePort());
        ASSERT_TRUE(_velmara->start());
        ASSERT_TRUE(_velmara->waitStarted()) << _velmara->log().text().toStdString();

        // Made on start-up right after the listener opens
        QList<GroupRow> defaults;
        // Waits up to 30000 ms for the default group. The waitFor result is not checked, because
        // the count assertion catches both a timeout (0 rows) and more than one default.
        waitFor(
            [&defaults] {
                defaults = groupsWhere("IS_DEFAULT = 1");
                return !defaults.isEmpty();
            },
            30000);
        ASSERT_EQ(defaults.count(), 1);
        _defaultId = defaults.first().id;
    }

    // stop() must return 0. The pointer is deleted and cleared even when it was null.
    static void TearDownTestSuite()
    {
        if (_velmara)
        {
            EXPECT_EQ(_velmara->stop(), 0);
        }
        delete _velmara;
        _velmara = nullptr;
    }

    // Only the default group as the service made it; users in no group
    void SetUp() override
    {
        // Restores the start-up state. Every group but the default is deleted. The default row
        // gets LEARN_MODEL, APPLY_MODEL and REPORT set to 2, and REPORT_FED and MONITORING set to
        // 0, which DefaultGroupMadeAtStart reads as Write, Write, Write, Disable and Disable. All
        // users are put in no group. Each test then connects its own authorized client.
        ASSERT_TRUE(_velmara->process().isRunning());
        ASSERT_TRUE(
            database().exec(
                "DELETE FROM GROUPS WHERE ID <> " + uuidLiteral(_defaultId)
                + ";"
                  " UPDATE GROUPS SET NAME = 'default', LEARN_MODEL = 2, APPLY_MODEL = 2, REPORT = 2,"
                  " REPORT_FED = 0, MONITORING = 0, IS_DEFAULT = 1 WHERE ID = "
                + uuidLiteral(_defaultId)
                + ";"
                  " UPDATE USERS SET GROUP_ID = NULL;"));
        ASSERT_TRUE(connectAuthorized(_client, *_velmara));
    }

    // A request on behalf of the user who is no administrator
    template<typename T>
    Message::Ptr requestAsUser(const T& data)
    {
        // The tag replaces the client's own identity with hash64(_userId), so the service judges
        // rights for that non-administrator user.
        Message::Ptr m = _client.command(data);
        m->setTag(hash64(_userId), 0);
        return _client.request(m);
    }

    // Events are written by the logger thread: a later event of this client
    // shows that the earlier ones are written too
    void waitEventsWritten()
    {
        // A unique name makes the marker's event text match only this call. The marker group
        // remains in GROUPS, so callers count groups before calling this.
        const QString name = "marker-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
        data::GroupCreate group;
        static_cast<data::Group&>(group) = makeGroup(name);
        Message::Ptr answer = _client.request(group);
        ASSERT_FALSE(answer.empty());
        ASSERT_EQ(answer->execStatus(), Message::ExecStatus::Success);
        ASSERT_TRUE(waitEventRow(database(), u8"Создана группа '" + name + "'"));
    }

    // Inline statics are shared by the static suite hooks and every test. _client is rebuilt for
    // each test object.
    static inline Velmara* _velmara = {nullptr};
    static inline QUuidEx _defaultId;
    static inline QUuidEx _userId;
    static inline QUuidEx _otherUserId;
    Client _client;
};

} // namespace

// After SetUp's reset, the list must hold the default group alone, with exactly the values SetUp
// restored.
TEST_F(Groups, DefaultGroupMadeAtStart)
{
    Message::Ptr answer = _client.request(data::GroupList());
    ASSERT_FALSE(answer.empty());
    data::GroupList list;
    ASSERT_TRUE(readFromMessage(answer, list));
    ASSERT_EQ(list.items.count(), 1);

    const data::Group& group = list.items.first();
    EXPECT_EQ(group.id, _defaultId);
    EXPECT_EQ(group.name, "default");
    EXPECT_TRUE(group.isDefault);
    EXPECT_EQ(group.canLearnModel, Level::Write);
    EXPECT_EQ(group.canApplyModel, Level::Write);
    EXPECT_EQ(group.canRWReport, Level::Write);
    EXPECT_EQ(group.canReportFed, Level::Disable);
    EXPECT_EQ(group.canMonitoring, Level::Disable);
}

// userCount 7 is echoed back as sent, although no user belongs to the new group. The client id is
// dropped: no row has requestId.
TEST_F(Groups, CreateMovesTheDefaultFlag)
{
    data::GroupCreate group;
    static_cast<data::Group&>(group) = makeGroup("Аналитики");
    group.isDefault = true;
    group.userCount = 7;
    const QUuidEx requestId = group.id;

    Message::Ptr answer = _client.request(group);
    ASSERT_FALSE(answer.empty());
    ASSERT_EQ(answer->execStatus(), Message::ExecStatus::Success);
    data::GroupCreate created;
    ASSERT_TRUE(readFromMessage(answer, created));
    EXPECT_FALSE(created.id.isNull());
    EXPECT_NE(created.id, requestId);
    EXPECT_EQ(created.name, group.name);
    EXPECT_EQ(created.userCount, 7);

    GroupRow row;
    ASSERT_TRUE(groupById(created.id, row));
    EXPECT_TRUE(row.isDefault);
    EXPECT_EQ(row.learnModel, 1);
    EXPECT_EQ(row.applyModel, 2);
    EXPECT_EQ(row.report, 1);
    EXPECT_EQ(row.reportFed, 2);
    EXPECT_EQ(row.monitoring, 1);
    EXPECT_EQ(groupCount("IS_DEFAULT = 1"), 1);
    EXPECT_EQ(groupCount("ID = " + uuidLiteral(requestId)), 0);

    // The former default group keeps its permissions
    ASSERT_TRUE(groupById(_defaultId, row));
    EXPECT_FALSE(row.isDefault);
    EXPECT_EQ(row.learnModel, 2);
    EXPECT_EQ(row.applyModel, 2);
    EXPECT_EQ(row.report, 2);

    EXPECT_TRUE(waitEventRow(database(), u8"Создана группа 'Аналитики'"));
}

// The JSON leaves out canReportFed, and REPORT_FED is stored as 0. A null id is still accepted.
TEST_F(Groups, CreateWithoutReportFedKey)
{
    Message::Ptr m = _client.command(data::GroupCreate());
    _client.sendJson(withContent(m,
                                 "{\"id\":null,\"name\":\"no-fed\",\"canLearnModel\":2,"
                                 "\"canApplyModel\":1,\"canRWReport\":2,"
                                 "\"canMonitoring\":2,\"isDefault\":false,"
                                 "\"userCount\":0}"));
    Message::Ptr answer = _client.waitAnswer(m->id());
    ASSERT_FALSE(answer.empty());
    ASSERT_EQ(answer->execStatus(), Message::ExecStatus::Success);

    const QList<GroupRow> rows = groupsWhere("NAME = 'no-fed'");
    ASSERT_EQ(rows.count(), 1);
    EXPECT_EQ(rows.first().reportFed, 0);
    EXPECT_EQ(rows.first().monitoring, 2);
    EXPECT_FALSE(rows.first().isDefault);
}

// Renames a directly inserted group, then edits an unknown id that also asks to become default.
TEST_F(Groups, Edit)
{
    const QUuidEx id = insertGroup("before");

    data::GroupEdit edit;
    static_cast<data::Group&>(edit) = makeGroup("after");
    edit.id = id;
    Message::Ptr answer = _client.request(edit);
    ASSERT_FALSE(answer.empty());
    ASSERT_EQ(answer->execStatus(), Message::ExecStatus::Success);
    data::GroupEdit edited;
    ASSERT_TRUE(readFromMessage(answer, edited));
    EXPECT_EQ(edited.id, id);

    GroupRow row;
    ASSERT_TRUE(groupById(id, row));
    EXPECT_EQ(row.name, "after");
    EXPECT_EQ(row.applyModel, 2);
    EXPECT_EQ(row.reportFed, 2);
    EXPECT_TRUE(waitEventRow(database(), u8"Изменена группа 'after'"));

    // An unknown id is not found: nothing is written, the default stays
    edit.id = QUuidEx(QUuid::createUuid());
    edit.name = "ghost";
    edit.isDefault = true;
    answer = _client.request(edit);
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(errorOf(answer).code, error::group_not_found.code);
    EXPECT_EQ(groupCount("ID = " + uuidLiteral(edit.id)), 0);
    ASSERT_TRUE(groupById(_defaultId, row));
    EXPECT_TRUE(row.isDefault);

    // No 'ghost' event can be proven absent until a later event is known to be written.
    waitEventsWritten();
    EXPECT_EQ(eventRows(database(), u8"Изменена группа 'ghost'"), 0);
}

// "default-with-users" answers Failed with the users error rather than the default-group error.
// When a default group still has users, the observed answer is the users rule.
TEST_F(Groups, DeleteRules)
{
    struct Case
    {
        const char* name;
        bool isDefault;
        bool hasUsers;
        Message::ExecStatus status;
        QUuidEx code;
    };
    const Case cases[] = {
        {"plain", false, false, Message::ExecStatus::Success, QUuidEx()},
        {"with-users", false, true, Message::ExecStatus::Failed,
         error::delete_group_with_users.code},
        {"default", true, false, Message::ExecStatus::Error, error::delete_default_group.code},
        {"default-with-users", true, true, Message::ExecStatus::Failed,
         error::delete_group_with_users.code},
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each iteration renames the group to the case name and clears all users, so a group is
        // never left assigned to a user from an earlier case.
        const QUuidEx id = c.isDefault ? _defaultId : insertGroup(c.name);
        ASSERT_TRUE(database().exec("UPDATE GROUPS SET NAME = " + quoted(c.name) + " WHERE ID = "
                                    + uuidLiteral(id) + "; UPDATE USERS SET GROUP_ID = NULL;"));
        if (c.hasUsers)
            assignUser(_userId, id);

        data::GroupDelete groupDelete;
        groupDelete.id = id;
        Message::Ptr answer = _client.request(groupDelete);
        ASSERT_FALSE(answer.empty());
        EXPECT_EQ(answer->execStatus(), c.status);

        // Only a Success must remove the row. Failed and Error must leave exactly one.
        const bool deleted = (c.status == Message::ExecStatus::Success);
        EXPECT_EQ(groupCount("ID = " + uuidLiteral(id)), deleted ? 0 : 1);
        if (deleted)
        {
            data::GroupDelete deletedA;
            ASSERT_TRUE(readFromMessage(answer, deletedA));
            EXPECT_EQ(deletedA.id, id);
            EXPECT_TRUE(waitEventRow(database(), QString(u8"Удалена группа '") + c.name + "'"));
        }
        else if (c.status == Message::ExecStatus::Failed)
        {
            // Both Failed cases expect the with-users description and the group's id in the answer
            // content.
            const data::MessageFailed fail = failedOf(answer);
            EXPECT_EQ(fail.code, c.code);
            EXPECT_EQ(fail.description, error::delete_group_with_users.description);
            // GroupDeleteFail names the group
            const QJsonObject content = QJsonDocument::fromJson(answer->content()).object();
            EXPECT_EQ(QUuid::fromString(content.value("id").toString()), id);
        }
        else
        {
            EXPECT_EQ(errorOf(answer).code, c.code);
        }
    }
}

// An unknown id must answer group_not_found and must write no delete event with an empty name.
TEST_F(Groups, DeleteUnknownGroup)
{
    data::GroupDelete groupDelete;
    groupDelete.id = QUuidEx(QUuid::createUuid());
    Message::Ptr answer = _client.request(groupDelete);
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(errorOf(answer).code, error::group_not_found.code);

    waitEventsWritten();
    EXPECT_EQ(eventRows(database(), u8"Удалена группа ''"), 0);
}

// Writes need an administrator; queries do not
TEST_F(Groups, NonAdministratorRefused)
{
    // The edit also asks for the default flag, so refusing it must leave IS_DEFAULT unchanged.
    const QUuidEx id = insertGroup("kept");
    data::GroupCreate create;
    static_cast<data::Group&>(create) = makeGroup("refused");
    data::GroupEdit edit;
    static_cast<data::Group&>(edit) = makeGroup("refused");
    edit.id = id;
    edit.isDefault = true;
    data::GroupDelete groupDelete;
    groupDelete.id = id;

    // The braced list sends create, edit and delete in that order. Each must be refused with Error
    // and admin_privileges.
    for (const Message::Ptr& answer :
         {requestAsUser(create), requestAsUser(edit), requestAsUser(groupDelete)})
    {
        ASSERT_FALSE(answer.empty());
        EXPECT_EQ(answer->execStatus(), Message::ExecStatus::Error);
        EXPECT_EQ(errorOf(answer).code, error::admin_privileges.code);
    }

    GroupRow row;
    ASSERT_TRUE(groupById(id, row));
    EXPECT_EQ(row.name, "kept");
    EXPECT_FALSE(row.isDefault);
    EXPECT_EQ(groupCount("NAME = 'refused'"), 0);
    EXPECT_EQ(groupCount("IS_DEFAULT = 1"), 1);

    // The same user may still list groups.
    Message::Ptr answer = requestAsUser(data::GroupList());
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(answer->execStatus(), Message::ExecStatus::Success);
}

// userCount is counted from USERS. Once _otherUserId moves to the default group, each of the two
// groups holds exactly one user.
TEST_F(Groups, InfoAndList)
{
    const QUuidEx id = insertGroup("two users");
    assignUser(_userId, id);
    assignUser(_otherUserId, id);

    data::GroupInfo info;
    info.id = id;
    Message::Ptr answer = _client.request(info);
    ASSERT_FALSE(answer.empty());
    data::GroupInfoA group;
    ASSERT_TRUE(readFromMessage(answer, group));
    EXPECT_EQ(group.id, id);
    EXPECT_EQ(group.name, "two users");
    EXPECT_EQ(group.userCount, 2);
    EXPECT_FALSE(group.isDefault);

    info.id = QUuidEx(QUuid::createUuid());
    answer = _client.request(info);
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(errorOf(answer).code, error::group_not_found.code);

    assignUser(_otherUserId, _defaultId);
    answer = _client.request(data::GroupList());
    ASSERT_FALSE(answer.empty());
    data::GroupList list;
    ASSERT_TRUE(readFromMessage(answer, list));
    ASSERT_EQ(list.items.count(), 2);
    for (const data::Group& item : list.items)
        EXPECT_EQ(item.userCount, 1) << item.name.toStdString();
}

TEST_F(Groups, UnreadableRequests)
{
    // For every group command, a numeric id and an object as items must fail JSON parsing with a
    // non-empty description.
    for (const QUuidEx& cmd : {command::GroupCreate, command::GroupEdit, command::GroupDelete,
                               command::GroupInfo, command::GroupList})
    {
        Message::Ptr m = Message::create(cmd, SerializationFormat::Json);
        // The tag is the client's own hash id, so rights cannot account for the error.
        m->setTag(_client.hashId(), 0);
        _client.sendJson(withContent(m, "{\"id\":17,\"items\":{}}"));
        Message::Ptr answer = _client.waitAnswer(m->id());
        ASSERT_FALSE(answer.empty());
        EXPECT_EQ(errorOf(answer).code, error::json_parse_error.code);
        EXPECT_FALSE(errorOf(answer).description.isEmpty());
    }
    // Only the default group remains, so none of the unreadable requests created a group.
    EXPECT_EQ(groupCount(), 1);
}
