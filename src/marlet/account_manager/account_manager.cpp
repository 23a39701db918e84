/*
 * Answers questions about users, either through the LDAP layer or, when emulationMode is set, from
 * the emulation_users list in the configuration, which is scanned again on every call. checkUser
 * chains authenticate, inGroup for the root and user groups, and getUserSID. getUsers first
 * gathers candidates keyed by sid from the chosen source, then keeps those that belong to either
 * group and marks root-group members as admins. For checks the group names always come from the
 * ldap.* keys, but getUsers in emulation mode reads them from active_directory.* keys.
 */
#include "account_manager/account_manager.h"
#include "account_manager/ldap_proto.h"

#include "shared/logger/logger.h"
#include "shared/qt/logger/logger_operators.h"
#include "shared/qt/config/config.h"

#include <QVector>

#include <functional>

#define log_error_m   alog::logger().error(alog_line_location, "Account")
#define log_warn_m    alog::logger().warn(alog_line_location, "Account")
#define log_info_m    alog::logger().info(alog_line_location, "Account")
#define log_verbose_m alog::logger().verbose(alog_line_location, "Account")
#define log_debug_m   alog::logger().debug(alog_line_location, "Account")
#define log_debug2_m  alog::logger().debug2(alog_line_location, "Account")

// Every function below reads this flag anew on each call, so it must be set before the first
// lookup.
bool emulationMode = false;

namespace account {

namespace {

const char* const emulationUsersKey = "emulation_users";

// One entry of the emulation list
struct EmulationEntry
{
    QString login;
    QString passw;
    QString name;
    QString group;
    QString sid;
};

// Visits the entries of the emulation list in order until `func` returns
// true; the configuration stays locked for the whole scan. False when the
// list is missing, is not a sequence or a YAML error ended the scan.
typedef std::function<bool(const EmulationEntry&)> EntryFunc;

bool scanEmulation(const EntryFunc& func)
{
    YamlConfig::Func scan = [&func](YamlConfig* conf, YAML::Node& node, bool logWarn) {
        if (!node.IsSequence())
        {
            log_error_m << "Parameter " << emulationUsersKey << " is not sequence type";
            return false;
        }
        // Each field is read by name from the sequence item; logWarn is passed on from the
        // configuration call.
        for (const YAML::Node& item : node)
        {
            EmulationEntry entry;
            conf->getValue(item, "login", entry.login, logWarn);
            conf->getValue(item, "passw", entry.passw, logWarn);
            conf->getValue(item, "name", entry.name, logWarn);
            conf->getValue(item, "group", entry.group, logWarn);
            conf->getValue(item, "sid", entry.sid, logWarn);
            // A true from the visitor only stops the loop; the scan as a whole still reports
            // success.
            if (func(entry))
                break;
        }
        // True even when the visitor never matched, so callers track a match through their own
        // flag, not through this result.
        return true;
    };
    return config::base().getValue(emulationUsersKey, scan, true);
}

QString readGroup(const char* key)
{
    QString group;
    // The result of getValue is not checked here.
    config::base().getValue(key, group);
    return group;
}

// Candidates of the listing from the emulation list, keyed by sid
bool emulationCandidates(user::Record::Map& candidates)
{
    // The visitor always returns false, so every entry of the list becomes a candidate. isAdmin is
    // left for getUsers to set.
    return scanEmulation([&candidates](const EmulationEntry& entry) {
        user::Record record;
        record.login = entry.login;
        record.name = entry.name;
        record.isValid = true;
        candidates.insert(entry.sid, record);
        return false;
    });
}

// Candidates of the listing from the directory, keyed by sid
bool ldapCandidates(user::Record::Map& candidates)
{
    // Without a container the directory search lists nobody, which would
    // read as "every user was removed"
    QVector<QString> containers;
    if (!config::base().getValue("ldap.rdn_users", containers) || containers.isEmpty())
    {
        log_error_m << "Parameter 'ldap.rdn_users' gives no container of users";
        return false;
    }
    // GetUsers opens its own connection and may throw LdapError, which passes through to the
    // caller of getUsers.
    ldap_proto::GetUsers(candidates);
    return true;
}

} // namespace

bool checkUser(const QString& login, const QString& password, QString& identifier)
{
    // Cleared first because getUserSID leaves the string untouched when the login is not found, so
    // the empty check below relies on this.
    identifier.clear();

    const QString root = readGroup("ldap.root_group");
    const QString user = readGroup("ldap.user_group");

    // In LDAP mode this is a bind with the user's own password, and no group check runs before it
    // succeeds.
    if (!authenticate(login, password))
        return false;

    // Membership in either group is enough; the identifier is looked up only after that.
    if (!inGroup(root, login) && !inGroup(user, login))
        return false;

    getUserSID(login, identifier);
    if (identifier.isEmpty())
    {
        log_error_m << "Identifier of user not found. Login: " << login;
        return false;
    }
    return true;
}

bool authenticate(const QString& login, const QString& password)
{
    if (!emulationMode)
        return ldap_proto::Login(login, password);

    bool found = false;
    // The scan stops at the first entry matching both login and password. An earlier entry with
    // the same login and a wrong password does not stop it.
    scanEmulation([&](const EmulationEntry& entry) {
        found = (entry.login == login) && (entry.passw == password);
        return found;
    });
    return found;
}

bool inGroup(const QString& group, const QString& login)
{
    if (!emulationMode)
        return ldap_proto::InGroup(login, group);

    bool found = false;
    // A login may appear in several entries with different groups; every entry is tried until one
    // matches.
    scanEmulation([&](const EmulationEntry& entry) {
        found = (entry.login == login) && (entry.group == group);
        return found;
    });
    return found;
}

void getUserSID(const QString& login, QString& identifier)
{
    if (!emulationMode)
    {
        ldap_proto::UserSID(login, identifier);
        return;
    }

    // The first entry with this login wins, even if its sid is empty.
    scanEmulation([&](const EmulationEntry& entry) {
        if (entry.login != login)
            return false;
        identifier = entry.sid;
        return true;
    });
}

bool getUsers(user::Record::Map& users)
{
    // Example: in emulation mode the root group comes from active_directory.root_group, while
    // checkUser reads ldap.root_group.
    const char* rootKey = emulationMode ? "active_directory.root_group" : "ldap.root_group";
    const char* userKey = emulationMode ? "active_directory.user_group" : "ldap.user_group";
    const QString root = readGroup(rootKey);
    const QString user = readGroup(userKey);

    user::Record::Map candidates;
    const bool complete = emulationMode ? emulationCandidates(candidates)
                                        : ldapCandidates(candidates);
    // Candidates live in a local map, so on false this call has inserted nothing into users.
    if (!complete)
        return false;

    for (auto it = candidates.constBegin(); it != candidates.constEnd(); ++it)
    {
        // A copy is taken so that isAdmin can be set. Each candidate costs one or two inGroup
        // calls, and in LDAP mode each call opens a new connection and runs a search.
        user::Record record = it.value();
        // The user-group check is skipped for root-group members, who are kept with isAdmin true.
        record.isAdmin = inGroup(root, record.login);
        if (record.isAdmin || inGroup(user, record.login))
            users.insert(it.key(), record);
    }
    return true;
}

} // namespace account
