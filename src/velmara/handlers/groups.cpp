// Application: groups

#include "service/application.h"
#include "common/connections.h"
#include "common/event_log.h"
#include "common/functions.h"
#include "handler_answers.h"
#include "handler_write.h"

#include "database/connect.h"
#include "database/sql_func.h"

#include "commands/error.h"
#include "commands/group.h"

#include "shared/logger/logger.h"
#include "shared/qt/communication/functions.h"
#include "shared/qt/logger/logger_operators.h"

#include <QSqlQuery>

#define log_error_m   alog::logger().error(alog_line_location, "Application")
#define log_verbose_m alog::logger().verbose(alog_line_location, "Application")

using namespace communication;
using namespace communication::transport;

namespace {

// The order and names here must match the bound markers in groupModify.
const char* groupFields =
    "ID, NAME, LEARN_MODEL, APPLY_MODEL, REPORT, REPORT_FED, MONITORING, IS_DEFAULT";

const char* selectGroupId = "SELECT ID FROM GROUPS WHERE ID = ?";
// Clears the flag on every row, so that after the write in the same transaction only the group
// being written is the default.
const char* clearDefault = "UPDATE GROUPS SET IS_DEFAULT = 0";

// The always-true condition lets selectGroupsById be appended with AND to filter by one id.
const char* selectGroups =
    "SELECT G.ID, G.NAME, G.LEARN_MODEL, G.APPLY_MODEL, G.REPORT, G.REPORT_FED,"
    " G.MONITORING, G.IS_DEFAULT,"
    " (SELECT COUNT(*) FROM USERS U WHERE U.GROUP_ID = G.ID) AS USER_COUNT"
    " FROM GROUPS G WHERE (1 = 1)";
const char* selectGroupsById = " AND G.ID = :GROUP_ID ";

const char* countGroupUsers = "SELECT COUNT(*) FROM USERS WHERE GROUP_ID = ?";
const char* countDefaultGroup = "SELECT COUNT(*) FROM GROUPS WHERE ID = ? AND IS_DEFAULT = 1";
const char* selectGroupName = "SELECT NAME FROM GROUPS WHERE ID = ?";
const char* deleteGroup = "DELETE FROM GROUPS WHERE id = ?";

// Returns 0 when the COUNT column is absent or NULL. The caller must already have moved the query
// to its row with first().
qint64 countOf(const QSqlQuery& q)
{
    qint64 count = 0;
    sql::assignValue(count, q.record(), "COUNT");
    return count;
}

// Writes the group in one transaction; an edit (mustExist) of a group that
// has no row changes nothing. False after the error answer to the request.
bool groupModify(const Message::Ptr& request, const data::Group& group, bool mustExist)
{
    HandlerWrite write {request, sendToWeb};
    if (!write.begin())
        return false;

    QSqlQuery q = write.query();
    if (mustExist)
    {
        // An edit first checks that the row exists, so UPDATE OR INSERT cannot create a group
        // under an unknown id.
        if (!write.exec(q, selectGroupId, error::select_sql_statement, group.id))
            return false;
        if (!q.first())
        {
            // No row can mean a fetch error or a missing group. The query error tells them apart,
            // and each gets its own error answer.
            if (sql::fetchFailed(q))
                write.fail(error::select_sql_statement);
            else
                write.fail(error::group_not_found);
            return false;
        }
        // The result is released before the same query object is reused for the next statement.
        q.finish();
    }

    // Other groups lose their default flag only when the written group claims it.
    if (group.isDefault && !write.exec(q, clearDefault, error::update_sql_statement))
        return false;

    if (!q.prepare(sql::updateOrInsertStatement("GROUPS", groupFields, "ID")))
    {
        write.fail(error::insert_or_update_sql);
        return false;
    }
    sql::bindValue(q, ":ID", group.id);
    sql::bindValue(q, ":NAME", group.name);
    sql::bindValue(q, ":LEARN_MODEL", group.canLearnModel);
    sql::bindValue(q, ":APPLY_MODEL", group.canApplyModel);
    sql::bindValue(q, ":REPORT", group.canRWReport);
    sql::bindValue(q, ":REPORT_FED", group.canReportFed);
    sql::bindValue(q, ":MONITORING", group.canMonitoring);
    sql::bindValue(q, ":IS_DEFAULT", group.isDefault);
    if (!write.exec(q, error::insert_or_update_sql))
        return false;

    return write.commit();
}

// Groups of the table, or the one with the id; false when the query fails
bool groupList(const QUuidEx& id, QList<data::Group>& groups)
{
    // Cleared first. If a fetch fails partway, the list holds the rows read so far and false is
    // returned.
    groups.clear();

    QSqlQuery q {db::firebird::createResult(dbpool().connect())};
    if (!execAllOrOne(q, selectGroups, selectGroupsById, ":GROUP_ID", id))
        return false;

    while (q.next())
    {
        const QSqlRecord rec = q.record();
        data::Group group;
        sql::assignValue(group.id, rec, "ID");
        sql::assignValue(group.name, rec, "NAME");
        sql::assignValue(group.canLearnModel, rec, "LEARN_MODEL");
        sql::assignValue(group.canApplyModel, rec, "APPLY_MODEL");
        sql::assignValue(group.canRWReport, rec, "REPORT");
        sql::assignValue(group.canReportFed, rec, "REPORT_FED");
        sql::assignValue(group.canMonitoring, rec, "MONITORING");
        sql::assignValue(group.isDefault, rec, "IS_DEFAULT");
        // USER_COUNT is the alias of the correlated subquery counting the users of each group.
        sql::assignValue(group.userCount, rec, "USER_COUNT");
        groups.append(group);
    }
    return !sql::fetchFailed(q);
}

} // namespace

