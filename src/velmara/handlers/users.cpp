// Application: users and the directory service

#include "service/application.h"
#include "common/connections.h"
#include "common/event_log.h"
#include "common/functions.h"
#include "handler_answers.h"
#include "handler_write.h"
#include "common/user_rights.h"

#include "database/connect.h"
#include "database/sql_func.h"

#include "commands/error.h"
#include "commands/group.h"
#include "commands/hash64.h"
#include "commands/kivu.h"
#include "commands/user.h"

#include "shared/logger/logger.h"
#include "shared/qt/communication/functions.h"
#include "shared/qt/communication/logger_operators.h"
#include "shared/qt/logger/logger_operators.h"

#include <QDateTime>
#include <QSqlQuery>

// Each log macro tags its record with the "Application" module name and the source location of the
// call.
#define log_error_m   alog::logger().error(alog_line_location, "Application")
#define log_warn_m    alog::logger().warn(alog_line_location, "Application")
#define log_info_m    alog::logger().info(alog_line_location, "Application")
#define log_verbose_m alog::logger().verbose(alog_line_location, "Application")
#define log_debug_m   alog::logger().debug(alog_line_location, "Application")

using namespace communication;
using namespace communication::transport;

namespace {

// Positional "?" parameters are filled in order by sql::exec; the ":NAME" ones are bound by
// sql::bindValue after prepare.
const char* selectUserBySid = "SELECT ID, HASH_ID, IS_ACTIVE FROM USERS WHERE SID = ?";

// An admin login also sets IS_ACTIVE, so the active flag cannot lock an admin out. A plain user's
// login keeps IS_ACTIVE as stored.
const char* updateLoginAdmin =
    "UPDATE USERS SET IS_VALID = 1, IS_ADMIN = 1, IS_ACTIVE = 1 WHERE SID = ?";

const char* updateLoginUser = "UPDATE USERS SET IS_VALID = 1, IS_ADMIN = 0 WHERE SID = ?";

// GROUP_ID comes from a subquery: the first default group, or NULL when no group is default.
const char* insertLoginUser =
    "INSERT INTO USERS (ID, HASH_ID, LOGIN, NAME, SID, IS_ACTIVE, IS_VALID, IS_ADMIN, GROUP_ID)"
    " VALUES (:ID, :HASH_ID, :LOGIN, :NAME, :SID, :IS_ACTIVE, :IS_VALID, :IS_ADMIN,"
    " (SELECT FIRST 1 ID FROM GROUPS WHERE IS_DEFAULT = 1))";

const char* updateLastLogon = "UPDATE USERS SET LAST_LOGON = ? WHERE ID = ?";

// The directory handler uses this to decide whether GROUP_ID joins the column list of its insert.
const char* selectDefaultGroupId = "SELECT ID FROM GROUPS WHERE IS_DEFAULT = 1";
// These are the columns of the directory insert. Each one is bound under ":" followed by its name.
const char* newUserFields = "ID, HASH_ID, LOGIN, NAME, SID, IS_ACTIVE, IS_VALID, IS_ADMIN";
const char* selectUserByLogin = "SELECT ID FROM USERS WHERE LOGIN = ?";
const char* deleteUser = "DELETE FROM USERS WHERE ID = ?";
const char* updateChangedUser =
    "UPDATE USERS SET IS_VALID = ?, NAME = ?, IS_ADMIN = ? WHERE SID = ?";
const char* updateRemovedUser = "UPDATE USERS SET IS_VALID = 0 WHERE SID = ?";
const char* selectHashBySid = "SELECT HASH_ID FROM USERS WHERE SID = ?";

const char* selectActive = "SELECT IS_ACTIVE FROM USERS WHERE ID = ?";
const char* updateActive = "UPDATE USERS SET IS_ACTIVE = ? WHERE ID = ?";
const char* updateGroup = "UPDATE USERS SET GROUP_ID = :GROUP_ID WHERE ID = :ID";

// "(1 = 1)" lets the optional " AND ID = :ID" filter be appended without changing the WHERE
// syntax.
const char* selectUserRows =
    "SELECT ID, HASH_ID, LOGIN, NAME, IS_ACTIVE, IS_VALID, IS_ADMIN, GROUP_ID FROM USERS"
    " WHERE (1 = 1)";
const char* selectUsersById = " AND ID = :ID ";

// Tells the web server to log the user out
void sendResetAuth(quint64 hashId)
{
    // The command carries no content. The user is named only by the hashId in tag slot 0.
    Message::Ptr message = Message::create(command::UserResetAuth, SerializationFormat::Json);
    message->setType(Message::Type::Command);
    message->setTag(hashId, 0);
    webCon().send(message);
}

// UserResetAuth for the user of the sid, when there is such a row
void resetAuthBySid(QSqlQuery& q, const QString& sid)
{
    // Nothing is sent when the select fails or the sid has no row.
    if (!sql::exec(q, selectHashBySid, sid) || !q.first())
        return;
    quint64 hashId = 0;
    sql::assignValue(hashId, q.record(), "HASH_ID");
    sendResetAuth(hashId);
}

// The UUID written in a directory sid, nil when it is no UUID text
QUuidEx sidUuid(const QString& sid)
{
    // trimmed() lets a sid with surrounding whitespace still parse.
    return QUuidEx(QUuid::fromString(sid.trimmed()));
}

// Users of the table, or the one with the id; false when the query fails
bool userList(const QUuidEx& id, QList<data::User>& users)
{
    // The list is cleared first. After a failed query it stays empty; after a failed fetch it
    // holds the rows read so far.
    users.clear();

    QSqlQuery q {db::firebird::createResult(dbpool().connect())};
    // command_UserList passes a nil id here to get every row.
    if (!execAllOrOne(q, selectUserRows, selectUsersById, ":ID", id))
        return false;

    while (q.next())
    {
        const QSqlRecord rec = q.record();
        data::User user;
        sql::assignValue(user.id, rec, "ID");
        sql::assignValue(user.hashId, rec, "HASH_ID");
        sql::assignValue(user.login, rec, "LOGIN");
        sql::assignValue(user.name, rec, "NAME");
        sql::assignValue(user.isActive, rec, "IS_ACTIVE");
        sql::assignValue(user.isValid, rec, "IS_VALID");
        sql::assignValue(user.isAdmin, rec, "IS_ADMIN");
        // GROUP_ID is read only for non-admins, so an admin's groupId keeps the value data::User
        // starts with.
        if (!user.isAdmin)
            sql::assignValue(user.groupId, rec, "GROUP_ID");
        users.append(user);
    }
    // True only when the loop ended because the rows ran out, not because a fetch error stopped
    // it.
    return !sql::fetchFailed(q);
}

// Writes that answer nothing (directory events)
void noAnswer(const Message::Ptr&)
{}

// The update of one user row in a transaction of its own; `run` runs the
// statement on the query. No row changed is answered with user_not_found.
// False after the error answer
template<typename Run>
bool updateUserRow(const Message::Ptr& message, Run run)
{
    // HandlerWrite hands its error answers to the callback it is given, here sendToWeb.
    HandlerWrite write {message, sendToWeb};
    if (!write.begin())
        return false;

    QSqlQuery q = write.query();
    // run returns false after it has itself failed the write, so nothing more is answered here.
    if (!run(write, q))
        return false;
    // An UPDATE whose WHERE matches no id affects 0 rows, and that is reported as an unknown user.
    if (q.numRowsAffected() == 0)
    {
        write.fail(error::user_not_found);
        return false;
    }
    // Only a successful commit lets the caller send its own answer.
    return write.commit();
}

} // namespace

