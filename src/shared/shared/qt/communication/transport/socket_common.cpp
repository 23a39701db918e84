/*
 * Queues messages for a socket's sending side. send() checks the message, the running state and
 * the set of commands the peer reported unknown. It then takes a reference and puts the raw
 * pointer in one of three queues chosen by priority, under _messagesLock, and wakes both the
 * condition's waiters and _wakeup. remove() and messagesCount() work on the same three queues
 * under the same lock. The compression level is clamped to the zlib range when it is set.
 */
#include "shared/qt/communication/transport/base.h"

#include "shared/spin_locker.h"
#include "shared/qt/communication/logger_operators.h"
#include "shared/qt/logger/logger_operators.h"

#define log_error_m  alog::logger().error(alog_line_location, "Transport")
#define log_debug2_m alog::logger().debug2(alog_line_location, "Transport")

namespace communication {
namespace transport {
namespace base {

void Properties::setCompressionLevel(int val)
{
    // Any negative becomes -1, zlib's default, and anything above 9 becomes 9: -5 gives -1, 12
    // gives 9.
    if (val < 0)
        val = -1;
    else if (val > 9)
        val = 9;
    _compressionLevel = val;
}

bool SocketCommon::send(const Message::Ptr& message)
{
    if (message.empty())
    {
        log_error_m << "Cannot send empty message";
        return false;
    }
    if (!isRunning())
    {
        log_error_m << "Socket is not active. Command " << CommandNameLog(message->command(), true)
                    << " discarded";
        return false;
    }
    if (_checkUnknownCommands)
    {
        bool unknown;
        {
            // The spin lock covers only the lookup, so the logging below runs outside it.
            SpinLocker locker {_unknownCommandsLock};
            unknown = _unknownCommands.contains(message->command());
        }
        if (unknown)
        {
            log_error_m << "Command " << CommandNameLog(message->command(), true)
                        << " is unknown for receiving side. Command discarded";
            return false;
        }
    }

    // The queue keeps a raw pointer, so a reference is taken for it before it is added.
    message->add_ref();
    {
        QMutexLocker locker {&_messagesLock};
        switch (message->priority())
        {
            case Message::Priority::High:
                _messagesHigh.add(message.get());
                break;
            case Message::Priority::Low:
                _messagesLow.add(message.get());
                break;
            // Any priority other than High and Low goes to the normal queue.
            default:
                _messagesNorm.add(message.get());
        }
        log_debug2_m << "Message added to queue to sending"
                     << ". Id: " << message->id()
                     << ". Command: " << CommandNameLog(message->command(), true);
        // Threads waiting on the condition are woken while the lock is held, and _wakeup is
        // signalled after it is released.
        _messagesCond.wakeAll();
    }
    _wakeup.signal();
    return true;
}

void SocketCommon::remove(const QUuidEx& command)
{
    QMutexLocker locker {&_messagesLock};
    // Every queued message with the command is removed from all three queues, not only the first;
    // each one is logged as the predicate accepts it.
    for (Message::List* list : {&_messagesHigh, &_messagesNorm, &_messagesLow})
        list->removeCond([&command](Message* m) {
            if (m->command() != command)
                return false;
            log_debug2_m << "Message removed from queue to sending"
                         << ". Id: " << m->id()
                         << ". Command: " << CommandNameLog(m->command(), true);
            return true;
        });
}

int SocketCommon::messagesCount() const
{
    QMutexLocker locker {&_messagesLock};
    // The sum is a snapshot that can change as soon as the lock is released.
    return _messagesHigh.count() + _messagesNorm.count() + _messagesLow.count();
}

} // namespace base
} // namespace transport
} // namespace communication
