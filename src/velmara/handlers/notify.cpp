// Application: notification addresses and triggers

#include "service/application.h"
#include "common/connections.h"
#include "common/event_log.h"
#include "common/functions.h"
#include "handler_answers.h"
#include "handler_write.h"

#include "database/connect.h"
#include "database/sql_func.h"

#include "commands/error.h"
#include "commands/notify.h"

#include "shared/logger/logger.h"
#include "shared/qt/communication/functions.h"
#include "shared/qt/logger/logger_operators.h"

#include <QDateTime>
#include <QSet>
#include <QSqlQuery>

// Verbose log stream tagged with the "Application" module, used for the event-log entries below.
#define log_verbose_m alog::logger().verbose(alog_line_location, "Application")

using namespace communication;
using namespace communication::transport;

namespace {

// Compares the trimmed upper-case stored email with a value the caller trims and upper-cases the
// same way. Emails that differ only in letter case or surrounding spaces therefore count as one
// address.
const char* selectAddressByEmail = "SELECT ID FROM NOTIFY_ADDRESS WHERE TRIM(UPPER(EMAIL)) = ?";
// Column list for updateOrInsertStatement; the named parameters :ID, :NAME and :EMAIL bound later
// must match these names.
const char* addressFields = "ID, NAME, EMAIL";
const char* linkFields = "ADDRESS_ID, TRIGGER_ID";
// Used both when an address's links are replaced on modify and when an address is deleted.
const char* deleteAddressLinks = "DELETE FROM NOTIFY_ADDRESS_LINK WHERE ADDRESS_ID = ?";

const char* selectAddresses = "SELECT ID, NAME, EMAIL FROM NOTIFY_ADDRESS WHERE (1 = 1)";
const char* selectAddressesById = " AND ID = :ID ";
// Run once for each address read, to collect its trigger ids.
const char* selectAddressLinks = " SELECT TRIGGER_ID FROM NOTIFY_ADDRESS_LINK  WHERE ADDRESS_ID = ?";

const char* selectAddressName = "SELECT NAME FROM NOTIFY_ADDRESS WHERE ID = ?";
const char* deleteAddress = "DELETE FROM NOTIFY_ADDRESS WHERE ID = ?";

// Includes EMISSION_NEXT, which modify writes but selectTriggers does not read back, so listed
// triggers carry no next emission.
const char* triggerFields =
    "ID, NAME, TRIGGER_TYPE, THRESHOLD, EMISSION_INTERVAL, EMISSION_NEXT, SUBJECT,"
    " MESSAGE_TEMPLATE";

const char* selectTriggers =
    "SELECT ID, NAME, TRIGGER_TYPE, THRESHOLD, EMISSION_INTERVAL, SUBJECT, MESSAGE_TEMPLATE"
    " FROM NOTIFY_TRIGGER WHERE (1 = 1)";
const char* selectTriggersById = " AND ID = :TRIGGER_ID ";
const char* selectTriggersOrder = " ORDER BY TRIGGER_TYPE, NAME ";

// Used by the create handler to allow a single dorn trigger.
const char* countDornTriggers = "SELECT COUNT(*) FROM NOTIFY_TRIGGER WHERE TRIGGER_TYPE = 'dorn'";
const char* countEvlogTriggers = "SELECT COUNT(*) FROM NOTIFY_TRIGGER WHERE TRIGGER_TYPE = 'evlog'";

const char* selectTriggerName = "SELECT NAME FROM NOTIFY_TRIGGER WHERE ID = ?";
const char* deleteTrigger = "DELETE FROM NOTIFY_TRIGGER WHERE ID = ?";
// The links of a deleted trigger are removed in the same transaction as the trigger row.
const char* deleteTriggerLinks = "DELETE FROM NOTIFY_ADDRESS_LINK WHERE TRIGGER_ID = ?";

// Writes the address and replaces its links in one transaction; false after
// the error answer to the request
bool notifyAddressModify(const data::NotifyAddress& address, const Message::Ptr& request)
{
    HandlerWrite write {request, sendToWeb};
    if (!write.begin())
        return false;

    QSqlQuery q = write.query();
    // The email lookup decides uniqueness before anything is written.
    if (!write.exec(q, selectAddressByEmail, error::select_sql_statement,
                    address.email.toUpper().trimmed()))
        return false;
    // A match with a different id means another address already has this email. A match with the
    // same id is the row being edited and passes.
    if (q.first())
    {
        QUuidEx id;
        sql::assignValue(id, q.record(), "ID");
        if (id != address.id)
        {
            write.fail(error::notify_address_not_unique);
            return false;
        }
    }
    else if (sql::fetchFailed(q))
    {
        write.fail(error::select_sql_statement);
        return false;
    }
    // Releases the select so the same query object can be prepared for the write.
    q.finish();

    // Update-or-insert keyed on ID lets create and edit share this path.
    if (!q.prepare(sql::updateOrInsertStatement("NOTIFY_ADDRESS", addressFields, "ID")))
    {
        write.fail(error::insert_or_update_sql);
        return false;
    }
    sql::bindValue(q, ":ID", address.id);
    sql::bindValue(q, ":NAME", address.name);
    sql::bindValue(q, ":EMAIL", address.email);
    if (!write.exec(q, error::insert_or_update_sql))
        return false;

    // Existing links are dropped and then re-inserted, so afterwards the links equal
    // address.triggers exactly. An empty list leaves the address with no links.
    if (!write.exec(q, deleteAddressLinks, error::delete_sql_statement, address.id))
        return false;

    if (!address.triggers.isEmpty())
    {
        if (!q.prepare(sql::insertIntoStatement("NOTIFY_ADDRESS_LINK", linkFields)))
        {
            write.fail(error::insert_sql_statement);
            return false;
        }
        // The insert is prepared once and rebound for each trigger id. The first failing insert
        // returns without a commit.
        for (const QUuidEx& triggerId : address.triggers)
        {
            sql::bindValue(q, ":ADDRESS_ID", address.id);
            sql::bindValue(q, ":TRIGGER_ID", triggerId);
            if (!write.exec(q, error::insert_sql_statement))
                return false;
        }
    }
    // Commits the email check, the row write and the links together.
    return write.commit();
}

// The addresses with their trigger ids (the one with the id when it is not
// nil); false when the reading failed
bool notifyAddressList(const QUuidEx& id, QList<data::NotifyAddress>& addresses)
{
    addresses.clear();

    db::firebird::Driver::Ptr dbcon = dbpool().connect();
    // The address rows and their link rows are read on one transaction, so both see the same state
    // of the tables.
    db::firebird::Transaction::Ptr transact = db::firebird::createTransact(dbcon);
    db::firebird::AutoRollbackTransact rollback {transact};
    if (!transact->begin())
        return false;

    QSqlQuery q {db::firebird::createResult(transact)};
    // A second query object, so the links can be read while q is still positioned on its current
    // address.
    QSqlQuery qlink {db::firebird::createResult(transact)};

    if (!execAllOrOne(q, selectAddresses, selectAddressesById, ":ID", id))
        return false;

    while (q.next())
    {
        const QSqlRecord rec = q.record();
        data::NotifyAddress address;
        sql::assignValue(address.id, rec, "ID");
        sql::assignValue(address.name, rec, "NAME");
        sql::assignValue(address.email, rec, "EMAIL");

        // One link query per address row.
        if (!sql::exec(qlink, QString::fromLatin1(selectAddressLinks), address.id))
            return false;
        while (qlink.next())
        {
            QUuidEx triggerId;
            sql::assignValue(triggerId, qlink.record(), "TRIGGER_ID");
            address.triggers.append(triggerId);
        }
        // A failed link fetch aborts the whole list, leaving the addresses read so far in the
        // output.
        if (sql::fetchFailed(qlink))
            return false;
        addresses.append(address);
    }
    // Even after a full loop, a failed fetch of the address rows makes the result false.
    return !sql::fetchFailed(q);
}

bool isTriggerType(const QString& type)
{
    // Built once; the six accepted type names.
    static const QSet<QString> types {"cpu", "ram", "hdd", "cputmp", "dorn", "evlog"};
    return types.contains(type);
}

// Writes the trigger with its next emission one interval from now; false
// after the error answer to the request
bool notifyTriggerModify(const data::NotifyTrigger& trigger, const Message::Ptr& request)
{
    // The type is checked before any database work, so an unknown type never reaches the table.
    if (!isTriggerType(trigger.type))
    {
        sendWebError(request, error::notify_unknown_trigger_type);
        return false;
    }

    QSqlQuery q {db::firebird::createResult(dbpool().connect())};
    if (!q.prepare(sql::updateOrInsertStatement("NOTIFY_TRIGGER", triggerFields, "ID")))
    {
        sendWebError(request, error::insert_or_update_sql);
        return false;
    }

    // The interval is in minutes: 15 gives 900 seconds. Widening to qint64 before the multiply
    // keeps a large interval from overflowing.
    const QDateTime emissionNext =
        QDateTime::currentDateTime().addSecs(qint64(trigger.emissionInterval) * 60);

    sql::bindValue(q, ":ID", trigger.id);
    sql::bindValue(q, ":NAME", trigger.name);
    sql::bindValue(q, ":TRIGGER_TYPE", trigger.type);
    sql::bindValue(q, ":THRESHOLD", trigger.threshold);
    sql::bindValue(q, ":EMISSION_INTERVAL", trigger.emissionInterval);
    sql::bindValue(q, ":EMISSION_NEXT", emissionNext);
    sql::bindValue(q, ":SUBJECT", trigger.subject);
    sql::bindValue(q, ":MESSAGE_TEMPLATE", trigger.messageTemplate);
    // Any prepare or execute failure is answered with the same insert-or-update error.
    if (!q.exec())
    {
        sendWebError(request, error::insert_or_update_sql);
        return false;
    }
    return true;
}

// The triggers ordered by type and name (the one with the id when it is not
// nil); false when the query failed
bool notifyTriggerList(const QUuidEx& id, QList<data::NotifyTrigger>& triggers)
{
    triggers.clear();

    QSqlQuery q {db::firebird::createResult(dbpool().connect())};
    // The order clause is appended after the optional id condition, so a single trigger and the
    // full list share one statement shape.
    if (!execAllOrOne(q, selectTriggers, selectTriggersById, ":TRIGGER_ID", id,
                      selectTriggersOrder))
        return false;

    while (q.next())
    {
        const QSqlRecord rec = q.record();
        data::NotifyTrigger trigger;
        sql::assignValue(trigger.id, rec, "ID");
        sql::assignValue(trigger.name, rec, "NAME");
        sql::assignValue(trigger.type, rec, "TRIGGER_TYPE");
        sql::assignValue(trigger.threshold, rec, "THRESHOLD");
        sql::assignValue(trigger.emissionInterval, rec, "EMISSION_INTERVAL");
        sql::assignValue(trigger.subject, rec, "SUBJECT");
        sql::assignValue(trigger.messageTemplate, rec, "MESSAGE_TEMPLATE");
        triggers.append(trigger);
    }
    return !sql::fetchFailed(q);
}

// Deletes a row with its links in one transaction and gives the name the row
// had (empty when there was none); false after the error answer
bool deleteWithLinks(const Message::Ptr& request, const QUuidEx& id, const char* selectName,
                     const char* deleteRow, const char* deleteLinks, const error::Entry& notFound,
                     QString& name)
{
    // Shared by address and trigger deletion; only the three statements and the not-found error
    // differ.
    HandlerWrite write {request, sendToWeb};
    if (!write.begin())
        return false;

    QSqlQuery q = write.query();
    // The name select doubles as the existence check and supplies the name for the caller's log
    // entry.
    if (!write.exec(q, selectName, error::select_sql_statement, id))
        return false;
    // An unknown id deletes nothing and is answered as not found
    if (!q.first())
    {
        if (sql::fetchFailed(q))
            write.fail(error::select_sql_statement);
        else
            write.fail(notFound);
        return false;
    }
    // The name is taken before the row is deleted, since afterwards it cannot be read.
    sql::assignValue(name, q.record(), "NAME");
    q.finish();

    // The row and then its links are deleted on the same transaction; either failure returns
    // without a commit.
    if (!write.exec(q, deleteRow, error::delete_sql_statement, id))
        return false;
    if (!write.exec(q, deleteLinks, error::delete_sql_statement, id))
        return false;
    return write.commit();
}

} // namespace

