// Application: task control and the learning and scoring task commands

#include "service/application.h"
#include "common/event_log.h"
#include "common/functions.h"
#include "handler_write.h"
#include "task_command_support.h"

#include "tasks/clock.h"
#include "tasks/scheduler.h"
#include "tasks/task_table.h"

#include "database/connect.h"
#include "database/sql_func.h"

#include "commands/commands.h"
#include "commands/error.h"
#include "commands/nsi.h"
#include "commands/task.h"

#include "shared/logger/logger.h"
#include "shared/qt/logger/logger_operators.h"

#include <QSqlQuery>

#include <optional>

// Every log line of these handlers goes out under the Scheduler module name.
#define log_error_m   alog::logger().error(alog_line_location, "Scheduler")
#define log_info_m    alog::logger().info(alog_line_location, "Scheduler")
#define log_verbose_m alog::logger().verbose(alog_line_location, "Scheduler")

using namespace communication;

namespace task {

namespace {

// A task counts as periodic here when any of the three regularity columns is positive. The type is
// bound as the text that getTaskString gives.
const char* countRegularTasks =
    "SELECT COUNT(*) FROM TASK WHERE TASK_TYPE = ?"
    " AND (REGULARITY_MONTH > 0 OR REGULARITY_DAY > 0 OR REGULARITY_HOUR > 0)";

// Start-now checks the run mode and the owner of this row before it changes anything.
const char* selectStartNow = "SELECT NAME, IS_PERIODIC, USER_ID FROM TASK WHERE ID = ?";
// One-time start: both times are set, and the attempt counter and the complete flag are reset, so
// the row stands as not run, not complete and with no attempts used.
const char* startSingle =
    "UPDATE TASK SET RUN_DATETIME = :RUN_DATETIME, NEXT_DATETIME = :NEXT_DATETIME,"
    " EXEC_STATUS = :EXEC_STATUS, ATTEMPT_COUNTER = 0, IS_COMPLETE = 0 WHERE ID = :ID";
// Periodic start leaves the schedule as stored, sets FORCED and resets the attempt counter.
const char* startPeriodic = "UPDATE TASK SET FORCED = 1, ATTEMPT_COUNTER = 0 WHERE ID = :ID";

// Interruption reads the old status and the run mode, which decide between settling the row in the
// database and interrupting a task the scheduler holds.
const char* selectInterrupt =
    "SELECT NAME, EXEC_STATUS, NEXT_DATETIME, IS_PERIODIC, USER_ID FROM TASK WHERE ID = ?";
// These run after interrupting a task that waited for synchronisation: a periodic task drops
// FORCED, and a one-time task is marked complete.
const char* clearForced = "UPDATE TASK SET FORCED = 0 WHERE ID = ?";
const char* setComplete = "UPDATE TASK SET IS_COMPLETE = 1 WHERE ID = ?";
// This row is sent to the web server as an unsolicited progress event after a waiting task is
// interrupted.
const char* selectProgressEvent =
    "SELECT ID, USER_ID, TASK_TYPE, NAME, DESCRIPTION, CREATE_DATE, IS_PERIODIC, EXEC_STATUS"
    " FROM TASK WHERE ID = ?";
// The stored progress, used only when the scheduler does not hold the task.
const char* selectTaskProgress =
    "SELECT TASK_TYPE, NAME, DESCRIPTION, CREATE_DATE, EXEC_STATUS, USER_ID, IS_PERIODIC"
    " FROM TASK WHERE ID = ?";

// The stored row that TaskChange reads for an edit or a delete.
const char* selectEdited = "SELECT NAME, EXEC_STATUS, IS_PERIODIC, USER_ID FROM TASK WHERE ID = ?";
// Scoring tasks whose PARENT_ID is the learning task being deleted. The type is bound as text.
const char* selectChildTasks = "SELECT ID FROM TASK WHERE TASK_TYPE = ? AND PARENT_ID = ?";

// Scores made with a model that the learning task trained
const char* selectChildScores =
    "SELECT FIRST 1 S.ID FROM SCORE S INNER JOIN MODEL M ON M.ID = S.MODEL_ID"
    " WHERE M.TASK_ID = ? AND S.IS_ARCHIVE = 0";

// The texts and entries of one family of task commands
struct Family
{
    // The type that the family's rows carry. It selects the rows in the periodic count, the task
    // list, the insert or update, and the delete.
    TaskType type;
    // The refusals for an unknown task and for a second periodic task of the same type.
    const error::Entry& notFound;
    const error::Entry& periodicExists;
    // Event-log texts of a successful edit and delete. The delete text takes the stored task name
    // as %1.
    const char* edited;
    const char* deleted;
    // Prefixes of the log lines for refusals; the task id follows each one.
    const char* editLine;
    const char* deleteLine;
    const char* infoLine;
    // Only the learning family looks for scoring tasks and scores that depend on a task before
    // deleting it.
    bool checkChildren;
};

// Learning-task texts and entries, built on the first call. Both families share one set of
// templates, and these values are what tell them apart.
const Family& modelFamily()
{
    static const Family f {
        TaskType::LearnModel,
        error::learnmodel_task_not_found,
        error::learnmodel_periodic_exists,
        u8"Параметры задачи 'Обучение' были изменены",
        u8"Задача обучения '%1' удалена",
        "Edit model task. Id: ",
        "Delete model task. Id: ",
        "Get info model task. Id: ",
        true,
    };
    return f;
}

const Family& scoreFamily()
{
    static const Family f {
        TaskType::ScoreCalc,
        error::scorecalc_task_not_found,
        error::scorecalc_periodic_exists,
        u8"Параметры задачи 'Применение' были изменены",
        u8"Задача применения '%1' удалена",
        "Edit score task. Id: ",
        "Delete score task. Id: ",
        "Get info score task. Id: ",
        false,
    };
    return f;
}

// A task is busy when its stored status is Running or WaitSync, or whenever the scheduler holds
// it, whatever the stored status says. env.scheduler must be set.
bool isBusy(const cmd::Env& env, const QUuidEx& id, TaskExecStatus status)
{
    return status == TaskExecStatus::Running || status == TaskExecStatus::WaitSync
           || env.scheduler->heldTask(id) != nullptr;
}

// A row of TASK as the edit and delete see it
struct Stored
{
    QString name;
    TaskExecStatus status = {TaskExecStatus::NotRun};
    bool isPeriodic = {false};
    // A nil owner matches no user, because owns() needs the acting userId to be non-nil and equal.
    QUuidEx userId;
};

void readStored(const QSqlRecord& r, Stored& s)
{
    sql::assignValue(s.name, r, "NAME");
    sql::assignValue(s.status, r, "EXEC_STATUS");
    sql::assignValue(s.isPeriodic, r, "IS_PERIODIC");
    sql::assignValue(s.userId, r, "USER_ID");
}

// Reads the content of an edit or a delete; a user names tasks of his own only
template<typename T>
bool readOwned(const cmd::Env& env, const Message::Ptr& message, T& request, cmd::Acting& acting)
{
    // A bad content has already been answered by readContent.
    if (!cmd::readContent(env, message, request))
        return false;

    // The acting user is written into the caller's Acting, so the edit can check ownership again
    // against the stored row.
    acting = cmd::acting(message);
    // This compares only the userId that the request states, not the owner stored in the row.
    if (!acting.isAdmin && !acting.owns(request.userId))
    {
        cmd::answerError(env, message, error::admin_privileges);
        return false;
    }
    return true;
}

// An edit or a delete of one task: the acting user, its transaction, its
// stored row and the refusals, logged with the command's line and the task's id
class TaskChange
{
public:
    // The env and the message are held by reference, so a TaskChange must not outlive the handler
    // call that created it.
    TaskChange(const cmd::Env& env, const Message::Ptr& message, const char* line)
        : _env(env), _message(message), _write(message, env.send), _line(line)
    {}