// Each command id is bound to its handler method on this Application object.
void Application::registerUserHandlers()
{
    _funcInvoker.registration(command::KivuUserAuth, &Application::command_KivuUserAuth, this);
    _funcInvoker.registration(command::KivuChangesNotify, &Application::command_KivuChangesNotify,
                              this);
    _funcInvoker.registration(command::UserActiveStatus, &Application::command_UserActiveStatus,
                              this);
    _funcInvoker.registration(command::UserActiveSet, &Application::command_UserActiveSet, this);
    _funcInvoker.registration(command::UserResetAuth, &Application::command_UserResetAuth, this);
    _funcInvoker.registration(command::UserLogout, &Application::command_UserLogout, this);
    _funcInvoker.registration(command::UserInfo, &Application::command_UserInfo, this);
    _funcInvoker.registration(command::UserList, &Application::command_UserList, this);
    _funcInvoker.registration(command::AssignGroup, &Application::command_AssignGroup, this);
}

// Passes the web server's auth request on to marlet. On marlet's answer it finds the user's row by
// sid or makes a new id. It then refuses failed or inactive logins, and inserts or updates the row
// in one transaction. Finally it stamps LAST_LOGON, refreshes the user's permissions and forwards
// the result.
void Application::command_KivuUserAuth(const Message::Ptr& message)
{
    // The web server's request goes on to marlet
    if (message->type() != Message::Type::Answer)
    {
        _kivuRoute.forwarding(message);
        return;
    }

    // Only an answer to a request that still waits for it is taken; any
    // other is refused by the routing table (logged, Error to marlet)
    if (!_kivuRoute.awaitsAnswer(message))
    {
        _kivuRoute.forwarding(message);
        return;
    }

    if (message->execStatus() != Message::ExecStatus::Success)
    {
        log_error_m << EventLog(
            u8"Произошла техническая ошибка при аутентификации"
            u8" пользователя. Детали: %1",
            errorDescription(message))
                    << ". Command: " << CommandNameLog(message->command(), true);
        _kivuRoute.forwarding(message);
        return;
    }

    // The answer starts with the request's tags; slot 0 is later set to the user's hashId.
    Message::Ptr answer = message->cloneForAnswer();
    // Error answers from HandlerWrite get the answer's tags, read when the callback runs, so they
    // carry the hashId too.
    auto route = [this, &answer](const Message::Ptr& errorAnswer) {
        errorAnswer->setTags(answer->tags());
        _kivuRoute.forwarding(errorAnswer);
    };

    data::KivuUserAuth userAuth;
    const SResult res = readFromMessage(message, userAuth);
    // The password is cleared right after parsing, whether or not parsing succeeded, so it is
    // never written back into an answer.
    userAuth.password.clear();
    if (!res)
    {
        data::MessageError error = error::json_parse_error;
        error.description = res.description();
        writeToMessage(error, answer);
        _kivuRoute.forwarding(answer);
        return;
    }

    QSqlQuery q {db::firebird::createResult(dbpool().connect())};
    if (!sql::exec(q, selectUserBySid, userAuth.sid))
    {
        writeToMessage(data::MessageError(error::select_sql_statement), answer);
        _kivuRoute.forwarding(answer);
        return;
    }

    const bool rowExists = q.first();
    // q.first() returning false means either no row or a fetch error. Only a fetch error is
    // answered as an SQL error; no row means a new user.
    if (!rowExists && sql::fetchFailed(q))
    {
        writeToMessage(data::MessageError(error::select_sql_statement), answer);
        _kivuRoute.forwarding(answer);
        return;
    }
    bool isActive = false;
    if (rowExists)
    {
        const QSqlRecord rec = q.record();
        sql::assignValue(userAuth.id, rec, "ID");
        sql::assignValue(userAuth.hashId, rec, "HASH_ID");
        sql::assignValue(isActive, rec, "IS_ACTIVE");
    }
    else
    {
        // A user not seen before gets a fresh random id and a hashId from hash64 of it. The
        // active-flag and group handlers derive the hashId from the id the same way.
        userAuth.id = QUuidEx(QUuid::createUuid());
        userAuth.hashId = hash64(userAuth.id);
    }
    answer->setTag(userAuth.hashId, 0);
    // This releases the select's result set before q is reused for the LAST_LOGON update.
    q.finish();

    // status is marlet's verdict. A failed login is refused before any write, so no row is created
    // for it.
    if (!userAuth.status)
    {
        // Only an existing row has an id worth tagging the event with.
        if (rowExists)
            log_error_m << EventLog(u8"Ошибка аутентификации пользователя. Логин: '%1'",
                                    userAuth.login)
                        << EventUser(userAuth.id);
        else
            log_error_m << EventLog(u8"Ошибка аутентификации пользователя. Логин: '%1'",
                                    userAuth.login);

        writeToMessage(error::failed_user_auth.asFailed(), answer);
        _kivuRoute.forwarding(answer);
        return;
    }

    // An inactive user is refused unless marlet reports an admin. A new user has no row yet and
    // passes; it is inserted with IS_ACTIVE = 1.
    if (rowExists && !isActive && !userAuth.isAdmin)
    {
        log_error_m << EventLog(u8"Аутентификации пользователя запрещена. Логин: '%1'",
                                userAuth.login)
                    << EventUser(userAuth.id);
        writeToMessage(data::MessageError(error::user_is_inactive), answer);
        _kivuRoute.forwarding(answer);
        return;
    }

    { // Scope of the write
        HandlerWrite write {message, route};
        if (!write.begin())
            return;

        QSqlQuery w = write.query();
        if (rowExists)
        {
            // Example: an admin's existing row is set valid, admin and active; a plain user's row
            // is set valid, not admin, and keeps its IS_ACTIVE.
            const char* sql = userAuth.isAdmin ? updateLoginAdmin : updateLoginUser;
            if (!write.exec(w, sql, error::update_sql_statement, userAuth.sid))
                return;
        }
        else
        {
            // The insert still goes ahead with an empty login; the problem is only logged.
            if (userAuth.login.trimmed().isEmpty())
                log_error_m << "User login is empty";

            if (!w.prepare(insertLoginUser))
            {
                write.fail(error::insert_sql_statement);
                return;
            }
            sql::bindValue(w, ":ID", userAuth.id);
            sql::bindValue(w, ":HASH_ID", userAuth.hashId);
            sql::bindValue(w, ":LOGIN", userAuth.login);
            sql::bindValue(w, ":NAME", userAuth.name);
            sql::bindValue(w, ":SID", userAuth.sid);
            sql::bindValue(w, ":IS_ACTIVE", true);
            sql::bindValue(w, ":IS_VALID", true);
            sql::bindValue(w, ":IS_ADMIN", userAuth.isAdmin);
            if (!write.exec(w, error::insert_sql_statement))
                return;
        }
        if (!write.commit())
            return;
    }

    // The login succeeds whatever the outcome of this update
    sql::exec(q, updateLastLogon, QDateTime::currentDateTime(), userAuth.id);

    // The user's next requests are checked against the fresh row
    uright().updatePermissions(userAuth.hashId);

    log_verbose_m << EventLog(u8"Выполнена аутентификации пользователя. Логин: '%1'",
                              userAuth.login)
                  << EventUser(userAuth.id);

    userAuth.password.clear();
    // The answer carries the id and hashId resolved above, with the password empty.
    writeToMessage(userAuth, answer);
    _kivuRoute.forwarding(answer);
}

