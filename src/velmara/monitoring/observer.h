#pragma once

// Thread that keeps the service's current status: every 5 s a new snapshot
// with the host and process figures, the task counts, the count of failed
// tasks of the last day and whether the fund server answers. Readers share
// the latest published snapshot by reference and never change it.

#include "commands/monitor.h"

#include "shared/qt/communication/message.h"
#include "shared/qt/thread/qthreadex.h"

#include <QElapsedTimer>
#include <QMutex>

#include <sys/types.h>

#include <atomic>

namespace monitoring {

class Observer : public QThreadEx
{
    Q_OBJECT

public:
    Observer();

    bool init() { return true; }

    // The latest snapshot; never empty
    communication::data::Monitoring::Ptr get() const;

    // A snapshot of an observer that has measured nothing yet
    static communication::data::Monitoring::Ptr initialSnapshot();

    // The figures of the emulation mode, from the configuration
    static void fillEmulation(communication::data::Monitoring&);

public slots:
    // Every message from the fund server, on its socket's thread
    void message(const communication::Message::Ptr&);

    // Outcome of the last exchange of the planner or the score sender
    void dornCommandProcessed(bool ok);

protected:
    void run() override;
    void threadStopEstablished() override;

private:
    // Task counts and the error count; false when a stop was requested
    bool refreshSoftware(communication::data::MonitorSoftware&);

    // Under _threadLock
    bool dornIsActive();

private:
    communication::Message::Ptr _dornEcho;
    QElapsedTimer _dornEchoTimeout;
    std::atomic<bool> _dornError {true};
    mutable QMutex _threadLock;
    communication::data::Monitoring::Ptr _monitor;
    std::atomic<pid_t> _threadId {0};
};

Observer& observer();

} // namespace monitoring