    // Reads the request (readOwned), begins the transaction and reads the
    // stored row of the task that `id`, a field of the request, names (none
    // is refused as notFound); false after the answer
    template<typename T>
    bool begin(T& request, const QUuidEx& id, const error::Entry& notFound)
    {
        // The request is read and its owner checked before the transaction begins, so a refused
        // request never opens one.
        if (!readOwned(_env, _message, request, _acting))
            return false;
        // id refers to a field of request, which readOwned has just filled, so its value is taken
        // only now, not when changeTask passed it.
        _id = id;
        if (!_write.begin())
            return false;
        // Kept in the optional so that it is built only once the transaction exists. The step then
        // uses this same query through query().
        QSqlQuery& q = _q.emplace(_write.query());

        if (!sql::exec(q, selectEdited, _id))
        {
            _write.fail(error::select_sql_statement);
            return false;
        }
        // No row: if the fetch failed, this is a statement error; otherwise the task does not
        // exist and is refused with the family's notFound.
        if (!q.first())
        {
            if (sql::fetchFailed(q))
                _write.fail(error::select_sql_statement);
            else
                refuse(notFound);
            return false;
        }
        readStored(q.record(), _stored);
        // Finishing the select releases the query for the step's update or delete.
        q.finish();
        return true;
    }

