/*
 * Turns event log lines into rows of table EVENT_LOG. The streaming operators write the EventLog
 * text into a logger line, mark its module, and fill an EventLogSaver::Data attached to the line
 * with user, task and content details. flushImpl picks the marked lines out of each batch,
 * converts them to EventRow and inserts them: first all in one transaction, then, after a failure,
 * row by row. Rows with and without a return code or life use different column lists, chosen by
 * columnSet. EventTask caches task names in a static map shared by all threads under a mutex.
 */
#include "event_log.h"
#include "user_rights.h"

#include "database/connect.h"
#include "database/sql_func.h"

#include <QMutexLocker>
#include <QSqlQuery>
#include <QVector>

#include <memory>

using namespace db::firebird;

namespace {

// flushImpl compares each message's module with this marker to select the event lines.
const char* const eventModule = "EventLog";

const char* selectTaskName = "SELECT NAME FROM TASK WHERE ID = ?";

// One event line as it is stored
struct EventRow
{
    QDateTime createDate;
    QUuidEx userId;
    QUuidEx taskId;
    qint32 level = {0};
    QString description;
    QString location;
    // -1 in retCode or life: not given, and the column is left out of the INSERT.
    qint32 retCode = {-1};
    qint16 life = {-1};
};

// The columns a row writes: bit 0 TASK_RET_CODE, bit 1 TASK_LIFE
enum ColumnSet
{
    WithRetCode = 1,
    WithLife = 2,
    ColumnSets = 4
};

int columnSet(const EventRow& row)
{
    // retCode 0 and life -1 give 1; both given give 3; neither gives 0. ColumnSets (4) sizes the
    // per-set query array.
    return ((row.retCode >= 0) ? WithRetCode : 0) | ((row.life >= 0) ? WithLife : 0);
}

QString insertStatement(int set)
{
    QString fields = "CREATE_DATE, USER_ID, TASK_ID, LOG_LEVEL, DESCRIPTION, LOCATION";
    if (set & WithRetCode)
        fields += ", TASK_RET_CODE";
    if (set & WithLife)
        fields += ", TASK_LIFE";
    // bindRow binds placeholders named after exactly these columns.
    return sql::insertIntoStatement("EVENT_LOG", fields);
}

EventRow eventRow(const alog::Message& m)
{
    EventRow row;
    // tv_sec 10 and tv_usec 123456 give 10123 ms; the part below a millisecond is dropped.
    row.createDate = QDateTime::fromMSecsSinceEpoch(qint64(m.timeVal.tv_sec) * 1000
                                                    + m.timeVal.tv_usec / 1000);
    row.level = m.level;
    row.description = QString::fromUtf8(m.str.data(), qsizetype(m.str.size()));
    row.location = QString("%1:%2").arg(QString::fromStdString(m.file)).arg(m.line);
    // A line without Data keeps null ids and -1 for return code and life.
    if (auto data = dynamic_cast<const alog::EventLogSaver::Data*>(m.something.get()))
    {
        row.userId = data->userId;
        row.taskId = data->taskId;
        row.retCode = data->taskRetCode;
        row.life = data->taskLife;
    }
    return row;
}

void bindRow(QSqlQuery& q, const EventRow& row)
{
    sql::bindValue(q, ":CREATE_DATE", row.createDate);
    sql::bindValue(q, ":USER_ID", row.userId);
    sql::bindValue(q, ":TASK_ID", row.taskId);
    sql::bindValue(q, ":LOG_LEVEL", row.level);
    sql::bindValue(q, ":DESCRIPTION", row.description);
    sql::bindValue(q, ":LOCATION", row.location);
    // Same conditions as columnSet(), so the bound placeholders match the prepared column list.
    if (row.retCode >= 0)
        sql::bindValue(q, ":TASK_RET_CODE", row.retCode);
    if (row.life >= 0)
        sql::bindValue(q, ":TASK_LIFE", row.life);
}

// Every row in one transaction with one prepared statement per column set;
// false (all rolled back) at the first failure
bool insertBatch(const Driver::Ptr& drv, const QVector<EventRow>& rows)
{
    Transaction::Ptr transact = drv->createTransact();
    AutoRollbackTransact rollback {transact};
    if (!transact->begin())
        return false;

    // At most four statements, one per column set, each prepared on first use and reused for later
    // rows of that set.
    std::unique_ptr<QSqlQuery> queries[ColumnSets];
    for (const EventRow& row : rows)
    {
        const int set = columnSet(row);
        std::unique_ptr<QSqlQuery>& q = queries[set];
        if (!q)
        {
            q.reset(new QSqlQuery(createResult(transact)));
            if (!q->prepare(insertStatement(set)))
                return false;
        }
        bindRow(*q, row);
        if (!q->exec())
            return false;
    }
    // The queries are destroyed before the commit.
    for (std::unique_ptr<QSqlQuery>& q : queries)
        q.reset();
    return transact->commit();
}

// Each row in its own transaction: a failed row is lost, the others are written
void insertEach(const Driver::Ptr& drv, const QVector<EventRow>& rows)
{
    for (const EventRow& row : rows)
    {
        // Made on the connection without an explicit transaction, so each row is written on its
        // own.
        QSqlQuery q {createResult(drv)};
        // A row whose statement fails to prepare or execute is skipped without a report.
        if (!q.prepare(insertStatement(columnSet(row))))
            continue;
        bindRow(q, row);
        (void) q.exec();
    }
}

} // namespace

