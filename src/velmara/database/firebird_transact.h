#pragma once

// Explicit transactions of the Firebird driver and their rollback guard.

#include "database/firebird_driver.h"

#include "shared/clife_base.h"
#include "shared/clife_ptr.h"
#include "shared/defmac.h"

#include <ibase.h>

namespace db {
namespace firebird {

class Transaction : public clife_base
{
public:
    typedef clife_ptr<Transaction> Ptr;

    ~Transaction() override = default;

    DISABLE_DEFAULT_COPY(Transaction)

    bool begin();
    bool commit();
    bool rollback();

    // Ends the transaction of an operation that was aborted on purpose: the
    // abort has cut the connection, so the rollback may fail, and that is
    // no error
    void rollbackAborted();

    bool isActive() const { return (_trans != 0); }
    isc_tr_handle* handle() { return &_trans; }

    const Driver::Ptr& driver() const { return _drv; }

private:
    explicit Transaction(const Driver::Ptr&);
    friend class Driver;

private:
    Driver::Ptr _drv;
    isc_tr_handle _trans = {0};
};

// Rolls the transaction back when it is still active at scope exit
struct AutoRollbackTransact
{
    explicit AutoRollbackTransact(const Transaction::Ptr&);
    ~AutoRollbackTransact();

    DISABLE_DEFAULT_CONSTRUCT(AutoRollbackTransact)

    Transaction::Ptr transact;
};

} // namespace firebird
} // namespace db