    void refuse(const error::Entry& entry)
    {
        // Logs the command's line, the task id, then the entry's description, before failing the
        // write with that entry.
        log_error_m << _line << _id << ". " << entry.description;
        _write.fail(entry);
    }

    // Commits; then the event line and the answer with the request
    template<typename T>
    void finish(const EventLog& line, const T& request)
    {
        // A failed commit returns here with no event line and no answer from this method.
        if (!_write.commit())
            return;
        // The event carries the task id and the acting hashId, which is 0 for an internal command.
        log_verbose_m << line << EventTask(_id, -1, -1) << EventUser(_acting.hashId);
        cmd::answerWith(_env, _message, request);
    }

    HandlerWrite& write() { return _write; }
    // After a begin that passed
    const cmd::Acting& acting() const { return _acting; }
    // Valid only after begin has got past the transaction. Before that the optional is empty.
    QSqlQuery& query() { return *_q; }
    const Stored& stored() const { return _stored; }

private:
    const cmd::Env& _env;
    const Message::Ptr& _message;
    cmd::Acting _acting;
    HandlerWrite _write;
    std::optional<QSqlQuery> _q;
    const char* _line;
    QUuidEx _id;
    Stored _stored;
};

template<typename T>
void create(const cmd::Env& env, const Message::Ptr& message, const Family& f)
{
    // The request is both the input and the answer: the generated id and the attempt settings are
    // sent back in it.
    T task;
    if (!cmd::readContent(env, message, task))
        return;

    // Both the name and the description must be non-empty; otherwise the request is refused before
    // any database work.
    if (task.name.isEmpty() || task.description.isEmpty())
    {
        cmd::answerError(env, message, error::task_inncorrect_name);
        return;
    }

    // A user creates tasks of his own only
    const cmd::Acting acting = cmd::acting(message);
    // An administrator keeps the userId of the request, which may name any user.
    if (!acting.isAdmin)
        task.userId = acting.userId;

    HandlerWrite write {message, env.send};
    if (!write.begin())
        return;
    QSqlQuery q = write.query();

    // At most one periodic task per type across all users. A second one is refused, and a failed
    // count is reported as a select error.
    if (task.isPeriodic())
    {
        const qint32 count = periodicTaskCount(q, f.type);
        if (count < 0)
            return write.fail(error::select_sql_statement);
        if (count > 0)
            return write.fail(f.periodicExists);
    }

    // The id is generated here. The attempt limit, counter and interval get fixed values, whatever
    // the request held.
    task.id = QUuidEx(QUuid::createUuid());
    task.attemptLimit = 5;
    task.attemptCounter = 0;
    task.attemptInterval = 15;
    // true here and false in edit select the two forms of the shared statement, so a failure here
    // is reported as an insert error.
    if (!mainTaskSqlQuery(q, true, f.type, task))
        return write.fail(error::insert_sql_statement);
    if (!write.commit())
        return;

    // Woken only after the commit, so the new row is stored before the scheduler is asked to look.
    env.scheduler->awake();
    cmd::answerWith(env, message, task);
}

// An edit or a delete of the task that the request's field `id` names: the
// request read and the change begun (line: the refusals' log line), then the step
template<typename T, typename M, typename Step>
void changeTask(const cmd::Env& env, const Message::Ptr& message, const Family& f, const char* line,
                QUuidEx M::*id, Step step)
{
    // request is default-built here and filled inside begin. request.*id is bound as a reference,
    // so begin reads it after the fill.
    T request;
    TaskChange change {env, message, line};
    // A false begin has already been answered, so the step is skipped.
    if (change.begin(request, request.*id, f.notFound))
        step(change, request);
}

template<typename T>
void edit(const cmd::Env& env, const Message::Ptr& message, const Family& f)
{
    // Edit is keyed on the request's id field. The checks run in order: ownership of the stored
    // row, busy, periodic rights, then run mode.
    changeTask<T>(env, message, f, f.editLine, &T::id, [&](TaskChange& change, T& task) {
        const cmd::Acting& acting = change.acting();
        const Stored& stored = change.stored();

        // Another user's task counts as not there for a user
        if (!acting.isAdmin && !acting.owns(stored.userId))
            return change.refuse(f.notFound);
        // A running, waiting or held task cannot be edited.
        if (isBusy(env, task.id, stored.status))
            return change.refuse(error::edit_running_task);
        // Only an administrator may edit a periodic task, and no edit may switch a task between
        // periodic and one-time.
        if (stored.isPeriodic && !acting.isAdmin)
            return change.refuse(error::edit_task_denied);
        if (stored.isPeriodic != task.isPeriodic())
            return change.refuse(error::change_run_mode_task);

        // The owner stays the stored one
        task.userId = stored.userId;
        // false selects the update form. The change's query already runs inside the transaction.
        if (!mainTaskSqlQuery(change.query(), false, f.type, task))
            return change.write().fail(error::update_sql_statement);
        // The answer echoes the request, with the stored owner put in.
        change.finish(EventLog(f.edited), task);
    });
}

template<typename T>
void drop(const cmd::Env& env, const Message::Ptr& message, const Family& f)
{
    // Delete is keyed on taskId. The request's userId and the admin flag go on to taskDelete.
    // Unlike edit, the stored owner is not compared here.
    changeTask<T>(env, message, f, f.deleteLine, &T::taskId, [&](TaskChange& change, T& del) {
        const cmd::Acting& acting = change.acting();
        const Stored& stored = change.stored();
        HandlerWrite& write = change.write();
        QSqlQuery& q = change.query();

        // A running, waiting or held task cannot be deleted.
        if (isBusy(env, del.taskId, stored.status))
            return change.refuse(error::delete_running_task);

        // A user deletes his own one-time tasks only
        if (!acting.isAdmin && stored.isPeriodic)
            return change.refuse(error::admin_privileges);

        // A learning task is refused if a scoring task names it as parent, or if a non-archived
        // score uses one of its models. Each check finishes its query before the next statement.
        if (f.checkChildren)
        {
            if (!sql::exec(q, selectChildTasks, getTaskString(TaskType::ScoreCalc), del.taskId))
                return write.fail(error::select_sql_statement);
            // Any row means a refusal. A failed fetch only shows once first() has returned false,
            // so it is checked next.
            if (q.first())
                return change.refuse(error::learnmodel_task_has_child);
            if (sql::fetchFailed(q))
                return write.fail(error::select_sql_statement);
            q.finish();

            if (!sql::exec(q, selectChildScores, del.taskId))
                return write.fail(error::select_sql_statement);
            if (q.first())
                return change.refuse(error::learnmodel_task_has_child);
            if (sql::fetchFailed(q))
                return write.fail(error::select_sql_statement);
            q.finish();
        }

        // If the delete changes no row, it is refused with the family's notFound, even though
        // begin found the row.
        if (!taskDelete(q, f.type, del.taskId, del.userId, acting.isAdmin))
            return write.fail(error::delete_sql_statement);
        if (q.numRowsAffected() <= 0)
            return change.refuse(f.notFound);
        // The event text names the task from the stored row, which was read before the delete.
        change.finish(EventLog(f.deleted, stored.name), del);
    });
}

template<typename InfoT, typename AnswerT>
void info(const cmd::Env& env, const Message::Ptr& message, const Family& f)
{
    // The request's taskId and userId go into the filter unchanged. Only an administrator's filter
    // shows other users' tasks.
    InfoT request;
    if (!cmd::readContent(env, message, request))
        return;

    data::TaskFilter filter;
    filter.id = request.taskId;
    filter.userId = request.userId;
    filter.mode = TaskMode::All;
    filter.showOtherUsers = cmd::acting(message).isAdmin;

    QVector<data::Task> tasks;
    if (!env.scheduler->taskList(f.type, filter, tasks))
    {
        cmd::answerError(env, message, error::select_sql_statement);
        return;
    }
    // An empty result covers both an unknown id and a task that the filter hides from this user.
    // Both get the family's notFound.
    if (tasks.isEmpty())
    {
        log_error_m << f.infoLine << request.taskId << ". " << f.notFound.description;
        cmd::answerError(env, message, f.notFound);
        return;
    }

    AnswerT answer;
    // The answer type is derived from data::Task, and only its Task part is filled, from the first
    // match.
    static_cast<data::Task&>(answer) = tasks.first();
    cmd::answerWith(env, message, answer);
}

template<typename T>
void list(const cmd::Env& env, const Message::Ptr& message, const Family& f)
{
    T request;
    if (!cmd::readContent(env, message, request))
        return;

    // Other users' tasks only for an administrator, whatever user the filter names
    data::TaskFilter filter = request.filter;
    // A user's own setting can only be narrowed here, never widened.
    if (!cmd::acting(message).isAdmin)
        filter.showOtherUsers = false;

    QVector<data::Task> tasks;
    if (!env.scheduler->taskList(f.type, filter, tasks))
    {
        cmd::answerError(env, message, error::select_sql_statement);
        return;
    }
    // The request goes back with its items replaced by the tasks found, in the order the scheduler
    // gave them.
    request.items.clear();
    for (const data::Task& task : tasks)
        request.items.append(task);
    cmd::answerWith(env, message, request);
}

// Runs the select of the task's row and moves to it; false after the answer
// (select_sql_statement, or the refusal task_not_found)
bool selectTask(const cmd::Env& env, const Message::Ptr& message, QSqlQuery& q, const char* select,
                const QUuidEx& id)
{
    // Unlike the family refusals, task_not_found goes out as a failed answer, not as an error.
    if (!sql::exec(q, select, id))
    {
        cmd::answerError(env, message, error::select_sql_statement);
        return false;
    }
    if (!q.first())
    {
        if (sql::fetchFailed(q))
            cmd::answerError(env, message, error::select_sql_statement);
        else
            cmd::answerFailed(env, message, error::task_not_found);
        return false;
    }
    return true;
}

// A command of a family: the step with the family's texts and entries
template<void (*step)(const cmd::Env&, const Message::Ptr&, const Family&),
         const Family& (*family)()>
void familyCommand(const cmd::Env& env, const Message::Ptr& message)
{
    // Binds a step and a family at compile time, so the pair fits the plain function pointer
    // Handler.
    step(env, message, family());
}

} // namespace

// first() must succeed before the value is read. -1 stands for both a failed statement and a
// missing row.
qint32 periodicTaskCount(QSqlQuery& q, TaskType taskType)
{
    if (!sql::exec(q, countRegularTasks, getTaskString(taskType)) || !q.first())
        return -1;
    const qint32 count = q.record().value(0).toInt();
    q.finish();
    return count;
}

namespace cmd {

void taskStartNow(const Env& env, const Message::Ptr& message)
{
    data::TaskStartNow start;
    if (!readContent(env, message, start))
        return;

    const Acting acting = cmd::acting(message);
    // A nil id is refused before any lookup.
    if (start.taskId.isNull())
    {
        answerFailed(env, message, error::task_identification_error);
        return;
    }
    // A task that the scheduler holds and that is running is refused. A held but idle task goes on
    // to the database.
    if (BaseTask* task = env.scheduler->heldTask(start.taskId))
        if (task->taskIsRunning())
        {
            answerFailed(env, message, error::task_already_running);
            return;
        }

    // Runs on a pool connection of its own rather than a HandlerWrite transaction; the select and
    // the update are separate statements.
    QSqlQuery q {db::firebird::createResult(dbpool().connect())};
    if (!selectTask(env, message, q, selectStartNow, start.taskId))
        return;
    bool isPeriodic = false;
    QUuidEx ownerId;
    sql::assignValue(isPeriodic, q.record(), "IS_PERIODIC");
    sql::assignValue(ownerId, q.record(), "USER_ID");
    q.finish();

    // A periodic task only for an administrator, a one-time task also for its owner
    if (!acting.isAdmin && (isPeriodic || !acting.owns(ownerId)))
    {
        answerError(env, message, error::admin_privileges);
        return;
    }

    // A periodic task keeps its schedule and is only forced. A one-time task gets new run times.
    if (isPeriodic)
    {
        if (!q.prepare(startPeriodic))
        {
            answerError(env, message, error::update_sql_statement);
            return;
        }
        sql::bindValue(q, ":ID", start.taskId);
    }
    else
    {
        // Both the run time and the next time are set one minute before now, together with status
        // NotRun.
        const QDateTime runTime = currentDateTime().addSecs(-60);
        if (!q.prepare(startSingle))
        {
            answerError(env, message, error::update_sql_statement);
            return;
        }
        sql::bindValue(q, ":RUN_DATETIME", runTime);
        sql::bindValue(q, ":NEXT_DATETIME", runTime);
        sql::bindValue(q, ":EXEC_STATUS", TaskExecStatus::NotRun);
        sql::bindValue(q, ":ID", start.taskId);
    }
    if (!q.exec())
    {
        answerError(env, message, error::update_sql_statement);
        return;
    }
    // If the update changes no row, the answer is task_not_found as a failed answer.
    if (q.numRowsAffected() <= 0)
    {
        answerFailed(env, message, error::task_not_found);
        return;
    }

    log_info_m << EventLog(u8"Получена команда на запуск задачи") << EventTask(start.taskId, -1, -1)
               << EventUser(acting.hashId);
    // The scheduler is woken after the update; the answer echoes the request.
    env.scheduler->awake();
    answerWith(env, message, start);
}

void taskInterrupt(const Env& env, const Message::Ptr& message)
{
    data::TaskInterrupt interrupt;
    if (!readContent(env, message, interrupt))
        return;

    const Acting acting = cmd::acting(message);
    const QUuidEx& id = interrupt.taskId;

    QSqlQuery q {db::firebird::createResult(dbpool().connect())};
    if (!sql::exec(q, selectInterrupt, id))
    {
        answerError(env, message, error::select_sql_statement);
        return;
    }
    if (!q.first())
    {
        if (sql::fetchFailed(q))
            answerError(env, message, error::select_sql_statement);
        else
            answerFailed(env, message, error::task_not_found);
        return;
    }
    TaskExecStatus oldStatus = TaskExecStatus::NotRun;
    bool isPeriodic = false;
    QUuidEx ownerId;
    sql::assignValue(oldStatus, q.record(), "EXEC_STATUS");
    sql::assignValue(isPeriodic, q.record(), "IS_PERIODIC");
    sql::assignValue(ownerId, q.record(), "USER_ID");
    q.finish();

    // Same rule as start-now: a user may interrupt only his own one-time tasks.
    if (!acting.isAdmin && (isPeriodic || !acting.owns(ownerId)))
    {
        answerError(env, message, error::admin_privileges);
        return;
    }

    // The task's planning rows are deleted first, whatever its status.
    if (!sql::exec(q, deletePlanning, id))
    {
        answerError(env, message, error::delete_sql_statement);
        return;
    }
    // The planner is interrupted only when both of its functions are set and its current entry is
    // this task.
    if (env.syncPlanEntry && env.syncPlanInterrupt && env.syncPlanEntry().taskId == id)
        env.syncPlanInterrupt();

    // Every call that gets this far stores Interrupted, before the branch on the old status.
    if (!sql::exec(q, updateTaskStatus, TaskExecStatus::Interrupted, id))
    {
        answerError(env, message, error::update_sql_statement);
        return;
    }

    // A task that was waiting for synchronisation is settled in the database and answered here,
    // without the scheduler. A periodic task drops FORCED and gets its next run time; a one-time
    // task is marked complete.
    if (oldStatus == TaskExecStatus::WaitSync)
    {
        if (isPeriodic)
        {
            if (!sql::exec(q, clearForced, id))
            {
                answerError(env, message, error::update_sql_statement);
                return;
            }
            QDateTime nextRun;
            if (!calcNextRun(id, nextRun))
            {
                answerError(env, message, error::task_calc_next_run);
                return;
            }
            if (!sql::exec(q, updateNextRun, nextRun, id))
            {
                answerError(env, message, error::update_sql_statement);
                return;
            }
        }
        else if (!sql::exec(q, setComplete, id))
        {
            answerError(env, message, error::update_sql_statement);
            return;
        }

        log_info_m << EventLog(u8"Получена команда на прерывание задачи. Синхронизация отменена")
                   << EventTask(id, -1, -1) << EventUser(acting.hashId);
        // The answer goes out before the event. If the event's select fails, nothing more is sent.
        answerWith(env, message, interrupt);

        if (!sql::exec(q, selectProgressEvent, id) || !q.first())
            return;
        const QSqlRecord r = q.record();
        data::TaskProgress progress;
        sql::assignValue(progress.taskId, r, "ID");
        sql::assignValue(progress.userId, r, "USER_ID");
        assignTaskT(progress.taskType, r);
        sql::assignValue(progress.taskName, r, "NAME");
        sql::assignValue(progress.taskDescript, r, "DESCRIPTION");
        sql::assignValue(progress.taskCreateDate, r, "CREATE_DATE");
        sql::assignValue(progress.isPeriodic, r, "IS_PERIODIC");
        sql::assignValue(progress.taskExecStatus, r, "EXEC_STATUS");
        // createMessage builds a new message rather than an answer, so the web server receives the
        // task's new status as an event.
        env.send(createMessage(progress));
        return;
    }

    // For any other old status, the task must be held by the scheduler and running. This is
    // reached after the database changes above, which stay in place when it refuses.
    BaseTask* task = env.scheduler->heldTask(id);
    if (!task || !task->taskIsRunning())
    {
        answerError(env, message, error::task_not_running);
        return;
    }
    log_info_m << EventLog(u8"Получена команда на прерывание задачи") << EventTask(id, -1, -1)
               << EventUser(acting.hashId);
    task->interrupt();
    answerWith(env, message, interrupt);
}

void taskProgress(const Env& env, const Message::Ptr& message)
{
    data::TaskProgressC request;
    if (!readContent(env, message, request))
        return;

    // A held task answers with its live progress; otherwise the stored row is read.
    if (BaseTask* task = env.scheduler->heldTask(request.id))
    {
        const data::TaskProgress progress = task->progress();
        answerWith(env, message, progress);
        return;
    }

    QSqlQuery q {db::firebird::createResult(dbpool().connect())};
    if (!selectTask(env, message, q, selectTaskProgress, request.id))
        return;
    const QSqlRecord r = q.record();
    data::TaskProgress progress;
    progress.taskId = request.id;
    assignTaskT(progress.taskType, r);
    sql::assignValue(progress.taskName, r, "NAME");
    sql::assignValue(progress.taskDescript, r, "DESCRIPTION");
    sql::assignValue(progress.taskCreateDate, r, "CREATE_DATE");
    sql::assignValue(progress.taskExecStatus, r, "EXEC_STATUS");
    sql::assignValue(progress.userId, r, "USER_ID");
    sql::assignValue(progress.isPeriodic, r, "IS_PERIODIC");
    q.finish();

    // For a waiting task, waitPosition is its index in the planner's list, starting at 0. For
    // example, the third entry gives 2, along with that entry's current and total. A task missing
    // from the list keeps the defaults.
    if (progress.taskExecStatus == TaskExecStatus::WaitSync && env.syncList)
    {
        const QList<data::SyncInfo> waiting = env.syncList();
        for (int i = 0; i < waiting.count(); ++i)
        {
            if (waiting[i].taskId != request.id)
                continue;
            progress.waitPosition = i;
            progress.current = waiting[i].current;
            progress.total = waiting[i].total;
            break;
        }
    }
    answerWith(env, message, progress);
}

// Each handler binds one template step to the learning or scoring family. Edit keys on the
// request's id, while delete and info key on taskId.
const Handler taskModelCreate = familyCommand<create<data::TaskModelCreate>, modelFamily>;
const Handler taskModelEdit = familyCommand<edit<data::TaskModelEdit>, modelFamily>;
const Handler taskModelDelete = familyCommand<drop<data::TaskModelDelete>, modelFamily>;
const Handler taskModelInfo =
    familyCommand<info<data::TaskModelInfo, data::TaskModelInfoA>, modelFamily>;
const Handler taskModelList = familyCommand<list<data::TaskModelList>, modelFamily>;
const Handler taskScoreCreate = familyCommand<create<data::TaskScoreCreate>, scoreFamily>;
const Handler taskScoreEdit = familyCommand<edit<data::TaskScoreEdit>, scoreFamily>;
const Handler taskScoreDelete = familyCommand<drop<data::TaskScoreDelete>, scoreFamily>;
const Handler taskScoreInfo =
    familyCommand<info<data::TaskScoreInfo, data::TaskScoreInfoA>, scoreFamily>;
const Handler taskScoreList = familyCommand<list<data::TaskScoreList>, scoreFamily>;

} // namespace cmd
} // namespace task

