// The account manager: password checks, membership, identifiers and the
// listing of users, in emulation mode and against the test slapd.

#include "account_manager/account_manager.h"
#include "account_manager/ldap_proto.h"
#include "marlet_test_support.h"

#include <gtest/gtest.h>

namespace {

// Each entry is shaped for one expectation below: root appears twice with the same sid but
// different groups, outsider is only in Guests, nopass has no passw key and nosid has no sid key.
const char* const emulationConfig = R"(
ldap:
  root_group: Admins
  user_group: Users
active_directory:
  root_group: Admins
  user_group: Users
emulation_users:
  - login: root
    passw: root-pass
    name: Root
    group: Admins
    sid: "{00000000-0000-0000-0000-000000000001}"
  - login: root
    passw: root-pass
    name: Root Again
    group: Users
    sid: "{00000000-0000-0000-0000-000000000001}"
  - login: user
    passw: user-pass
    name: User
    group: Users
    sid: "{00000000-0000-0000-0000-000000000002}"
  - login: outsider
    passw: outsider-pass
    name: Outsider
    group: Guests
    sid: "{00000000-0000-0000-0000-000000000003}"
  - login: nopass
    name: No Password
    group: Users
    sid: "{00000000-0000-0000-0000-000000000004}"
  - login: nosid
    passw: nosid-pass
    name: No Sid
    group: Users
)";

// Emulation tests read their users from this config file, not from a directory; each test may
// overwrite it with its own text.
class AccountEmulation : public ::testing::Test
{
protected:
    void SetUp() override
    {
        emulationMode = true;
        // A failed write stops the test here, before any account call reads a missing or stale
        // config.
        ASSERT_TRUE(_config.write(emulationConfig));
    }
    // emulationMode is process-wide, so it is switched back off for the directory tests that
    // follow.
    void TearDown() override { emulationMode = false; }

    test::ConfigFile _config;
};

} // namespace

TEST_F(AccountEmulation, CheckUser)
{
    struct Case
    {
        QString login;
        QString password;
        bool expected;
        QString sid;
    };
    // A failed check expects an empty sid: checkUser clears the caller's value instead of leaving
    // it untouched.
    const Case cases[] = {
        {"root", "root-pass", true, "{00000000-0000-0000-0000-000000000001}"},
        {"user", "user-pass", true, "{00000000-0000-0000-0000-000000000002}"},
        {"user", "wrong", false, ""},
        {"User", "user-pass", false, ""},         // logins keep their case
        {"outsider", "outsider-pass", false, ""}, // in neither group
        {"nopass", "", true, "{00000000-0000-0000-0000-000000000004}"},
        {"nopass", "x", false, ""},
        {"user", "", false, ""},
        {"unknown", "", false, ""},
        // A member without an identifier is refused, the caller's value is not kept
        {"nosid", "nosid-pass", false, ""},
    };
    for (const Case& c : cases)
    {
        // The sid starts non-empty so that a cleared value can be told apart from one left alone.
        QString sid = "caller-sid";
        EXPECT_EQ(account::checkUser(c.login, c.password, sid), c.expected)
            << c.login.toStdString() << " / " << c.password.toStdString();
        EXPECT_EQ(sid, c.sid) << c.login.toStdString();
    }
}

TEST_F(AccountEmulation, GetUsersTakesAdminFromRootGroup)
{
    user::Record::Map users;
    users.insert("kept", user::Record());
    ASSERT_TRUE(account::getUsers(users));

    // Five keys: "kept" plus root (its two entries share one sid), user, nopass and nosid;
    // outsider is dropped for being in neither group.
    ASSERT_EQ(users.size(), 5) << "kept, root, user, nopass, nosid";
    EXPECT_TRUE(users.contains("kept")); // the map is not cleared

    const user::Record root = users.value("{00000000-0000-0000-0000-000000000001}");
    EXPECT_EQ(root.login, "root");
    // The name comes from the later entry, yet the admin flag holds even though that entry's group
    // is Users.
    EXPECT_EQ(root.name, "Root Again"); // the later entry of the same sid
    EXPECT_TRUE(root.isAdmin);
    EXPECT_TRUE(root.isValid);

    const user::Record user = users.value("{00000000-0000-0000-0000-000000000002}");
    EXPECT_EQ(user.login, "user");
    EXPECT_FALSE(user.isAdmin);
    EXPECT_TRUE(user.isValid);

    EXPECT_FALSE(users.contains("{00000000-0000-0000-0000-000000000003}")); // Guests only
    // An entry with no sid is stored under the empty string as its key.
    EXPECT_EQ(users.value("").login, "nosid");                              // an entry without sid
}

