// Application: models and scores

#include "service/application.h"
#include "common/connections.h"
#include "common/event_log.h"
#include "common/functions.h"
#include "handler_answers.h"
#include "handler_write.h"
#include "models_list.h"
#include "common/user_rights.h"
#include "sync/send_score.h"

#include "commands/error.h"
#include "commands/model.h"
#include "commands/score.h"

#include "shared/logger/logger.h"
#include "shared/qt/communication/functions.h"

#include <QSqlQuery>

// Both macros tag log lines with the module name Application and the source location.
#define log_error_m   alog::logger().error(alog_line_location, "Application")
#define log_verbose_m alog::logger().verbose(alog_line_location, "Application")

using namespace communication;
using namespace communication::transport;

namespace {

// Statements and texts of one table of the family
struct Family
{
    // Passed to models::contentList as the table of list and info requests.
    const char* table;

    // Each pair differs only by the trailing USER_ID marker: the Own form is used for a
    // non-administrator, so a row of another owner matches nothing.
    const char* update;    // edit by id
    const char* updateOwn; // edit by id and owner
    const char* selectName;
    const char* selectNameOwn;
    const char* archive;
    const char* archiveOwn;

    // A row that depends on the content (with its binding)
    const char* dependency;
    // When set, it is bound before the id: the model family binds its text to TASK_TYPE, while the
    // score family leaves it null and binds the id alone.
    const char* dependencyTaskType; // first value of the dependency query, or null

    // hasChild answers a dependent row found without force; notFound answers a missing id or, for
    // a user, another owner's row.
    const error::Entry& hasChild;
    const error::Entry& notFound;

