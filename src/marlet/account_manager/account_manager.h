#pragma once

// The one place where marlet asks about users: password checks, group
// membership, identifiers and the list of users. The source is the LDAP
// directory, or the emulation list of the configuration file when
// emulationMode is raised.

#include "account_manager/user_record.h"

#include <QString>

// Users come from the "emulation_users" list of the configuration file
// instead of the directory; raised by the option "-e" at start-up
extern bool emulationMode;

namespace account {

// True when the password is right, the login belongs to the root group or
// the user group and its identifier was found; `identifier` is cleared first
// and holds the identifier only on true. Throws LdapError (LDAP mode).
bool checkUser(const QString& login, const QString& password, QString& identifier);

// True when the password is right
bool authenticate(const QString& login, const QString& password);

// True when the login is a member of the group
bool inGroup(const QString& group, const QString& login);

// Sets `identifier` when the login is found, else leaves it as it is
void getUserSID(const QString& login, QString& identifier);

// Adds the members of the root group and of the user group to `users`
// (isAdmin from root-group membership). False, after an error line, when the
// list could not be read completely because of the configuration; records
// gathered so far may then be in `users`. Throws LdapError (LDAP mode).
bool getUsers(user::Record::Map& users);

} // namespace account
