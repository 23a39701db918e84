/*
 * Keeps the process-wide map of directory users keyed by sid and turns differences into
 * KivuChangesNotify events. actualize loads a fresh map through account::getUsers. The first
 * successful load only fills the cache; later loads are compared by validateUsers and then copied
 * in by applyChanges. validateSids compares a received list with the cache, and before the first
 * load it parks that list in _pendingItems so actualize can replay it. Notices go through the
 * injected sender when one is set, otherwise to every listener connection except those the
 * Application still counts as unauthorized.
 */
#include "account_manager/users_cache.h"
#include "account_manager/account_manager.h"
#include "account_manager/ldap_proto.h"
#include "marlet_appl.h"

#include "shared/logger/logger.h"
#include "shared/qt/logger/logger_operators.h"
#include "shared/qt/communication/transport/tcp.h"
#include "shared/safe_singleton.h"

#define log_error_m   alog::logger().error(alog_line_location, "UsersCache")
#define log_warn_m    alog::logger().warn(alog_line_location, "UsersCache")
#define log_info_m    alog::logger().info(alog_line_location, "UsersCache")
#define log_verbose_m alog::logger().verbose(alog_line_location, "UsersCache")
#define log_debug_m   alog::logger().debug(alog_line_location, "UsersCache")
#define log_debug2_m  alog::logger().debug2(alog_line_location, "UsersCache")

using namespace communication;

