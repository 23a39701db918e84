/*
 * Keeps the users in memory, sorted by hash identifier and guarded by one mutex, so that admin,
 * name and permission questions need no query. updatePermissions() reads the default group's
 * levels and then every user, builds a whole new list outside the lock, and swaps it in. The
 * per-user overload reloads one row, then replaces, inserts or drops that one entry. Readers take
 * the lock and find users by hash, either through userField() or directly. The web server's hash
 * identifier is kept apart from the list and counts as an administrator.
 */
#include "user_rights.h"

#include "commands/hash64.h"
#include "database/connect.h"
#include "database/sql_func.h"

#include "shared/safe_singleton.h"

#include <QMutexLocker>
#include <QSqlQuery>

using namespace db::firebird;

namespace {

const char* selectDefaultGroup =
    "SELECT LEARN_MODEL, APPLY_MODEL, REPORT, MONITORING FROM GROUPS WHERE IS_DEFAULT = 1";

const char* selectUsers =
    "SELECT U.ID, U.HASH_ID, U.LOGIN, U.NAME, U.IS_ADMIN, U.IS_ACTIVE, U.GROUP_ID,"
    " G.LEARN_MODEL, G.APPLY_MODEL, G.REPORT, G.MONITORING"
    " FROM USERS U LEFT JOIN GROUPS G ON U.GROUP_ID = G.ID";

const char* selectUserCondition = " WHERE U.HASH_ID = ?";

} // namespace

UserRight::Level UserRight::permissLevel(qint16 value)
{
    // The stored number maps to a level: 1 is Read, 2 is Write, and any other value, such as 0 or
    // 3, is Disable.
    switch (value)
    {
        case 1:
            return Read;
        case 2:
            return Write;
        default:
            return Disable;
    }
}

void UserRight::assignPermiss(User* user, const QSqlRecord& rec)
{
    const struct
    {
        Permission permission;
        const char* column;
    } columns[] = {
        {LearnModel, "LEARN_MODEL"},
        {ApplyModel, "APPLY_MODEL"},
        {Reports, "REPORT"},
        {Monitoring, "MONITORING"},
    };
    for (const auto& c : columns)
    {
        qint16 value = 0;
        sql::assignValue(value, rec, c.column);
        // Each of the four areas gets an entry, so after this call the map holds all four
        // permissions.
        user->permissions[c.permission] = permissLevel(value);
    }
}

UserRight::User* UserRight::readUser(const QSqlRecord& rec)
{
    // The caller takes the new user and hands it to a list. Permissions are filled in separately,
    // by assignPermiss() or by a copy of the defaults.
    User* user = new User;
    sql::assignValue(user->id, rec, "ID");
    sql::assignValue(user->hashId, rec, "HASH_ID");
    sql::assignValue(user->login, rec, "LOGIN");
    sql::assignValue(user->name, rec, "NAME");
    sql::assignValue(user->isAdmin, rec, "IS_ADMIN");
    sql::assignValue(user->isActive, rec, "IS_ACTIVE");
    return user;
}

bool UserRight::init()
{
    return updatePermissions();
}

bool UserRight::updatePermissions()
{
    Driver::Ptr drv = dbpool().connect();
    QSqlQuery q {createResult(drv)};

    if (!q.prepare(selectDefaultGroup) || !q.exec())
        return false;

    User defaults;
    // When no group is marked default, users without a group get Disable in every area.
    if (q.next())
        assignPermiss(&defaults, q.record());
    else
        for (Permission p : {LearnModel, ApplyModel, Reports, Monitoring})
            defaults.permissions[p] = Disable;

    if (!q.prepare(selectUsers) || !q.exec())
        return false;

    UserList users;
    while (q.next())
    {
        const QSqlRecord rec = q.record();
        User* user = users.add(readUser(rec));
        // A user whose GROUP_ID is NULL takes the default group's levels instead of the joined
        // group columns.
        if (rec.isNull("GROUP_ID"))
            user->permissions = defaults.permissions;
        else
            assignPermiss(user, rec);
    }
    // A failure partway through the rows returns before the swap, so a partial list never replaces
    // the cache.
    if (sql::fetchFailed(q))
        return false;
    // The list is sorted by hash identifier through CompareUser; findRef() and addInSort() rely on
    // this order.
    users.sort(lst::SortMode::Up);

    {
        QMutexLocker locker {&_lock};
        // The swap is the only step that makes readers wait. The old list leaves together with the
        // local 'users'.
        _users.swap(users);
    }
    // The old users are freed here, after the lock is released
    return true;
}