// Logins read the ldap group keys, while the listing reads the active_directory keys. With those
// keys absent, both group names are empty, so only the groupless entry is listed, and it counts as
// admin.
TEST_F(AccountEmulation, ListingAndLoginUseTheirOwnGroupKeys)
{
    // Only the ldap groups are set: logins work, the listing matches only
    // entries without a group
    ASSERT_TRUE(_config.write(R"(
ldap:
  root_group: Admins
  user_group: Users
emulation_users:
  - login: user
    passw: user-pass
    group: Users
    sid: s1
  - login: plain
    passw: plain-pass
    sid: s2
)"));
    QString sid;
    EXPECT_TRUE(account::checkUser("user", "user-pass", sid));
    EXPECT_EQ(sid, "s1");

    user::Record::Map users;
    ASSERT_TRUE(account::getUsers(users));
    EXPECT_EQ(users.keys(), QList<QString>({"s2"}));
    EXPECT_TRUE(users.value("s2").isAdmin); // matched by the empty root group name
}

TEST_F(AccountEmulation, EntriesWithoutSidShareTheEmptyKey)
{
    // Both entries lack a sid and so collide on the empty key, where the later one wins: one
    // record, login "second".
    ASSERT_TRUE(_config.write(R"(
active_directory:
  user_group: Users
emulation_users:
  - login: first
    group: Users
  - login: second
    group: Users
)"));
    user::Record::Map users;
    ASSERT_TRUE(account::getUsers(users));
    ASSERT_EQ(users.size(), 1);
    EXPECT_EQ(users.value("").login, "second");
}

TEST_F(AccountEmulation, BrokenListIsAFailedListing)
{
    // These are missing key, null value, scalar and mapping instead of a sequence. For each,
    // getUsers must return false without touching the map, and checkUser must fail and clear the
    // sid.
    const char* const configs[] = {
        "active_directory:\n  user_group: Users\n",                   // no list
        "active_directory:\n  user_group: Users\nemulation_users:\n", // null
        "active_directory:\n  user_group: Users\nemulation_users: text\n",
        "active_directory:\n  user_group: Users\nemulation_users:\n  login: a\n",
    };
    for (const char* text : configs)
    {
        ASSERT_TRUE(_config.write(text)) << text;
        user::Record::Map users;
        EXPECT_FALSE(account::getUsers(users)) << text;
        EXPECT_TRUE(users.isEmpty()) << text;

        QString sid = "caller-sid";
        EXPECT_FALSE(account::checkUser("a", "", sid)) << text;
        EXPECT_TRUE(sid.isEmpty());
    }

    // An empty list is a list with no users
    ASSERT_TRUE(_config.write("emulation_users: []\n"));
    user::Record::Map users;
    EXPECT_TRUE(account::getUsers(users));
    EXPECT_TRUE(users.isEmpty());
}

namespace {

// Users of the test directory in a container of this test program. Their
// sAMAccountName is their DN, so that the bind name (slapd takes only DNs)
// is also the name the membership and identifier searches look for.
const QString container = "ou=MarletAccountTest,dc=marlet,dc=test";
// All three users live under the container, so removing the container removes them too.
const QString adminDn = "cn=acc-admin," + container;
const QString userDn = "cn=acc-user," + container;
const QString guestDn = "cn=acc-guest," + container;
const QString usersGroup = "CN=AccUsers,OU=Groups,dc=marlet,dc=test";
const QString adminsGroup = "CN=AccAdmins,OU=Groups,dc=marlet,dc=test";

// guid(0x10) gives the bytes 0x10 through 0x1f. The cases below expect the sid to be these bytes
// in hex, in order, inside braces: {10111213-...-1e1f}.
QByteArray guid(char first)
{
    QByteArray bytes(16, '\0');
    for (int i = 0; i < 16; ++i)
        bytes[i] = char(first + i);
    return bytes;
}

class AccountLdap : public ::testing::Test
{
protected:
    // Removing the tree first clears entries left by an earlier run, so the adds below do not
    // collide. One LDIF then adds the container and three users; the guest has no groups.
    static void SetUpTestSuite()
    {
        ASSERT_FALSE(test::slapdAddress().isEmpty()) << "test slapd is not running";
        ASSERT_TRUE(test::DirectoryAdmin::removeTree(container));
        QString ldif = "dn: " + container + "\nchangetype: add\n"
                       "objectClass: organizationalUnit\nou: MarletAccountTest\n\n";
        ldif += test::DirectoryAdmin::userLdif(adminDn, adminDn, "Admin", guid(0x10), "admin-pass",
                                               {adminsGroup, usersGroup});
        ldif += test::DirectoryAdmin::userLdif(userDn, userDn, "User", guid(0x20), "user-pass",
                                               {usersGroup});
        ldif += test::DirectoryAdmin::userLdif(guestDn, guestDn, "Guest", guid(0x30), "guest-pass",
                                               {});
        ASSERT_TRUE(test::DirectoryAdmin::modify(ldif));
    }
    // The result is ignored here, since a failed cleanup is cleared by the next run's removeTree.
    static void TearDownTestSuite() { test::DirectoryAdmin::removeTree(container); }

    // Settings are reapplied before every test because some tests apply altered ones, such as
    // another container or a dead address.
    void SetUp() override
    {
        emulationMode = false;
        ASSERT_TRUE(settings().apply());
    }

    // The bracketed rdnUsers is the accepted form of the container list. The group names are the
    // CN values of the group DNs above.
    static test::LdapSettings settings()
    {
        test::LdapSettings s;
        s.rdnUsers = "[OU=MarletAccountTest]";
        s.userGroup = "AccUsers";
        s.rootGroup = "AccAdmins";
        return s;
    }
};

} // namespace

TEST_F(AccountLdap, CheckUser)
{
    struct Case
    {
        QString login;
        QString password;
        bool expected;
        QString sid;
    };
    // The guest binds successfully but belongs to neither group, so it must be refused like a bad
    // password.
    const Case cases[] = {
        {adminDn, "admin-pass", true, "{10111213-1415-1617-1819-1a1b1c1d1e1f}"},
        {userDn, "user-pass", true, "{20212223-2425-2627-2829-2a2b2c2d2e2f}"},
        {userDn, "wrong", false, ""},
        {userDn, "", false, ""},
        {guestDn, "guest-pass", false, ""}, // in neither group
    };
    for (const Case& c : cases)
    {
        QString sid = "caller-sid";
        EXPECT_EQ(account::checkUser(c.login, c.password, sid), c.expected)
            << c.login.toStdString();
        EXPECT_EQ(sid, c.sid) << c.login.toStdString();
    }
}

// The empty QByteArray adds the entry without an objectGUID.
TEST_F(AccountLdap, CheckUserWithoutIdentifierFails)
{
    // Bind and membership succeed, but the entry has no objectGUID: the
    // caller's identifier must not come back as the user's
    const QString dn = "cn=acc-noguid," + container;
    ASSERT_TRUE(test::DirectoryAdmin::modify(test::DirectoryAdmin::userLdif(
        dn, dn, "No Guid", QByteArray(), "noguid-pass", {usersGroup})));

    QString sid = "caller-sid";
    EXPECT_FALSE(account::checkUser(dn, "noguid-pass", sid));
    EXPECT_TRUE(sid.isEmpty());

    // The entry is deleted so that other tests in the suite do not list it. Failing EXPECTs above
    // do not skip this step.
    ASSERT_TRUE(test::DirectoryAdmin::modify("dn: " + dn + "\nchangetype: delete\n\n"));
}

TEST_F(AccountLdap, GetUsers)
{
    user::Record::Map users;
    ASSERT_TRUE(account::getUsers(users));
    // Two users: the guest has no group and is left out.
    ASSERT_EQ(users.size(), 2);

    const user::Record admin = users.value("{10111213-1415-1617-1819-1a1b1c1d1e1f}");
    EXPECT_EQ(admin.login, adminDn);
    EXPECT_EQ(admin.name, "Admin");
    EXPECT_TRUE(admin.isAdmin);
    EXPECT_TRUE(admin.isValid);

    const user::Record user = users.value("{20212223-2425-2627-2829-2a2b2c2d2e2f}");
    EXPECT_EQ(user.login, userDn);
    EXPECT_FALSE(user.isAdmin);
    EXPECT_TRUE(user.isValid);
}

TEST_F(AccountLdap, NoUserContainerIsAFailedListing)
{
    // An empty list, a value without brackets and a nested list all give a failed listing that
    // leaves the map empty.
    const char* const values[] = {"[]", "OU=MarletAccountTest", "[[OU=MarletAccountTest]]"};
    for (const char* value : values)
    {
        test::LdapSettings s = settings();
        s.rdnUsers = value;
        ASSERT_TRUE(s.apply());
        user::Record::Map users;
        EXPECT_FALSE(account::getUsers(users)) << value;
        EXPECT_TRUE(users.isEmpty()) << value;
    }
}

TEST_F(AccountLdap, UnreachableDirectory)
{
    test::LdapSettings s = settings();
    // A free port gives an address where nothing listens.
    s.address = "127.0.0.1:" + QString::number(test::freePort());
    ASSERT_TRUE(s.apply());

    QString sid = "caller-sid";
    EXPECT_FALSE(account::checkUser(userDn, "user-pass", sid));
    EXPECT_TRUE(sid.isEmpty());

    user::Record::Map users;
    // Unlike checkUser, which returns false and clears the sid, the listing reports the
    // unreachable directory by throwing LdapError.
    EXPECT_THROW(account::getUsers(users), LdapError);
}
