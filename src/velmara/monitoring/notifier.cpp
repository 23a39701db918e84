/*
 * Turns monitoring snapshots and new error events into notification mails. run() adds each
 * observer snapshot to the NotifierSamples windows. After enough samples it calls checkTrigger()
 * for the window means and the link state about every 15 s, and for the error-event trigger about
 * every 60 s. checkTrigger() reads the matching NOTIFY_TRIGGER row and returns when its
 * EMISSION_NEXT has not passed. Otherwise it gathers the addresses with readAddresses() and, for
 * the error trigger, the digest from getEvlogMessages(), queues the mail on mailSmtp() and moves
 * EMISSION_NEXT forward with updateEmissionTime(). Each database step returns early when a stop is
 * requested and pauses after a failed statement.
 */
#include "notifier.h"
#include "mail_smtp.h"
#include "notifier_samples.h"
#include "observer.h"

#include "common/event_log.h"
#include "database/connect.h"
#include "database/sql_func.h"

#include "shared/qt/config/config.h"
#include "shared/qt/logger/logger_operators.h"
#include "shared/safe_singleton.h"
#include "shared/thread/thread_utils.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QSqlQuery>

#define log_error_m   alog::logger().error(alog_line_location, "Notifier")
#define log_warn_m    alog::logger().warn(alog_line_location, "Notifier")
#define log_info_m    alog::logger().info(alog_line_location, "Notifier")
#define log_verbose_m alog::logger().verbose(alog_line_location, "Notifier")
#define log_debug_m   alog::logger().debug(alog_line_location, "Notifier")
#define log_debug2_m  alog::logger().debug2(alog_line_location, "Notifier")

using namespace communication;