// Applies a directory change set. Each new user is inserted in a transaction of its own, replacing
// any row with the same login. Changed users get their validity, name and admin flag updated, and
// removed users are flagged invalid. Users who end up invalid have their web session reset, and
// all permissions are refreshed once at the end.
void Application::command_KivuChangesNotify(const Message::Ptr& message)
{
    data::KivuChangesNotify notify;
    if (!readContent(message, notify))
        return;

    QSqlQuery q {db::firebird::createResult(dbpool().connect())};

    // defaultGroupId stays nil when no group is default or the select fails, and then GROUP_ID is
    // left out of the insert.
    QUuidEx defaultGroupId;
    if (sql::exec(q, selectDefaultGroupId) && q.first())
        sql::assignValue(defaultGroupId, q.record(), "ID");
    q.finish();

    QString fields = QString::fromLatin1(newUserFields);
    if (!defaultGroupId.isNull())
        fields += ", GROUP_ID";
    // The statement text is built once but prepared per user, because each user's write hands out
    // its own query.
    const QString insertSql = sql::insertIntoStatement("USERS", fields);

    // A new account replaces the row that holds its login: the delete and
    // the insert are one transaction
    for (const data::KivuUserInfo& info : notify.newUsers)
    {
        // A directory event has no one to answer, so a failure only ends this user's write.
        HandlerWrite write {message, noAnswer};
        if (!write.begin())
            continue;

        QSqlQuery w = write.query();
        // A failed prepare ends the whole loop, so no later new user is inserted.
        if (!w.prepare(insertSql))
            break;

        QSqlQuery s = write.query();
        if (!write.exec(s, selectUserByLogin, error::select_sql_statement, info.login))
            continue;
        // The old row of this login is kept only when its id equals the UUID read from the new
        // sid; otherwise it is deleted in the same transaction.
        if (s.first())
        {
            QUuidEx oldId;
            sql::assignValue(oldId, s.record(), "ID");
            // This frees s's result set before s runs the delete.
            s.finish();
            if (oldId != sidUuid(info.sid)
                && !write.exec(s, deleteUser, error::delete_sql_statement, oldId))
                continue;
        }
        else if (sql::fetchFailed(s))
        {
            write.fail(error::select_sql_statement);
            continue;
        }

        if (info.login.trimmed().isEmpty())
            log_error_m << "User login is empty";

        // The new row gets a fresh random id and its hash64, never the old row's id.
        const QUuidEx id {QUuid::createUuid()};
        sql::bindValue(w, ":ID", id);
        sql::bindValue(w, ":HASH_ID", hash64(id));
        sql::bindValue(w, ":LOGIN", info.login);
        sql::bindValue(w, ":NAME", info.name);
        sql::bindValue(w, ":SID", info.sid);
        sql::bindValue(w, ":IS_ACTIVE", true);
        sql::bindValue(w, ":IS_VALID", info.isValid);
        sql::bindValue(w, ":IS_ADMIN", info.isAdmin);
        if (!defaultGroupId.isNull())
            sql::bindValue(w, ":GROUP_ID", defaultGroupId);
        if (!write.exec(w, error::insert_sql_statement))
            continue;
        // The commit result is not checked; the loop goes on with the next user either way.
        write.commit();
    }

    for (const data::KivuUserInfo& info : notify.changeUsers)
    {
        // These updates run on q outside any HandlerWrite, one statement each. A failed update
        // skips the session reset for that sid.
        if (!sql::exec(q, updateChangedUser, info.isValid, info.name, info.isAdmin, info.sid))
            continue;
        // A user the directory marks invalid is logged out of the web server.
        if (!info.isValid)
            resetAuthBySid(q, info.sid);
    }

    for (const QString& sid : notify.deleteUsers)
    {
        // A removed user's row stays in the table and is only flagged invalid; its session is
        // still reset.
        if (!sql::exec(q, updateRemovedUser, sid))
            continue;
        resetAuthBySid(q, sid);
    }

    // Called once, with no hashId, after the whole change set, unlike the per-user calls
    // elsewhere.
    uright().updatePermissions();
}

