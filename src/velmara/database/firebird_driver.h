#pragma once

// Firebird driver for the Qt SQL interface: one driver is one attachment.

#include "database/attachment_socket.h"
#include "database/firebird_convert.h"
#include "database/firebird_error.h"

#include "shared/clife_base.h"
#include "shared/clife_ptr.h"
#include "shared/defmac.h"

#include <ibase.h>

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlIndex>
#include <QSqlRecord>
#include <QStringList>

#include <atomic>
#include <map>
#include <memory>
#include <vector>

namespace db {
namespace firebird {

class Transaction;

class Driver : public QSqlDriver,
               public clife_base
{
    Q_OBJECT

public:
    typedef clife_ptr<Driver> Ptr;

    // One event subscription
    enum class SubscriptState
    {
        Starting = 0,
        Subscribed = 1,
        Finished = 2
    };

    // A block made by isc_event_block, freed with isc_free
    struct IscFree
    {
        void operator() (ISC_UCHAR* p) const { isc_free(reinterpret_cast<ISC_SCHAR*>(p)); }
    };
    using EventBlock = std::unique_ptr<ISC_UCHAR, IscFree>;

    // Only the driver's thread touches the blocks; the client library's
    // thread reads the state and the two fixed addresses
    struct EventBuffer
    {
        EventBlock eventBuffer;
        EventBlock resultBuffer;
        ISC_LONG bufferLength = {0};
        ISC_LONG eventId = {0};
        std::atomic<SubscriptState> subscriptState = {SubscriptState::Starting};
        // Set while a request waits in the client library; its callback
        // clears it, and nothing is left to cancel until it is queued again
        std::atomic<bool> queued = {false};
        Driver* driver = {nullptr};
    };

    static Ptr create();
    ~Driver() override;

    DISABLE_DEFAULT_COPY(Driver)

    bool isOpen() const override;

    // Refused: use Transaction
    bool beginTransaction() override;
    bool commitTransaction() override;
    bool rollbackTransaction() override;

    QStringList tables(QSql::TableType) const override;
    QSqlIndex primaryIndex(const QString& tableName) const override;
    QSqlRecord record(const QString& tableName) const override;

    QString formatValue(const QSqlField&, bool trimStrings = false) const override;
    QString escapeIdentifier(const QString& identifier, IdentifierType) const override;

    QVariant handle() const override;
    bool hasFeature(DriverFeature) const override;

    bool open(const QString& db, const QString& user, const QString& password, const QString& host,
              int port, const QString& connOpts) override;
    bool open(const QString& db, const QString& user, const QString& password, const QString& host,
              int port);
    void close() override;

    // Result on an internal transaction per statement
    QSqlResult* createResult() const override;

    // Result bound to an explicit transaction (and to its driver)
    QSqlResult* createResult(const clife_ptr<Transaction>&) const;

    // A new transaction on this driver, not begun
    clife_ptr<Transaction> createTransact() const;

    // Cancels the running statement by cutting the attachment off; any thread
    void abortOperation();
    bool operationIsAborted() const;

    // Sets the aborted mark when the status tells that the attachment is
    // gone, so that the pool replaces the connection; true then
    bool checkConnectionLost(const ISC_STATUS* status);

    // A round trip to the server; a connection that fails it is marked
    // aborted
    bool ping();

    isc_db_handle* ibase() { return &_ibase; }
    isc_db_handle ibaseHandle() const { return _ibase; }
    const TextCodec& textCodec() const { return _textCodec; }

    // True when the status vector holds an error (recorded and logged)
    bool checkError(const char* msg, QSqlError::ErrorType, const ISC_STATUS* status,
                    const char* func, int line);

    bool subscribeToNotification(const QString& name) override;
    bool unsubscribeFromNotification(const QString& name) override;
    QStringList subscribedToNotifications() const override;

protected:
    void setOpen(bool) override;

    bool subscribeToNotificationImplementation(const QString& name);
    bool unsubscribeFromNotificationImplementation(const QString& name);
    QStringList subscribedToNotificationsImplementation() const;

private slots:
    // The updated counts block of the subscription whose result block has
    // that address, a copy made on the client library's thread
    void qHandleEventNotification(void* resultBuffer, const QByteArray& updated);

private:
    Driver();
    void markConnectionLost();
    static void qEventCallback(void* arg, ISC_USHORT length, const ISC_UCHAR* updated);

private:
    isc_db_handle _ibase = {0};
    TextCodec _textCodec;
    std::atomic_bool _isOpen = {false};
    std::atomic_bool _operationIsAborted = {false};
    AttachmentSocket _socket;
    std::map<QString, std::unique_ptr<EventBuffer>> _eventBuffers;

    // Cancelled subscriptions, freed when the driver goes (the client
    // library may still call back with them until the detach)
    std::vector<std::unique_ptr<EventBuffer>> _retiredBuffers;
};

QSqlResult* createResult(const Driver::Ptr&);
QSqlResult* createResult(const clife_ptr<Transaction>&);
clife_ptr<Transaction> createTransact(const Driver::Ptr&);

// Keeps the client library from closing connections on a termination signal
bool setIgnoreSIGTERM();

} // namespace firebird
} // namespace db

#include "database/firebird_transact.h"
