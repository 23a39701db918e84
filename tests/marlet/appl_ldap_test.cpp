// The service against the test slapd, driven by the protocol test client:
// user logins and the change notices of users added, changed and removed
// in the directory.

#include "appl_test_support.h"
#include "account_manager/account_manager.h"
#include "account_manager/users_cache.h"

using namespace communication;
using test::Client;
using test::DirectoryAdmin;

namespace {

// Users of this test program in a container of its own. Their
// sAMAccountName is their DN, since slapd binds only DNs.
const QString container = "ou=MarletApplTest,dc=marlet,dc=test";
const QString bossDn = "cn=boss," + container;
const QString vasinDn = "cn=vasin," + container;
const QString novikovDn = "cn=novikov," + container;
const QString usersGroup = "CN=ApplUsers,OU=Groups,dc=marlet,dc=test";
const QString adminsGroup = "CN=ApplAdmins,OU=Groups,dc=marlet,dc=test";

// Each sid is the hex of the bytes that guid() builds from the value passed in SetUpTestSuite:
// bossSid from guid(0xb0), bytes 0xb0 through 0xbf.
const QString bossSid = "{b0b1b2b3-b4b5-b6b7-b8b9-babbbcbdbebf}";
const QString vasinSid = "{c0c1c2c3-c4c5-c6c7-c8c9-cacbcccdcecf}";
const QString novikovSid = "{d0d1d2d3-d4d5-d6d7-d8d9-dadbdcdddedf}";

// This is the listener password; configText writes it into the config, and connectAuthorized uses
// it to log in.
const QString password = "ldap-test-password";

QByteArray guid(unsigned char first)
{
    QByteArray bytes(16, '\0');
    for (int i = 0; i < 16; ++i)
        bytes[i] = char(first + i);
    return bytes;
}

// servicePassword is the service account's bind password; DirectoryFailureAfterBindIsAnError
// passes a wrong one.
QString configText(const QString& servicePassword = "marlet-service")
{
    test::LdapSettings ldap;
    ldap.password = servicePassword;
    ldap.rdnUsers = "[OU=MarletApplTest]";
    ldap.userGroup = "ApplUsers";
    ldap.rootGroup = "ApplAdmins";
    return "listener:\n  password: " + password + "\n" + ldap.yaml();
}

class ApplLdap : public test::ApplTest
{
protected:
    // The order matters: emulation goes off before the directory is filled. The cache is then
    // loaded with boss and vasin, so each later refresh reports only the changes a test makes.
    static void SetUpTestSuite()
    {
        ASSERT_FALSE(test::slapdAddress().isEmpty()) << "test slapd is not running";
        test::ApplTest::SetUpTestSuite();
        emulationMode = false;

        ASSERT_TRUE(DirectoryAdmin::removeTree(container));
        QString ldif = "dn: " + container + "\nchangetype: add\n"
                       "objectClass: organizationalUnit\nou: MarletApplTest\n\n";
        ldif += DirectoryAdmin::userLdif(bossDn, bossDn, "Начальник", guid(0xb0), "boss-pass",
                                         {adminsGroup});
        ldif += DirectoryAdmin::userLdif(vasinDn, vasinDn, "Васин", guid(0xc0), "vasin-pass",
                                         {usersGroup});
        ASSERT_TRUE(DirectoryAdmin::modify(ldif));

        ASSERT_TRUE(config().write(configText()));
        test::appl().updateUserList();
        ASSERT_TRUE(user::cache().loaded());
    }

    static void TearDownTestSuite() { DirectoryAdmin::removeTree(container); }

    // The config is rewritten because a test may have left a wrong service password in it.
    void SetUp() override
    {
        test::ApplTest::SetUp();
        ASSERT_TRUE(config().write(configText()));
    }

    // This is a function-local static, so the suite setup and every test write the same file.
    static test::ConfigFile& config()
    {
        static test::ConfigFile file;
        return file;
    }

    // The sent sid and hashId 7 let the tests check that the answer echoes hashId and replaces the
    // sid with the user's, or with an empty one on failure.
    static Message::Ptr userAuth(Client& client, const QString& login, const QString& passw)
    {
        data::KivuUserAuth auth;
        auth.login = login;
        auth.password = passw;
        auth.sid = "sent-sid";
        auth.hashId = 7;
        client.send(createMessage(auth));
        return client.waitCommand(command::KivuUserAuth);
    }

    // The next change notice after a refresh of the users cache
    static data::KivuChangesNotify refresh(Client& client)
    {
        // When no notice arrives, ADD_FAILURE marks the test failed but does not stop it. An empty
        // notice is returned, and the callers' size checks then fail.
        test::appl().updateUserList();
        data::KivuChangesNotify notice;
        Message::Ptr event = client.waitCommand(command::KivuChangesNotify);
        if (event.empty())
            ADD_FAILURE() << "no KivuChangesNotify";
        else
            EXPECT_TRUE(readFromMessage(event, notice));
        return notice;
    }
};

} // namespace