// Answers whether a user id is active. An id with no row is answered false rather than as an
// error.
void Application::command_UserActiveStatus(const Message::Ptr& message)
{
    data::UserActiveStatus status;
    if (!readContent(message, status))
        return;

    QSqlQuery q {db::firebird::createResult(dbpool().connect())};
    if (!sql::exec(q, selectActive, status.id))
    {
        sendWebError(message, error::select_sql_statement);
        return;
    }

    status.value = false;
    if (q.first())
        sql::assignValue(status.value, q.record(), "IS_ACTIVE");
    else if (sql::fetchFailed(q))
    {
        sendWebError(message, error::select_sql_statement);
        return;
    }
    sendWebAnswer(message, status);
}

void Application::command_UserActiveSet(const Message::Ptr& message)
{
    data::UserActiveSet activeSet;
    if (!readContent(message, activeSet))
        return;

    // The admin check comes after the content is parsed. When it fails, the handler stops without
    // writing.
    if (!webAdminRequired(message))
        return;

    // This is one UPDATE by id. When no row matches, updateUserRow answers user_not_found and
    // nothing follows.
    const bool updated = updateUserRow(message, [&](HandlerWrite& write, QSqlQuery& q) {
        return write.exec(q, updateActive, error::update_sql_statement, activeSet.value,
                          activeSet.id);
    });
    if (!updated)
        return;

    // The hashId is derived from the id with hash64, as at user creation, so no select is needed.
    const quint64 hashId = hash64(activeSet.id);
    // Permissions are refreshed before the answer, so the user's next request already sees the new
    // flag.
    uright().updatePermissions(hashId);
    sendWebAnswer(message, activeSet);

    // Deactivating a user also ends their web session; reactivating leaves sessions alone.
    if (!activeSet.value)
        sendResetAuth(hashId);
}