void Application::registerNotifyHandlers()
{
    _funcInvoker.registration(command::NotifyAddressCreate,
                              &Application::command_NotifyAddressCreate, this);
    _funcInvoker.registration(command::NotifyAddressEdit, &Application::command_NotifyAddressEdit,
                              this);
    _funcInvoker.registration(command::NotifyAddressDelete,
                              &Application::command_NotifyAddressDelete, this);
    _funcInvoker.registration(command::NotifyAddressInfo, &Application::command_NotifyAddressInfo,
                              this);
    _funcInvoker.registration(command::NotifyAddressList, &Application::command_NotifyAddressList,
                              this);
    _funcInvoker.registration(command::NotifyTriggerCreate,
                              &Application::command_NotifyTriggerCreate, this);
    _funcInvoker.registration(command::NotifyTriggerEdit, &Application::command_NotifyTriggerEdit,
                              this);
    _funcInvoker.registration(command::NotifyTriggerDelete,
                              &Application::command_NotifyTriggerDelete, this);
    _funcInvoker.registration(command::NotifyTriggerInfo, &Application::command_NotifyTriggerInfo,
                              this);
    _funcInvoker.registration(command::NotifyTriggerList, &Application::command_NotifyTriggerList,
                              this);
}

void Application::command_NotifyAddressCreate(const Message::Ptr& message)
{
    data::NotifyAddressCreate address;
    if (!readContent(message, address))
        return;
    if (!webAdminRequired(message))
        return;

    // The server assigns the id, replacing any id in the request.
    address.id = QUuidEx(QUuid::createUuid());
    if (!notifyAddressModify(address, message))
        return;

    // The event is logged only after the write has committed.
    log_verbose_m << EventLog(u8"Создан адресат отправки уведомлений '%1'", address.name)
                  << EventUser(message->tag(0));
    sendWebAnswer(message, address);
}

