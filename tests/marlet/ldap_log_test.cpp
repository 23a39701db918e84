// Log lines of the LDAP layer (module "LdapProto") against the test slapd.

#include "account_manager/ldap_proto.h"
#include "ldap_test_support.h"
#include "test_support.h"

#include "shared/logger/logger.h"
#include "shared/logger/saver.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace {

// DN of a test directory user who binds with petrov-pass.
const QString petrovDn = "cn=Petrov Petr,ou=Users,dc=marlet,dc=test";

// Each test sends the logger's output to a file saver named ldap_test in a temporary directory;
// TearDown removes the saver by that name and stops the logger.
class LdapLog : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(test::slapdAddress().isEmpty()) << "test slapd is not running";
        ASSERT_TRUE(_dir.isValid());
        _logPath = _dir.filePath("ldap.log");
        alog::logger().start();
        alog::logger().addSaver(alog::SaverPtr(
            new alog::SaverFile("ldap_test", _logPath.toStdString(), alog::Debug, false)));
    }

    void TearDown() override
    {
        alog::logger().removeSaver("ldap_test");
        alog::logger().stop();
    }

    // Everything logged so far
    QString logText()
    {
        // The file is read only after flush and waitingFlush, so every queued line is on disk; a
        // file that cannot be opened gives an empty text.
        alog::logger().flush();
        alog::logger().waitingFlush();
        QFile file {_logPath};
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll());
    }

    QTemporaryDir _dir;
    QString _logPath;
};

} // namespace

TEST_F(LdapLog, ServiceBindFailure)
{
    test::LdapSettings settings;
    // A wrong service bind password makes GetUsers throw LdapError and log the server's message
    // under the module name.
    settings.password = "wrong";
    ASSERT_TRUE(settings.apply());

    user::Record::Map users;
    EXPECT_THROW(ldap_proto::GetUsers(users), LdapError);

    const QString text = logText();
    EXPECT_TRUE(text.contains("Authentication failed: Invalid credentials")) << text.toStdString();
    EXPECT_TRUE(text.contains("LdapProto")) << text.toStdString();
}

TEST_F(LdapLog, SearchFailure)
{
    test::LdapSettings settings;
    // Searching under an OU that does not exist throws, and logs the search error.
    settings.rdnUsers = "[OU=Missing]";
    ASSERT_TRUE(settings.apply());

    QString sid;
    EXPECT_THROW(ldap_proto::UserSID("petrov", sid), LdapError);
    const QString text = logText();
    EXPECT_TRUE(text.contains("ldap_search_ext_s: No such object")) << text.toStdString();
}

TEST_F(LdapLog, RdnUsersNotSequence)
{
    test::LdapSettings settings;
    // A scalar where a sequence is expected: InGroup logs this and returns false instead of
    // throwing.
    settings.rdnUsers = "OU=Users";
    ASSERT_TRUE(settings.apply());

    EXPECT_FALSE(ldap_proto::InGroup("petrov", "MarletUsers"));
    const QString text = logText();
    EXPECT_TRUE(text.contains("Parameter ldap.rdn_users is not sequence type"))
        << text.toStdString();
}

TEST_F(LdapLog, RefusedUserBindIsNotLogged)
{
    ASSERT_TRUE(test::LdapSettings().apply());
    EXPECT_FALSE(ldap_proto::Login(petrovDn, "wrong"));
    EXPECT_TRUE(ldap_proto::Login(petrovDn, "petrov-pass"));
    // A refused user bind only returns false, so the whole log holds no LdapProto line.
    EXPECT_FALSE(logText().contains("LdapProto"));
}
