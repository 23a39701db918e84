/*
 * Builds, on the first call, one table of lambdas through which the rest of the service reaches
 * the scheduler, the synchronisation threads, the monitoring threads, the HTTP endpoint and the
 * XGBoost parameter glue. Each entry only forwards to the part's own singleton accessor, so apart
 * from names and stop limits the table holds no state of its own. The thread entries pair an
 * init() that prepares a thread with an accessor for the thread itself. connectReceivers wires the
 * direct signal links between those threads.
 */
#include "service_parts.h"

#include "tasks/scheduler.h"
#include "xgb/options.h"
#include "sync/send_score.h"
#include "sync/sync_plan.h"
#include "monitoring/http_connector.h"
#include "monitoring/mail_smtp.h"
#include "monitoring/notifier.h"
#include "monitoring/observer.h"

#include "shared/qt/communication/transport/tcp.h"

namespace service {

const Parts& parts()
{
    // A function-local static built by a lambda that runs at once: the language makes its
    // initialisation happen once and be thread-safe, and every caller gets the same table.
    static const Parts p = [] {
        Parts p;
        p.xgbInit = [] { return xgb::init(); };

        p.scheduler.name = "Scheduler";
        // Stop limits are in milliseconds, so 180000 is three minutes; a part that sets none keeps
        // the ThreadPart default of 30000.
        p.scheduler.stopTimeout = 180000;
        p.scheduler.init = [] { return task::scheduler().init(); };
        p.scheduler.thread = []() -> QThreadEx* { return &task::scheduler(); };

        p.syncPlan.name = "SyncPlan";
        // The two exchange threads get five minutes to stop and the mail sender 65 seconds.
        p.syncPlan.stopTimeout = 300000;
        p.sendScore.name = "SendScore";
        p.sendScore.stopTimeout = 300000;
        p.observer.name = "MonitorObserver";
        p.notifier.name = "MonitorNotifier";
        p.mailSmtp.name = "MonitorMailSmtp";
        p.mailSmtp.stopTimeout = 65000;

        // Synchronisation with the fund server
        p.syncPlan.init = [] { return task::syncPlan().init(); };
        p.syncPlan.thread = []() -> QThreadEx* { return &task::syncPlan(); };
        p.sendScore.init = [] { return task::sendScore().init(); };
        p.sendScore.thread = []() -> QThreadEx* { return &task::sendScore(); };
        p.syncList = [] { return task::SyncPlan::syncList(); };
        // Filled by three separate reads of the planner. taskType is SyncData only when the
        // planner's task is a system one, otherwise Undefined.
        p.syncPlanEntry = [] {
            SyncPlanEntry entry;
            entry.taskId = task::syncPlan().taskId();
            entry.isPeriodic = task::syncPlan().isPeriodic();
            entry.taskType = task::syncPlan().isSystem() ? communication::TaskType::SyncData
                                                         : communication::TaskType::Undefined;
            return entry;
        };
        p.syncPlanAwake = [] { task::syncPlan().awake(); };
        p.syncPlanInterrupt = [] { task::syncPlan().interrupt(); };
        p.syncPlanRetryNow = [] { task::syncPlan().retryNow(); };
        // Waking the score sender means resetting its back-off.
        p.sendScoreAwake = [] { task::sendScore().resetBackoff(); };

        // Monitoring and notification
        p.observer.init = [] { return monitoring::observer().init(); };
        p.observer.thread = []() -> QThreadEx* { return &monitoring::observer(); };
        p.notifier.init = [] { return monitoring::notifier().init(); };
        p.notifier.thread = []() -> QThreadEx* { return &monitoring::notifier(); };
        p.mailSmtp.init = [] { return monitoring::mailSmtp().init(); };
        p.mailSmtp.thread = []() -> QThreadEx* { return &monitoring::mailSmtp(); };
        p.httpInit = [] { return monitoring::httpConnector().init(); };
        p.httpReinit = [] { monitoring::httpConnector().reinit(); };
        p.httpClose = [] { monitoring::httpConnector().close(); };
        p.mailAwake = [] { monitoring::mailSmtp().awake(); };
        // Each call builds a new mail record from its arguments and hands it to the mail sender's
        // send().
        p.mailSend = [](const QString& triggerType, const QUuidEx& triggerId,
                        const QStringList& addresses, const QString& subject, const QString& body) {
            monitoring::MailSmtp::MailData::Ptr mail {new monitoring::MailSmtp::MailData};
            mail->triggerType = triggerType;
            mail->triggerId = triggerId;
            mail->addresses = addresses;
            mail->subject = subject;
            mail->body = body;
            monitoring::mailSmtp().send(mail);
        };
        p.monitoringSnapshot = [](communication::data::Monitoring& snapshot) {
            // The observer's current snapshot is copied into the caller's object, and this lambda
            // returns true every time.
            snapshot = *monitoring::observer().get();
            return true;
        };

        p.connectReceivers = [] {
            // UniqueConnection means a repeated call adds no second link; DirectConnection runs
            // the receiver on the emitting thread.
            const auto direct = Qt::ConnectionType(Qt::DirectConnection | Qt::UniqueConnection);
            // Messages from the listener reach the scheduler directly, in addition to any other
            // receivers of that signal.
            QObject::connect(&communication::transport::tcp::listener(),
                             &communication::transport::tcp::Listener::message, &task::scheduler(),
                             &task::Scheduler::message, direct);

            // The exchange threads take the fund socket's answers in their
            // constructors; their link health goes to the observer
            QObject::connect(&task::syncPlan(), &task::SyncTransfer::commandProcessed,
                             &monitoring::observer(), &monitoring::Observer::dornCommandProcessed,
                             direct);
            QObject::connect(&task::sendScore(), &task::SyncTransfer::commandProcessed,
                             &monitoring::observer(), &monitoring::Observer::dornCommandProcessed,
                             direct);
        };
        return p;
    }();
    return p;
}

} // namespace service
