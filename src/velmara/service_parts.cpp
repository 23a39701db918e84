/*
 * Builds, once and on first use, the shared description of the service's parts: a name and a stop
 * time limit for each, the scheduler's init and thread accessors, and the connection of incoming
 * TCP messages to the scheduler.
 */
#include "service_parts.h"

#include "tasks/scheduler.h"

#include "shared/qt/communication/transport/tcp.h"

namespace service {

const Parts& parts()
{
    static const Parts p = [] {
        Parts p;
        p.scheduler.name = "Scheduler";
        p.scheduler.stopTimeout = 180000;
        p.scheduler.init = [] { return task::scheduler().init(); };
        p.scheduler.thread = []() -> QThreadEx* { return &task::scheduler(); };

        p.syncPlan.name = "SyncPlan";
        p.syncPlan.stopTimeout = 300000;
        p.sendScore.name = "SendScore";
        p.sendScore.stopTimeout = 300000;
        p.observer.name = "MonitorObserver";
        p.notifier.name = "MonitorNotifier";
        p.mailSmtp.name = "MonitorMailSmtp";
        p.mailSmtp.stopTimeout = 65000;

        p.connectReceivers = [] {
            // Direct: the scheduler's slot runs in the listener's emitting thread; unique: a
            // repeated call adds no second connection.
            const auto direct = Qt::ConnectionType(Qt::DirectConnection | Qt::UniqueConnection);
            QObject::connect(&communication::transport::tcp::listener(),
                             &communication::transport::tcp::Listener::message,
                             &task::scheduler(), &task::Scheduler::message, direct);
        };
        return p;
    }();
    return p;
}

} // namespace service