void Application::registerGroupHandlers()
{
    _funcInvoker.registration(command::GroupCreate, &Application::command_GroupCreate, this);
    _funcInvoker.registration(command::GroupEdit, &Application::command_GroupEdit, this);
    _funcInvoker.registration(command::GroupDelete, &Application::command_GroupDelete, this);
    _funcInvoker.registration(command::GroupInfo, &Application::command_GroupInfo, this);
    _funcInvoker.registration(command::GroupList, &Application::command_GroupList, this);
}

void Application::command_GroupCreate(const Message::Ptr& message)
{
    data::GroupCreate group;
    if (!readContent(message, group))
        return;

    if (!webAdminRequired(message))
        return;

    // The id is always generated here, replacing any id sent by the client.
    group.id = QUuidEx(QUuid::createUuid());
    if (!groupModify(message, group, false))
        return;

    log_verbose_m << EventLog(u8"Создана группа '%1'", group.name) << EventUser(message->tag(0));
    sendWebAnswer(message, group);
}

void Application::command_GroupEdit(const Message::Ptr& message)
{
    data::GroupEdit group;
    if (!readContent(message, group))
        return;

    if (!webAdminRequired(message))
        return;

    if (!groupModify(message, group, true))
        return;

    log_verbose_m << EventLog(u8"Изменена группа '%1'", group.name) << EventUser(message->tag(0));
    sendWebAnswer(message, group);
}

void Application::command_GroupDelete(const Message::Ptr& message)
{
    data::GroupDelete groupDelete;
    if (!readContent(message, groupDelete))
        return;

    if (!webAdminRequired(message))
        return;

    // The name is read inside the transaction and kept for the log after the block ends.
    QString name;
    {
        HandlerWrite write {message, sendToWeb};
        if (!write.begin())
            return;

        QSqlQuery q = write.query();
        // The checks run in a set order before the delete: users of the group, then the default
        // flag, then the name. Any hit stops the handler with its own answer.
        if (!write.exec(q, countGroupUsers, error::select_sql_statement, groupDelete.id))
            return;
        if (q.first() && countOf(q) > 0)
        {
            // A group that still has users is answered with GroupDeleteFail carrying the id, not
            // through write.fail.
            sendWebAnswer(message, data::GroupDeleteFail(error::delete_group_with_users.asFailed(),
                                                         groupDelete.id));
            return;
        }
        if (sql::fetchFailed(q))
        {
            write.fail(error::select_sql_statement);
            return;
        }

        if (!write.exec(q, countDefaultGroup, error::select_sql_statement, groupDelete.id))
            return;
        // The default group is refused even when it has no users.
        if (q.first() && countOf(q) > 0)
        {
            write.fail(error::delete_default_group);
            return;
        }
        if (sql::fetchFailed(q))
        {
            write.fail(error::select_sql_statement);
            return;
        }

        if (!write.exec(q, selectGroupName, error::select_sql_statement, groupDelete.id))
            return;
        if (!q.first())
        {
            if (sql::fetchFailed(q))
                write.fail(error::select_sql_statement);
            else
                write.fail(error::group_not_found);
            return;
        }
        sql::assignValue(name, q.record(), "NAME");
        q.finish();

        if (!write.exec(q, deleteGroup, error::delete_sql_statement, groupDelete.id))
            return;
        // No affected row means the group disappeared between reading its name and the delete.
        if (q.numRowsAffected() == 0)
        {
            write.fail(error::group_not_found);
            return;
        }
        if (!write.commit())
            return;
    }

    log_verbose_m << EventLog(u8"Удалена группа '%1'", name) << EventUser(message->tag(0));
    sendWebAnswer(message, groupDelete);
}

void Application::command_GroupInfo(const Message::Ptr& message)
{
    data::GroupInfo groupInfo;
    if (!readContent(message, groupInfo))
        return;

    QList<data::Group> groups;
    // Asks for the one group with the requested id.
    const bool read = groupList(groupInfo.id, groups);
    sendWebInfo<data::GroupInfoA>(message, read, groups, error::group_not_found);
}

void Application::command_GroupList(const Message::Ptr& message)
{
    data::GroupList list;
    if (!readContent(message, list))
        return;

    // A null id makes groupList read every group.
    const bool read = groupList(QUuidEx(), list.items);
    sendWebList(message, read, list);
}
