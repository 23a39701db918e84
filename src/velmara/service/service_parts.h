#pragma once

// The parts of the service that later areas of work bring in: the XGBoost
// parameter glue, the scheduler, the synchronisation threads and the
// monitoring threads. Start-up, stop and the configuration reread reach
// them only through this table; a part that is not there is skipped.

#include "commands/monitor.h"
#include "commands/task.h"

#include "shared/qt/quuidex.h"
#include "shared/qt/thread/qthreadex.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

namespace service {

// The waiting-list entry that the synchronisation planner works on now
struct SyncPlanEntry
{
    QUuidEx taskId; // nil when none
    bool isPeriodic = {false};
    communication::TaskType taskType = {communication::TaskType::Undefined};
};

// A service thread started at start-up and stopped with a time limit
struct ThreadPart
{
    // Name in "Thread '<name>': Timeout expired, thread will be terminated"
    const char* name = {""};

    // Stop limit, ms
    unsigned long stopTimeout = {30000};

    // Prepares the thread before its start; false stops the start-up
    std::function<bool()> init;

    // The thread; null while the part is not built
    std::function<QThreadEx*()> thread;
};

struct Parts
{
    // XGBoost parameter sets from the configuration; at start-up and on
    // every reread of the configuration file
    std::function<bool()> xgbInit;

    // Initialised after the rights cache, started first, stopped third
    ThreadPart scheduler;

    ThreadPart syncPlan;
    ThreadPart sendScore;
    ThreadPart observer;
    ThreadPart notifier;
    ThreadPart mailSmtp;

    // Direct receivers of the listener's and the fund socket's messages,
    // and the link of the synchronisation threads to the observer; called
    // once the threads run
    std::function<void()> connectReceivers;

    // HTTP monitor endpoint
    std::function<bool()> httpInit;
    std::function<void()> httpReinit;
    std::function<void()> httpClose;

    // Wakes the mail sender to reread its settings and work off its queue
    std::function<void()> mailAwake;

    // Queues a mail (trigger type, trigger id, addresses, subject, body)
    std::function<void(const QString&, const QUuidEx&, const QStringList&, const QString&,
                       const QString&)>
        mailSend;

    // Wakes the score sender: a score is marked to be sent
    std::function<void()> sendScoreAwake;

    // The latest monitoring snapshot of the observer; false while there is none
    std::function<bool(communication::data::Monitoring&)> monitoringSnapshot;

    // Synchronisation requests of the tasks waiting for fund data
    std::function<QList<communication::data::SyncInfo>()> syncList;

    // --- Task scheduler: filled by the task kinds and the synchronisation
    // planner. The scheduler's task factory is task::createTask (tasks/task_factory.cpp),
    // where each task kind adds its case.

    // The planner's current entry (a copy made under the planner's own lock),
    // and its wake-up and interruption after a task turned to WaitSync
    std::function<SyncPlanEntry()> syncPlanEntry;
    std::function<void()> syncPlanAwake;
    std::function<void()> syncPlanInterrupt;

    // The planner forgets the pauses of failed rows (a user asked to
    // synchronise now)
    std::function<void()> syncPlanRetryNow;
};

// The parts this build has
const Parts& parts();

} // namespace service
