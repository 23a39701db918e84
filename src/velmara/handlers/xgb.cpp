// Application: XGBoost parameter sets

#include "service/application.h"
#include "common/connections.h"
#include "handler_answers.h"
#include "handler_write.h"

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
// UPDATE OR INSERT matches on the pair (ID, NAME). A parameter name already in the set is
// overwritten, and a new name is added.
const char* updateOrInsertParam =
    "UPDATE OR INSERT INTO MODEL_XGB (ID, NAME, CONTENT, ENABLED)"
    " VALUES (?, ?, ?, ?) MATCHING (ID, NAME)";
// This uses the same NULL-matching comparison as selectParams, so the default set's parameters can
// be deleted and toggled too.
const char* deleteParam = "DELETE FROM MODEL_XGB WHERE ID IS NOT DISTINCT FROM ? AND NAME = ?";
const char* updateEnabled =
    "UPDATE MODEL_XGB SET ENABLED = ? WHERE ID IS NOT DISTINCT FROM ? AND NAME = ?";

// The write answers carry only the set's id; their other fields are left default-constructed.
template<typename T>
T answerId(const QUuidEx& id)
{
    T data;
    data.id = id;
    return data;
}

// Changes of a set need an administrator. Runs `exec` for each parameter of
// the request in one transaction and answers with the set's id
template<typename Answer, typename Request, typename Exec>
void writeParams(const Message::Ptr& message, const Request& request, Exec exec)
{
    if (!webAdminRequired(message))
        return;

    // The loop returns at the first failed exec, before the commit. The answer goes out only after
    // every exec and the commit have succeeded.
    HandlerWrite write {message, sendToWeb};
    if (!write.begin())
        return;
    for (const data::XgbParam& param : request.items)
    {
        // Each parameter runs on a fresh query taken from the same write.
        QSqlQuery q = write.query();
        if (!exec(write, q, param))
            return;
    }
    if (!write.commit())
        return;

    sendWebAnswer(message, answerId<Answer>(request.id));
}

} // namespace

// Binds the four XGBoost command ids to their handlers on this Application.
void Application::registerXgbHandlers()
{
    _funcInvoker.registration(command::ModelXgbInfo, &Application::command_ModelXgbInfo, this);
    _funcInvoker.registration(command::ModelXgbEdit, &Application::command_ModelXgbEdit, this);
    _funcInvoker.registration(command::ModelXgbDelete, &Application::command_ModelXgbDelete, this);
    _funcInvoker.registration(command::ModelXgbOption, &Application::command_ModelXgbOption, this);
}

// Reads all parameters of one set. An unknown id gives an empty list, not an error.
void Application::command_ModelXgbInfo(const Message::Ptr& message)
{
    data::ModelXgbInfo info;
    if (!readContent(message, info))
        return;

    QSqlQuery q {db::firebird::createResult(dbpool().connect())};
    if (!sql::exec(q, selectParams, info.id))
    {
        sendWebError(message, error::select_sql_statement);
        return;
    }

    data::ModelXgbInfoA set;
    set.id = info.id;
    while (q.next())
    {
        const QSqlRecord rec = q.record();
        data::XgbParam param;
        param.enabled = false;
        sql::assignValue(param.name, rec, "NAME");
        sql::assignValue(param.value, rec, "CONTENT");
        sql::assignValue(param.enabled, rec, "ENABLED");
        set.items.append(param);
    }
    if (sql::fetchFailed(q))
    {
        sendWebError(message, error::select_sql_statement);
        return;
    }
    sendWebAnswer(message, set);
}

// Creates or overwrites each parameter of the request in set edit.id, all in one transaction.
void Application::command_ModelXgbEdit(const Message::Ptr& message)
{
    data::ModelXgbEdit edit;
    if (!readContent(message, edit))
        return;

    writeParams<data::ModelXgbEditA>(
        message, edit, [&edit](HandlerWrite& write, QSqlQuery& q, const data::XgbParam& param) {
            return write.exec(q, updateOrInsertParam, error::update_sql_statement, edit.id,
                              param.name, param.value, param.enabled);
        });
}

// Removes parameters by name. A name with no row deletes nothing and is still answered with
// success, because affected rows are not checked.
void Application::command_ModelXgbDelete(const Message::Ptr& message)
{
    data::ModelXgbDelete del;
    if (!readContent(message, del))
        return;

    writeParams<data::ModelXgbDeleteA>(
        message, del, [&del](HandlerWrite& write, QSqlQuery& q, const data::XgbParam& param) {
            return write.exec(q, deleteParam, error::delete_sql_statement, del.id, param.name);
        });
}

// Sets ENABLED for one named parameter. As with delete, a missing id or name still commits and
// answers.
void Application::command_ModelXgbOption(const Message::Ptr& message)
{
    data::ModelXgbOption option;
    if (!readContent(message, option))
        return;
    if (!webAdminRequired(message))
        return;

    HandlerWrite write {message, sendToWeb};
    if (!write.begin())
        return;
    QSqlQuery q = write.query();
    if (!write.exec(q, updateEnabled, error::update_sql_statement, option.enable, option.id,
                    option.name))
        return;
    if (!write.commit())
        return;

    sendWebAnswer(message, answerId<data::ModelXgbOptionA>(option.id));
}
