// Application: monitoring and service information

#include "service/application.h"
#include "common/connections.h"
#include "service/git_revision.h"
#include "handler_answers.h"
#include "handler_write.h"
#include "common/user_rights.h"

#include "monitoring/mail_smtp.h"
#include "monitoring/observer.h"
#include "sync/sync_plan.h"
#include "database/settings.h"

#include "commands/commands.h"
#include "commands/error.h"
#include "commands/monitor.h"
#include "commands/task.h"
#include "commands/version.h"

#include "shared/logger/logger.h"
#include "shared/qt/communication/functions.h"
#include "shared/qt/version/version_number.h"

#include <QSqlQuery>

using namespace communication;
using namespace communication::transport;

namespace {

// A threshold setting: its name and the value while the store has no row
struct ThresholdSetting
{
    // Settings key read by db::settings::getValue and written by db::settings::setValue.
    const char* name;
    // Member pointer that picks the warn or crit field inside one Border.
    qint32 data::MonitorThreshold::Border::*value;
    // Member pointer that picks which Border (cpu, ram, hdd or cputmp) of the MonitorThreshold
    // holds the value.
    data::MonitorThreshold::Border data::MonitorThreshold::*border;
    // Returned by the info command when getValue finds no stored value for the key.
    qint32 defaultValue;
};

typedef data::MonitorThreshold Mt;
typedef data::MonitorThreshold::Border Mb;

// One table drives both the info and the edit handlers, so a new threshold takes only a new row
// here. The eight rows are the warn and crit borders of cpu, ram, hdd and cputmp.
const ThresholdSetting thresholdSettings[] = {
    {"monitoring.threshold.cpu.warn", &Mb::warn, &Mt::cpu, 80},
    {"monitoring.threshold.cpu.crit", &Mb::crit, &Mt::cpu, 95},
    {"monitoring.threshold.ram.warn", &Mb::warn, &Mt::ram, 70},
    {"monitoring.threshold.ram.crit", &Mb::crit, &Mt::ram, 90},
    {"monitoring.threshold.hdd.warn", &Mb::warn, &Mt::hdd, 65},
    {"monitoring.threshold.hdd.crit", &Mb::crit, &Mt::hdd, 85},
    {"monitoring.threshold.cputmp.warn", &Mb::warn, &Mt::cputmp, 50},
    {"monitoring.threshold.cputmp.crit", &Mb::crit, &Mt::cputmp, 75},
};

// Applies the two member pointers in turn: first the Border, then the field inside it. For the
// first row this yields threshold.cpu.warn. The reference lets callers read or assign. The Info
// and Edit types are passed here through their MonitorThreshold base.
qint32& thresholdValue(data::MonitorThreshold& threshold, const ThresholdSetting& setting)
{
    return (threshold.*setting.border).*setting.value;
}

} // namespace

// Binds the six monitoring commands to their handlers on the function invoker.
void Application::registerMonitorHandlers()
{
    _funcInvoker.registration(command::ZaphVersion, &Application::command_ZaphVersion, this);
    _funcInvoker.registration(command::Monitoring, &Application::command_Monitoring, this);
    _funcInvoker.registration(command::MonitorThresholdInfo,
                              &Application::command_MonitorThresholdInfo, this);
    _funcInvoker.registration(command::MonitorThresholdEdit,
                              &Application::command_MonitorThresholdEdit, this);
    _funcInvoker.registration(command::SendMailDebug, &Application::command_SendMailDebug, this);
    _funcInvoker.registration(command::SyncProgress, &Application::command_SyncProgress, this);
}

// The dereference copies the snapshot into a local value, so later measures cannot change the
// answer while it is being built.
void Application::command_Monitoring(const Message::Ptr& message)
{
    // Before its first measure the observer holds a snapshot with no figures
    const data::Monitoring snapshot = *monitoring::observer().get();
    sendWebAnswer(message, snapshot);
}

