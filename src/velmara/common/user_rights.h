#pragma once

// Cache of the service's users with their administrator and active flags and
// the permission levels of their groups, found by hash identifier.

#include "shared/defmac.h"
#include "shared/list.h"
#include "shared/qt/quuidex.h"

#include <QMap>
#include <QMutex>
#include <QSqlRecord>
#include <QString>

class UserRight
{
public:
    enum Level
    {
        Disable = 0,
        Read = 1,
        Write = 2
    };

    enum Permission
    {
        LearnModel = 0,
        ApplyModel = 1,
        Reports = 2,
        Monitoring = 3
    };

    struct User
    {
        QUuidEx id;
        quint64 hashId = {0};
        QString login;
        QString name;
        bool isAdmin = {false};
        bool isActive = {false};
        QMap<Permission, Level> permissions;
    };

    UserRight() = default;
    DISABLE_DEFAULT_COPY(UserRight)

    // Full load at start-up
    bool init();

    // Reloads every user; on failure the cache stays as it was
    bool updatePermissions();

    // Reloads (or drops) the one user with the hash identifier
    bool updatePermissions(quint64 hashId);

    // The web server's hash identifier counts as an administrator
    bool isAdmin(quint64 hashId) const;
    bool isAdmin(const QUuidEx& userId) const;

    bool isWebAppl(quint64 hashId) const;
    quint64 webHashId() const;

    // 0: no web server authorized
    void setWebHashId(quint64 hashId);

    QUuidEx userId(quint64 hashId) const;
    QString userLogin(quint64 hashId) const;
    QString userLogin(const QUuidEx& userId) const;
    QString userName(quint64 hashId) const;
    QString userName(const QUuidEx& userId) const;

    // An active cached user whose level for the area is at least 'level'
    bool checkPermission(quint64 hashId, Permission permission, Level level) const;

private:
    // Orders users by hash identifier (unsigned); finds them by it
    struct CompareUser
    {
        int operator() (const User* a, const User* b, void*) const
        {
            return LIST_COMPARE_ITEM(a->hashId, b->hashId);
        }
        int operator() (const quint64* hashId, const User* item, void*) const
        {
            return LIST_COMPARE_ITEM(*hashId, item->hashId);
        }
    };
    typedef lst::List<User, CompareUser> UserList;

    static Level permissLevel(qint16);
    static void assignPermiss(User*, const QSqlRecord&);
    static User* readUser(const QSqlRecord&);

    // Copy of a field of the cached user, or 'absent'
    template<typename T, typename F>
    T userField(quint64 hashId, F field, const T& absent) const;

private:
    UserList _users;
    mutable QMutex _lock;
    quint64 _webHashId = {0};
};

UserRight& uright();
