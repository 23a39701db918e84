#pragma once

// Helpers of the report task tests: a database of the test program's own,
// task rows, running a task thread to its end and collecting its events

#include "scheduler_test_db.h"

#include "tasks/base_task.h"

#include "database/connect.h"
#include "database/sql_func.h"

#include "commands/task.h"

#include "shared/qt/communication/functions.h"

#include <QSqlQuery>

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace reporttest {

// One statement on the test thread's pool connection, committed at once
template<typename... Args>
bool exec(const QString& sql, const Args&... args)
{
    QSqlQuery q {db::firebird::createResult(dbpool().connect())};
    const bool ok = sql::exec(q, sql, args...);
    EXPECT_TRUE(ok) << sql.toStdString();
    return ok;
}

// The first column of the first row, or an invalid value
template<typename... Args>
QVariant value(const QString& sql, const Args&... args)
{
    QSqlQuery q {db::firebird::createResult(dbpool().connect())};
    if (!sql::exec(q, sql, args...) || !q.first())
        return QVariant();
    return q.value(0);
}

inline void insertTask(const QUuidEx& id, const char* type, qint16 regularityMonth = 0,
                       const QString& name = "report task")
{
    exec("INSERT INTO TASK (ID, USER_ID, TASK_TYPE, NAME, REGULARITY_MONTH) VALUES (?, ?, ?, ?, ?)",
         id, QUuidEx(), QString(type), name, regularityMonth);
}

// Starts the task thread and waits for its end
inline void runTask(task::BaseTaskThread& t)
{
    t.taskStart();
    ASSERT_TRUE(t.wait(120000)) << "task did not end";
}

// Events a task sends, from its thread
class Events
{
public:
    std::function<void(const communication::Message::Ptr&)> sink()
    {
        return [this](const communication::Message::Ptr& m) {
            std::lock_guard<std::mutex> locker {_lock};
            _messages.push_back(m);
            if (onEvent)
                onEvent(m);
        };
    }

    // current of each TaskProgress, in order
    std::vector<qint32> progress()
    {
        std::vector<qint32> res;
        for (const communication::Message::Ptr& m : messages())
        {
            communication::data::TaskProgress p;
            if (m->command() == communication::command::TaskProgress && readFromMessage(m, p))
            {
                EXPECT_EQ(m->type(), communication::Message::Type::Event);
                EXPECT_EQ(p.total, 100);
                res.push_back(p.current);
            }
        }
        return res;
    }

    std::vector<communication::data::TaskContentCreate> contents()
    {
        std::vector<communication::data::TaskContentCreate> res;
        for (const communication::Message::Ptr& m : messages())
        {
            communication::data::TaskContentCreate c;
            if (m->command() == communication::command::TaskContentCreate && readFromMessage(m, c))
                res.push_back(c);
        }
        return res;
    }

    std::vector<communication::Message::Ptr> messages()
    {
        std::lock_guard<std::mutex> locker {_lock};
        return _messages;
    }

    // Called on the task's thread for each event (set before the start)
    std::function<void(const communication::Message::Ptr&)> onEvent;

private:
    std::mutex _lock;
    std::vector<communication::Message::Ptr> _messages;
};

} // namespace reporttest
