/*
 * Runs one handler write in a transaction on a pooled connection: begin creates the transaction
 * and its rollback guard, statements run through query and exec, and commit ends it. A failing
 * step goes to fail, which drops the guard to roll back and sends one error answer through the
 * answer function.
 */
#include "handler_write.h"

#include "database/connect.h"

#include "shared/qt/communication/functions.h"

using namespace communication;

HandlerWrite::HandlerWrite(const Message::Ptr& request, const AnswerFunc& answer)
    : _request(request), _answer(answer), _dbcon(dbpool().connect())
{}

HandlerWrite::~HandlerWrite() = default;

bool HandlerWrite::begin()
{
    _transact = db::firebird::createTransact(_dbcon);
    _guard.reset(new db::firebird::AutoRollbackTransact(_transact));
    if (_transact->begin())
        return true;
    fail(error::begin_transaction);
    return false;
}

QSqlQuery HandlerWrite::query() const
{
    return QSqlQuery(db::firebird::createResult(_transact));
}

bool HandlerWrite::exec(QSqlQuery& q, const error::Entry& entry)
{
    if (q.exec())
        return true;
    fail(entry);
    return false;
}

bool HandlerWrite::commit()
{
    if (_transact->commit())
        return true;
    fail(error::commit_transaction);
    return false;
}

void HandlerWrite::fail(const error::Entry& entry)
{
    // A later failing step sends no second answer.
    if (_failed)
        return;
    _failed = true;

    // The rollback comes first: the answer may lead the peer to a new request
    _guard.reset();

    Message::Ptr answer = _request->cloneForAnswer();
    writeToMessage(data::MessageError(entry), answer);
    if (_answer)
        _answer(answer);
}
