/*
 * Queues notification mails and delivers them one by one from the thread's own loop. send()
 * filters each mail's addresses and adds the mail to the list under _threadLock, and awake() wakes
 * the waiting thread. run() reads the SMTP settings, takes the head of the list and passes it to
 * deliver(), which opens a socket and leaves the SMTP exchange to dialogue(). The Outcome that
 * comes back decides whether the mail is dropped, put back at the head with no count, or put back
 * with its attempt counter raised.
 */
#include "mail_smtp.h"
#include "mail_message.h"

#include "common/event_log.h"

#include "shared/qt/config/config.h"
#include "shared/qt/logger/logger_operators.h"
#include "shared/safe_singleton.h"

#include <QSslSocket>
#include <QTcpSocket>

#include <memory>

#define log_error_m   alog::logger().error(alog_line_location, "MailSmtp")
#define log_warn_m    alog::logger().warn(alog_line_location, "MailSmtp")
#define log_info_m    alog::logger().info(alog_line_location, "MailSmtp")
#define log_verbose_m alog::logger().verbose(alog_line_location, "MailSmtp")
#define log_debug_m   alog::logger().debug(alog_line_location, "MailSmtp")
#define log_debug2_m  alog::logger().debug2(alog_line_location, "MailSmtp")

namespace monitoring {

namespace {

// Turns the addresses into the event-log form: ["a@x", "b@y"] gives "<a@x>,<b@y>".
QString recipientList(const QStringList& addresses)
{
    QStringList list;
    for (const QString& address : addresses)
        list.append("<" + address + ">");
    return list.join(",");
}

// Steps whose refusal (5xx) is about this mail and will not change on retry
enum class Step
{
    // Greeting, EHLO, authentication and QUIT: any refusal here is retried.
    Session,
    // MAIL FROM through the end of the data: a 5xx reply here drops the mail.
    Envelope,
};

} // namespace

// Filters before taking the lock, so a slow log line does not hold up the delivery thread.
void MailSmtp::send(const MailData::Ptr& mail)
{
    // Only plain addresses reach the envelope and the headers
    QStringList addresses;
    for (const QString& address : mail->addresses)
    {
        if (address.isEmpty())
            continue;
        if (!mail::isPlainAddress(address))
        {
            // CR and LF are shown escaped so that the refused address stays on one log line.
            log_error_m << "Mail address refused (not a plain address): '"
                        << QString(address).replace('\r', "\\r").replace('\n', "\\n") << "'";
            continue;
        }
        addresses.append(address);
    }
    // The mail object itself gets the filtered list. A mail whose addresses were all refused is
    // still queued.
    mail->addresses = addresses;

    QMutexLocker locker {&_threadLock};
    // Only mails still in the list count as duplicates. The mail being delivered has been taken
    // out by run(), so a new mail of the same trigger is queued beside it.
    if (mail->triggerType != "evlog")
    {
        for (const MailData::Ptr& queued : _mailList)
            if (queued->triggerId == mail->triggerId)
                return;
    }
    _mailList.append(mail);
    log_debug2_m << "Mail was append to engine send"
                 << ". Subject: '" << mail->subject << "'"
                 << ". Addresses: " << mail->addresses.join(",");
}

void MailSmtp::awake()
{
    QMutexLocker locker {&_threadLock};
    // Ends a wait in run() or waitIdle() before idleWaitMs runs out.
    _threadCond.wakeAll();
}

int MailSmtp::queued() const
{
    QMutexLocker locker {&_threadLock};
    return int(_mailList.count());
}

void MailSmtp::socketDisconnected()
{
    log_verbose_m << "Disconnected from host";
}

void MailSmtp::threadStopEstablished()
{
    // Wakes the idle wait so that a stop does not wait up to idleWaitMs.
    awake();
}

void MailSmtp::waitIdle()
{
    QMutexLocker locker {&_threadLock};
    // The wait ends on awake() or after idleWaitMs, whichever comes first.
    if (!threadStop())
        _threadCond.wait(&_threadLock, _timing.idleWaitMs);
}

bool MailSmtp::readSettings(Settings& s) const
{
    const YamlConfig& conf = config::base();
    // Each getValue is called before "&& ok", so all four keys are read even after one fails.
    bool ok = conf.getValue("monitoring.mail_smtp.address", s.address);
    ok = conf.getValue("monitoring.mail_smtp.port", s.port) && ok;
    ok = conf.getValue("monitoring.mail_smtp.user", s.user) && ok;
    ok = conf.getValue("monitoring.mail_smtp.password", s.password) && ok;
    // The user name goes into MAIL FROM and into the message headers, so it must pass the same
    // check as a recipient.
    if (ok && !mail::isPlainAddress(s.user))
    {
        log_error_m << "Parameter 'monitoring.mail_smtp.user' is not a plain e-mail address";
        return false;
    }
    return ok;
}

void MailSmtp::run()
{
    log_info_m << "Started";
    while (true)
    {
        CHECK_QTHREADEX_STOP

        {
            QMutexLocker locker {&_threadLock};
            if (_mailList.isEmpty())
            {
                // With an empty list the thread sleeps until awake() or the timeout, then loops
                // back to the stop check.
                if (!threadStop())
                    _threadCond.wait(&_threadLock, _timing.idleWaitMs);
                continue;
            }
        }

        Settings settings;
        // Settings are read anew before each delivery. Without them the mail stays queued and the
        // thread waits idle.
        if (!readSettings(settings))
        {
            waitIdle();
            continue;
        }

        MailData::Ptr mail;
        {
            QMutexLocker locker {&_threadLock};
            // The lock was released while the settings were read, so the list is checked again
            // before taking the head.
            if (_mailList.isEmpty())
                continue;
            mail = _mailList.takeFirst();
        }
        log_verbose_m << "Try send mail message '" << mail->subject << "'";

        switch (deliver(settings, *mail))
        {
            case Outcome::Sent:
                log_verbose_m << EventLog(
                    u8"Почтовое уведомление '%1' отправлено следующим адресатам: %2", mail->subject,
                    recipientList(mail->addresses));
                // Pause between two delivered mails.
                sleep(_timing.sentPauseS);
                break;

            // A refused mail is dropped at once and does not count as an attempt.
            case Outcome::Permanent:
                log_error_m << EventLog(
                    u8"Почтовое уведомление '%1' отклонено почтовым сервером"
                    u8" и не будет отправлено",
                    mail->subject);
                break;

            case Outcome::NoConnection:
            {
                QMutexLocker locker {&_threadLock};
                // The mail goes back to the head with its attempt count unchanged. An unreachable
                // server therefore holds the whole queue until a connection succeeds.
                _mailList.prepend(mail);
            }
                waitIdle();
                break;

            case Outcome::Retry:
                // The count is raised before the comparison: with maxAttempts 5, the fifth Retry
                // makes attempts 5 and drops the mail, so it gets four more tries after the first.
                if (++mail->attempts >= maxAttempts)
                {
                    log_error_m << EventLog(
                        u8"Почтовое уведомление '%1' не отправлено после %2 попыток"
                        u8" и не будет отправлено",
                        mail->subject, maxAttempts);
                    break;
                }
                {
                    QMutexLocker locker {&_threadLock};
                    // The mail keeps its place at the head, so later mails wait behind it through
                    // failPauseS.
                    _mailList.prepend(mail);
                }
                sleep(_timing.failPauseS);
                break;
        }
    }
    log_info_m << "Stopped";
}

MailSmtp::Outcome MailSmtp::deliver(const Settings& s, const MailData& mail)
{
    std::unique_ptr<QTcpSocket> socket;
    // Only the TLS port gets a QSslSocket, so the static_cast below matches the object that was
    // created.
    if (s.port == _timing.tlsPort)
        socket.reset(new QSslSocket);
    else
        socket.reset(new QTcpSocket);
    // The direct connection runs the slot, which only logs, on this thread while the socket is in
    // use.
    connect(socket.get(), &QTcpSocket::disconnected, this, &MailSmtp::socketDisconnected,
            Qt::ConnectionType(Qt::DirectConnection | Qt::UniqueConnection));

    if (s.port == _timing.tlsPort)
    {
        log_verbose_m << "Try connect to host (with encryption) " << s.address << ":" << s.port;
        static_cast<QSslSocket*>(socket.get())
            ->connectToHostEncrypted(s.address, quint16(s.port), QIODevice::ReadWrite);
    }
    else
    {
        log_verbose_m << "Try connect to host (without encryption) " << s.address << ":" << s.port;
        socket->connectToHost(s.address, quint16(s.port), QIODevice::ReadWrite);
    }

    if (!socket->waitForConnected(_timing.connectMs))
    {
        log_error_m << "Failed connect to host " << s.address << ":" << s.port
                    << ". Error code: " << int(socket->error())
                    << ". Detail: " << socket->errorString();
        // A failed connection is not counted against the mail.
        return Outcome::NoConnection;
    }
    log_verbose_m << "Connect to host " << s.address << ":" << s.port;

    const Outcome outcome = dialogue(socket.get(), s, mail);
    if (outcome == Outcome::Sent)
    {
        // Only a sent mail gets a graceful close, bounded by disconnectMs. Other outcomes just
        // close the socket, and the unique_ptr deletes it on return.
        if (socket->state() != QAbstractSocket::UnconnectedState)
        {
            socket->disconnectFromHost();
            if (socket->state() != QAbstractSocket::UnconnectedState)
                socket->waitForDisconnected(_timing.disconnectMs);
        }
    }
    else
    {
        log_verbose_m << "Close socket connection";
    }
    socket->close();
    return outcome;
}

MailSmtp::Outcome MailSmtp::dialogue(QTcpSocket* socket, const Settings& s, const MailData& mail)
{
    // Holds the code of the last reply read. It is shared by check, failure and exchange, so a
    // failure that happens before a new reply still sees the previous code.
    int code = 0;

    // The reply code against the expected one
    auto check = [&](int expected) -> bool {
        if (code != expected)
            log_error_m << "Incorrect response code. Expected code " << expected
                        << ", received code " << code;
        return code == expected;
    };
    // A refusal (5xx) of an envelope step is final for this mail
    auto failure = [&](Step step) {
        // Example: RCPT refused with 550 gives Permanent. A timeout, a write failure, a 4xx reply
        // or any Session refusal gives Retry.
        return (step == Step::Envelope && code >= 500 && code <= 599) ? Outcome::Permanent
                                                                      : Outcome::Retry;
    };
    // Sends the line (none for the greeting) and reads the reply
    auto exchange = [&](const QByteArray& line, int expected, bool logLine = true) {
        if (!line.isNull() && !sendMessage(socket, line, logLine))
            return false;
        if (!waitForResponse(socket, code))
            return false;
        return check(expected);
    };

    // A null array sends nothing and only reads the 220 greeting.
    if (!exchange(QByteArray(), 220))
        return failure(Step::Session);
    if (!exchange("EHLO localhost", 250))
        return failure(Step::Session);
    if (!exchange("AUTH LOGIN", 334))
        return failure(Step::Session);
    // The user name and password go Base64-encoded, and logLine false keeps them out of the debug
    // log.
    if (!exchange(s.user.toUtf8().toBase64(), 334, false))
        return failure(Step::Session);
    if (!exchange(s.password.toUtf8().toBase64(), 235, false))
        return failure(Step::Session);
    log_verbose_m << "Success authentication. User: " << s.user;

    if (!exchange("MAIL FROM:<" + s.user.toUtf8() + ">", 250))
        return failure(Step::Envelope);

    // Each RCPT is sent and answered on its own. The first reply other than 250 ends the loop, and
    // check fails below, so one refused recipient fails the whole mail.
    for (const QString& address : mail.addresses)
    {
        if (!sendMessage(socket, "RCPT TO:<" + address.toUtf8() + ">"))
            return failure(Step::Envelope);
        if (!waitForResponse(socket, code))
            return failure(Step::Envelope);
        if (code != 250)
            break;
    }
    if (!check(250))
        return failure(Step::Envelope);

    if (!exchange("DATA", 354))
        return failure(Step::Envelope);

    const QByteArray text = mail::messageText(s.user, mail.addresses, mail.subject, mail.body);
    if (!sendMessage(socket, text))
        return failure(Step::Envelope);
    // sendMessage adds CR LF, so "." on its own line ends the data that messageText left open. The
    // server confirms acceptance with 250.
    if (!exchange(".", 250))
        return failure(Step::Envelope);

    if (!exchange("QUIT", 221))
        return failure(Step::Session);
    return Outcome::Sent;
}

bool MailSmtp::sendMessage(QTcpSocket* socket, const QByteArray& text, bool logText)
{
    if (logText)
        log_debug2_m << "Send message: " << text;

    // Appends the SMTP line end. The write is buffered and is only pushed out by
    // waitForBytesWritten, which gives up after ioMs.
    socket->write(text + "\r\n");
    if (!socket->waitForBytesWritten(_timing.ioMs))
    {
        log_error_m << "Timeout expired to write data to server";
        return false;
    }
    return true;
}

bool MailSmtp::waitForResponse(QTcpSocket* socket, int& code)
{
    code = 0;
    QString reply;
    auto logReply = [&] {
        log_debug2_m << "Server response code: " << code;
        log_debug2_m << "Server response: " << reply;
    };

    while (true)
    {
        // Reads only complete lines. Text from all lines of a multi-line reply is gathered for the
        // log.
        while (socket->canReadLine())
        {
            const QByteArray line = socket->readLine();
            reply += QString::fromLatin1(line);
            code = mail::replyCode(line);
            // Only the exact codes 400 and 500 stop reading at once. Other codes run until the
            // last line of the reply.
            if (code == 400)
            {
                log_error_m << "An error has occurred on the client side";
                logReply();
                return false;
            }
            if (code == 500)
            {
                log_error_m << "An error occurred on the server side";
                logReply();
                return false;
            }
            // Example: "250-SIZE" is not the last line, then "250 OK" is, and the method returns
            // true with code 250.
            if (mail::replyLast(line))
            {
                logReply();
                return true;
            }
        }
        // Each wait has its own ioMs limit, so a reply that keeps trickling in can take longer
        // than ioMs in total.
        if (!socket->waitForReadyRead(_timing.ioMs))
        {
            log_error_m << "Timeout expired for response from server";
            return false;
        }
    }
}

MailSmtp& mailSmtp()
{
    // One instance for the whole process, shared by the notifier and this thread.
    return safe_singleton<MailSmtp>();
}

} // namespace monitoring
