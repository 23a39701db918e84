#include "service_parts.h"
#include "default_group.h"

namespace service {

const Parts& parts()
{
    static const Parts p = [] {
        Parts p;
        p.scheduler.name = "Scheduler";
        p.scheduler.stopTimeout = 180000;
        // Until the scheduler is built its init only makes the default group
        p.scheduler.init = &initDefaultGroup;

        p.syncPlan.name = "SyncPlan";
        p.syncPlan.stopTimeout = 300000;
        p.sendScore.name = "SendScore";
        p.sendScore.stopTimeout = 300000;
        p.observer.name = "MonitorObserver";
        p.notifier.name = "MonitorNotifier";
        p.mailSmtp.name = "MonitorMailSmtp";
        p.mailSmtp.stopTimeout = 65000;
        return p;
    }();
    return p;
}

} // namespace service
