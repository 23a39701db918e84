#pragma once

// One write of an administrative handler: an explicit transaction on the
// calling thread's connection with its rollback guard, the statements run in
// it and the commit. A failing step answers the request once, with the
// catalogue entry of the step (begin_transaction, the statement's kind,
// commit_transaction), and the guard rolls the transaction back.

#include "database/firebird_driver.h"
#include "database/firebird_transact.h"
#include "database/sql_func.h"

#include "commands/error.h"

#include "shared/qt/communication/message.h"

#include <QSqlQuery>
#include <QString>

#include <functional>
#include <memory>

class HandlerWrite
{
public:
    // Sends an answer to the request's sender
    typedef std::function<void(const communication::Message::Ptr&)> AnswerFunc;

    HandlerWrite(const communication::Message::Ptr& request, const AnswerFunc& answer);
    ~HandlerWrite();

    // Begins the transaction; false after the begin_transaction answer
    bool begin();

    // A statement object in the transaction
    QSqlQuery query() const;

    // Prepares and runs a statement with positional values; false after the
    // answer with `entry` (insert_sql_statement, update_sql_statement ...)
    template<typename... Args>
    bool exec(QSqlQuery& q, const QString& sql, const communication::error::Entry& entry,
              const Args&... args)
    {
        if (sql::exec(q, sql, args...))
            return true;
        fail(entry);
        return false;
    }

    // A statement prepared and bound by the caller
    bool exec(QSqlQuery& q, const communication::error::Entry& entry);

    // Commits; false after the commit_transaction answer
    bool commit();

    // Answers the request with the entry; the transaction is rolled back
    void fail(const communication::error::Entry& entry);

    // A step has failed and the request is answered
    bool failed() const { return _failed; }

private:
    communication::Message::Ptr _request;
    AnswerFunc _answer;
    db::firebird::Driver::Ptr _dbcon;
    db::firebird::Transaction::Ptr _transact;
    std::unique_ptr<db::firebird::AutoRollbackTransact> _guard;
    bool _failed = {false};
};
