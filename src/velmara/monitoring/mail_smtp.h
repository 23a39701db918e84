#pragma once

// Thread that delivers notification mails one at a time to the configured
// SMTP server: a fresh connection per mail (TLS from the first byte on port
// 465, plain TCP on any other port), AUTH LOGIN, one envelope with all the
// mail's recipients and a MIME frame around one plain-text part.

#include "shared/container_ptr.h"
#include "shared/qt/quuidex.h"
#include "shared/qt/thread/qthreadex.h"

#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QWaitCondition>

class QTcpSocket;

namespace monitoring {

class MailSmtp : public QThreadEx
{
    Q_OBJECT

public:
    struct MailData
    {
        typedef container_ptr<MailData> Ptr;

        QString triggerType;
        QUuidEx triggerId;
        QStringList addresses;
        QString subject;
        QString body;

        // Failed delivery attempts so far
        int attempts = {0};
    };

    // Time limits and pauses of a delivery, and the port that selects TLS
    struct Timing
    {
        int tlsPort = {465};
        int connectMs = {10000};
        int ioMs = {30000};
        int disconnectMs = {2000};
        int idleWaitMs = {60000}; // empty queue, missing settings, no connection
        unsigned long failPauseS = {120};
        unsigned long sentPauseS = {10};
    };

    // A mail that failed this many times is dropped
    static constexpr int maxAttempts = 5;

    MailSmtp() = default;

    bool init() { return true; }

    // Queues a mail; empty and refused addresses are left out. A mail of a
    // trigger (other than "evlog") that is queued already is dropped
    void send(const MailData::Ptr& mail);

    // Ends a wait of the thread
    void awake();

    void setTiming(const Timing& val) { _timing = val; }

    // Mails in the queue
    int queued() const;

public slots:
    void socketDisconnected();

protected:
    void run() override;
    void threadStopEstablished() override;

private:
    enum class Outcome
    {
        Sent,
        NoConnection, // back to the head, not counted as an attempt
        Retry,        // back to the head, counted
        Permanent,    // refused by the server for good
    };

    struct Settings
    {
        QString address;
        int port = {0};
        QString user;
        QString password;
    };

    bool readSettings(Settings&) const;
    Outcome deliver(const Settings&, const MailData&);
    Outcome dialogue(QTcpSocket*, const Settings&, const MailData&);

    bool sendMessage(QTcpSocket*, const QByteArray& text, bool logText = true);
    bool waitForResponse(QTcpSocket*, int& code);

    void waitIdle();

private:
    mutable QMutex _threadLock;
    QWaitCondition _threadCond;
    QList<MailData::Ptr> _mailList;
    Timing _timing;
};

MailSmtp& mailSmtp();

} // namespace monitoring
