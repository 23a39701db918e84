// The LDAP layer against the test slapd (fixture "slapd"): user binds,
// membership tests, identifier searches and the listing of the two groups.

#include "account_manager/ldap_proto.h"
#include "ldap_test_support.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QHostAddress>
#include <QTcpServer>

namespace {

// Login takes these full DNs as bind names, while InGroup and UserSID take short logins,
// optionally with a domain prefix.
const QString petrovDn = "cn=Petrov Petr,ou=Users,dc=marlet,dc=test";
const QString ivanovDn = "cn=Ivanov Ivan,ou=Users,dc=marlet,dc=test";

// petrovSid is the text guidToText makes from the bytes 01 to 10 taken in received order, so the
// directory's objectGUID for petrov must hold exactly those bytes.
const QString petrovSid = "{01020304-0506-0708-090a-0b0c0d0e0f10}";
const QString nilSid = "{00000000-0000-0000-0000-000000000000}";

// Every test starts from the default test settings, so a test that applies changed fields does not
// carry them into the next test.
class LdapProto : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // slapdAddress is empty when MARLET_SLAPD_DIR is unset or its port file is missing or
        // empty, which means the CTest fixture did not start the server.
        ASSERT_FALSE(test::slapdAddress().isEmpty()) << "test slapd is not running";
        // Rewrites the program's configuration with the defaults and undoes whatever an earlier
        // test applied.
        ASSERT_TRUE(test::LdapSettings().apply());
    }
};

} // namespace