TEST_F(ApplLdap, UserAuth)
{
    struct Case
    {
        QString login;
        QString password;
        bool status;
        QString sid;
        bool isAdmin;
    };
    const Case cases[] = {
        {bossDn, "boss-pass", true, bossSid, true},
        {vasinDn, "vasin-pass", true, vasinSid, false},
        {vasinDn, "wrong", false, "", false},
        {vasinDn, "", false, "", false},
    };

    Client client;
    ASSERT_TRUE(connectAuthorized(client, password));
    for (const Case& c : cases)
    {
        Message::Ptr answer = userAuth(client, c.login, c.password);
        ASSERT_FALSE(answer.empty());
        ASSERT_EQ(answer->execStatus(), Message::ExecStatus::Success);
        data::KivuUserAuth auth;
        ASSERT_TRUE(readFromMessage(answer, auth));
        EXPECT_EQ(auth.status, c.status)
            << c.login.toStdString() << " / " << c.password.toStdString();
        EXPECT_EQ(auth.sid, c.sid);
        EXPECT_EQ(auth.isAdmin, c.isAdmin);
        // The answer returns the password as null, not as the text that was sent.
        EXPECT_TRUE(auth.password.isNull());
        EXPECT_EQ(auth.hashId, 7u);
    }
}

TEST_F(ApplLdap, DirectoryFailureAfterBindIsAnError)
{
    // The user's bind succeeds, the service account is refused
    ASSERT_TRUE(config().write(configText("wrong-service-password")));

    Client client;
    ASSERT_TRUE(connectAuthorized(client, password));
    Message::Ptr answer = userAuth(client, vasinDn, "vasin-pass");
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(answer->type(), Message::Type::Answer);
    // A service-account failure after the user's bind is an Error answer, not a status of false.
    ASSERT_EQ(answer->execStatus(), Message::ExecStatus::Error);
    data::MessageError error;
    ASSERT_TRUE(readFromMessage(answer, error));
    EXPECT_EQ(error.group, 80);
    EXPECT_EQ(error.code, error::ldap_answer.code);
    EXPECT_EQ(error.description, "Ошибка работы с LDAP сервером");
    EXPECT_TRUE(_log->contains("LdapProto: Authentication failed: Invalid credentials"));
}

// The steps build on each other. Novikov is added, changed, then removed, and each refresh is
// compared with the cache state the previous step left.
TEST_F(ApplLdap, ChangesInDirectoryAreNotified)
{
    Client velmara;
    ASSERT_TRUE(connectAuthorized(velmara, password));

    // Added
    ASSERT_TRUE(DirectoryAdmin::modify(DirectoryAdmin::userLdif(novikovDn, novikovDn, "Новиков",
                                                                guid(0xd0), "novikov-pass",
                                                                {usersGroup})));
    data::KivuChangesNotify notice = refresh(velmara);
    ASSERT_EQ(notice.newUsers.size(), 1);
    EXPECT_EQ(notice.newUsers[0].sid, novikovSid);
    EXPECT_EQ(notice.newUsers[0].login, novikovDn);
    EXPECT_EQ(notice.newUsers[0].name, "Новиков");
    EXPECT_FALSE(notice.newUsers[0].isAdmin);
    EXPECT_TRUE(notice.newUsers[0].isValid);
    EXPECT_TRUE(notice.changeUsers.isEmpty());
    EXPECT_TRUE(notice.deleteUsers.isEmpty());

    // Changed: new name, made an administrator
    ASSERT_TRUE(
        DirectoryAdmin::modify("dn: " + novikovDn + "\nchangetype: modify\nreplace: name\nname:: "
                               + QString::fromLatin1(QString("Новиков Н.").toUtf8().toBase64())
                               + "\n-\nadd: memberOf\nmemberOf: " + adminsGroup + "\n\n"));
    // The modify above sent the name in base64 ("name::"), as LDIF requires for non-ASCII values.
    // It also added adminsGroup to memberOf, so one change arrives with the admin flag set.
    notice = refresh(velmara);
    ASSERT_EQ(notice.changeUsers.size(), 1);
    EXPECT_EQ(notice.changeUsers[0].sid, novikovSid);
    EXPECT_EQ(notice.changeUsers[0].name, "Новиков Н.");
    EXPECT_TRUE(notice.changeUsers[0].isAdmin);
    EXPECT_TRUE(notice.newUsers.isEmpty());
    EXPECT_TRUE(notice.deleteUsers.isEmpty());

    // The cache answers with the new state
    velmara.send(Message::create(command::KivuUserList, SerializationFormat::Json));
    Message::Ptr list = velmara.waitCommand(command::KivuUserList);
    ASSERT_FALSE(list.empty());
    data::KivuUserList userList;
    ASSERT_TRUE(readFromMessage(list, userList));
    // Boss, vasin and novikov; the test expects the user added last to be listed last.
    ASSERT_EQ(userList.items.size(), 3);
    EXPECT_EQ(userList.items[2].name, "Новиков Н.");

    // Removed
    ASSERT_TRUE(DirectoryAdmin::modify("dn: " + novikovDn + "\nchangetype: delete\n\n"));
    notice = refresh(velmara);
    // Removed users are reported by sid only.
    EXPECT_EQ(notice.deleteUsers, QList<QString>({novikovSid}));
    EXPECT_TRUE(notice.newUsers.isEmpty());
    EXPECT_TRUE(notice.changeUsers.isEmpty());

    // Nothing changed: no notice
    test::appl().updateUserList();
    // Waits 300 ms and expects no notice, since the refresh found no difference.
    EXPECT_TRUE(velmara.noneFor({command::KivuChangesNotify}, 300));
}
