/*
 * Sends one request at a time to the remote server over the shared connection and waits on its own
 * thread for the matching answer. send() records the request id and starts the timer under
 * _threadLock. message(), called directly on the socket's thread, stores an awaited answer and
 * wakes the condition, and waitMessage() wakes at least once a second to check for a stop, a lost
 * link, an interrupt or a time-out before it checks the answer. KeepWait messages lengthen the
 * time-out of the pending request, and the ids of abandoned requests go to a bounded ignore list
 * so their late answers are dropped. A Gate shared with the socket callbacks keeps those callbacks
 * from reaching the object once its destructor has begun.
 */
#include "sync_transfer.h"

#include "common/connections.h"
#include "common/event_log.h"
#include "database/connect.h"

#include "commands/commands.h"
#include "commands/dorn.h"

#include "shared/logger/logger.h"
#include "shared/qt/communication/commands_pool.h"
#include "shared/qt/communication/functions.h"
#include "shared/qt/communication/logger_operators.h"

#include <limits>

#define log_error_m  alog::logger().error(alog_line_location, "SyncTrans")
#define log_debug_m  alog::logger().debug(alog_line_location, "SyncTrans")
#define log_debug2_m alog::logger().debug2(alog_line_location, "SyncTrans")

using namespace communication;
using namespace communication::transport;