TEST_F(LdapProto, LoginBindsWithDn)
{
    struct Case
    {
        QString login;
        QString password;
        bool expected;
    };
    // A trailing space or a change of case is enough to fail, so only the exact DN with the exact
    // password binds.
    const Case cases[] = {
        {petrovDn, "petrov-pass", true},
        {petrovDn, "petrov-pass ", false},
        {petrovDn, "wrong", false},
        {"cn=Nobody,ou=Users,dc=marlet,dc=test", "petrov-pass", false},
        // Six Cyrillic letters: sent as their twelve UTF-8 bytes
        {ivanovDn, "пароль", true},
        {ivanovDn, "ПАРОЛЬ", false},
        // slapd takes only DNs as simple-bind names
        {"petrov", "petrov-pass", false},
        {"MARLET\\petrov", "petrov-pass", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ldap_proto::Login(c.login, c.password), c.expected)
            << c.login.toStdString() << " / " << c.password.toStdString();
}

TEST_F(LdapProto, LoginRefusesEmptyPasswordWithoutConnecting)
{
    // A listener that would see any connection attempt
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    test::LdapSettings settings;
    // Points the configuration at the local listener instead of slapd; the listener never speaks
    // LDAP, so the only thing it can show is whether a connection was accepted.
    settings.address = "127.0.0.1:" + QString::number(server.serverPort());
    ASSERT_TRUE(settings.apply());

    EXPECT_FALSE(ldap_proto::Login(petrovDn, ""));
    // Waits up to 200 ms for an accept; a connection still pending from Login would make this
    // true.
    EXPECT_FALSE(server.waitForNewConnection(200));

    // An empty password is refused by the real directory as well
    ASSERT_TRUE(test::LdapSettings().apply());
    EXPECT_FALSE(ldap_proto::Login(petrovDn, ""));
}

TEST_F(LdapProto, InGroup)
{
    struct Case
    {
        QString login;
        QString group;
        bool expected;
    };
    // Wildcards and parentheses must be escaped: unescaped, '*' and 'o*' would match other entries
    // and the injected ')(' would widen the filter, but as literal values they match no
    // sAMAccountName. 'nobody' and an unknown group give false, not an exception.
    const Case cases[] = {
        {"petrov", "MarletUsers", true},
        {"MARLET\\petrov", "MarletUsers", true},
        {"petrov", "MarletAdmins", false},
        {"sidorov", "MarletAdmins", true},
        {"smirnov", "MarletAdmins", true},
        {"smirnov", "MarletUsers", true},
        {"kuznetsova", "MarletUsers", true}, // second container
        {"outsider", "MarletUsers", false},
        {"nobody", "MarletUsers", false},
        {"petrov", "NoSuchGroup", false},
        // The directory matches case-insensitively, the check keeps case
        {"Ivanov", "MarletUsers", true},
        {"MARLET\\ivanov", "MarletUsers", false},
        // Special characters in the login and the group name are literal
        {"o*(brien)", "MarletUsers", true},
        {"o*(brien)", "Staff (Kazan)", true},
        {"petrov", "Staff (Kazan)", false},
        {"*", "MarletUsers", false},
        {"o*", "MarletUsers", false},
        {"petrov)(sAMAccountName=*", "MarletUsers", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ldap_proto::InGroup(c.login, c.group), c.expected)
            << c.login.toStdString() << " in " << c.group.toStdString();
}

TEST_F(LdapProto, UserSid)
{
    struct Case
    {
        QString login;
        bool found;
        QString sid;
    };
    // found is UserSID's return value; on false the out parameter must stay as it was. outsider is
    // in neither group yet is found, so UserSID does not check membership. shortguid is found with
    // the nil text instead of failing. ivanov fails because only the stored spelling Ivanov
    // counts.
    const Case cases[] = {
        {"petrov", true, petrovSid},
        {"MARLET\\petrov", true, petrovSid},
        {"Ivanov", true, "{30313233-3435-3637-3839-3a3b3c3d3e3f}"},
        {"o*(brien)", true, "{50515253-5455-5657-5859-5a5b5c5d5e5f}"},
        {"kuznetsova", true, "{60616263-6465-6667-6869-6a6b6c6d6e6f}"},
        {"outsider", true, "{40414243-4445-4647-4849-4a4b4c4d4e4f}"},
        // An objectGUID of 15 bytes
        {"shortguid", true, nilSid},
        {"ivanov", false, "untouched"},
        {"nobody", false, "untouched"},
        {"p*", false, "untouched"},
        {"*", false, "untouched"},
    };
    for (const Case& c : cases)
    {
        // The sentinel lets the check below tell whether UserSID wrote to sid.
        QString sid = "untouched";
        EXPECT_EQ(ldap_proto::UserSID(c.login, sid), c.found) << c.login.toStdString();
        EXPECT_EQ(sid, c.sid) << c.login.toStdString();
    }
}

TEST_F(LdapProto, GetUsersListsMembersOfBothGroups)
{
    user::Record kept;
    kept.login = "kept";
    user::Record stale;
    // stale is stored under petrov's SID to show that GetUsers overwrites it; "{kept}" is a key
    // the directory never yields, so it must survive. GetUsers adds to the map and does not clear
    // it.
    stale.login = "stale";

    user::Record::Map users;
    users.insert("{kept}", kept);
    users.insert(petrovSid, stale);
    ldap_proto::GetUsers(users);

    struct Expected
    {
        QString sid;
        QString login;
        QString name;
    };
    // These are the members of the user group and the root group together: sidorov is only in
    // MarletAdmins, and smirnov is in both but appears once because the map is keyed by SID.
    const Expected expected[] = {
        {petrovSid, "petrov", "Петров Пётр"},
        {"{20212223-2425-2627-2829-2a2b2c2d2e2f}", "sidorov", "Сидоров Сидор"},
        {"{70717273-7475-7677-7879-7a7b7c7d7e7f}", "smirnov", "Смирнов Семён"},
        {"{30313233-3435-3637-3839-3a3b3c3d3e3f}", "Ivanov", "Иванов Иван"},
        {"{50515253-5455-5657-5859-5a5b5c5d5e5f}", "o*(brien)", "O Brien"},
        // Entry without the name attribute, in the second container
        {"{60616263-6465-6667-6869-6a6b6c6d6e6f}", "kuznetsova", ""},
    };
    for (const Expected& e : expected)
    {
        ASSERT_TRUE(users.contains(e.sid)) << e.login.toStdString();
        const user::Record& r = users[e.sid];
        EXPECT_EQ(r.login, e.login);
        EXPECT_EQ(r.name, e.name);
        EXPECT_FALSE(r.isAdmin) << "administrator status is not decided here";
        EXPECT_TRUE(r.isValid);
    }

    // Records of the caller stay, records under the same sid are replaced
    ASSERT_TRUE(users.contains("{kept}"));
    EXPECT_EQ(users["{kept}"].login, "kept");

    // Users in neither group are not listed
    for (const user::Record& r : users)
    {
        EXPECT_NE(r.login, "outsider");
        EXPECT_NE(r.login, "shortguid");
    }
    // shortguid would be stored under this key if it were listed, so the check also covers a
    // placeholder key.
    EXPECT_FALSE(users.contains(nilSid));
}

TEST_F(LdapProto, GetUsersGroupNamesAreLiteral)
{
    test::LdapSettings settings;
    // Group names go into the filter escaped, so the parentheses of 'Staff (Kazan)' neither break
    // it nor widen it. Only o*(brien) is in that group, and NoSuchGroup adds nobody.
    settings.userGroup = "Staff (Kazan)";
    settings.rootGroup = "NoSuchGroup";
    ASSERT_TRUE(settings.apply());

    user::Record::Map users;
    ldap_proto::GetUsers(users);
    ASSERT_EQ(users.size(), 1);
    EXPECT_EQ(users.firstKey(), "{50515253-5455-5657-5859-5a5b5c5d5e5f}");
    EXPECT_EQ(users.first().login, "o*(brien)");
}

TEST_F(LdapProto, SearchBasesInListOrder)
{
    test::LdapSettings settings;
    // With only OU=Staff as a base, petrov in OU=Users is out of reach of both GetUsers and
    // InGroup, so the list bounds every search.
    settings.rdnUsers = "[OU=Staff]";
    ASSERT_TRUE(settings.apply());

    user::Record::Map users;
    ldap_proto::GetUsers(users);
    ASSERT_EQ(users.size(), 1);
    EXPECT_EQ(users.first().login, "kuznetsova");
    EXPECT_TRUE(ldap_proto::InGroup("kuznetsova", "MarletUsers"));
    EXPECT_FALSE(ldap_proto::InGroup("petrov", "MarletUsers"));
}

TEST_F(LdapProto, RdnUsersNotSequenceMeansNoSearch)
{
    // Only a flat YAML sequence gives search bases. A plain scalar, a nested sequence or an empty
    // value each leave none, and the calls then answer empty or false instead of throwing.
    for (const QString& rdnUsers : {QString("OU=Users"), QString("[[OU=Users]]"), QString("")})
    {
        test::LdapSettings settings;
        settings.rdnUsers = rdnUsers;
        ASSERT_TRUE(settings.apply());

        user::Record::Map users;
        ldap_proto::GetUsers(users);
        EXPECT_TRUE(users.isEmpty()) << rdnUsers.toStdString();
        EXPECT_FALSE(ldap_proto::InGroup("petrov", "MarletUsers"));
        QString sid = "untouched";
        EXPECT_FALSE(ldap_proto::UserSID("petrov", sid));
        EXPECT_EQ(sid, "untouched");
    }
}

TEST_F(LdapProto, WrongServicePasswordThrows)
{
    test::LdapSettings settings;
    // The service account binds before each search, so a wrong password makes GetUsers, UserSID
    // and InGroup throw with the server's message, while Login binds as the user.
    settings.password = "wrong";
    ASSERT_TRUE(settings.apply());

    user::Record::Map users;
    try
    {
        ldap_proto::GetUsers(users);
        FAIL() << "no LdapError";
    }
    catch (const LdapError& e)
    {
        EXPECT_STREQ(e.what(), "Invalid credentials");
    }
    // The throw comes before any record is added.
    EXPECT_TRUE(users.isEmpty());

    QString sid;
    EXPECT_THROW(ldap_proto::UserSID("petrov", sid), LdapError);
    EXPECT_THROW(ldap_proto::InGroup("petrov", "MarletUsers"), LdapError);

    // The user bind does not use the service account
    EXPECT_TRUE(ldap_proto::Login(petrovDn, "petrov-pass"));
}

TEST_F(LdapProto, EmptyServicePasswordThrows)
{
    // slapd refuses a DN with an empty password (unwilling to perform)
    test::LdapSettings settings;
    // An empty password written into the YAML as "".
    settings.password = "";
    ASSERT_TRUE(settings.apply());

    user::Record::Map users;
    EXPECT_THROW(ldap_proto::GetUsers(users), LdapError);
}

TEST_F(LdapProto, BadSearchBaseThrows)
{
    test::LdapSettings settings;
    // OU=Users is searched first and succeeds, then OU=Missing fails. GetUsers writes records base
    // by base, not all at the end.
    settings.rdnUsers = "[OU=Users, OU=Missing]";
    ASSERT_TRUE(settings.apply());

    // Records of the bases searched before the failure stay
    user::Record::Map users;
    try
    {
        ldap_proto::GetUsers(users);
        FAIL() << "no LdapError";
    }
    catch (const LdapError& e)
    {
        EXPECT_STREQ(e.what(), "No such object");
    }
    EXPECT_TRUE(users.contains(petrovSid));
}
