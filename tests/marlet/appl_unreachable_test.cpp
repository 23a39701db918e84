// The service started while the directory cannot be reached: it answers
// from an empty cache, keeps velmara's list until a load succeeds and never
// reports the users as deleted.

#include "appl_test_support.h"
#include "account_manager/account_manager.h"
#include "account_manager/users_cache.h"

using namespace communication;
using test::Client;

namespace {

const QString password = "unreachable-test-password";

// Petrov of the shared test directory (listed through its user group)
const QString petrovSid = "{01020304-0506-0708-090a-0b0c0d0e0f10}";

QString configText(const QString& address)
{
    test::LdapSettings ldap;
    ldap.address = address;
    ldap.rdnUsers = "[OU=Users]";
    return "listener:\n  password: " + password + "\n" + ldap.yaml();
}

class ApplUnreachable : public test::ApplTest
{
protected:
    static void SetUpTestSuite()
    {
        ASSERT_FALSE(test::slapdAddress().isEmpty()) << "test slapd is not running";
        test::ApplTest::SetUpTestSuite();
        emulationMode = false;
    }

    static test::ConfigFile& config()
    {
        static test::ConfigFile file;
        return file;
    }

    static data::KivuUserInfo info(const QString& sid, const QString& login)
    {
        data::KivuUserInfo i;
        i.sid = sid;
        i.login = login;
        i.isValid = true;
        return i;
    }
};

} // namespace

TEST_F(ApplUnreachable, ServesFromEmptyCacheUntilFirstLoad)
{
    ASSERT_TRUE(config().write(configText("127.0.0.1:" + QString::number(test::freePort()))));
    test::appl().updateUserList();
    ASSERT_FALSE(user::cache().loaded());
    EXPECT_TRUE(
        _log->contains("UsersCache: Listing users failed. Detail: Can't contact LDAP server"));

    Client velmara;
    ASSERT_TRUE(connectAuthorized(velmara, password));

    // The user list is empty
    velmara.send(Message::create(command::KivuUserList, SerializationFormat::Json));
    Message::Ptr list = velmara.waitCommand(command::KivuUserList);
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(QByteArray(list->content()), QByteArray("{\"items\":[]}"));

    // A login is refused
    data::KivuUserAuth auth;
    auth.login = "cn=Petrov Petr,ou=Users,dc=marlet,dc=test";
    auth.password = "petrov-pass";
    auth.sid = "sent-sid";
    velmara.send(createMessage(auth));
    Message::Ptr answer = velmara.waitCommand(command::KivuUserAuth);
    ASSERT_FALSE(answer.empty());
    ASSERT_EQ(answer->execStatus(), Message::ExecStatus::Success);
    ASSERT_TRUE(readFromMessage(answer, auth));
    EXPECT_FALSE(auth.status);
    EXPECT_TRUE(auth.sid.isEmpty());

    // velmara's list is not compared with nothing: no "all deleted" notice
    data::KivuValidUsers validUsers;
    validUsers.items = {info(petrovSid, "petrov"), info("{old-user}", "old")};
    velmara.send(createMessage(validUsers));
    EXPECT_TRUE(velmara.noneFor({command::KivuChangesNotify}, 400));

    // Still unreachable: nothing
    test::appl().updateUserList();
    EXPECT_TRUE(velmara.noneFor({command::KivuChangesNotify}, 200));

    // The directory is back: the first load is taken whole, then the
    // waiting list of velmara is compared with it
    ASSERT_TRUE(config().write(configText(test::slapdAddress())));
    test::appl().updateUserList();
    ASSERT_TRUE(user::cache().loaded());

    Message::Ptr event = velmara.waitCommand(command::KivuChangesNotify);
    ASSERT_FALSE(event.empty());
    data::KivuChangesNotify notice;
    ASSERT_TRUE(readFromMessage(event, notice));
    EXPECT_EQ(notice.deleteUsers, QList<QString>({"{old-user}"}));
    EXPECT_FALSE(notice.newUsers.isEmpty()); // the other members of the groups
    for (const data::KivuUserInfo& user : notice.newUsers)
        EXPECT_NE(user.sid, petrovSid);

    // Once only
    test::appl().updateUserList();
    EXPECT_TRUE(velmara.noneFor({command::KivuChangesNotify}, 300));
}
