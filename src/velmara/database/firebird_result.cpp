/*
 * Runs one statement on a Firebird attachment through the DSQL calls, holding its handle, output
 * and input descriptors, and a transaction. A Result built with a Transaction uses that
 * transaction as is. Otherwise it begins its own in prepare or exec and ends it itself: exec
 * commits a non-select, and cleanup rolls back a select, commits anything else, or uses
 * rollbackAborted when the driver reports an aborted operation. prepare allocates, prepares and
 * describes the statement; exec binds boundValues, executes and hands the rows to CachedResult.
 * Every status vector goes through checkError, which records the error, logs it and lets the
 * driver test for a lost connection.
 */
#include "database/firebird_result.h"
#include "database/firebird_result_log.h"

#include "shared/logger/logger.h"
#include "shared/qt/logger/logger_operators.h"

#include <QRegularExpression>
#include <QSqlQuery>


#define log_error_m  alog::logger().error(alog_line_location, "FirebirdDrv")
#define log_warn_m   alog::logger().warn(alog_line_location, "FirebirdDrv")
#define log_debug_m  alog::logger().debug(alog_line_location, "FirebirdDrv")
#define log_debug2_m alog::logger().debug2(alog_line_location, "FirebirdDrv")

namespace db {
namespace firebird {

Result::Result(const Driver::Ptr& drv, ForwardOnly forwardOnly) : CachedResult(drv.get()), _drv(drv)
{
    setForwardOnly(forwardOnly == Yes);
}

Result::Result(const Transaction::Ptr& transact, ForwardOnly forwardOnly)
    : CachedResult(transact->driver().get()), _drv(transact->driver()), _externalTransact(transact)
{
    setForwardOnly(forwardOnly == Yes);
}

Result::~Result()
{
    cleanup();
}

QVariant Result::handle() const
{
    // The static registers the type name on the first call only, so the handle QVariant can be
    // recognised as isc_stmt_handle.
    static const int id = qRegisterMetaType<uint>("isc_stmt_handle");
    (void) id;
    return QVariant::fromValue(uint(_stmt));
}

// An external transaction takes precedence. The result is null only when neither transaction
// exists.
isc_tr_handle* Result::transact() const
{
    if (_externalTransact)
        return _externalTransact->handle();
    if (_internalTransact)
        return _internalTransact->handle();
    return nullptr;
}

isc_tr_handle Result::transactHandle() const
{
    isc_tr_handle* tr = transact();
    return tr ? *tr : 0;
}

bool Result::isSelectSql() const
{
    // An executed procedure counts as a select only when it has output columns, which it delivers
    // as one row.
    return (_queryType == isc_info_sql_stmt_select)
           || (_queryType == isc_info_sql_stmt_exec_procedure && _sqlda && _sqlda->sqld > 0);
}

bool Result::checkError(const char* msg, QSqlError::ErrorType type, const ISC_STATUS* status,
                        const char* func, int line)
{
    ISC_LONG sqlcode = 0;
    QString text;
    // A vector without an error returns false and leaves the last error as it was, so every status
    // can be passed through here.
    if (!firebirdError(status, _drv->textCodec(), sqlcode, text))
        return false;

    // The recorded error holds msg as its database text with code 1; the detailed library text
    // goes only into the log.
    setLastError(QSqlError(QLatin1String("FirebirdResult"), QString::fromUtf8(msg), type,
                           QLatin1String("1")));
    alog::logger().error(__FILE__, func, line, "FirebirdDrv")
        << msg << TrSuffix {_drv->ibaseHandle(), transactHandle()} << ". Detail: " << text
        << ". SqlCode: " << sqlcode;
    _drv->checkConnectionLost(status);
    return true;
}

void Result::setError(const QString& msg, QSqlError::ErrorType type, const char* func, int line)
{
    setLastError(QSqlError(QLatin1String("FirebirdResult"), msg, type, QLatin1String("1")));
    alog::logger().error(__FILE__, func, line, "FirebirdDrv") << msg;
}

bool Result::beginInternalTransact()
{
    if (_externalTransact)
        return true;

    // Created once and reused. It is begun only when not active, so a prepare and its exec share
    // one transaction.
    if (!_internalTransact)
        _internalTransact = _drv->createTransact();

    if (_internalTransact->isActive())
    {
        log_debug2_m << "Internal transaction already begun"
                     << TrSuffix {_drv->ibaseHandle(), transactHandle()};
        return true;
    }
    if (!_internalTransact->begin())
    {
        setError("Failed begin internal transaction", QSqlError::TransactionError, __func__,
                 __LINE__);
        return false;
    }
    log_debug2_m << "Internal transaction begin"
                 << TrSuffix {_drv->ibaseHandle(), transactHandle()};
    return true;
}

bool Result::commitInternalTransact()
{
    return endInternalTransact(true, __func__, __LINE__);
}

bool Result::rollbackInternalTransact()
{
    return endInternalTransact(false, __func__, __LINE__);
}

bool Result::endInternalTransact(bool commit, const char* func, int line)
{
    if (_externalTransact)
        return true;

    const char* failed = commit ? "Failed commit internal transaction"
                                : "Failed rollback internal transaction";
    if (!_internalTransact)
    {
        log_error_m << failed << ". Detail: Internal transaction not created";
        return false;
    }
    if (!_internalTransact->isActive())
    {
        log_error_m << failed << ". Detail: Internal transaction not begun";
        return false;
    }
    // Read before the transaction ends, so the log line still names it.
    const isc_tr_handle tr = transactHandle();
    if (!(commit ? _internalTransact->commit() : _internalTransact->rollback()))
    {
        setError(failed, QSqlError::TransactionError, func, line);
        return false;
    }
    log_debug2_m << (commit ? "Internal transaction commit" : "Internal transaction rollback")
                 << TrSuffix {_drv->ibaseHandle(), tr};
    return true;
}

void Result::cleanup()
{
    log_debug2_m << "Begin dataset cleanup. Connect: " << _drv->ibaseHandle();

    if (!_externalTransact && _internalTransact && _internalTransact->isActive())
    {
        // Nothing of an aborted operation is kept
        if (_drv->operationIsAborted())
            _internalTransact->rollbackAborted();
        else if (isSelectSql())
            rollbackInternalTransact();
        else
            commitInternalTransact();
    }

    if (_stmt)
    {
        Status status;
        // _stmt is zeroed below whatever the outcome, so a failed free is not retried.
        isc_dsql_free_statement(status.get(), &_stmt, DSQL_drop);
        if (_drv->operationIsAborted())
        {
            // The operation was cancelled on purpose (or the loss of the
            // connection is already reported): the connection is cut, and
            // the statement cannot be freed on the server. Not an error
            ISC_LONG sqlcode = 0;
            QString text;
            if (firebirdError(status.data(), _drv->textCodec(), sqlcode, text))
                log_debug_m << "Statement of an aborted operation not freed"
                            << TrSuffix {_drv->ibaseHandle(), transactHandle()}
                            << ". Detail: " << text;
        }
        else
        {
            checkError("Failed free statement", QSqlError::StatementError, status.data(), __func__,
                       __LINE__);
        }
        _stmt = 0;
    }

    // Resets all prepared state so that a later prepare starts from nothing; CachedResult::cleanup
    // then drops the cached rows.
    _sqlda.reset();
    _inda.reset();
    _queryType = -1;
    _preparedQuery.clear();
    _record.reset();
    _procRowFetched = false;
    CachedResult::cleanup();

    log_debug2_m << "End dataset cleanup. Connect: " << _drv->ibaseHandle();
}

bool Result::prepare(const QString& query)
{
    if (_drv->operationIsAborted())
    {
        setError("Sql-operation aborted", QSqlError::UnknownError, __func__, __LINE__);
        return false;
    }
    if (!_drv->isOpen() || _drv->isOpenError())
    {
        setError("Database not open", QSqlError::ConnectionError, __func__, __LINE__);
        return false;
    }

    // Drops any previous statement, which also ends an internal transaction it left active, before
    // a new transaction is begun below.
    cleanup();
    setActive(false);
    setAt(QSql::BeforeFirstRow);

    if (!createDA(_sqlda) || !createDA(_inda))
        return false;
    if (!beginInternalTransact())
        return false;

    // Only at Debug2 is the text condensed for the log: whitespace runs become one space, " ,"
    // becomes ",", and one leading space is removed. E.g. "  SELECT a ,  b" becomes "SELECT a, b".
    if (alog::logger().level() == alog::Debug2)
    {
        static const QRegularExpression spaces {QStringLiteral("\\s{2,}")};
        QString text = query;
        text.replace(spaces, QStringLiteral(" "));
        text.replace(QStringLiteral(" ,"), QStringLiteral(","));
        if (text.startsWith(QLatin1Char(' ')))
            text.remove(0, 1);
        log_debug2_m << "Begin prepare query" << TrSuffix {_drv->ibaseHandle(), transactHandle()}
                     << ". " << text;
    }

    // Each failure after the transaction has begun rolls it back; an allocated statement stays in
    // _stmt until the next cleanup.
    auto fail = [this]() {
        rollbackInternalTransact();
        return false;
    };

    Status status;
    isc_dsql_allocate_statement(status.get(), _drv->ibase(), &_stmt);
    if (checkError("Could not allocate statemen", QSqlError::StatementError, status.data(),
                   __func__, __LINE__))
        return fail();

    const QByteArray text = encodeText(query, _drv->textCodec());
    // Prepared in the statement's transaction with dialect 3; the output description goes into
    // _sqlda.
    isc_dsql_prepare(status.get(), transact(), &_stmt, 0, text.constData(), SQL_DIALECT_V6,
                     _sqlda.get());
    if (checkError("Could not prepare statement", QSqlError::StatementError, status.data(),
                   __func__, __LINE__))
        return fail();

    isc_dsql_describe_bind(status.get(), &_stmt, SQL_DIALECT_V6, _inda.get());
    if (checkError("Could not describe input statement", QSqlError::StatementError, status.data(),
                   __func__, __LINE__))
        return fail();

    // sqld is the number of slots needed and sqln the number allocated. When too few are
    // allocated, the descriptor grows to sqld and is described again; e.g. 12 parameters in 10
    // slots grow it to 12.
    if (_inda->sqld > _inda->sqln)
    {
        if (!enlargeDA(_inda, _inda->sqld))
            return fail();

        isc_dsql_describe_bind(status.get(), &_stmt, SQL_DIALECT_V6, _inda.get());
        if (checkError("Could not describe input statement", QSqlError::StatementError,
                       status.data(), __func__, __LINE__))
            return fail();
    }
    initDA(_inda.get());

    if (_sqlda->sqld > _sqlda->sqln)
    {
        if (!enlargeDA(_sqlda, _sqlda->sqld))
            return fail();

        // After growth the columns are described again, because prepare filled only the slots that
        // existed then.
        isc_dsql_describe(status.get(), &_stmt, SQL_DIALECT_V6, _sqlda.get());
        if (checkError("Could not describe statement", QSqlError::StatementError, status.data(),
                       __func__, __LINE__))
            return fail();
    }

    // The reply holds the item code in byte 0 and a little-endian length in bytes 1-2, then the
    // value.
    char qType = isc_info_sql_stmt_type;
    char acBuffer[9] = {0};
    isc_dsql_sql_info(status.get(), &_stmt, 1, &qType, sizeof(acBuffer), acBuffer);
    if (checkError("Could not get query info", QSqlError::StatementError, status.data(), __func__,
                   __LINE__))
        return fail();

    const short len = short(isc_vax_integer(&acBuffer[1], 2));
    // The length is clamped to 0..4 so the read stays inside acBuffer; a length of 4 reads bytes 3
    // to 6.
    _queryType = int(isc_vax_integer(&acBuffer[3], qBound(short(0), len, short(4))));

    // For a non-select the output descriptor is freed, so exec sees a null _sqlda.
    if (isSelectSql())
    {
        setSelect(true);
        initDA(_sqlda.get(), true);
    }
    else
    {
        setSelect(false);
        _sqlda.reset();
    }

    _preparedQuery = query;
    log_debug2_m << "End prepare query" << TrSuffix {_drv->ibaseHandle(), transactHandle()};
    return true;
}

bool Result::reset(const QString& query)
{
    // A failed prepare skips exec.
    if (!prepare(query))
        return false;
    return exec();
}

bool Result::exec()
{
    if (_drv->operationIsAborted())
    {
        setError("Sql-operation aborted", QSqlError::UnknownError, __func__, __LINE__);
        return false;
    }
    if (!_drv->isOpen() || _drv->isOpenError())
    {
        setError("Database not open", QSqlError::ConnectionError, __func__, __LINE__);
        return false;
    }
    // A non-select commits at the end of each exec, so a repeated exec begins the transaction
    // again.
    if (!beginInternalTransact())
        return false;

    log_debug2_m << "Start exec query" << TrSuffix {_drv->ibaseHandle(), transactHandle()};
    setActive(false);
    setAt(QSql::BeforeFirstRow);

    if (_inda)
    {
        const QList<QVariant>& values = boundValues();
        if (alog::logger().level() == alog::Debug2)
        {
            for (int i = 0; i < values.count(); ++i)
                log_debug2_m << "Query param" << i << ": " << values.at(i);
        }

        // The number of bound values must match the input slots exactly. E.g. 2 values for 3
        // placeholders fail here and roll back.
        if (values.count() != _inda->sqld)
        {
            setError(QString("Parameter mismatch, expected %1, got %2 parameters. Transact: %3/%4")
                         .arg(_inda->sqld)
                         .arg(values.count())
                         .arg(_drv->ibaseHandle())
                         .arg(transactHandle()),
                     QSqlError::StatementError, __func__, __LINE__);
            rollbackInternalTransact();
            return false;
        }

        bool ok = true;
        for (int i = 0; i < _inda->sqld; ++i)
        {
            const QVariant& val = values.at(i);
            if (!val.isValid())
            {
                setError(QString("Query param%1 is invalid. Transact: %2/%3")
                             .arg(i)
                             .arg(_drv->ibaseHandle())
                             .arg(transactHandle()),
                         QSqlError::StatementError, __func__, __LINE__);
                rollbackInternalTransact();
                return false;
            }
            XSQLVAR& var = _inda->sqlvar[i];
            // A slot with no data buffer is logged and skipped, and is not counted as a failure.
            if (!var.sqldata)
            {
                log_error_m << "FireBird unknown datatype"
                            << TrSuffix {_drv->ibaseHandle(), transactHandle()};
                continue;
            }
            // ok is on the right, so each remaining parameter is still bound after an earlier
            // failure.
            ok = bindParam(var, val) && ok;
        }
        if (!ok)
        {
            log_debug2_m << "Failed exec query" << TrSuffix {_drv->ibaseHandle(), transactHandle()};
            return false;
        }
    }

    const bool isProcedure = (_queryType == isc_info_sql_stmt_exec_procedure);
    Status status;
    // A select run before still has an open cursor. It is closed and its cached rows dropped
    // before the statement runs again; procedures have no cursor.
    if (colCount() > 0 && !isProcedure)
    {
        isc_dsql_free_statement(status.get(), &_stmt, DSQL_close);
        if (checkError("Unable to close statement", QSqlError::UnknownError, status.data(),
                       __func__, __LINE__))
        {
            rollbackInternalTransact();
            return false;
        }
        CachedResult::cleanup();
    }

    // isc_dsql_execute2 also fills _sqlda with the procedure's output row.
    if (isProcedure)
        isc_dsql_execute2(status.get(), transact(), &_stmt, SQL_DIALECT_V6, _inda.get(),
                          _sqlda.get());
    else
        isc_dsql_execute(status.get(), transact(), &_stmt, SQL_DIALECT_V6, _inda.get());

    // Checked before the status, so an aborted operation is reported as aborted rather than as a
    // failed execute.
    if (_drv->operationIsAborted())
    {
        setError("Sql-operation aborted", QSqlError::UnknownError, __func__, __LINE__);
        rollbackInternalTransact();
        return false;
    }
    if (checkError("Unable to execute query", QSqlError::UnknownError, status.data(), __func__,
                   __LINE__))
    {
        rollbackInternalTransact();
        return false;
    }

    // A procedure with no outputs drops _sqlda, which makes isSelectSql false, so the commit below
    // runs.
    if (isProcedure)
    {
        _procRowFetched = false;
        if (_sqlda && _sqlda->sqld > 0)
            init(_sqlda->sqld);
        else
            _sqlda.reset();
    }
    else if (_sqlda)
        init(_sqlda->sqld);

    const isc_tr_handle tr = transactHandle();
    // A select keeps its transaction open for fetching until cleanup ends it. Any other statement
    // commits here, and a failed commit leaves the result inactive.
    if (isSelectSql() || commitInternalTransact())
    {
        setActive(true);
        log_debug2_m << "End exec query" << TrSuffix {_drv->ibaseHandle(), tr};
        return true;
    }
    log_debug2_m << "Failed exec query" << TrSuffix {_drv->ibaseHandle(), tr};
    return false;
}

} // namespace firebird
} // namespace db
