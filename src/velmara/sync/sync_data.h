#pragma once

// The periodic data-synchronisation task: files its period for the
// synchronisation planner and waits in WaitSync until the planner has
// mirrored it

#include "tasks/base_task.h"

namespace task {

class SyncData : public BaseTaskThread
{
public:
    typedef clife_ptr<SyncData> Ptr;

    SyncData(const QUuidEx& id, const QUuidEx& userId);

protected:
    void run() override;

private:
    void endTask();
};

} // namespace task