    // Event-log texts; %1 takes the row's name.
    const char* edited;
    const char* editFailed;
    const char* deleted;
};

const Family& modelFamily()
{
    // A function-local static is built once on the first call, so the references returned and held
    // by callers stay valid.
    static const Family family {
        "MODEL",
        "UPDATE MODEL SET NAME = ?, DESCRIPTION = ?, IS_PUBLIC = ? WHERE ID = ?",
        "UPDATE MODEL SET NAME = ?, DESCRIPTION = ?, IS_PUBLIC = ? WHERE ID = ? AND USER_ID = ?",
        "SELECT NAME FROM MODEL WHERE ID = ?",
        "SELECT NAME FROM MODEL WHERE ID = ? AND USER_ID = ?",
        "UPDATE MODEL SET IS_ARCHIVE = 1 WHERE ID = ?",
        "UPDATE MODEL SET IS_ARCHIVE = 1 WHERE ID = ? AND USER_ID = ?",
        "SELECT ID FROM TASK WHERE TASK_TYPE = ? AND MODEL_ID = ?",
        "score_calc",
        error::model_has_child,
        error::model_not_found,
        u8"Модель '%1' изменена",
        u8"Ошибка редактирования модели '%1'",
        u8"Модель '%1' удалена",
    };
    return family;
}

const Family& scoreFamily()
{
    // A REPORT row with the score's id blocks deletion unless it is forced.
    static const Family family {
        "SCORE",
        "UPDATE SCORE SET NAME = ?, DESCRIPTION = ?, IS_PUBLIC = ? WHERE ID = ?",
        "UPDATE SCORE SET NAME = ?, DESCRIPTION = ?, IS_PUBLIC = ? WHERE ID = ? AND USER_ID = ?",
        "SELECT NAME FROM SCORE WHERE ID = ?",
        "SELECT NAME FROM SCORE WHERE ID = ? AND USER_ID = ?",
        "UPDATE SCORE SET IS_ARCHIVE = 1 WHERE ID = ?",
        "UPDATE SCORE SET IS_ARCHIVE = 1 WHERE ID = ? AND USER_ID = ?",
        "SELECT ID FROM REPORT WHERE SCORE_ID = ?",
        nullptr,
        error::score_has_child,
        error::score_not_found,
        u8"Применение '%1' изменено",
        u8"Ошибка редактирования применения '%1'",
        u8"Применение '%1' удалено",
    };
    return family;
}

// Used by command_NeedSendScore to tell a missing score apart before the status update.
const char* selectScoreCount = "SELECT COUNT(*) FROM SCORE WHERE ID = ?";
const char* updateSendStatus = "UPDATE SCORE SET SEND_STATUS = ? WHERE ID = ?";
// The owner form leaves another owner's score untouched, with zero rows affected.
const char* updateSendStatusOwn = "UPDATE SCORE SET SEND_STATUS = ? WHERE ID = ? AND USER_ID = ?";

// The acting user (tag 0) may change rows of the request's user: an
// administrator any row, a user only his own. A refusal is answered.
bool ownerRule(const Message::Ptr& message, const QUuidEx& userId, bool& isAdmin)
{
    // Tag 0 is the key under which uright() knows the acting user.
    const quint64 hashId = message->tag(0);
    // isAdmin is written on every path, so callers may read it after a false return as well.
    isAdmin = uright().isAdmin(hashId);
    if (isAdmin)
        return true;

    // A null acting id never passes, even when the request's userId is null too.
    const QUuidEx actingId = uright().userId(hashId);
    if (!actingId.isNull() && actingId == userId)
        return true;

    // On refusal the answer is sent here; callers only return.
    sendWebError(message, error::admin_privileges);
    return false;
}

// Who may see which rows: an administrator all, a user his own and public ones
models::Viewer viewerOf(const Message::Ptr& message)
{
    const quint64 hashId = message->tag(0);
    models::Viewer viewer;
    // Only a non-administrator gets a userId; an administrator's viewer keeps the default one.
    viewer.isAdmin = uright().isAdmin(hashId);
    if (!viewer.isAdmin)
        viewer.userId = uright().userId(hashId);
    return viewer;
}

// Changes name, description and public flag; true when it is done (the
// caller answers then)
bool contentEdit(const Message::Ptr& message, const Family& family, const data::RecordEdit& edit)
{
    // Filled by ownerRule; it picks the plain or the Own statement below.
    bool isAdmin;
    if (!ownerRule(message, edit.userId, isAdmin))
        return false;

    const quint64 hashId = message->tag(0);
    // The write object answers each failing step below once, through sendToWeb.
    HandlerWrite write {message, sendToWeb};
    if (!write.begin())
        return false;

    QSqlQuery q = write.query();
    // sql::exec is called directly, not write.exec, so the failure path can call fail and also log
    // the edit failure. Values follow the markers: name, description, public flag, id, then the
    // owner for the Own form.
    const bool updated = isAdmin ? sql::exec(q, family.update, edit.name, edit.description,
                                             edit.isPublic, edit.id)
                                 : sql::exec(q, family.updateOwn, edit.name, edit.description,
                                             edit.isPublic, edit.id, edit.userId);
    if (!updated)
    {
        write.fail(error::update_sql_statement);
        log_error_m << EventLog(family.editFailed, edit.name) << EventContent(edit.id)
                    << EventUser(hashId);
        return false;
    }

    // Unknown id, or a row of another owner
    if (q.numRowsAffected() <= 0)
    {
        write.fail(family.notFound);
        return false;
    }

    // commit answers commit_transaction itself; the failure is only logged here.
    if (!write.commit())
    {
        log_error_m << EventLog(family.editFailed, edit.name) << EventContent(edit.id)
                    << EventUser(hashId);
        return false;
    }

    // Logged only after the commit, so a rolled-back edit never appears as done.
    log_verbose_m << EventLog(family.edited, edit.name) << EventContent(edit.id)
                  << EventUser(hashId);
    return true;
}

// Archives the row; true when it is done (the caller answers then)
bool contentDelete(const Message::Ptr& message, const Family& family, const data::RecordDelete& del)
{
    bool isAdmin;
    if (!ownerRule(message, del.userId, isAdmin))
        return false;

    HandlerWrite write {message, sendToWeb};
    if (!write.begin())
        return false;

    // The row must be there, and for a user be his own
    QSqlQuery q = write.query();
    // Reading the name first gives the log its text after archiving, and answers notFound before
    // any dependency check; the Own form already rejects another owner's row here.
    const bool selected = isAdmin ? write.exec(q, family.selectName, error::select_sql_statement,
                                               del.id)
                                  : write.exec(q, family.selectNameOwn, error::select_sql_statement,
                                               del.id, del.userId);
    if (!selected)
        return false;
    if (!q.next())
    {
        write.fail(family.notFound);
        return false;
    }
    QString name;
    sql::assignValue(name, q.record(), "NAME");
    // Releases the result set before the next statement of the same transaction.
    q.finish();

    // With force set, dependent rows are ignored and the row is archived anyway.
    if (!del.force)
    {
        QSqlQuery qdep = write.query();
        // For the model family the bound values are the task type, then the id, e.g.
        // ('score_calc', id); for scores only the id.
        const bool depSelected = family.dependencyTaskType
                                     ? write.exec(qdep, family.dependency,
                                                  error::select_sql_statement,
                                                  family.dependencyTaskType, del.id)
                                     : write.exec(qdep, family.dependency,
                                                  error::select_sql_statement, del.id);
        if (!depSelected)
            return false;
        // One dependent row is enough to refuse; the guard then rolls the transaction back.
        if (qdep.next())
        {
            write.fail(family.hasChild);
            return false;
        }
    }

    // Deletion only sets IS_ARCHIVE = 1; the row stays in the table.
    QSqlQuery qarch = write.query();
    const bool archived = isAdmin ? write.exec(qarch, family.archive, error::update_sql_statement,
                                               del.id)
                                  : write.exec(qarch, family.archiveOwn,
                                               error::update_sql_statement, del.id, del.userId);
    if (!archived)
        return false;
    // A zero count here is answered as notFound too, before any commit.
    if (qarch.numRowsAffected() <= 0)
    {
        write.fail(family.notFound);
        return false;
    }

    if (!write.commit())
        return false;

    // Uses the name read before archiving; reached only after a successful commit.
    log_verbose_m << EventLog(family.deleted, name) << EventContent(del.id)
                  << EventUser(message->tag(0));
    return true;
}

template<typename ListT>
void answerList(const Message::Ptr& message, const char* table, ListT& list)
{
    // contentList fills list.items for the viewer; the answer is the request's own list record, so
    // its filter and paging return with the items.
    const bool read = models::contentList(table, list.paging, list.filter, list.items,
                                          viewerOf(message));
    sendWebList(message, read, list);
}

// The one row of the id that the acting user may see, or false after the answer
template<typename Record, typename Filter>
bool contentInfo(const Message::Ptr& message, const char* table, const QUuidEx& id,
                 const error::Entry& notFound, Record& record)
{
    // Zero limit and offset, with total -1, are passed together with a filter on the id alone.
    data::PagingInfo paging;
    paging.limit = 0;
    paging.offset = 0;
    paging.total = -1;

    Filter filter;
    filter.id = id;
    // Archived rows are included, so an archived row is still found by its id.
    filter.archive = data::filter::Archive::All;

    QList<Record> list;
    // The viewer's restriction applies: a row the user may not see comes back empty and is
    // answered as notFound, like a missing id.
    if (!models::contentList(table, paging, filter, list, viewerOf(message)))
    {
        sendWebError(message, error::select_sql_statement);
        return false;
    }
    if (list.isEmpty())
    {
        sendWebError(message, notFound);
        return false;
    }
    record = list.first();
    return true;
}

} // namespace

