/*
 * Runs a Firebird transaction's begin, commit and rollback on its driver's connection, keeping the
 * handle in _trans: nonzero means active, and each end path zeroes it. Each call refuses when the
 * connection is not open, and begin and commit also refuse when the driver's operation is aborted;
 * rollbackAborted ends such a transaction without reporting. AutoRollbackTransact rolls back at
 * scope exit whatever was neither committed nor rolled back.
 */
#include "database/firebird_transact.h"

#include "shared/logger/logger.h"

#define log_error_m  alog::logger().error(alog_line_location, "FirebirdDrv")
#define log_debug2_m alog::logger().debug2(alog_line_location, "FirebirdDrv")

namespace db {
namespace firebird {

Transaction::Transaction(const Driver::Ptr& drv) : _drv(drv)
{}

bool Transaction::begin()
{
    if (_drv->operationIsAborted())
    {
        log_error_m << "Failed begin transaction, sql-operation aborted"
                    << ". Connect: " << _drv->ibaseHandle();
        return false;
    }
    if (!_drv->isOpen() || _drv->isOpenError())
    {
        log_error_m << "Failed begin transaction, database not open";
        return false;
    }
    // Firebird starts a transaction only into a zero handle, so a running one is refused here.
    if (_trans != 0)
    {
        log_error_m << "Transaction already begun: " << _drv->ibaseHandle() << "/" << _trans;
        return false;
    }

    Status status;
    // One database and no parameter block, so the server's default transaction parameters apply.
    isc_start_transaction(status.get(), &_trans, 1, _drv->ibase(), 0, nullptr);

    ISC_LONG sqlcode = 0;
    QString text;
    if (firebirdError(status.data(), _drv->textCodec(), sqlcode, text))
    {
        _trans = 0;
        log_error_m << "Failed begin transaction. Connect: " << _drv->ibaseHandle()
                    << ". Detail: " << text.toUtf8().constData() << "; SqlCode: " << sqlcode;
        // A failed start marks the driver's operation as aborted.
        _drv->abortOperation();
        return false;
    }
    log_debug2_m << "Transaction begin: " << _drv->ibaseHandle() << "/" << _trans;
    return true;
}

bool Transaction::commit()
{
    if (_drv->operationIsAborted())
    {
        log_error_m << "Failed commit transaction, sql-operation aborted"
                    << ". Connect: " << _drv->ibaseHandle();
        return false;
    }
    if (!_drv->isOpen() || _drv->isOpenError())
    {
        log_error_m << "Failed commit transaction, database not open";
        return false;
    }
    if (_trans == 0)
    {
        log_error_m << "Failed commit transaction, transaction not begun"
                    << ". Connect: " << _drv->ibaseHandle();
        return false;
    }

    // Kept for the log lines, since _trans is zeroed below.
    const isc_tr_handle tr = _trans;
    Status status;
    isc_commit_transaction(status.get(), &_trans);
    // A successful commit clears the handle, so a nonzero one means the commit failed and the
    // transaction is still open.
    if (_trans != 0)
    {
        // The commit failed and the transaction is still alive at the server:
        // end it so that it holds no locks and versions until the detach
        Status rbStatus;
        isc_rollback_transaction(rbStatus.get(), &_trans);
    }
    // Zeroed whatever the outcome; the error reported is the commit's, and the rollback's status
    // is dropped.
    _trans = 0;

    ISC_LONG sqlcode = 0;
    QString text;
    if (firebirdError(status.data(), _drv->textCodec(), sqlcode, text))
    {
        log_error_m << "Failed commit transaction: " << _drv->ibaseHandle() << "/" << tr
                    << ". Detail: " << text.toUtf8().constData() << "; SqlCode: " << sqlcode;
        _drv->checkConnectionLost(status.data());
        return false;
    }
    log_debug2_m << "Transaction commit: " << _drv->ibaseHandle() << "/" << tr;
    return true;
}

bool Transaction::rollback()
{
    if (!_drv->isOpen() || _drv->isOpenError())
    {
        log_error_m << "Failed rollback transaction, database not open";
        return false;
    }
    if (_trans == 0)
    {
        log_error_m << "Failed rollback transaction, transaction not begun"
                    << ". Connect: " << _drv->ibaseHandle();
        return false;
    }

    const isc_tr_handle tr = _trans;
    Status status;
    isc_rollback_transaction(status.get(), &_trans);
    // Zeroed even on failure, so isActive() turns false and a second rollback is refused.
    _trans = 0;

    ISC_LONG sqlcode = 0;
    QString text;
    if (firebirdError(status.data(), _drv->textCodec(), sqlcode, text))
    {
        log_error_m << "Failed rollback transaction: " << _drv->ibaseHandle() << "/" << tr
                    << ". Detail: " << text.toUtf8().constData() << "; SqlCode: " << sqlcode;
        _drv->checkConnectionLost(status.data());
        return false;
    }
    log_debug2_m << "Transaction rollback: " << _drv->ibaseHandle() << "/" << tr;
    return true;
}

void Transaction::rollbackAborted()
{
    if (_trans == 0)
        return;

    const isc_tr_handle tr = _trans;
    Status status;
    // The status is never read, so a failed rollback is not logged.
    isc_rollback_transaction(status.get(), &_trans);
    _trans = 0;
    log_debug2_m << "Transaction of an aborted operation ended: " << _drv->ibaseHandle() << "/"
                 << tr;
}

AutoRollbackTransact::AutoRollbackTransact(const Transaction::Ptr& t) : transact(t)
{}

AutoRollbackTransact::~AutoRollbackTransact()
{
    log_debug2_m << "AutoRollbackTransact destructor";
    // transact must not be null; after commit or rollback _trans is 0, so nothing is rolled back
    // twice.
    if (transact->isActive())
        transact->rollback();
}

} // namespace firebird
} // namespace db
