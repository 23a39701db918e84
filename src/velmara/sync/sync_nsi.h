#pragma once

// The reference-data synchronisation task: replaces the four reference
// tables with the fund server's lists inside one transaction

#include "tasks/base_task.h"
#include "sync/sync_transfer.h"

#include "database/firebird_transact.h"

namespace task {

class SyncNsi : public SyncTransfer,
                public BaseTask
{
    Q_OBJECT

public:
    typedef clife_ptr<SyncNsi> Ptr;

    SyncNsi(const QUuidEx& id, const QUuidEx& userId);

    void interrupt() override;
    bool taskIsRunning() override;
    bool taskIsFinished() override;
    void taskStart() override;
    bool taskStop(unsigned long timeout) override;
    void taskTerminate() override;

    // The four steps, each on the open transaction
    RetInfo syncVidmp(const db::firebird::Transaction::Ptr&);
    RetInfo syncProfile(const db::firebird::Transaction::Ptr&);
    RetInfo syncLpu(const db::firebird::Transaction::Ptr&);
    RetInfo syncMkb(const db::firebird::Transaction::Ptr&);

    // Pages of one paged list at most
    static const int maxPages = 10000;

protected:
    void run() override;

private:
    void endFailed();
    void endInterrupted();
    RetInfo jsonError();
    RetInfo sqlError(const char* text);
    RetInfo exchange(const communication::Message::Ptr&, const QUuidEx& expectCommand,
                     communication::Message::Ptr& answer);
};

} // namespace task