void Application::registerModelHandlers()
{
    // Each command id is mapped to a member handler called with the request message.
    _funcInvoker.registration(command::ModelList, &Application::command_ModelList, this);
    _funcInvoker.registration(command::ModelInfo, &Application::command_ModelInfo, this);
    _funcInvoker.registration(command::ModelEdit, &Application::command_ModelEdit, this);
    _funcInvoker.registration(command::ModelDelete, &Application::command_ModelDelete, this);
    _funcInvoker.registration(command::ScoreList, &Application::command_ScoreList, this);
    _funcInvoker.registration(command::ScoreInfo, &Application::command_ScoreInfo, this);
    _funcInvoker.registration(command::ScoreEdit, &Application::command_ScoreEdit, this);
    _funcInvoker.registration(command::ScoreDelete, &Application::command_ScoreDelete, this);
    _funcInvoker.registration(command::NeedSendScore, &Application::command_NeedSendScore, this);
}

void Application::command_ModelList(const Message::Ptr& message)
{
    data::ModelList list;
    if (!readContent(message, list))
        return;
    answerList(message, modelFamily().table, list);
}

void Application::command_ScoreList(const Message::Ptr& message)
{
    data::ScoreList list;
    if (!readContent(message, list))
        return;
    answerList(message, scoreFamily().table, list);
}

