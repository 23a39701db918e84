// Names and values built by the LDAP layer: filter escaping, dc suffixes,
// objectGUID texts and short logins. No directory needed.

#include "account_manager/ldap_filter.h"
#include "account_manager/ldap_guid.h"
#include "account_manager/ldap_proto.h"
#include "account_manager/user_record.h"

#include "test_support.h"

#include <gtest/gtest.h>

namespace {

struct Case
{
    QString input;
    QString expected;
};

} // namespace

TEST(LdapNames, EscapeFilterValue)
{
    const Case cases[] = {
        {"ivanov", "ivanov"},
        {"", ""},
        {"*", "\\2a"},
        {"o*(brien)", "o\\2a\\28brien\\29"},
        {"a\\b", "a\\5cb"},
        {QString("a") + QChar(u'\0') + "b", "a\\00b"},
        {"x)(objectClass=*", "x\\29\\28objectClass=\\2a"},
        // DN of a group: its own escapes are kept as literal backslashes
        {"CN=Smith\\, J (HR),OU=Groups", "CN=Smith\\5c, J \\28HR\\29,OU=Groups"},
        // Non-ASCII text goes through unchanged (UTF-8 is valid in a filter)
        {"Петров*", "Петров\\2a"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ldap_proto::escapeFilterValue(c.input), c.expected) << c.input.toStdString();
}

TEST(LdapNames, AppendDc)
{
    struct DcCase
    {
        QString base;
        QString domain;
        QString expected;
    };
    const DcCase cases[] = {
        {"", "a.b", "dc=a,dc=b"},         {"OU=Users", "a.b", "OU=Users,dc=a,dc=b"},
        {"", "a..b", "dc=a,dc=,dc=b"},    {"", "", "dc="},
        {"OU=Users", "", "OU=Users,dc="}, {"OU=Users", "test", "OU=Users,dc=test"},
    };
    for (const DcCase& c : cases)
    {
        QString base = c.base;
        ldap_proto::appendDc(base, c.domain);
        EXPECT_EQ(base, c.expected) << c.base.toStdString() << " + " << c.domain.toStdString();
    }
}

TEST(LdapNames, GuidToText)
{
    QByteArray bytes;
    for (char i = 1; i <= 16; ++i)
        bytes.append(i);
    // Bytes in the order received, no swapping of the first three fields
    EXPECT_EQ(ldap_proto::guidToText(bytes), "{01020304-0506-0708-090a-0b0c0d0e0f10}");

    const QByteArray high = QByteArray::fromHex("fffefdfcfbfaf9f8f7f6f5f4f3f2f1f0");
    EXPECT_EQ(ldap_proto::guidToText(high), "{fffefdfc-fbfa-f9f8-f7f6-f5f4f3f2f1f0}");

    const QString nil = "{00000000-0000-0000-0000-000000000000}";
    EXPECT_EQ(ldap_proto::guidToText(bytes.left(15)), nil);
    EXPECT_EQ(ldap_proto::guidToText(bytes + '\x11'), nil);
    EXPECT_EQ(ldap_proto::guidToText(QByteArray()), nil);
}

TEST(LdapNames, MakeShortLogin)
{
    const Case cases[] = {
        {"ivanov", "ivanov"},
        {"MARLET\\ivanov", "ivanov"},
        {"MARLET\\sub\\ivanov", "sub\\ivanov"},
        {"\\ivanov", "ivanov"},
        {"MARLET\\", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(makeShortLogin(c.input), c.expected) << c.input.toStdString();
}

TEST(LdapNames, LdapErrorText)
{
    const LdapError error {QString("Ошибка: Can't contact LDAP server")};
    EXPECT_STREQ(error.what(), "Ошибка: Can't contact LDAP server");
}