void Application::command_NotifyAddressEdit(const Message::Ptr& message)
{
    data::NotifyAddressEdit address;
    if (!readContent(message, address))
        return;
    if (!webAdminRequired(message))
        return;

    if (!notifyAddressModify(address, message))
        return;

    log_verbose_m << EventLog(u8"Изменен адресат отправки уведомлений '%1'", address.name)
                  << EventUser(message->tag(0));
    sendWebAnswer(message, address);
}

void Application::command_NotifyAddressDelete(const Message::Ptr& message)
{
    data::NotifyAddressDelete addressDelete;
    if (!readContent(message, addressDelete))
        return;
    if (!webAdminRequired(message))
        return;

    QString name;
    // Uses the address statements and the address not-found error.
    if (!deleteWithLinks(message, addressDelete.id, selectAddressName, deleteAddress,
                         deleteAddressLinks, error::notify_address_not_found, name))
        return;

    log_verbose_m << EventLog(u8"Удален адресат отправки уведомлений '%1'", name)
                  << EventUser(message->tag(0));
    sendWebAnswer(message, addressDelete);
}

void Application::command_NotifyAddressInfo(const Message::Ptr& message)
{
    data::NotifyAddressInfo addressInfo;
    if (!readContent(message, addressInfo))
        return;

    QList<data::NotifyAddress> addresses;
    // The read flag and the rows go to sendWebInfo together with the not-found error.
    const bool read = notifyAddressList(addressInfo.id, addresses);
    sendWebInfo<data::NotifyAddressInfoA>(message, read, addresses,
                                          error::notify_address_not_found);
}