void Application::registerTaskHandlers()
{
    // Static, because enter() registers the address of each Route as the context of its call, and
    // each Route holds a reference to its command id.
    static task::cmd::Route routes[] = {
        // Task control, learning and scoring tasks
        {command::TaskStartNow, task::cmd::taskStartNow},
        {command::TaskInterrupt, task::cmd::taskInterrupt},
        {command::TaskProgress, task::cmd::taskProgress},
        {command::TaskModelCreate, task::cmd::taskModelCreate},
        {command::TaskModelEdit, task::cmd::taskModelEdit},
        {command::TaskModelDelete, task::cmd::taskModelDelete},
        {command::TaskModelInfo, task::cmd::taskModelInfo},
        {command::TaskModelList, task::cmd::taskModelList},
        {command::TaskScoreCreate, task::cmd::taskScoreCreate},
        {command::TaskScoreEdit, task::cmd::taskScoreEdit},
        {command::TaskScoreDelete, task::cmd::taskScoreDelete},
        {command::TaskScoreInfo, task::cmd::taskScoreInfo},
        {command::TaskScoreList, task::cmd::taskScoreList},

        // Data and reference-data synchronisation, federal-report trigger
        {command::TaskSyncDataNow, task::cmd::taskSyncDataNow},
        {command::TaskSyncDataStop, task::cmd::taskSyncDataStop},
        {command::TaskSyncDataInfo, task::cmd::taskSyncDataInfo},
        {command::TaskSyncDataEdit, task::cmd::taskSyncDataEdit},
        {command::TaskSyncNsiNow, task::cmd::taskSyncNsiNow},
        {command::TaskSyncNsiInfo, task::cmd::taskSyncNsiInfo},
        {command::TaskSyncNsiEdit, task::cmd::taskSyncNsiEdit},
        {command::TaskReportFedNow, task::cmd::taskReportFedNow},
        {command::TaskReportFedInfo, task::cmd::taskReportFedInfo},
        {command::TaskReportFedEdit, task::cmd::taskReportFedEdit},

        // Analytic reports
        {command::TaskReportCreate, task::cmd::taskReportCreate},
        {command::ReportInfo, task::cmd::reportInfo},
        {command::ReportList, task::cmd::reportList},
        {command::ReportData, task::cmd::reportData},
        {command::ReportEdit, task::cmd::reportEdit},
        {command::ReportDelete, task::cmd::reportDelete},

        // Federal reports
        {command::TaskReportFedCreate, task::cmd::taskReportFedCreate},
        {command::ReportFedName, task::cmd::reportFedName},
        {command::ReportFedInfo, task::cmd::reportFedInfo},
        {command::ReportFedList, task::cmd::reportFedList},
        {command::ReportFedEdit, task::cmd::reportFedEdit},
        {command::ReportFedDelete, task::cmd::reportFedDelete},
    };
    // Entering the routes in the scheduler's table is what makes each of these commands run on the
    // scheduler thread.
    task::cmd::enter(task::scheduler(), routes);
}