namespace monitoring {

namespace {

// Used for the link and error-event types, where the value does not matter: any trigger of the
// type with a positive threshold. With no ORDER BY, the row that comes first among several is not
// fixed.
const char* const sqlTriggerOnce =
    "SELECT ID, NAME, TRIGGER_TYPE, THRESHOLD, EMISSION_INTERVAL, EMISSION_NEXT,"
    " SUBJECT, MESSAGE_TEMPLATE FROM NOTIFY_TRIGGER"
    " WHERE TRIGGER_TYPE = :TRIGGER_TYPE AND THRESHOLD > 0";

// Picks the highest threshold not above the value. With thresholds 70 and 90, a mean of 85 selects
// 70 and a mean of 95 selects 90.
const char* const sqlTriggerByThreshold =
    "SELECT ID, NAME, TRIGGER_TYPE, THRESHOLD, EMISSION_INTERVAL, EMISSION_NEXT,"
    " SUBJECT, MESSAGE_TEMPLATE FROM NOTIFY_TRIGGER"
    " WHERE TRIGGER_TYPE = :TRIGGER_TYPE AND THRESHOLD <= :THRESHOLD"
    " ORDER BY THRESHOLD DESC";

const char* const sqlAddresses =
    "SELECT A.NAME, A.EMAIL FROM NOTIFY_ADDRESS_LINK L"
    " LEFT JOIN NOTIFY_ADDRESS A ON L.ADDRESS_ID = A.ID"
    " WHERE L.TRIGGER_ID = :TRIGGER_ID";

const char* const sqlEmissionNext = "UPDATE NOTIFY_TRIGGER SET EMISSION_NEXT = ? WHERE ID = ?";

// Newest first, because the first row read becomes the new marker. LOG_LEVEL is compared with an
// upper bound.
const char* const sqlErrorEvents =
    "SELECT E.CREATE_DATE, E.USER_ID, E.TASK_ID, E.LOG_LEVEL, E.DESCRIPTION,"
    " U.NAME AS USER_NAME, T.NAME AS TASK_NAME FROM EVENT_LOG E"
    " LEFT JOIN USERS U ON E.USER_ID = U.ID"
    " LEFT JOIN TASK T ON E.TASK_ID = T.ID"
    " WHERE E.CREATE_DATE > :CREATE_DATE AND E.LOG_LEVEL <= :LOG_LEVEL"
    " ORDER BY E.CREATE_DATE DESC";

// Key in the state config holding the time of the newest reported event, in milliseconds since the
// epoch.
const char* const evlogMarkerKey = "monitoring.evlog_time_marker";

const qint64 checkIntervalMs = 15000;
const qint64 evlogIntervalMs = 60000;
const unsigned long passPauseS = 5;
const unsigned long failPauseS = 15;

} // namespace

void Notifier::threadStopEstablished()
{
    // Cancels the database operation of the notifier thread by its id, so that a blocked statement
    // returns and the loop can see the stop.
    dbpool().abortOperation(_threadId);
}

void Notifier::failPause()
{
    // Outside the thread (a direct call) there is nothing to wait for
    if (isRunning())
        sleep(failPauseS);
}

void Notifier::run()
{
    log_info_m << "Started";
    // Stored for threadStopEstablished(), which aborts this thread's database work.
    _threadId = trd::gettid();

    NotifierSamples samples;
    QElapsedTimer checkTimer;
    QElapsedTimer evlogTimer;
    checkTimer.start();
    evlogTimer.start();

    while (true)
    {
        CHECK_QTHREADEX_STOP

        const data::Monitoring::Ptr snapshot = observer().get();
        samples.add(*snapshot);
        // At least three CPU samples are needed, that is at least three 5-second passes, before
        // any check runs.
        if (!samples.ready())
        {
            sleep(passPauseS);
            continue;
        }

        // elapsed() must exceed the interval, and each pass takes 5 s plus its work, so checks
        // come about every 15 to 20 s.
        if (checkTimer.elapsed() > checkIntervalMs)
        {
            checkTrigger("cpu", samples.cpuMean());
            checkTrigger("ram", samples.ramMean());
            checkTrigger("hdd", samples.hddMean());
            checkTrigger("cputmp", samples.tempMean());
            // The link trigger fires when any of the last 12 samples had the link down. The value
            // 1 is not bound by the query used for this type.
            if (samples.dornDown())
                checkTrigger("dorn", 1);
            checkTimer.restart();
        }
        if (evlogTimer.elapsed() > evlogIntervalMs)
        {
            checkTrigger("evlog", 1);
            evlogTimer.restart();
        }
        sleep(passPauseS);
    }
    log_info_m << "Stopped";
}

void Notifier::checkTrigger(const QString& triggerType, qint16 threshold)
{
    if (stopping())
        return;

    QUuidEx id;
    QString name;
    qint16 interval = 30;
    // Used if the row leaves them unassigned: 30 minutes, and a date long past that makes the
    // trigger due.
    QDateTime emissionNext {QDate(1900, 1, 1), QTime(0, 0)};
    QString subject;
    QString messageTemplate;
    {
        db::firebird::Driver::Ptr drv = dbpool().connect();
        QSqlQuery q {db::firebird::createResult(drv)};
        const bool once = (triggerType == "dorn" || triggerType == "evlog");
        if (!q.prepare(once ? sqlTriggerOnce : sqlTriggerByThreshold))
        {
            failPause();
            return;
        }
        sql::bindValue(q, ":TRIGGER_TYPE", triggerType);
        // Only the threshold query has a :THRESHOLD parameter.
        if (!once)
            sql::bindValue(q, ":THRESHOLD", threshold);
        if (!q.exec())
        {
            failPause();
            return;
        }
        // No matching trigger is a normal case: there is no mail and no pause.
        if (!q.next())
            return;

        // Only the first row is used. For the threshold query that is the highest matching
        // threshold.
        const QSqlRecord r = q.record();
        sql::assignValue(id, r, "ID");
        sql::assignValue(name, r, "NAME");
        sql::assignValue(interval, r, "EMISSION_INTERVAL");
        sql::assignValue(emissionNext, r, "EMISSION_NEXT");
        sql::assignValue(subject, r, "SUBJECT");
        sql::assignValue(messageTemplate, r, "MESSAGE_TEMPLATE");
    }

    if (interval < 1)
    {
        log_warn_m << "Trigger emission interval cannot be less than 1 minute"
                   << ". Emission interval set to 1 minute. Trigger name: " << name;
        interval = 1;
    }

    // Not yet due. The stored time is compared with the local current time.
    if (emissionNext >= QDateTime::currentDateTime())
        return;

    QString body = messageTemplate;
    if (triggerType == "evlog")
    {
        const QString digest = getEvlogMessages();
        if (digest.isEmpty())
        {
            // With no new error events the emission time still moves forward, so this trigger is
            // next looked at only after a full interval.
            updateEmissionTime(interval, id);
            return;
        }
        body += "\n" + digest;
    }

    log_debug2_m << "Trigger corresponds operation threshold"
                 << ". Trigger: '" << name << "'"
                 << ", id: " << id << ", type: " << triggerType << ", threshold: " << threshold;

    const QStringList addresses = readAddresses(id);
    // readAddresses() also returns an empty list after a failed statement, and that case takes
    // this path too.
    if (addresses.isEmpty())
    {
        log_warn_m << EventLog(
            u8"У триггера '%1' нет сопоставленных почтовых адресов,"
            u8" он не будет отправлен",
            name);
        // Moving the time forward limits the warning to one per interval.
        updateEmissionTime(interval, id);
        return;
    }

    MailSmtp::MailData::Ptr mail {new MailSmtp::MailData};
    mail->triggerType = triggerType;
    mail->triggerId = id;
    mail->addresses = addresses;
    mail->subject = subject;
    mail->body = body;
    mailSmtp().send(mail);
    // Wakes the mail thread now, so it does not wait out its idle timeout.
    mailSmtp().awake();

    // EMISSION_NEXT moves forward once the mail is queued, whatever the later delivery result.
    updateEmissionTime(interval, id);
}

QStringList Notifier::readAddresses(const QUuidEx& triggerId)
{
    if (stopping())
        return {};

    db::firebird::Driver::Ptr drv = dbpool().connect();
    QSqlQuery q {db::firebird::createResult(drv)};
    if (!q.prepare(sqlAddresses))
    {
        failPause();
        return {};
    }
    sql::bindValue(q, ":TRIGGER_ID", triggerId);
    if (!q.exec())
    {
        failPause();
        return {};
    }

    QStringList addresses;
    while (q.next())
    {
        QString email;
        sql::assignValue(email, q.record(), "EMAIL");
        addresses.append(email);
    }
    // A failed fetch returns an empty list rather than the rows read so far.
    if (sql::fetchFailed(q))
    {
        failPause();
        return {};
    }
    return addresses;
}

void Notifier::updateEmissionTime(qint16 emissionInterval, const QUuidEx& triggerId)
{
    if (stopping())
        return;

    db::firebird::Driver::Ptr drv = dbpool().connect();
    QSqlQuery q {db::firebird::createResult(drv)};
    // The interval is in minutes: 30 gives now plus 1800 s.
    const QDateTime next = QDateTime::currentDateTime().addSecs(qint64(emissionInterval) * 60);
    if (!sql::exec(q, sqlEmissionNext, next, triggerId))
        failPause();
}

QString Notifier::getEvlogMessages()
{
    if (stopping())
        return {};

    qint64 marker = -1;
    config::state().getValue(evlogMarkerKey, marker);
    // With no stored marker, or one that is not positive, the digest starts at local midnight of
    // today.
    const QDateTime lowerBound = (marker > 0) ? QDateTime::fromMSecsSinceEpoch(marker)
                                              : QDateTime(QDate::currentDate(), QTime(0, 0));

    db::firebird::Driver::Ptr drv = dbpool().connect();
    // A closed connection gives an empty digest, which the caller treats as no new events.
    if (!drv->isOpen())
        return {};

    QSqlQuery q {db::firebird::createResult(drv)};
    if (!q.prepare(sqlErrorEvents))
    {
        failPause();
        return {};
    }
    sql::bindValue(q, ":CREATE_DATE", lowerBound);
    sql::bindValue(q, ":LOG_LEVEL", qint32(1));
    if (!q.exec())
    {
        failPause();
        return {};
    }

    QString digest;
    bool first = true;
    QDateTime newMarker;
    while (q.next())
    {
        const QSqlRecord r = q.record();
        QDateTime createDate;
        QUuidEx userId;
        QUuidEx taskId;
        QString description;
        QString userName;
        QString taskName;
        sql::assignValue(createDate, r, "CREATE_DATE");
        sql::assignValue(userId, r, "USER_ID");
        sql::assignValue(taskId, r, "TASK_ID");
        sql::assignValue(description, r, "DESCRIPTION");
        sql::assignValue(userName, r, "USER_NAME");
        sql::assignValue(taskName, r, "TASK_NAME");

        // One entry per event: a line with the time and description, task and user lines when
        // their ids are set, and an extra blank line after them.
        digest += "\n" + createDate.toString("dd.MM.yyyy hh:mm:ss.zzz") + " " + description;
        if (!taskId.isNull())
            digest += u8"\nЗадача: " + taskName + " " + taskId.toString();
        if (!userId.isNull())
            digest += u8"\nПользователь: " + userName + " " + userId.toString();
        if (!taskId.isNull() || !userId.isNull())
            digest += "\n";

        // Rows come newest first, so the first row's date becomes the marker. The strict ">" in
        // the query keeps that event out of the next digest.
        if (first)
        {
            first = false;
            newMarker = createDate;
        }
    }
    // The marker moves only past events that were all read
    if (sql::fetchFailed(q))
    {
        failPause();
        return {};
    }
    if (!first)
    {
        // The marker is saved to disk at once, so it survives a restart.
        config::state().setValue(evlogMarkerKey, newMarker.toMSecsSinceEpoch());
        config::state().save(std::string(), YAML::EmitterStyle::Block);
    }
    return digest;
}

Notifier& notifier()
{
    // One instance for the whole process.
    return safe_singleton<Notifier>();
}

} // namespace monitoring
