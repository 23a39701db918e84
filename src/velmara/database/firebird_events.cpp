// Event notifications of the Firebird driver.

#include "database/firebird_driver.h"

#include "shared/logger/logger.h"
#include "shared/qt/logger/logger_operators.h"

#include <QMetaObject>
#include <cstring>

#define log_error_m alog::logger().error(alog_line_location, "FirebirdDrv")
#define log_warn_m  alog::logger().warn(alog_line_location, "FirebirdDrv")

namespace db {
namespace firebird {

// The client library calls this with the EventBuffer given to isc_que_events as arg. updated
// points to length bytes of fresh result data.
void Driver::qEventCallback(void* arg, ISC_USHORT length, const ISC_UCHAR* updated)
{
    // Runs on a thread of the client library: the updated counts travel to
    // the driver's thread by value, the subscription's blocks stay untouched
    EventBuffer* eb = static_cast<EventBuffer*>(arg);
    if (!eb)
        return;
    // Cleared first, so an unsubscribe from this point on skips isc_cancel_events.
    eb->queued = false;
    if (!updated)
        return;
    // After an unsubscribe the data is dropped, and the request is not queued again.
    if (eb->subscriptState.load() == SubscriptState::Finished)
        return;

    Driver* driver = eb->driver;
    void* resultBuffer = eb->resultBuffer.get();
    // The bytes are copied into the QByteArray, so the queued call does not depend on updated.
    // resultBuffer is passed only as a key for matching in qHandleEventNotification.
    const QByteArray block {reinterpret_cast<const char*>(updated), qsizetype(length)};
    QMetaObject::invokeMethod(
        driver,
        [driver, resultBuffer, block]() { driver->qHandleEventNotification(resultBuffer, block); },
        Qt::QueuedConnection);
}

bool Driver::subscribeToNotification(const QString& name)
{
    return subscribeToNotificationImplementation(name);
}

bool Driver::unsubscribeFromNotification(const QString& name)
{
    return unsubscribeFromNotificationImplementation(name);
}

QStringList Driver::subscribedToNotifications() const
{
    return subscribedToNotificationsImplementation();
}

bool Driver::subscribeToNotificationImplementation(const QString& name)
{
    if (!isOpen())
    {
        log_warn_m << "subscribeToNotification(): database not open";
        return false;
    }
    // One subscription per name; a duplicate is refused and the existing one is left as it is.
    if (_eventBuffers.count(name) != 0)
    {
        log_warn_m << "subscribeToNotification(): already subscribing to " << name;
        return false;
    }

    auto buffer = std::make_unique<EventBuffer>();
    EventBuffer* eb = buffer.get();
    eb->driver = this;

    const QByteArray eventName = name.toLocal8Bit();
    ISC_UCHAR* eventBlock = nullptr;
    ISC_UCHAR* resultBlock = nullptr;
    // isc_event_block allocates the event and result blocks for this one name and returns their
    // length. The EventBuffer takes ownership of both blocks.
    eb->bufferLength = isc_event_block(&eventBlock, &resultBlock, 1, eventName.constData());
    eb->eventBuffer.reset(eventBlock);
    eb->resultBuffer.reset(resultBlock);
    // The buffer is stored before queueing, so the pointer handed to the callback points into the
    // map's entry. On failure the erase below frees it.
    _eventBuffers[name] = std::move(buffer);

    Status status;
    // Set before the call, since the callback runs on another thread and clears it.
    eb->queued = true;
    isc_que_events(status.get(), &_ibase, &eb->eventId, short(eb->bufferLength),
                   eb->eventBuffer.get(), qEventCallback, eb);
    if (status.isError())
    {
        const QString text = QString("Could not subscribe to event notifications for %1").arg(name);
        log_error_m << "subscribeToNotification(): " << text;
        setLastError(QSqlError(text, QString(), QSqlError::NoError, QLatin1String("-1")));
        _eventBuffers.erase(name);
        return false;
    }
    return true;
}

bool Driver::unsubscribeFromNotificationImplementation(const QString& name)
{
    if (!isOpen())
    {
        log_warn_m << "unsubscribeFromNotification(): database not open";
        return false;
    }
    const auto it = _eventBuffers.find(name);
    if (it == _eventBuffers.end())
    {
        log_warn_m << "unsubscribeFromNotification(): not subscribed to " << name;
        return false;
    }
    EventBuffer* eb = it->second.get();

    // A request that already fired waits for the driver's thread to queue
    // it again, which it no longer does: there is nothing left to cancel
    eb->subscriptState = SubscriptState::Finished;
    Status status;
    // The cancel runs only while a request is still registered. A skipped call leaves status
    // zeroed, which passes the check below.
    if (eb->queued.load())
        isc_cancel_events(status.get(), &_ibase, &eb->eventId);
    // An error is reported only while queued is still set. If the callback cleared it in the
    // meantime, the request had fired and the unsubscribe goes on.
    if (status.isError() && eb->queued.load())
    {
        const QString text =
            QString("Could not unsubscribe from event notifications for %1").arg(name);
        log_error_m << "unsubscribeFromNotification(): " << text;
        setLastError(QSqlError(text, QString(), QSqlError::NoError, QLatin1String("-1")));
        return false;
    }
    // The buffer moves to _retiredBuffers rather than being freed, so a callback still in flight
    // reads valid memory through arg.
    _retiredBuffers.push_back(std::move(it->second));
    _eventBuffers.erase(it);
    return true;
}

QStringList Driver::subscribedToNotificationsImplementation() const
{
    QStringList names;
    for (const auto& entry : _eventBuffers)
        names.append(entry.first);
    return names;
}

void Driver::qHandleEventNotification(void* resultBuffer, const QByteArray& updated)
{
    // Linear search by result block pointer. A pointer that matches no entry in _eventBuffers,
    // such as one retired by an unsubscribe, is ignored.
    for (const auto& entry : _eventBuffers)
    {
        EventBuffer* eb = entry.second.get();
        if (resultBuffer != eb->resultBuffer.get())
            continue;

        // The copy is capped at the block length, so a longer update cannot overrun the result
        // buffer.
        const size_t length = qMin(size_t(updated.size()), size_t(eb->bufferLength));
        memcpy(eb->resultBuffer.get(), updated.constData(), length);

        // With one name per block, counts[0] is this subscription's count, and zero means there is
        // nothing to report.
        ISC_ULONG counts[20] = {0};
        isc_event_counts(counts, short(eb->bufferLength), eb->eventBuffer.get(),
                         eb->resultBuffer.get());
        if (counts[0] == 0)
            continue;

        const SubscriptState state = eb->subscriptState.load();
        // A delivery while Starting only moves the state to Subscribed; later deliveries emit
        // notification.
        if (state == SubscriptState::Subscribed)
            emit notification(entry.first, QSqlDriver::UnknownSource, QVariant());
        else if (state == SubscriptState::Starting)
            eb->subscriptState = SubscriptState::Subscribed;

        Status status;
        // The request is queued again after each counted delivery, with queued set before the call
        // as in subscribe.
        eb->queued = true;
        isc_que_events(status.get(), &_ibase, &eb->eventId, short(eb->bufferLength),
                       eb->eventBuffer.get(), qEventCallback, eb);
        if (status.isError())
        {
            // On failure the entry stays in the map but receives no further events.
            eb->queued = false;
            log_error_m << "qHandleEventNotification(): could not resubscribe to " << entry.first;
        }
        // Each subscription has its own result block, so the search ends at the first match.
        return;
    }
}

} // namespace firebird
} // namespace db