void Application::command_ModelInfo(const Message::Ptr& message)
{
    data::ModelInfo info;
    if (!readContent(message, info))
        return;

    data::Model model;
    // The filter type cannot be deduced from the arguments, so both template types are given.
    if (!contentInfo<data::Model, data::ModelFilter>(message, modelFamily().table, info.id,
                                                     error::model_not_found, model))
        return;

    data::ModelInfoA answer;
    // Copies the read record into the base part of the answer record; the answer's own members
    // keep their defaults.
    static_cast<data::Model&>(answer) = model;
    sendWebAnswer(message, answer);
}

void Application::command_ScoreInfo(const Message::Ptr& message)
{
    data::ScoreInfo info;
    if (!readContent(message, info))
        return;

    data::Score score;
    if (!contentInfo<data::Score, data::ScoreFilter>(message, scoreFamily().table, info.id,
                                                     error::score_not_found, score))
        return;

    data::ScoreInfoA answer;
    static_cast<data::Score&>(answer) = score;
    sendWebAnswer(message, answer);
}

void Application::command_ModelEdit(const Message::Ptr& message)
{
    data::ModelEdit edit;
    if (!readContent(message, edit))
        return;
    // The edit content is echoed only on success; every failure was already answered inside
    // contentEdit.
    if (contentEdit(message, modelFamily(), edit))
        sendWebAnswer(message, edit);
}

void Application::command_ScoreEdit(const Message::Ptr& message)
{
    data::ScoreEdit edit;
    if (!readContent(message, edit))
        return;
    if (contentEdit(message, scoreFamily(), edit))
        sendWebAnswer(message, edit);
}

void Application::command_ModelDelete(const Message::Ptr& message)
{
    data::ModelDelete del;
    if (!readContent(message, del))
        return;
    // As with edit, a false result has already been answered.
    if (contentDelete(message, modelFamily(), del))
        sendWebAnswer(message, del);
}

void Application::command_ScoreDelete(const Message::Ptr& message)
{
    data::ScoreDelete del;
    if (!readContent(message, del))
        return;
    if (contentDelete(message, scoreFamily(), del))
        sendWebAnswer(message, del);
}

void Application::command_NeedSendScore(const Message::Ptr& message)
{
    data::NeedSendScore need;
    if (!readContent(message, need))
        return;

    bool isAdmin;
    if (!ownerRule(message, need.userId, isAdmin))
        return;

    HandlerWrite write {message, sendToWeb};
    if (!write.begin())
        return;

    QSqlQuery q = write.query();
    // Counting first lets a missing score answer score_not_found before any update is tried.
    if (!write.exec(q, selectScoreCount, error::select_sql_statement, need.id))
        return;
    // No row read counts as zero.
    const qint64 count = q.next() ? q.value(0).toLongLong() : 0;
    q.finish();
    if (count == 0)
    {
        write.fail(error::score_not_found);
        return;
    }

    QSqlQuery qup = write.query();
    // The NeedSend status is bound first, then the id and, for a user, the owner.
    const bool updated = isAdmin ? write.exec(qup, updateSendStatus, error::update_sql_statement,
                                              SendScoreStatus::NeedSend, need.id)
                                 : write.exec(qup, updateSendStatusOwn, error::update_sql_statement,
                                              SendScoreStatus::NeedSend, need.id, need.userId);
    if (!updated)
        return;

    // A score of another owner is not there for this user
    if (qup.numRowsAffected() <= 0)
    {
        write.fail(error::score_not_found);
        return;
    }
    if (!write.commit())
        return;

    // The answer goes out only after the commit and echoes the request's content.
    sendWebAnswer(message, need);

    // Reached only when the new status is committed and answered.
    task::sendScore().resetBackoff();
}