//------------------------------------- EventLog -------------------------------

void EventLog::buildFunc(const char* value)
{
    // QString::arg replaces the lowest-numbered remaining marker: "Task %1 of %2" with "A" gives
    // "Task A of %2".
    _descript = _descript.arg(QString::fromUtf8(value));
}

void EventLog::buildFunc(const QString& value)
{
    _descript = _descript.arg(value);
}

void EventLog::buildFunc(int value)
{
    _descript = _descript.arg(value);
}

void EventLog::buildFunc(const QUuidEx& value)
{
    _descript = _descript.arg(value.toString(QUuid::WithoutBraces));
}

void EventLog::buildFunc(const QDateTime& value)
{
    _descript = _descript.arg(value.toString("dd.MM.yyyy hh:mm:ss.zzz"));
}

void EventLog::buildFunc(const QDate& value)
{
    _descript = _descript.arg(value.toString("dd.MM.yyyy"));
}

//------------------------------------ EventUser -------------------------------

QUuidEx EventUser::id() const
{
    // Looked up lazily and kept in the mutable _id; hash 0 means no user, and the lookup repeats
    // while the result stays null.
    if (_id.isNull() && _hashId != 0)
        _id = uright().userId(_hashId);
    return _id;
}

//------------------------------------ EventTask -------------------------------

QMap<QUuidEx, QString> EventTask::_names;
QMutex EventTask::_namesLock;

EventTask::EventTask(const QUuidEx& id, qint32 retCode, qint16 isLife)
    : _id(id), _retCode(retCode), _isLife(isLife)
{
    if (id.isNull())
        return;

    QMutexLocker locker {&_namesLock};
    // operator[] inserts an empty entry for a new id; while the name stays empty, each
    // construction queries again.
    QString& name = _names[id];
    if (name.isEmpty())
    {
        Driver::Ptr drv = dbpool().connect();
        QSqlQuery q {createResult(drv)};
        // The mutex is held during the query, so concurrent EventTask constructions wait for it.
        if (sql::exec(q, selectTaskName, id) && q.next())
            sql::assignValue(name, q.record(), "NAME");
    }
    _name = name;
}

//---------------------------------- EventLogSaver -----------------------------

namespace alog {

std::string EventLogSaver::Data::modifyMessage(const std::string& str) const
{
    std::string text = str;
    // "Done" with a task gives "Done. TaskId: <id>. TaskName: '<name>'", followed by the content
    // and the user parts when set.
    if (!taskId.isNull())
        text += ". TaskId: " + taskId.toString(QUuid::WithoutBraces).toStdString();
    if (!taskName.isEmpty())
        text += ". TaskName: '" + taskName.toStdString() + "'";
    if (!contentId.isNull())
        text += ". ContentId: " + contentId.toString().toStdString();
    if (!userId.isNull())
        text += QString(". User: '%1'").arg(uright().userName(userId)).toStdString();
    return text;
}

EventLogSaver::EventLogSaver(const std::string& name, Level level) : Saver(name, level)
{}

Something* EventLogSaver::something(Line& line)
{
    // Created on first use and shared by every later operator on the same line.
    if (!line.impl->something)
        line.impl->something.reset(new Data);
    return line.impl->something.get();
}

void EventLogSaver::flushImpl(const MessageList& messages)
{
    QVector<EventRow> rows;
    for (Message* m : messages)
        if (m && m->module == eventModule)
            rows.append(eventRow(*m));

    // A batch without event lines never touches the database.
    if (rows.isEmpty())
        return;

    Driver::Ptr drv = dbpool().connect();
    if (!drv->isOpen())
    {
        log_error << "Failed save to EventLog. Database not connected";
        return;
    }
    // The failed batch transaction has been undone, so inserting every row again does not
    // duplicate rows.
    if (!insertBatch(drv, rows))
        insertEach(drv, rows);
}

namespace {

EventLogSaver::Data* lineData(Line& line)
{
    // Null when the line already carries an attachment of another type.
    return dynamic_cast<EventLogSaver::Data*>(EventLogSaver::something(line));
}

} // namespace

Line& operator<< (Line& line, const EventLog& event)
{
    // An inactive line is left as it is; an EventTask's name lookup has already run in its
    // constructor.
    if (line.toLogger())
    {
        const QByteArray text = event.descript().toUtf8();
        line.impl->buff.append(text.constData(), size_t(text.size()));
        // The marker that makes flushImpl store this line.
        line.impl->module = eventModule;
    }
    return line;
}

Line& operator<< (Line& line, const EventUser& user)
{
    if (line.toLogger())
        if (EventLogSaver::Data* data = lineData(line))
            data->userId = user.id();
    return line;
}

Line& operator<< (Line& line, const EventTask& task)
{
    if (line.toLogger())
        if (EventLogSaver::Data* data = lineData(line))
        {
            data->taskId = task.id();
            data->taskName = task.name();
            data->taskRetCode = task.retCode();
            data->taskLife = task.isLife();
        }
    return line;
}

Line& operator<< (Line& line, const EventContent& content)
{
    if (line.toLogger())
        if (EventLogSaver::Data* data = lineData(line))
            data->contentId = content.id();
    return line;
}

} // namespace alog