void Application::command_MonitorThresholdInfo(const Message::Ptr& message)
{
    data::MonitorThresholdInfo threshold;
    // Each value starts at its default and is overwritten only when getValue reports a stored row.
    for (const ThresholdSetting& setting : thresholdSettings)
    {
        qint32& value = thresholdValue(threshold, setting);
        value = setting.defaultValue;

        // A row whose VALUE_INT is NULL reads as 0
        qint32 stored = 0;
        if (db::settings::getValue(QString::fromLatin1(setting.name), stored))
            value = stored;
    }
    sendWebAnswer(message, threshold);
}

void Application::command_MonitorThresholdEdit(const Message::Ptr& message)
{
    data::MonitorThresholdEdit threshold;
    // The content is read before the administrator check. A malformed request therefore fails
    // before the rights are looked at.
    if (!readContent(message, threshold))
        return;

    if (!webAdminRequired(message))
        return;

    {
        HandlerWrite write {message, sendToWeb};
        // All eight values are written on one write transaction. The first failing key sends the
        // insert-or-update error and stops without a commit.
        if (!write.begin())
            return;

        QSqlQuery q = write.query();
        for (const ThresholdSetting& setting : thresholdSettings)
        {
            const qint32 value = thresholdValue(threshold, setting);
            if (!db::settings::setValue(q, QString::fromLatin1(setting.name), value))
            {
                write.fail(error::insert_or_update_sql);
                return;
            }
        }
        if (!write.commit())
            return;
    }

    // The plain answer goes out only after the commit succeeds, and before the event.
    webCon().send(message->cloneForAnswer());

    // The web application learns of the change with the values as received
    data::MonitorThresholdInfo info;
    // Copies only the MonitorThreshold part of the edit into the info that the event carries.
    static_cast<data::MonitorThreshold&>(info) = threshold;
    Message::Ptr event = Message::create(command::MonitorThresholdInfo, SerializationFormat::Json);
    event->setType(Message::Type::Event);
    writeToMessage(info, event);
    webCon().send(event);
}

void Application::command_SendMailDebug(const Message::Ptr& message)
{
    data::SendMailDebug mail;
    if (!readContent(message, mail))
        return;

    // Only the web application, identified by the message's first tag, may send a test mail.
    if (!uright().isWebAppl(message->tag(0)))
    {
        sendWebError(message, error::webapp_privileges);
        return;
    }

    // A trigger id of its own: the queue drops a mail whose trigger id is
    // already queued
    monitoring::MailSmtp::MailData::Ptr queued {new monitoring::MailSmtp::MailData};
    // The type is fixed to cpu, whatever the request holds; the request supplies only the
    // addresses, subject and body.
    queued->triggerType = "cpu";
    queued->triggerId = QUuidEx(QUuid::createUuid());
    queued->addresses = QStringList(mail.addresses);
    queued->subject = mail.subject;
    queued->body = mail.body;
    monitoring::mailSmtp().send(queued);
    // Wakes the mail sender after queueing, so the test mail need not wait for its next cycle.
    monitoring::mailSmtp().awake();

    webCon().send(message->cloneForAnswer());
}

void Application::command_SyncProgress(const Message::Ptr& message)
{
    data::SyncProgress progress;
    const QList<data::SyncInfo> list = task::SyncPlan::syncList();
    for (int i = 0; i < list.count(); ++i)
    {
        data::SyncInfo* info = progress.items.add();
        *info = list.at(i);
        // Only the first entry of the plan's list is marked with a sync status; every other entry
        // gets false.
        info->syncStatus = (i == 0);
    }
    sendWebAnswer(message, progress);
}

void Application::command_ZaphVersion(const Message::Ptr& message)
{
    // The numeric parts and the string come from the same VersionNumber, so they always agree.
    const VersionNumber version = productVersion();

    data::ZaphVersion zaphVersion;
    zaphVersion.major = version.ver.major;
    zaphVersion.minor = version.ver.minor;
    zaphVersion.patch = version.ver.patch;
    zaphVersion.strver = version.toString();
    zaphVersion.gitrev = QString::fromLatin1(velmara::gitRevision());
    sendWebAnswer(message, zaphVersion);
}
