// A directory that cannot be reached or does not answer: operations end with a
// false result or LdapError instead of blocking the caller.

#include "account_manager/ldap_proto.h"
#include "ldap_test_support.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpServer>

#include <functional>

namespace {

const QString petrovDn = "cn=Petrov Petr,ou=Users,dc=marlet,dc=test";

// Runs `func`, expects LdapError and returns its text
QString ldapErrorOf(const std::function<void()>& func)
{
    try
    {
        func();
    }
    catch (const LdapError& e)
    {
        return QString::fromUtf8(e.what());
    }
    return "no LdapError";
}

// Every operation fails: the user bind with false, the others with LdapError
void expectAllFail(const QString& expectedError)
{
    EXPECT_FALSE(ldap_proto::Login(petrovDn, "petrov-pass"));

    user::Record::Map users;
    EXPECT_EQ(ldapErrorOf([&] { ldap_proto::GetUsers(users); }), expectedError);
    EXPECT_TRUE(users.isEmpty());

    EXPECT_EQ(ldapErrorOf([] { ldap_proto::InGroup("petrov", "MarletUsers"); }), expectedError);

    QString sid = "untouched";
    EXPECT_EQ(ldapErrorOf([&] { ldap_proto::UserSID("petrov", sid); }), expectedError);
    EXPECT_EQ(sid, "untouched");
}

} // namespace

TEST(LdapUnreachable, NothingListens)
{
    quint16 port;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
        port = probe.serverPort();
    }
    test::LdapSettings settings;
    settings.address = "127.0.0.1:" + QString::number(port);
    ASSERT_TRUE(settings.apply());

    expectAllFail("Can't contact LDAP server");
}

TEST(LdapUnreachable, ServerNeverAnswers)
{
    // The kernel completes the TCP handshake, nothing ever reads or answers
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));

    test::LdapSettings settings;
    settings.address = "127.0.0.1:" + QString::number(server.serverPort());
    settings.extra =
        "  network_timeout: 1\n"
        "  timeout: 1\n";
    ASSERT_TRUE(settings.apply());

    QElapsedTimer timer;
    timer.start();
    expectAllFail("Timed out");
    // Four operations bounded by the one-second limit each, not blocked for good
    EXPECT_LT(timer.elapsed(), 20000);
}

TEST(LdapUnreachable, BadAddress)
{
    test::LdapSettings settings;
    settings.address = "127.0.0.1:notaport";
    ASSERT_TRUE(settings.apply());

    EXPECT_EQ(ldapErrorOf([] { ldap_proto::Login(petrovDn, "petrov-pass"); }),
              "ldap_initialize failed");
    user::Record::Map users;
    EXPECT_EQ(ldapErrorOf([&] { ldap_proto::GetUsers(users); }), "ldap_initialize failed");
}