void Application::command_NotifyAddressList(const Message::Ptr& message)
{
    data::NotifyAddressList list;
    if (!readContent(message, list))
        return;

    // A nil id selects every address.
    const bool read = notifyAddressList(QUuidEx(), list.items);
    sendWebList(message, read, list);
}

void Application::command_NotifyTriggerCreate(const Message::Ptr& message)
{
    data::NotifyTriggerCreate trigger;
    if (!readContent(message, trigger))
        return;
    if (!webAdminRequired(message))
        return;

    // At most one trigger of each of these types
    const char* countSql = nullptr;
    const error::Entry* exists = nullptr;
    // Types other than dorn and evlog skip the count and go straight to the write.
    if (trigger.type == "dorn")
    {
        countSql = countDornTriggers;
        exists = &error::notify_dorn_already_exists;
    }
    else if (trigger.type == "evlog")
    {
        countSql = countEvlogTriggers;
        exists = &error::notify_evlog_already_exists;
    }
    if (countSql)
    {
        QSqlQuery q {db::firebird::createResult(dbpool().connect())};
        if (!sql::exec(q, QString::fromLatin1(countSql)))
        {
            sendWebError(message, error::select_sql_statement);
            return;
        }
        qint64 count = 0;
        // With no row and no fetch failure, count stays 0 and the create goes ahead.
        if (q.first())
            sql::assignValue(count, q.record(), "COUNT");
        else if (sql::fetchFailed(q))
        {
            sendWebError(message, error::select_sql_statement);
            return;
        }
        // Any existing trigger of the type rejects the request with that type's own error.
        if (count != 0)
        {
            sendWebError(message, *exists);
            return;
        }
    }

    // The server assigns the id only after the count check has passed.
    trigger.id = QUuidEx(QUuid::createUuid());
    if (!notifyTriggerModify(trigger, message))
        return;

    log_verbose_m << EventLog(u8"Создан триггер уведомления '%1'", trigger.name)
                  << EventUser(message->tag(0));
    sendWebAnswer(message, trigger);
}

