// Event notifications of the Firebird driver.

#include "database/firebird_driver.h"

#include "shared/logger/logger.h"
#include "shared/qt/logger/logger_operators.h"

#include <QMetaObject>
#include <cstring>

#define log_error_m   alog::logger().error   (alog_line_location, "FirebirdDrv")
#define log_warn_m    alog::logger().warn    (alog_line_location, "FirebirdDrv")

namespace db {
namespace firebird {

void Driver::freeEventBuffer(EventBuffer* eb)
{
    if (!eb)
        return;
    isc_free(reinterpret_cast<ISC_SCHAR*>(eb->eventBuffer));
    isc_free(reinterpret_cast<ISC_SCHAR*>(eb->resultBuffer));
    delete eb;
}

void Driver::qEventCallback(void* arg, ISC_USHORT length, const ISC_UCHAR* updated)
{
    // Runs on a thread of the client library: refresh the counts and hand
    // the result block over to the driver's thread
    EventBuffer* eb = static_cast<EventBuffer*>(arg);
    if (!eb || !updated)
        return;

    memcpy(eb->resultBuffer, updated, length);
    if (eb->subscriptState != SubscriptState::Finished)
        QMetaObject::invokeMethod(eb->driver, "qHandleEventNotification", Qt::QueuedConnection,
                                  Q_ARG(void*, eb->resultBuffer));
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
    if (_eventBuffers.contains(name))
    {
        log_warn_m << "subscribeToNotification(): already subscribing to " << name;
        return false;
    }

    EventBuffer* eb = new EventBuffer;
    eb->driver = this;
    eb->subscriptState = SubscriptState::Starting;

    const QByteArray eventName = name.toLocal8Bit();
    eb->bufferLength = isc_event_block(&eb->eventBuffer, &eb->resultBuffer, 1,
                                       eventName.constData());
    _eventBuffers.insert(name, eb);

    Status status;
    isc_que_events(status.get(), &_ibase, &eb->eventId, short(eb->bufferLength),
                   eb->eventBuffer, qEventCallback, eb);
    if (status.isError())
    {
        const QString text =
            QString("Could not subscribe to event notifications for %1").arg(name);
        log_error_m << "subscribeToNotification(): " << text;
        setLastError(QSqlError(text, QString(), QSqlError::NoError, QLatin1String("-1")));
        _eventBuffers.remove(name);
        freeEventBuffer(eb);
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
    EventBuffer* eb = _eventBuffers.value(name);
    if (!eb)
    {
        log_warn_m << "unsubscribeFromNotification(): not subscribed to " << name;
        return false;
    }

    eb->subscriptState = SubscriptState::Finished;
    Status status;
    isc_cancel_events(status.get(), &_ibase, &eb->eventId);
    if (status.isError())
    {
        const QString text =
            QString("Could not unsubscribe from event notifications for %1").arg(name);
        log_error_m << "unsubscribeFromNotification(): " << text;
        setLastError(QSqlError(text, QString(), QSqlError::NoError, QLatin1String("-1")));
        return false;
    }
    _eventBuffers.remove(name);
    _retiredBuffers.append(eb);
    return true;
}

QStringList Driver::subscribedToNotificationsImplementation() const
{
    return _eventBuffers.keys();
}

void Driver::qHandleEventNotification(void* updatedResultBuffer)
{
    for (auto it = _eventBuffers.constBegin(); it != _eventBuffers.constEnd(); ++it)
    {
        EventBuffer* eb = it.value();
        if (updatedResultBuffer != eb->resultBuffer)
            continue;

        ISC_ULONG counts[20] = {0};
        isc_event_counts(counts, short(eb->bufferLength), eb->eventBuffer, eb->resultBuffer);
        if (counts[0] == 0)
            continue;

        if (eb->subscriptState == SubscriptState::Subscribed)
            emit notification(it.key(), QSqlDriver::UnknownSource, QVariant());
        else if (eb->subscriptState == SubscriptState::Starting)
            eb->subscriptState = SubscriptState::Subscribed;

        Status status;
        isc_que_events(status.get(), &_ibase, &eb->eventId, short(eb->bufferLength),
                       eb->eventBuffer, qEventCallback, eb);
        if (status.isError())
            log_error_m << "qHandleEventNotification(): could not resubscribe to " << it.key();
        return;
    }
}

} // namespace firebird
} // namespace db
