#pragma once

// Thread that turns the monitoring figures, the fund-server link and new
// error events into mails: every 5 s it samples the observer's snapshot,
// about every 15 s it looks up the triggers of the window means and of a
// fund-server link that was down, about every 60 s the error-event trigger.
// A due trigger mails its linked addresses once per emission interval.

#include "shared/qt/quuidex.h"
#include "shared/qt/thread/qthreadex.h"

#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <atomic>

namespace monitoring {

class Notifier : public QThreadEx
{
    Q_OBJECT

public:
    Notifier() = default;

    bool init() { return true; }

    // Looks up the trigger of the type that matches the value and mails
    // when it is due; runs on the calling thread
    void checkTrigger(const QString& triggerType, qint16 threshold);

    // E-mail addresses linked to the trigger
    QStringList readAddresses(const QUuidEx& triggerId);

    // EMISSION_NEXT := now + interval
    void updateEmissionTime(qint16 emissionInterval, const QUuidEx& triggerId);

    // The error events newer than the state marker, newest first; moves the
    // marker to the newest one
    QString getEvlogMessages();

protected:
    void run() override;
    void threadStopEstablished() override;

private:
    // A stop of the running thread was requested
    bool stopping() const { return isRunning() && threadStop(); }

    // The pause after a failed statement
    void failPause();

private:
    std::atomic<pid_t> _threadId {0};
};

Notifier& notifier();

} // namespace monitoring