void Application::command_NotifyTriggerEdit(const Message::Ptr& message)
{
    data::NotifyTriggerEdit trigger;
    if (!readContent(message, trigger))
        return;
    if (!webAdminRequired(message))
        return;

    if (!notifyTriggerModify(trigger, message))
        return;

    log_verbose_m << EventLog(u8"Изменен триггер уведомления '%1'", trigger.name)
                  << EventUser(message->tag(0));
    sendWebAnswer(message, trigger);
}

void Application::command_NotifyTriggerDelete(const Message::Ptr& message)
{
    data::NotifyTriggerDelete triggerDelete;
    if (!readContent(message, triggerDelete))
        return;
    if (!webAdminRequired(message))
        return;

    QString name;
    // Uses the trigger statements and the trigger not-found error.
    if (!deleteWithLinks(message, triggerDelete.id, selectTriggerName, deleteTrigger,
                         deleteTriggerLinks, error::notify_trigger_not_found, name))
        return;

    log_verbose_m << EventLog(u8"Удален триггер уведомления '%1'", name)
                  << EventUser(message->tag(0));
    sendWebAnswer(message, triggerDelete);
}

void Application::command_NotifyTriggerInfo(const Message::Ptr& message)
{
    data::NotifyTriggerInfo triggerInfo;
    if (!readContent(message, triggerInfo))
        return;

    QList<data::NotifyTrigger> triggers;
    const bool read = notifyTriggerList(triggerInfo.id, triggers);
    // The read flag and the rows go to sendWebInfo together with the trigger not-found error.
    sendWebInfo<data::NotifyTriggerInfoA>(message, read, triggers, error::notify_trigger_not_found);
}

void Application::command_NotifyTriggerList(const Message::Ptr& message)
{
    data::NotifyTriggerList list;
    if (!readContent(message, list))
        return;

    // A nil id selects every trigger, ordered by type and then by name.
    const bool read = notifyTriggerList(QUuidEx(), list.items);
    sendWebList(message, read, list);
}
