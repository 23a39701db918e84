/*
 * Tests the user-rights cache against a real database. The fixture inserts groups and users, keeps
 * their ids and deletes them in TearDown. A full updatePermissions() or a per-hash reload must run
 * before the cache sees database changes. levels() turns the permission checks into one level per
 * area. breakDatabase() makes reloads fail so the test can check that the cache survives, and one
 * test reads the cache from a second thread during reloads.
 */
#include "db_test_env.h"
#include "test_support.h"

#include "common/user_rights.h"

#include "commands/hash64.h"
#include "database/connect.h"
#include "database/sql_func.h"

#include <QSqlQuery>

#include <atomic>
#include <thread>
#include <vector>

using namespace db::firebird;

namespace {

typedef UserRight R;

// The area order of every levels() result.
const QList<R::Permission> allAreas = {R::LearnModel, R::ApplyModel, R::Reports, R::Monitoring};

struct SeedUser
{
    QUuidEx id;
    quint64 hashId;
};

// Users and groups seeded by a test, removed again by their ids. The test
// programs share one database: only the seeded rows are touched, except that
// the default-group cases take the default flag from every group.
class UserRights : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dbtest::loadDatabaseConfig();
        _drv = dbtest::openDriver();
        // A web hash left by another test would make that hash an administrator.
        uright().setWebHashId(0);
    }

    // Users are deleted before groups, since they may point at them. The config is reloaded
    // because breakDatabase() may have replaced it, and the pool is closed so no connection keeps
    // the broken settings.
    void TearDown() override
    {
        for (const QUuidEx& id : _users)
            exec("DELETE FROM USERS WHERE ID = ?", id);
        for (const QUuidEx& id : _groups)
            exec("DELETE FROM GROUPS WHERE ID = ?", id);
        uright().setWebHashId(0);
        dbtest::loadDatabaseConfig();
        dbpool().close();
    }

    // Runs one statement with bound arguments on the fixture's driver. A failing ASSERT here ends
    // only this helper, though the test is still marked failed.
    template<typename... Args>
    void exec(const char* sql, const Args&... args)
    {
        QSqlQuery q {createResult(_drv)};
        ASSERT_TRUE(sql::exec(q, sql, args...)) << sql;
    }

    // Group columns LEARN_MODEL, APPLY_MODEL, REPORT, MONITORING
    QUuidEx addGroup(QVariant learn, QVariant apply, QVariant report, QVariant monitoring,
                     bool isDefault = false)
    {
        const QUuidEx id = QUuid::createUuid();
        _groups << id;
        // Clears the flag on every group first, so only the new group is the default.
        if (isDefault)
            exec("UPDATE GROUPS SET IS_DEFAULT = 0 WHERE IS_DEFAULT = 1");
        exec(
            "INSERT INTO GROUPS (ID, NAME, LEARN_MODEL, APPLY_MODEL, REPORT, MONITORING,"
            " IS_DEFAULT) VALUES (?, 'test', ?, ?, ?, ?, ?)",
            id, learn, apply, report, monitoring, isDefault);
        return id;
    }

    void clearDefaultGroup() { exec("UPDATE GROUPS SET IS_DEFAULT = 0 WHERE IS_DEFAULT = 1"); }

    // A user whose HASH_ID is hash64 of its id unless one is given
    SeedUser addUser(const QString& login, bool isAdmin, bool isActive,
                     const QUuidEx& groupId = QUuidEx(), quint64 hashId = 0)
    {
        SeedUser u {QUuid::createUuid(), hashId};
        // Zero means the hash is derived from the id. The sign-bit test passes its own hashes.
        if (u.hashId == 0)
            u.hashId = hash64(u.id);
        _users << u.id;
        exec(
            "INSERT INTO USERS (ID, HASH_ID, LOGIN, NAME, IS_ADMIN, IS_ACTIVE, GROUP_ID)"
            " VALUES (?, ?, ?, ?, ?, ?, ?)",
            u.id, u.hashId, login, QString("Имя " + login), isAdmin, isActive, groupId);
        return u;
    }

    // The levels of the four areas, in the order of allAreas
    static std::vector<int> levels(quint64 hashId)
    {
        std::vector<int> res;
        for (R::Permission p : allAreas)
        {
            int level = -1;
            for (R::Level l : {R::Write, R::Read, R::Disable})
                if (level < 0 && uright().checkPermission(hashId, p, l))
                    level = l;
            res.push_back(level);
        }
        return res;
    }

    // Points the pool at a port where no server listens
    static void breakDatabase()
    {
        const dbtest::Connection c = dbtest::connection();
        // The same user and file with another address and port, written as YAML. Closing the pool
        // makes the next connection use it.
        ASSERT_TRUE(config::base().readString(
            QString(
                "database:\n  address: 127.0.0.1\n  port: 1\n  user: %1\n  password: x\n  file: %2\n")
                .arg(c.user, c.database)
                .toStdString()));
        dbpool().close();
    }

    static void repairDatabase()
    {
        dbtest::loadDatabaseConfig();
        dbpool().close();
    }

    // _drv is used only for seeding. _users and _groups list what TearDown removes.
    Driver::Ptr _drv;
    QList<QUuidEx> _users;
    QList<QUuidEx> _groups;
};

} // namespace

