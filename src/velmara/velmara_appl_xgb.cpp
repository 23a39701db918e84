// Application: XGBoost parameter sets

#include "velmara_appl.h"
#include "connections.h"
#include "handler_write.h"
#include "user_rights.h"

#include "commands/error.h"
#include "commands/xgboost.h"

#include "database/connect.h"
#include "database/firebird_driver.h"
#include "database/sql_func.h"

#include "shared/qt/communication/functions.h"

#include <QSqlQuery>

using namespace communication;
using namespace communication::transport;

namespace {

// The default set has the nil id, stored as NULL: ids are compared so that
// NULL matches NULL
const char* selectParams =
    "SELECT NAME, CONTENT, ENABLED FROM MODEL_XGB WHERE ID IS NOT DISTINCT FROM ?";
// A parameter is keyed by set id and name: an existing pair is updated and a new one is inserted.
const char* updateOrInsertParam =
    "UPDATE OR INSERT INTO MODEL_XGB (ID, NAME, CONTENT, ENABLED)"
    " VALUES (?, ?, ?, ?) MATCHING (ID, NAME)";
// IS NOT DISTINCT FROM lets the nil id, stored as NULL, match the default set here too.
const char* deleteParam = "DELETE FROM MODEL_XGB WHERE ID IS NOT DISTINCT FROM ? AND NAME = ?";
const char* updateEnabled =
    "UPDATE MODEL_XGB SET ENABLED = ? WHERE ID IS NOT DISTINCT FROM ? AND NAME = ?";

void sendAnswer(const Message::Ptr& answer)
{
    webCon().send(answer);
}

template<typename T>
void answerWith(const Message::Ptr& message, const T& data)
{
    Message::Ptr answer = message->cloneForAnswer();
    writeToMessage(data, answer);
    webCon().send(answer);
}

// Changes of a set need an administrator (tag 0); a refusal is answered
bool adminRequired(const Message::Ptr& message)
{
    // Only tag 0 of the message carries the user checked for administrator rights.
    if (uright().isAdmin(message->tag(0)))
        return true;

    Message::Ptr answer = message->cloneForAnswer();
    writeToMessage(data::MessageError(error::admin_privileges), answer);
    webCon().send(answer);
    return false;
}

// Builds an answer that carries only the set id.
template<typename T>
T answerId(const QUuidEx& id)
{
    T data;
    data.id = id;
    return data;
}

} // namespace

void Application::registerXgbHandlers()
{
    _funcInvoker.registration(command::ModelXgbInfo, &Application::command_ModelXgbInfo, this);
    _funcInvoker.registration(command::ModelXgbEdit, &Application::command_ModelXgbEdit, this);
    _funcInvoker.registration(command::ModelXgbDelete, &Application::command_ModelXgbDelete, this);
    _funcInvoker.registration(command::ModelXgbOption, &Application::command_ModelXgbOption, this);
}

// Reading a set has no administrator check. An id with no rows answers an empty item list.
void Application::command_ModelXgbInfo(const Message::Ptr& message)
{
    data::ModelXgbInfo info;
    if (!readContent(message, info))
        return;

    QSqlQuery q {db::firebird::createResult(dbpool().connect())};
    if (!sql::exec(q, selectParams, info.id))
    {
        Message::Ptr answer = message->cloneForAnswer();
        writeToMessage(data::MessageError(error::select_sql_statement), answer);
        webCon().send(answer);
        return;
    }

    data::ModelXgbInfoA set;
    set.id = info.id;
    while (q.next())
    {
        const QSqlRecord rec = q.record();
        data::XgbParam param;
        // enabled starts false so it has a defined value before the ENABLED column is read.
        param.enabled = false;
        sql::assignValue(param.name, rec, "NAME");
        sql::assignValue(param.value, rec, "CONTENT");
        sql::assignValue(param.enabled, rec, "ENABLED");
        set.items.append(param);
    }
    answerWith(message, set);
}

void Application::command_ModelXgbEdit(const Message::Ptr& message)
{
    data::ModelXgbEdit edit;
    // The content is read before the rights check, so a non-admin's unreadable message is answered
    // with the parse error.
    if (!readContent(message, edit))
        return;
    if (!adminRequired(message))
        return;

    HandlerWrite write {message, sendAnswer};
    if (!write.begin())
        return;
    // All items share one transaction. The first failing statement returns before the commit, so
    // none of the items are kept.
    for (const data::XgbParam& param : edit.items)
    {
        QSqlQuery q = write.query();
        if (!write.exec(q, updateOrInsertParam, error::update_sql_statement, edit.id, param.name,
                        param.value, param.enabled))
            return;
    }
    if (!write.commit())
        return;

    answerWith(message, answerId<data::ModelXgbEditA>(edit.id));
}

void Application::command_ModelXgbDelete(const Message::Ptr& message)
{
    data::ModelXgbDelete del;
    if (!readContent(message, del))
        return;
    if (!adminRequired(message))
        return;

    HandlerWrite write {message, sendAnswer};
    if (!write.begin())
        return;
    for (const data::XgbParam& param : del.items)
    {
        QSqlQuery q = write.query();
        if (!write.exec(q, deleteParam, error::delete_sql_statement, del.id, param.name))
            return;
    }
    if (!write.commit())
        return;

    answerWith(message, answerId<data::ModelXgbDeleteA>(del.id));
}

void Application::command_ModelXgbOption(const Message::Ptr& message)
{
    data::ModelXgbOption option;
    if (!readContent(message, option))
        return;
    if (!adminRequired(message))
        return;

    HandlerWrite write {message, sendAnswer};
    if (!write.begin())
        return;
    QSqlQuery q = write.query();
    // A name that matches no row still commits and answers success.
    if (!write.exec(q, updateEnabled, error::update_sql_statement, option.enable, option.id,
                    option.name))
        return;
    if (!write.commit())
        return;

    answerWith(message, answerId<data::ModelXgbOptionA>(option.id));
}
