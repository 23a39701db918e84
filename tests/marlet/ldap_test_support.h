#pragma once

// Settings of the test slapd started by tests/support/slapd/slapd-server.sh.

#include "shared/qt/config/config.h"

#include <QFile>
#include <QString>

#include <cstdlib>

namespace test {

// Directory of the running test slapd (from the CTest fixture)
inline QString slapdDir()
{
    const char* dir = std::getenv("MARLET_SLAPD_DIR");
    return dir ? QString::fromLocal8Bit(dir) : QString();
}

// "127.0.0.1:<port>" of the test slapd, empty when it is not running
inline QString slapdAddress()
{
    QFile file {slapdDir() + "/port"};
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QString port = QString::fromLatin1(file.readAll()).trimmed();
    return port.isEmpty() ? QString() : "127.0.0.1:" + port;
}

// The ldap section of marlet.conf for the test directory
struct LdapSettings
{
    QString address = slapdAddress();
    QString login = "cn=marlet,ou=Services,dc=marlet,dc=test";
    QString password = "marlet-service";
    QString rdnUsers = "[OU=Users, OU=Staff]";
    QString userGroup = "MarletUsers";
    QString rootGroup = "MarletAdmins";
    QString extra; // further lines of the section, each indented by two spaces

    QString yaml() const
    {
        return "ldap:\n"
               "  address: \"" + address + "\"\n"
               "  domain: marlet.test\n"
               "  login: \"" + login + "\"\n"
               "  password: \"" + password + "\"\n"
               "  rdn_users: " + rdnUsers + "\n"
               "  rdn_group: OU=Groups\n"
               "  user_group: \"" + userGroup + "\"\n"
               "  root_group: \"" + rootGroup + "\"\n"
               + extra;
    }

    // Makes these settings the program's configuration
    bool apply() const { return config::base().readString(yaml().toStdString()); }
};

} // namespace test