TEST_F(UserRights, FullReloadReadsUsersWithTheirGroupLevels)
{
    // Column values 1 and 2 are Read and Write; 0, NULL and 3 are Disable
    const QUuidEx group = addGroup(1, 2, 3, QVariant(QMetaType::fromType<int>()));
    // The default group also serves users whose group is missing (NULL). Its columns give Write,
    // Disable, Read, Write.
    const QUuidEx defGroup = addGroup(2, 0, 1, 2, true);

    const SeedUser member = addUser("member", false, true, group);
    const SeedUser noGroup = addUser("nogroup", false, true);
    const SeedUser lostGroup = addUser("lostgroup", false, true, QUuid::createUuid());
    const SeedUser inactiveAdmin = addUser("admin", true, false, defGroup);
    // Seeded rows reach the cache only through this reload.
    ASSERT_TRUE(uright().updatePermissions());

    const struct
    {
        const char* name;
        SeedUser user;
        bool isAdmin;
        std::vector<int> levels;
    } cases[] = {
        {"member of a group", member, false, {R::Read, R::Write, R::Disable, R::Disable}},
        {"no group: default group", noGroup, false, {R::Write, R::Disable, R::Read, R::Write}},
        {"group that does not exist",
         lostGroup,
         false,
         {R::Disable, R::Disable, R::Disable, R::Disable}},
        // an inactive user passes no check, not even for Disable
        {"inactive administrator", inactiveAdmin, true, {-1, -1, -1, -1}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(uright().isAdmin(c.user.hashId), c.isAdmin);
        EXPECT_EQ(uright().isAdmin(c.user.id), c.isAdmin);
        EXPECT_FALSE(uright().isWebAppl(c.user.hashId));
        EXPECT_EQ(uright().userId(c.user.hashId), c.user.id);
        EXPECT_EQ(levels(c.user.hashId), c.levels);
    }
    EXPECT_EQ(uright().userLogin(member.hashId), "member");
    EXPECT_EQ(uright().userLogin(member.id), "member");
    EXPECT_EQ(uright().userName(member.hashId), "Имя member");
    EXPECT_EQ(uright().userName(member.id), "Имя member");
}

TEST_F(UserRights, WithoutDefaultGroupUsersWithoutGroupHaveNoAccess)
{
    // Without a default group, a user without a group passes Disable and nothing higher, so
    // levels() gives 0 in each area.
    clearDefaultGroup();
    const SeedUser user = addUser("plain", false, true);
    ASSERT_TRUE(uright().updatePermissions());
    EXPECT_EQ(levels(user.hashId), (std::vector<int> {0, 0, 0, 0}));
}

TEST_F(UserRights, UnknownHashAndTheWebServer)
{
    ASSERT_TRUE(uright().updatePermissions());
    const quint64 unknown = hash64(QUuid::createUuid());

    // An unknown hash and 0 both give false, null or empty everywhere.
    for (quint64 hashId : {unknown, quint64(0)})
    {
        SCOPED_TRACE(hashId);
        EXPECT_FALSE(uright().isAdmin(hashId));
        EXPECT_FALSE(uright().isWebAppl(hashId));
        EXPECT_TRUE(uright().userId(hashId).isNull());
        EXPECT_TRUE(uright().userLogin(hashId).isEmpty());
        EXPECT_TRUE(uright().userName(hashId).isEmpty());
        EXPECT_FALSE(uright().checkPermission(hashId, R::LearnModel, R::Disable));
    }
    EXPECT_FALSE(uright().isAdmin(QUuidEx()));

    // The web server counts as an administrator and is no user
    uright().setWebHashId(unknown);
    EXPECT_EQ(uright().webHashId(), unknown);
    EXPECT_TRUE(uright().isAdmin(unknown));
    EXPECT_TRUE(uright().isWebAppl(unknown));
    EXPECT_TRUE(uright().userId(unknown).isNull());
    EXPECT_TRUE(uright().userName(unknown).isEmpty());
    EXPECT_FALSE(uright().checkPermission(unknown, R::Reports, R::Disable));
    EXPECT_FALSE(uright().isWebAppl(0));

    uright().setWebHashId(0);
    EXPECT_FALSE(uright().isAdmin(unknown));
    EXPECT_FALSE(uright().isWebAppl(0));
}

TEST_F(UserRights, SingleReloadInsertsReplacesAndRemoves)
{
    const QUuidEx group = addGroup(2, 2, 2, 2, true);

    // Hash identifiers on both sides of the sign bit: the order is unsigned
    std::vector<SeedUser> users;
    for (quint64 h : {0x8000000000000001ull, 0x0000000000000007ull, 0xFFFFFFFFFFFFFFF0ull,
                      0x7FFFFFFFFFFFFFFFull})
        users.push_back(addUser(QString::number(h, 16), false, true, group, h));
    for (int i = 0; i < 20; ++i)
        users.push_back(addUser(QString("bulk%1").arg(i), false, true, group));
    ASSERT_TRUE(uright().updatePermissions());

    // New rows, one reload each, all findable afterwards
    for (quint64 h : {0x8000000000000000ull, 0x0000000000000008ull, 0xFFFFFFFFFFFFFFFFull,
                      0x4000000000000000ull})
    {
        const SeedUser u = addUser(QString::number(h, 16), false, true, group, h);
        // A new row stays invisible until its own reload.
        EXPECT_TRUE(uright().userId(u.hashId).isNull());
        ASSERT_TRUE(uright().updatePermissions(u.hashId));
        users.push_back(u);
    }
    for (const SeedUser& u : users)
        EXPECT_EQ(uright().userId(u.hashId), u.id) << std::hex << u.hashId;

    // A changed row replaces its entry; a user without a group gets no access
    // until the next full reload
    const SeedUser& changed = users.at(5);
    exec("UPDATE USERS SET NAME = 'new', IS_ADMIN = 1, GROUP_ID = NULL WHERE ID = ?", changed.id);
    // Per-hash reload replaces the row, but a missing group is not resolved to the default group.
    // The following full reload gives the default group's 2s.
    ASSERT_TRUE(uright().updatePermissions(changed.hashId));
    EXPECT_EQ(uright().userName(changed.hashId), "new");
    EXPECT_TRUE(uright().isAdmin(changed.hashId));
    EXPECT_EQ(levels(changed.hashId), (std::vector<int> {0, 0, 0, 0}));
    ASSERT_TRUE(uright().updatePermissions());
    EXPECT_EQ(levels(changed.hashId), (std::vector<int> {2, 2, 2, 2}));

    // A row that is gone removes its entry; the others stay findable
    const SeedUser removed = users.at(2);
    exec("DELETE FROM USERS WHERE ID = ?", removed.id);
    // After the delete, reloading that hash drops its entry.
    ASSERT_TRUE(uright().updatePermissions(removed.hashId));
    EXPECT_TRUE(uright().userId(removed.hashId).isNull());
    for (const SeedUser& u : users)
    {
        if (u.hashId == removed.hashId)
            continue;
        EXPECT_EQ(uright().userId(u.hashId), u.id) << std::hex << u.hashId;
    }

    // Neither cached nor stored: nothing to do
    EXPECT_TRUE(uright().updatePermissions(removed.hashId));
}

TEST_F(UserRights, FailedReloadKeepsTheCache)
{
    const SeedUser user = addUser("kept", true, true);
    ASSERT_TRUE(uright().updatePermissions());

    breakDatabase();
    // Both reload kinds report failure, and the entries loaded before stay unchanged.
    EXPECT_FALSE(uright().updatePermissions());
    EXPECT_FALSE(uright().updatePermissions(user.hashId));
    repairDatabase();

    EXPECT_EQ(uright().userId(user.hashId), user.id);
    EXPECT_TRUE(uright().isAdmin(user.hashId));
}

TEST_F(UserRights, ReadersSeeEveryUserWhileTheCacheReloads)
{
    const SeedUser user = addUser("steady", false, true);
    ASSERT_TRUE(uright().updatePermissions());

    std::atomic_bool done {false};
    std::atomic_int misses {0};
    // Counts each moment the user cannot be found while 20 full reloads run. A reload must never
    // expose a cache without the user.
    std::thread reader([&] {
        while (!done)
            if (uright().userId(user.hashId) != user.id)
                ++misses;
    });
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(uright().updatePermissions());
    done = true;
    reader.join();
    EXPECT_EQ(misses.load(), 0);
}