namespace task {

namespace {

QString uuidText(const QUuidEx& id)
{
    return id.toString(QUuid::WithoutBraces);
}

// Falls back to the id text when the pool has no name for the command or the name is empty.
QString commandText(const QUuidEx& command)
{
    const char* name = command::pool().commandName(command);
    return (name && *name) ? QString::fromUtf8(name) : uuidText(command);
}

} // namespace

// The lambdas hold the gate rather than this, so a callback that fires during or after destruction
// finds the gate closed. DirectConnection runs them on the socket's emitting thread.
SyncTransfer::SyncTransfer(std::initializer_list<QUuidEx> awaitedAnswers)
    : QThreadEx(),
      _socket(dornCon().socket()),
      _gate(std::make_shared<Gate>()),
      _messageTimer(std::chrono::system_clock::now()),
      _waitTimeout(60)
{
    // The commands are registered before the gate gets its target, so the first callback already
    // sees them.
    for (const QUuidEx& command : awaitedAnswers)
        awaitAnswer(command);
    _gate->target = this;

    if (!_socket.empty())
    {
        const std::shared_ptr<Gate> gate = _gate;
        _messageConnection = QObject::connect(
            _socket.get(), &tcp::Socket::message, this,
            [gate](const Message::Ptr& message) {
                if (SyncTransfer* exchange = gate->enter())
                {
                    exchange->message(message);
                    gate->leave();
                }
            },
            Qt::DirectConnection);
        _disconnectedConnection = QObject::connect(
            _socket.get(), &tcp::Socket::disconnected, this,
            [gate](SocketDescriptor descriptor) {
                if (SyncTransfer* exchange = gate->enter())
                {
                    exchange->socketDisconnected(descriptor);
                    gate->leave();
                }
            },
            Qt::DirectConnection);
    }
}

SyncTransfer::~SyncTransfer()
{
    // The socket this exchange listens to, not the fund connection of now:
    // that may already be gone
    QObject::disconnect(_messageConnection);
    QObject::disconnect(_disconnectedConnection);
    // Disconnecting first stops new callbacks; close() then waits for the ones already inside.
    _gate->close();
}

// Counts a callback in and gives the target, or null once close() has cleared it.
SyncTransfer* SyncTransfer::Gate::enter()
{
    QMutexLocker locker {&lock};
    if (!target)
        return nullptr;
    ++calls;
    return target;
}

// The last callback to leave wakes a close() that is waiting.
void SyncTransfer::Gate::leave()
{
    QMutexLocker locker {&lock};
    if (--calls == 0)
        idle.wakeAll();
}

void SyncTransfer::Gate::close()
{
    QMutexLocker locker {&lock};
    target = nullptr;
    // wait() releases the lock while it sleeps, so leave() can get it and signal.
    while (calls > 0)
        idle.wait(&lock);
}

RetInfo SyncTransfer::send(const Message::Ptr& message)
{
    // The lock is held through the send, so an answer arriving at once waits in message() until
    // _messageId is set. A failed send leaves the id null, and answers are dropped.
    QMutexLocker locker {&_threadLock};
    _messageAnswer.reset();
    _messageId = QUuidEx();
    _interrupt = false;

    // The message lives two units less than the default wait.
    message->setMaxTimeLife(quint64(_defaultWaitTimeout - 2));
    if (!dornCon().send(message))
    {
        log_error_m << EventLog(u8"Соединение с ДОРН сервером отсутствует");
        return RetInfo(RetInfo::Dorn);
    }
    log_debug2_m << "Message sent"
                 << ". Id: " << message->id()
                 << ". Command: " << CommandNameLog(message->command());

    _messageId = message->id();
    _linkLost = false;
    _messageTimer = std::chrono::system_clock::now();
    _waitTimeout = _defaultWaitTimeout;
    return RetInfo(RetInfo::Success);
}

RetInfo SyncTransfer::waitMessage(Message::Ptr& answer, const QUuidEx& expectCommand)
{
    // Each exit path leaves answer null unless an answer was taken.
    answer.reset();
    QUuidEx messageId;
    while (true)
    {
        if (threadStop())
        {
            log_debug_m << "Thread stop command received";
            return RetInfo(RetInfo::Interrupt);
        }
        // The link counts as lost when the connection is no longer authorized, or when a
        // disconnect came while a request was pending.
        bool linkLost = !dornCon().isAuthorized();
        if (!linkLost)
        {
            QMutexLocker locker {&_threadLock};
            linkLost = _linkLost;
        }
        if (linkLost)
        {
            {
                QMutexLocker locker {&_threadLock};
                _messageId = QUuidEx();
                _linkLost = false;
            }
            log_error_m << "Connection to the DORN server lost while waiting for the answer to "
                        << CommandNameLog(expectCommand);
            emit commandProcessed(false);
            return RetInfo(RetInfo::Dorn);
        }
        if (_interrupt)
        {
            {
                QMutexLocker locker {&_threadLock};
                // The list is capped at maxIgnores, dropping the oldest ids first.
                _messageIgnores.append(_messageId);
                while (_messageIgnores.count() > maxIgnores)
                    _messageIgnores.removeFirst();
                _messageId = QUuidEx();
            }
            log_debug_m << "WaitMessage interrupted, beacuse task was interrupted";
            return RetInfo(RetInfo::Interrupt);
        }

        // Held across the time-out check and the wait, so a wakeAll from message() cannot slip
        // between them.
        QMutexLocker locker {&_threadLock};
        using namespace std::chrono;
        const qint64 elapsed =
            duration_cast<milliseconds>(system_clock::now() - _messageTimer).count();
        const qint64 timeout = qint64(_waitTimeout) * 1000;
        if (elapsed > timeout)
        {
            log_debug2_m << "Message timer elapsed: " << elapsed << ". Wait timeout: " << timeout
                         << " ms";
            log_error_m << EventLog(
                u8"Превышен интервал ожидания ответа от ДОРН сервера"
                u8" для команды: %1, идентификатор %2",
                commandText(expectCommand), uuidText(_messageId));
            _messageId = QUuidEx();
            locker.unlock();
            emit commandProcessed(false);
            return RetInfo(RetInfo::Dorn);
        }
        if (_messageAnswer.empty())
        {
            // Bounded to one second, so the stop, link and interrupt checks run at least that
            // often.
            _threadCond.wait(&_threadLock, 1000);
            continue;
        }
        answer = _messageAnswer;
        _messageAnswer.reset();
        messageId = _messageId;
        // Cleared with the answer taken, so message() drops anything arriving later for this
        // request.
        _messageId = QUuidEx();
        break;
    }

    log_debug2_m << "Message recieved"
                 << ". Id: " << answer->id() << ". Command: " << CommandNameLog(answer->command());

    // The checks run in order and only the first mismatch is logged. commandProcessed is emitted
    // once, with the outcome.
    bool failed = true;
    if (answer->command() != expectCommand)
    {
        log_error_m << EventLog(
            u8"ДОРН сервер вернул ответ на другую команду."
            u8" Ожидалось: %1. Получено: %2",
            commandText(expectCommand), commandText(answer->command()));
    }
    else if (answer->id() != messageId)
    {
        log_error_m << EventLog(
            u8"ДОРН сервер вернул ответ с неверным идентификатором."
            u8" Ожидалось: %1. Получено: %2",
            uuidText(messageId), uuidText(answer->id()));
    }
    else if (answer->type() != Message::Type::Answer)
    {
        log_error_m << EventLog(
            u8"ДОРН сервер вернул ответ неверного типа для команды %1,"
            u8" идентификатор %2. Ожидался тип 'Answer'",
            commandText(answer->command()), uuidText(answer->id()));
    }
    else if (answer->execStatus() == Message::ExecStatus::Failed)
    {
        log_error_m << EventLog(u8"Произошла ошибка на стороне ДОРН сервера. Детали: %1",
                                errorDescription(answer));
    }
    else if (answer->execStatus() == Message::ExecStatus::Error)
    {
        data::MessageError error;
        QString description;
        if (readFromMessage(answer, error))
            description = error.description;
        log_error_m << EventLog(u8"Произошла ошибка на стороне ДОРН сервера. Детали: %1",
                                description);
    }
    else
        failed = false;

    if (failed)
    {
        emit commandProcessed(false);
        return RetInfo(RetInfo::Dorn);
    }
    emit commandProcessed(true);
    return RetInfo(RetInfo::Success);
}

void SyncTransfer::awaitAnswer(const QUuidEx& command)
{
    QMutexLocker locker {&_threadLock};
    // A no-op handler: the registration only marks the command as awaited for awaits() and
    // message().
    _funcInvoker.registration(command, &SyncTransfer::command_Dummy, this);
}

bool SyncTransfer::awaits(const QUuidEx& command) const
{
    QMutexLocker locker {&_threadLock};
    return _funcInvoker.containsCommand(command);
}

void SyncTransfer::setIgnore()
{
    QMutexLocker locker {&_threadLock};
    _messageIgnores.append(_messageId);
    while (_messageIgnores.count() > maxIgnores)
        _messageIgnores.removeFirst();
}

void SyncTransfer::interrupt()
{
    // Atomic, so the waiting thread reads it without the lock; awake() cuts short its one-second
    // wait.
    _interrupt.store(true);
    awake();
}

void SyncTransfer::awake()
{
    QMutexLocker locker {&_threadLock};
    _threadCond.wakeAll();
}

int SyncTransfer::ignoreCount() const
{
    QMutexLocker locker {&_threadLock};
    return int(_messageIgnores.count());
}

qint32 SyncTransfer::waitTimeout() const
{
    QMutexLocker locker {&_threadLock};
    return _waitTimeout;
}

void SyncTransfer::threadStopEstablished()
{
    // A zero thread id means no thread id is recorded, so no database operation is aborted.
    if (const pid_t tid = _threadId.load())
        dbpool().abortOperation(tid);
    awake();
}

void SyncTransfer::waitWork(unsigned long ms)
{
    QMutexLocker locker {&_threadLock};
    // The stop check and the wait happen under the same lock that awake() takes, so a wake sent in
    // between is not lost.
    if (threadStop())
        return;
    _threadCond.wait(&_threadLock, ms);
}

void SyncTransfer::socketDisconnected(SocketDescriptor)
{
    QMutexLocker locker {&_threadLock};
    // A disconnect matters only while a request is pending.
    if (_messageId.isNull())
        return;
    _linkLost = true;
    _threadCond.wakeAll();
}

void SyncTransfer::message(const Message::Ptr& message)
{
    if (message->processed())
        return;
    {
        QMutexLocker locker {&_threadLock};
        if (_messageIgnores.contains(message->id()))
        {
            log_debug2_m << "Message ignored"
                         << ". Id: " << message->id()
                         << ". Command: " << CommandNameLog(message->command());
            return;
        }
    }

    if (message->command() == command::KeepWaitCommand)
    {
        data::KeepWaitCommand keepWait;
        if (message->type() == Message::Type::Command)
            readFromMessage(message, keepWait);
        // A KeepWait that is not a command, or whose data does not read as valid, is dropped.
        if (!keepWait.dataIsValid)
            return;

        QMutexLocker locker {&_threadLock};
        // Applied only to the pending request: its command must be awaited and its id must match.
        if (!_funcInvoker.containsCommand(keepWait.commandId) || _messageId.isNull()
            || keepWait.messageId != _messageId)
            return;
        // Kept within the 32-bit range of the time-out
        const qint64 value = qint64(_waitTimeout) + keepWait.timeToAdd;
        const qint32 newTimeout = qint32(qBound(qint64(std::numeric_limits<qint32>::min()), value,
                                                qint64(std::numeric_limits<qint32>::max())));
        log_debug2_m << "DORN increase wait timeout: " << _waitTimeout << " -> " << newTimeout
                     << " for command " << CommandNameLog(keepWait.commandId) << " ("
                     << keepWait.messageId << ")";
        _waitTimeout = newTimeout;
        return;
    }

    // Messages with commands this exchange never registered are left for other listeners.
    if (!awaits(message->command()))
        return;

    // Marked processed so that handlers checking processed(), as message() does at its top, skip
    // it. Answers that several handlers may take stay unmarked.
    if (!command::pool().commandIsMultiproc(message->command()))
        message->markAsProcessed();

    QMutexLocker locker {&_threadLock};
    if (_messageId.isNull())
        return;
    // With no request pending the answer is dropped; a newer answer replaces one not yet taken.
    _messageAnswer = message;
    _threadCond.wakeAll();
}

} // namespace task
