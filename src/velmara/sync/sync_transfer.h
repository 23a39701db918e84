#pragma once

// Strict request/answer exchange with the fund server for a worker thread:
// one command is sent, the thread blocks until the answer with the same id
// arrives (60 s, extended by the server's KeepWaitCommand) and the answer
// is checked. Answers arrive through a direct connection on the fund
// socket's thread.

#include "tasks/ret_info.h"

#include "shared/qt/communication/func_invoker.h"
#include "shared/qt/communication/message.h"
#include "shared/qt/communication/transport/tcp.h"
#include "shared/qt/quuidex.h"
#include "shared/qt/thread/qthreadex.h"

#include <sys/types.h>

#include <QList>
#include <QMutex>
#include <QWaitCondition>

#include <atomic>
#include <chrono>
#include <initializer_list>
#include <memory>

namespace task {

class SyncTransfer : public QThreadEx
{
    Q_OBJECT

public:
    // The answer commands this exchange waits for are registered before
    // the fund socket's messages reach it
    explicit SyncTransfer(std::initializer_list<QUuidEx> awaitedAnswers);

    // Waits for a call of the slots already running on the socket's thread
    ~SyncTransfer() override;

    // Arms the wait for the answer and queues the message (max life 58 s)
    RetInfo send(const communication::Message::Ptr&);

    // Waits for the answer of the last sent request; on success `answer`
    // holds it
    RetInfo waitMessage(communication::Message::Ptr& answer, const QUuidEx& expectCommand);

    // The pending request's late answer will be dropped
    void setIgnore();

    // Ends a pending wait with Interrupt
    void interrupt();

    // Wakes the worker thread (waits for an answer or for work)
    void awake();

    // Number of ids on the ignore list
    int ignoreCount() const;

    // Answer time-out of the pending request, seconds
    qint32 waitTimeout() const;

signals:
    void commandProcessed(bool ok);

public slots:
    void message(const communication::Message::Ptr&);

    // The connection of a pending request is gone: its answer never comes,
    // even when the link is up again by the time the wait looks
    void socketDisconnected(communication::SocketDescriptor);

protected:
    void threadStopEstablished() override;

    // The handler of every awaited answer command; never called
    void command_Dummy(const communication::Message::Ptr&) {}

    // Registers an answer command this exchange waits for
    void awaitAnswer(const QUuidEx& command);

    // Whether the command is one of the awaited answers
    bool awaits(const QUuidEx& command) const;

    // Waits on the condition up to ms (woken by awake, interrupt or a stop)
    void waitWork(unsigned long ms);

    // The fund socket whose answers this exchange receives
    communication::transport::tcp::Socket::Ptr _socket;

    // Lets the socket's thread into the slots until the exchange closes it;
    // shared with the connections, so a call that slips in after the
    // disconnection finds it closed instead of a destroyed object
    struct Gate
    {
        QMutex lock;
        QWaitCondition idle;
        SyncTransfer* target = {nullptr};
        int calls = {0};

        SyncTransfer* enter();
        void leave();
        void close();
    };
    std::shared_ptr<Gate> _gate;
    QMetaObject::Connection _messageConnection;
    QMetaObject::Connection _disconnectedConnection;

    mutable QMutex _threadLock;
    QWaitCondition _threadCond;
    communication::FunctionInvoker _funcInvoker; // guarded by _threadLock
    communication::Message::Ptr _messageAnswer;
    QUuidEx _messageId;
    std::chrono::system_clock::time_point _messageTimer;
    QList<QUuidEx> _messageIgnores;
    std::atomic<bool> _interrupt = {false};
    bool _linkLost = {false}; // guarded by _threadLock
    qint32 _waitTimeout;
    const qint32 _defaultWaitTimeout = {60};
    std::atomic<pid_t> _threadId = {0};

    static const int maxIgnores = 50;
};

} // namespace task