// Only logs the event. Tag slot 0 holds the user's hashId, as sendResetAuth sets it.
void Application::command_UserResetAuth(const Message::Ptr& message)
{
    log_verbose_m << EventLog(u8"Сессия пользователя аннулирована") << EventUser(message->tag(0));
}

void Application::command_UserLogout(const Message::Ptr& message)
{
    log_verbose_m << EventLog(u8"Сессия пользователя завершена") << EventUser(message->tag(0));

    // Only a command gets an empty echo answer; any other message type is just logged.
    if (message->type() != Message::Type::Command)
        return;
    webCon().send(message->cloneForAnswer());
}

// Reads the row for userInfo.id. sendWebInfo gets user_not_found to use when the list is empty.
void Application::command_UserInfo(const Message::Ptr& message)
{
    data::UserInfo userInfo;
    if (!readContent(message, userInfo))
        return;

    QList<data::User> users;
    const bool read = userList(userInfo.id, users);
    sendWebInfo<data::UserInfoA>(message, read, users, error::user_not_found);
}

void Application::command_UserList(const Message::Ptr& message)
{
    data::UserList list;
    if (!readContent(message, list))
        return;

    // A nil id means no filter: every user row goes into the list.
    const bool read = userList(QUuidEx(), list.items);
    sendWebList(message, read, list);
}

void Application::command_AssignGroup(const Message::Ptr& message)
{
    data::AssignGroup assign;
    if (!readContent(message, assign))
        return;

    if (!webAdminRequired(message))
        return;

    // This uses named parameters, so the statement is prepared and bound explicitly instead of
    // using the positional write.exec form.
    const bool updated = updateUserRow(message, [&](HandlerWrite& write, QSqlQuery& q) {
        if (!q.prepare(updateGroup))
        {
            write.fail(error::update_sql_statement);
            return false;
        }
        sql::bindValue(q, ":GROUP_ID", assign.groupId);
        sql::bindValue(q, ":ID", assign.userId);
        return write.exec(q, error::update_sql_statement);
    });
    if (!updated)
        return;

    // The user's rights follow the new group
    uright().updatePermissions(hash64(assign.userId));
    sendWebAnswer(message, assign);
}