namespace user {

namespace {

// Builds the wire record for a sid. isValid comes from the caller rather than the record: the
// change notices below pass true, while kivuUsers passes the stored flag.
data::KivuUserInfo userInfo(const QString& sid, const Record& record, bool isValid)
{
    data::KivuUserInfo info;
    info.sid = sid;
    info.login = record.login;
    info.name = record.name;
    info.isAdmin = record.isAdmin;
    info.isValid = isValid;
    return info;
}

// Two records differ when any of the four fields differs; the overload below compares a cached
// record with a received one the same way.
bool differs(const Record& a, const Record& b)
{
    return (a.login != b.login) || (a.name != b.name) || (a.isAdmin != b.isAdmin)
           || (a.isValid != b.isValid);
}

bool differs(const Record& a, const data::KivuUserInfo& b)
{
    return (a.login != b.login) || (a.name != b.name) || (a.isAdmin != b.isAdmin)
           || (a.isValid != b.isValid);
}

} // namespace

void Cache::actualize()
{
    Record::Map fresh;
    try
    {
        // A false return and an LdapError both return before touching _users or _first, so a
        // failed load neither notifies nor counts as the first load.
        if (!account::getUsers(fresh))
        {
            log_error_m << "Listing users failed. Detail: the list of users is incomplete";
            return;
        }
    }
    catch (LdapError& e)
    {
        log_error_m << "Listing users failed. Detail: " << e.what();
        return;
    }

    // The first load sends no notice for its own users because there is nothing cached to compare
    // with. A list that arrived earlier is replayed now against the loaded cache.
    if (_first)
    {
        _users = fresh;
        _first = false;
        if (_pendingValidation)
        {
            // The list is copied and the pending state cleared before the replay, so the replay
            // cannot run a second time.
            const UserInfoList items = _pendingItems;
            _pendingItems.clear();
            _pendingValidation = false;
            validateSids(items);
        }
    }
    else if (validateUsers(fresh))
    {
        // Changes are notified first and applied only when some were found. validateUsers leaves
        // the cache as it was, so its comparison sees the old state.
        applyChanges(fresh);
    }
    // Logged after every successful load, whether or not anything changed.
    logUsers(fresh);
}

bool Cache::validateUsers(const Record::Map& fresh)
{
    UserInfoList changeUsers;
    UserInfoList newUsers;
    QList<QString> deleteUsers;

    // Example: cache {A, B} and fresh {A', C}, where A' differs from A, give changeUsers [A'],
    // newUsers [C] and deleteUsers [B].
    for (auto it = fresh.constBegin(); it != fresh.constEnd(); ++it)
    {
        auto cached = _users.constFind(it.key());
        if (cached == _users.constEnd())
            newUsers.append(userInfo(it.key(), it.value(), true));
        else if (differs(cached.value(), it.value()))
            changeUsers.append(userInfo(it.key(), it.value(), true));
    }
    for (auto it = _users.constBegin(); it != _users.constEnd(); ++it)
        if (!fresh.contains(it.key()))
            deleteUsers.append(it.key());

    // When nothing differs, no notice is sent and the false result makes actualize skip
    // applyChanges.
    if (changeUsers.isEmpty() && newUsers.isEmpty() && deleteUsers.isEmpty())
        return false;

    notifyChanges(changeUsers, newUsers, deleteUsers);
    return true;
}

void Cache::applyChanges(const Record::Map& fresh)
{
    for (auto it = fresh.constBegin(); it != fresh.constEnd(); ++it)
    {
        auto cached = _users.find(it.key());
        if (cached == _users.end())
            _users.insert(it.key(), it.value());
        else if (differs(cached.value(), it.value()))
            cached.value() = it.value();
    }
    // Erasing through the returned iterator keeps the walk valid while it removes the sids that
    // are absent from fresh.
    for (auto it = _users.begin(); it != _users.end();)
    {
        if (fresh.contains(it.key()))
            ++it;
        else
            it = _users.erase(it);
    }
}

void Cache::validateSids(const UserInfoList& items)
{
    if (_first)
    {
        // Compared with nothing, every user of velmara would read as deleted
        log_verbose_m << "Validation of users is deferred until the list of users is loaded";
        _pendingItems = items;
        _pendingValidation = true;
        return;
    }

    // The direction is the reverse of validateUsers because the cache is the reference here. A
    // received sid the cache lacks is reported deleted, a cached sid missing from the list is
    // reported new, and a change carries the cached values.
    UserInfoList changeUsers;
    UserInfoList newUsers;
    QList<QString> deleteUsers;

    for (const data::KivuUserInfo& item : items)
    {
        auto cached = _users.constFind(item.sid);
        if (cached == _users.constEnd())
            deleteUsers.append(item.sid);
        else if (differs(cached.value(), item))
            changeUsers.append(userInfo(item.sid, cached.value(), true));
    }
    // Each cached user triggers a linear search of items, so the cost is cache size times list
    // size.
    for (auto it = _users.constBegin(); it != _users.constEnd(); ++it)
    {
        bool found = false;
        for (const data::KivuUserInfo& item : items)
            if (item.sid == it.key())
            {
                found = true;
                break;
            }
        if (!found)
            newUsers.append(userInfo(it.key(), it.value(), true));
    }

    if (!changeUsers.isEmpty() || !newUsers.isEmpty() || !deleteUsers.isEmpty())
        notifyChanges(changeUsers, newUsers, deleteUsers);
}

void Cache::notifyChanges(const UserInfoList& changeUsers, const UserInfoList& newUsers,
                          const QList<QString>& deleteUsers)
{
    data::KivuChangesNotify notify;
    notify.changeUsers = changeUsers;
    notify.newUsers = newUsers;
    notify.deleteUsers = deleteUsers;

    // The notice goes out as a JSON event, not as a command.
    Message::Ptr message = Message::create(notify.command(), SerializationFormat::Json);
    message->setType(Message::Type::Event);
    writeToMessage(notify, message);
    send(message);
}

bool Cache::isAdmin(const QString& login) const
{
    // The comparison uses the short login and is case-sensitive. No match, or an empty cache
    // before the first load, gives false.
    const QString shortLogin = makeShortLogin(login);
    for (const Record& record : _users)
        if (record.login == shortLogin)
            return record.isAdmin;
    return false;
}

Cache::UserInfoList Cache::kivuUsers() const
{
    UserInfoList users;
    for (auto it = _users.constBegin(); it != _users.constEnd(); ++it)
        users.append(userInfo(it.key(), it.value(), it.value().isValid));
    return users;
}

void Cache::send(const Message::Ptr& message)
{
    // A set sender takes every notice. Otherwise the listener sends it, skipping the sockets the
    // Application reports as unauthorized; if the application object is not an Application,
    // nothing is skipped.
    if (_sender)
    {
        _sender(message);
        return;
    }
    SocketDescriptorSet excluded;
    if (Application* appl = qobject_cast<Application*>(QCoreApplication::instance()))
        excluded = appl->unauthorizedSockets();
    transport::tcp::listener().send(message, excluded);
}

void Cache::logUsers(const Record::Map& users) const
{
    // The lists are not built at all when the logger level is below Debug.
    if (alog::logger().level() < alog::Level::Debug)
        return;

    QString admins;
    QString others;
    for (const Record& record : users)
        (record.isAdmin ? admins : others) += record.login + "; ";

    log_debug_m << "UsersCache was actualized. Current users list is ...";
    log_debug_m << "Administrators: " << admins;
    log_debug_m << "Users: " << others;
}

Cache& cache()
{
    // Every caller shares the one instance held by safe_singleton.
    return safe_singleton<Cache, 0>();
}

} // namespace user
