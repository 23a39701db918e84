#pragma once

// One running service for the task and report tests: the users of
// ServiceFixture, seeded TASK rows (disabled, so the scheduler never runs
// them), reads of the rows through isql and the code of an answer.

#include "models_fixture.h"

#include "commands/error.h"

#include <QDateTime>

namespace test {
namespace service {

inline QString timeSql(const QDateTime& t)
{
    return t.isNull() ? QString("NULL") : "'" + t.toString("yyyy-MM-dd hh:mm:ss.zzz") + "'";
}

inline QDateTime timeOf(const QString& text)
{
    QDateTime t = QDateTime::fromString(text.left(23), "yyyy-MM-dd hh:mm:ss.zzz");
    if (!t.isValid())
        t = QDateTime::fromString(text.left(19), "yyyy-MM-dd hh:mm:ss");
    return t;
}

// A TASK row to seed
struct TaskSeed
{
    QString type = {"learn_model"};
    const TestUser* owner = {nullptr};
    QString name = {"task"};
    qint16 day = {0}; // 1: periodic
    int status = {0};
    int enabled = {0};
    QDateTime next = {};
    QUuid parent = {};
};

class TaskFixture : public ServiceFixture
{
protected:
    static void exec(const QString& sql)
    {
        ASSERT_TRUE(database().exec(sql)) << database().lastError().toStdString() << "\n"
                                          << sql.toStdString();
    }

    // Statements that a running task of the service may hold up for a while
    static void execWhenFree(const QString& sql)
    {
        ASSERT_TRUE(waitFor([&] { return database().exec(sql); }, 20000))
            << database().lastError().toStdString() << "\n"
            << sql.toStdString();
    }

    // A row waiting for data (state 7) gets its open SYNC_PLANNING row in the
    // same transaction: without one the scheduler's next load of due tasks
    // (after any start or creation, and once a minute) sets it back to "not run"
    static QUuid seedTask(const TaskSeed& s)
    {
        const QUuid id = QUuid::createUuid();
        const QString planning =
            (s.status == 7)
                ? QString("INSERT INTO SYNC_PLANNING (TASK_ID, IS_COMPLETE) VALUES (%1, 0);")
                      .arg(uuidSql(id))
                : QString();
        exec(QString("INSERT INTO TASK (ID, TASK_TYPE, USER_ID, NAME, DESCRIPTION, REGULARITY_DAY,"
                     " EXEC_STATUS, IS_ENABLED, NEXT_DATETIME, RUN_DATETIME, PARENT_ID)"
                     " VALUES (%1, '%2', %3, %4, 'about', %5, %6, %7, %8, %8, %9);")
                 .arg(uuidSql(id), s.type, uuidSql(s.owner ? s.owner->id : QUuid()),
                      textSql(s.name))
                 .arg(s.day)
                 .arg(s.status)
                 .arg(s.enabled)
                 .arg(timeSql(s.next), uuidSql(s.parent))
             + planning);
        return id;
    }

    // One column of the row with the id, or a null QString
    static QString field(const QString& table, const QUuid& id, const QString& column)
    {
        const QList<Row> rows = database().select(
            QString("SELECT %1 AS V FROM %2 WHERE ID = %3").arg(column, table, uuidSql(id)));
        return rows.isEmpty() ? QString() : rows.first().value("V");
    }

    static int count(const QString& sql) { return database().scalar(sql).trimmed().toInt(); }

    // The catalogue code of an Error or Failed answer, null for any other
    static QUuid codeOf(const Message::Ptr& answer)
    {
        if (answer.empty())
            return QUuid();
        if (answer->execStatus() == Message::ExecStatus::Error)
        {
            communication::data::MessageError e;
            return readFromMessage(answer, e) ? QUuid(e.code) : QUuid();
        }
        if (answer->execStatus() == Message::ExecStatus::Failed)
        {
            communication::data::MessageFailed f;
            return readFromMessage(answer, f) ? QUuid(f.code) : QUuid();
        }
        return QUuid();
    }

    static bool isSuccess(const Message::Ptr& answer)
    {
        return !answer.empty() && answer->execStatus() == Message::ExecStatus::Success;
    }

    // A request that carries no tag 0
    template<typename T>
    static Message::Ptr requestUntagged(const T& data)
    {
        return _client->request(communication::createMessage(data));
    }

    template<typename T>
    static Message::Ptr requestBy(const TestUser* user, const T& data)
    {
        return user ? requestAs(*user, data) : request(data);
    }
};

} // namespace service
} // namespace test