bool UserRight::updatePermissions(quint64 hashId)
{
    Driver::Ptr drv = dbpool().connect();
    QSqlQuery q {createResult(drv)};

    // This runs the full select narrowed to one HASH_ID. When no row comes back, the user is
    // treated as gone.
    if (!sql::exec(q, QString(selectUsers) + selectUserCondition, hashId))
        return false;

    User* user = nullptr;
    if (q.next())
    {
        const QSqlRecord rec = q.record();
        user = readUser(rec);
        // Here the group columns are always taken from the row, with no fall-back to the default
        // group.
        assignPermiss(user, rec);
    }

    User* old = nullptr;
    {
        QMutexLocker locker {&_lock};
        const lst::FindResult fr = _users.findRef(hashId);
        if (user)
        {
            if (fr.success())
            {
                // The old entry is taken out without compressing the list, so the slot at
                // fr.index() stays in place for replace() and the order holds.
                old = _users.release(fr.index(), lst::CompressList::No);
                _users.replace(fr.index(), user, true);
            }
            else
                _users.addInSort(user, fr);
        }
        else if (fr.success())
        {
            // No row came back, so the cached user is dropped.
            old = _users.release(fr.index());
        }
    }
    // The old entry is freed after the lock is released, as in the full reload.
    delete old;
    // Returns true even when the user was neither in the database nor in the cache.
    return true;
}

template<typename T, typename F>
T UserRight::userField(quint64 hashId, F field, const T& absent) const
{
    // The field is copied out while the lock is held, so callers never get a pointer into the
    // list.
    QMutexLocker locker {&_lock};
    const lst::FindResult fr = _users.findRef(hashId);
    if (fr.failed())
        return absent;
    return field(_users.item(fr.index()));
}

bool UserRight::isAdmin(quint64 hashId) const
{
    QMutexLocker locker {&_lock};
    // A nonzero web hash is checked first. A stored 0 means no web server is set, so a hash of 0
    // never counts as the web server.
    if (_webHashId != 0 && _webHashId == hashId)
        return true;
    const lst::FindResult fr = _users.findRef(hashId);
    return fr.success() && _users.item(fr.index())->isAdmin;
}

bool UserRight::isAdmin(const QUuidEx& userId) const
{
    return isAdmin(hash64(userId));
}

bool UserRight::isWebAppl(quint64 hashId) const
{
    QMutexLocker locker {&_lock};
    return (_webHashId != 0 && _webHashId == hashId);
}

quint64 UserRight::webHashId() const
{
    QMutexLocker locker {&_lock};
    return _webHashId;
}

void UserRight::setWebHashId(quint64 hashId)
{
    QMutexLocker locker {&_lock};
    _webHashId = hashId;
}

QUuidEx UserRight::userId(quint64 hashId) const
{
    return userField(
        hashId, [](const User* u) { return u->id; }, QUuidEx());
}

QString UserRight::userLogin(quint64 hashId) const
{
    return userField(
        hashId, [](const User* u) { return u->login; }, QString());
}

QString UserRight::userLogin(const QUuidEx& userId) const
{
    return userLogin(hash64(userId));
}

QString UserRight::userName(quint64 hashId) const
{
    return userField(
        hashId, [](const User* u) { return u->name; }, QString());
}

QString UserRight::userName(const QUuidEx& userId) const
{
    return userName(hash64(userId));
}

bool UserRight::checkPermission(quint64 hashId, Permission permission, Level level) const
{
    return userField(
        hashId,
        [&](const User* u) {
            // An inactive user fails every check. An area missing from the map counts as Disable,
            // so asking for Disable passes for any active user.
            return u->isActive && (u->permissions.value(permission, Disable) >= level);
        },
        false);
}

UserRight& uright()
{
    return safe_singleton<UserRight>();
}
