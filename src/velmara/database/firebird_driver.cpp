/*
 * Implements QSqlDriver over one attachment of the client library. open() builds a parameter block
 * from the user, password, character set and role, attaches, notes the attachment's socket for
 * remote hosts, and enables cancellation. abortOperation() later uses that socket or the library
 * cancel. Errors go through checkError, which records and logs them and sets the aborted mark when
 * the attachment is gone; ping() and operationIsAborted() read that mark. close() cancels event
 * subscriptions, lets pending notifications run, then detaches. Transactions are made through
 * Transaction objects, since the driver-level begin, commit and rollback always refuse.
 */
#include "database/firebird_driver.h"
#include "database/firebird_result.h"

#include "shared/logger/logger.h"
#include "shared/qt/logger/logger_operators.h"
#include "shared/thread/thread_utils.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaType>

#define log_error_m   alog::logger().error(alog_line_location, "FirebirdDrv")
#define log_warn_m    alog::logger().warn(alog_line_location, "FirebirdDrv")
#define log_verbose_m alog::logger().verbose(alog_line_location, "FirebirdDrv")
#define log_debug2_m  alog::logger().debug2(alog_line_location, "FirebirdDrv")

namespace db {
namespace firebird {

namespace {

// Appends one parameter block item: code, length byte, value
void addDpbItem(QByteArray& dpb, char code, const QByteArray& value)
{
    // The length is a single byte, which is why callers cut each value to 255 bytes first; a
    // 300-byte password is sent as its first 255 bytes.
    dpb.append(code);
    dpb.append(char(value.length()));
    dpb.append(value);
}

// Where the server listens when the settings name no port
const int defaultPort = 3050;

// Returns 1 only when the shutdown's reason is a signal and 0 for every other reason, so only
// signal-driven shutdowns are declined.
int ignoreSIGTERM(const int reason, const int /*mask*/, void* /*arg*/)
{
    return (reason == fb_shutrsn_signal) ? 1 : 0;
}

} // namespace

// No QObject parent: the driver's lifetime is governed by clife_ptr.
Driver::Driver() : QSqlDriver(nullptr)
{}

Driver::~Driver()
{
    // close() returns at once when the driver is not open, so destroying a closed driver does
    // nothing more.
    close();
}

Driver::Ptr Driver::create()
{
    // The constructor is private, so every driver is made here and held by a clife_ptr from the
    // start.
    return Ptr(new Driver());
}

bool Driver::isOpen() const
{
    return _isOpen;
}

// isOpen() reads the atomic copy, not the base class state, so both must be set together here.
void Driver::setOpen(bool val)
{
    QSqlDriver::setOpen(val);
    _isOpen = val;
}

bool Driver::beginTransaction()
{
    // Always refused; transactions are made through createTransact().
    log_debug2_m << "Call beginTransaction()";
    return false;
}

bool Driver::commitTransaction()
{
    log_debug2_m << "Call commitTransaction()";
    return false;
}

bool Driver::rollbackTransaction()
{
    log_debug2_m << "Call rollbackTransaction()";
    return false;
}

QVariant Driver::handle() const
{
    // Registers uint under the name isc_db_handle once; the attachment handle is returned
    // converted to uint.
    static const int id = qRegisterMetaType<uint>("isc_db_handle");
    (void) id;
    return QVariant::fromValue(uint(_ibase));
}

bool Driver::hasFeature(DriverFeature f) const
{
    switch (f)
    {
        case Transactions:
        case QuerySize:
        case BLOB:
        case Unicode:
        case PreparedQueries:
        case PositionalPlaceholders:
        case LowPrecisionNumbers:
        case EventNotifications:
            return true;
        default:
            return false;
    }
}

QString Driver::escapeIdentifier(const QString& identifier, IdentifierType) const
{
    QString res = identifier;
    // An empty name, or one that already starts or ends with a double quote, is returned
    // unchanged.
    if (!identifier.isEmpty() && !identifier.startsWith(QLatin1Char('"'))
        && !identifier.endsWith(QLatin1Char('"')))
    {
        res.replace(QLatin1Char('"'), QLatin1String("\"\""));
        res.prepend(QLatin1Char('"')).append(QLatin1Char('"'));
        // Inner quotes are doubled first, then each dot splits the name into separately quoted
        // parts: my.tab becomes "my"."tab".
        res.replace(QLatin1Char('.'), QLatin1String("\".\""));
    }
    return res;
}

QString Driver::formatValue(const QSqlField& field, bool trimStrings) const
{
    auto ms = [](const QTime& t) {
        // Milliseconds are padded to three digits, while hours, minutes and seconds are not:
        // 9:05:07.042 becomes 9:5:7.042.
        return QString::number(t.msec()).rightJustified(3, QLatin1Char('0'), true);
    };
    auto time = [&ms](const QTime& t) {
        return QString::number(t.hour()) + QLatin1Char(':') + QString::number(t.minute())
               + QLatin1Char(':') + QString::number(t.second()) + QLatin1Char('.') + ms(t);
    };
    auto date = [](const QDate& d) {
        return QString::number(d.year()) + QLatin1Char('-') + QString::number(d.month())
               + QLatin1Char('-') + QString::number(d.day());
    };

    // Only times, timestamps and dates are formatted here, and an invalid value becomes the NULL
    // literal; every other type is left to QSqlDriver.
    switch (field.metaType().id())
    {
        case QMetaType::QTime:
        {
            const QTime t = field.value().toTime();
            if (!t.isValid())
                return QLatin1String("NULL");
            return QLatin1Char('\'') + time(t) + QLatin1Char('\'');
        }
        case QMetaType::QDateTime:
        {
            const QDateTime dt = field.value().toDateTime();
            if (!dt.isValid())
                return QLatin1String("NULL");
            return QLatin1Char('\'') + date(dt.date()) + QLatin1Char(' ') + time(dt.time())
                   + QLatin1Char('\'');
        }
        case QMetaType::QDate:
        {
            const QDate d = field.value().toDate();
            if (!d.isValid())
                return QLatin1String("NULL");
            return QLatin1Char('\'') + date(d) + QLatin1Char('\'');
        }
        default:
            return QSqlDriver::formatValue(field, trimStrings);
    }
}

bool Driver::open(const QString& db, const QString& user, const QString& password,
                  const QString& host, int port)
{
    // Opening without connection options: no role, UTF-8 text.
    return open(db, user, password, host, port, QString());
}

bool Driver::open(const QString& db, const QString& user, const QString& password,
                  const QString& host, int port, const QString& connOpts)
{
    // An open driver is closed first, so a second open() replaces the attachment.
    if (isOpen())
        close();

    QString charSet;
    QByteArray role;
    // Options are name=value pairs split by ';'. Names are compared in upper case, parts without
    // '=' are skipped, only the character set and role are read, and a later duplicate overrides
    // an earlier one.
    const QStringList opts = connOpts.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString& opt : opts)
    {
        const QString part = opt.simplified();
        const int idx = part.indexOf(QLatin1Char('='));
        if (idx < 0)
            continue;
        const QString name = part.left(idx).simplified().toUpper();
        const QString value = part.mid(idx + 1).simplified();
        if (name == QLatin1String("ISC_DPB_LC_CTYPE"))
            charSet = value;
        else if (name == QLatin1String("ISC_DPB_SQL_ROLE_NAME"))
            role = value.toLocal8Bit().left(255);
    }

    QByteArray enc = "UTF-8";
    if (!charSet.isEmpty())
    {
        // An encoding Qt does not know leaves _textCodec empty, so text is converted as UTF-8
        // while the server is asked for UNICODE_FSS.
        _textCodec = QStringConverter::encodingForName(charSet.toLocal8Bit().constData());
        if (!_textCodec)
        {
            log_warn_m << "Unsupported encoding: " << charSet
                       << ". Using UNICODE_FFS for ISC_DPB_LC_CTYPE";
            enc = "UNICODE_FSS";
        }
        else
            enc = charSet.toLocal8Bit();
    }

    QByteArray dpb;
    dpb.append(char(isc_dpb_version1));
    addDpbItem(dpb, isc_dpb_user_name, user.toLocal8Bit().left(255));
    addDpbItem(dpb, isc_dpb_password, password.toLocal8Bit().left(255));
    addDpbItem(dpb, isc_dpb_lc_ctype, enc.left(255));
    if (!role.isEmpty())
        addDpbItem(dpb, isc_dpb_sql_role_name, role);

    // A remote host gives host[/port]:db: host srv with port 3051 becomes srv/3051:db, and port -1
    // gives srv:db. Without a host, db is used as it stands.
    QString connString = db;
    if (!host.isEmpty())
    {
        connString = host;
        if (port != -1)
            connString += QLatin1Char('/') + QString::number(port);
        connString += QLatin1Char(':') + db;
    }
    const QByteArray conn = connString.toLocal8Bit();

    log_verbose_m << "Try open database"
                  << ". User: " << user << ", path: " << db << ", host: " << host
                  << ", port: " << port;

    // The server's port, to find the attachment's socket among the process's
    const int serverPort = host.isEmpty() ? -1 : (port != -1 ? port : defaultPort);
    // The snapshot has to be taken before attaching, so the sockets that existed earlier can be
    // told apart. A local path gets no socket, and abortOperation then falls back to the library
    // cancel.
    const std::map<ino_t, int> socketsBefore = (serverPort != -1)
                                                   ? AttachmentSocket::connectedTo(serverPort)
                                                   : std::map<ino_t, int>();

    // The library requires a zero handle on entry to isc_attach_database.
    _ibase = 0;
    Status status;
    isc_attach_database(status.get(), 0, conn.constData(), &_ibase, short(dpb.length()),
                        dpb.constData());
    if (checkError("Error opening database", QSqlError::ConnectionError, status.data(), __func__,
                   __LINE__))
    {
        // A failed attach leaves the driver closed with the open-error flag set; checkError has
        // already recorded the cause.
        _ibase = 0;
        setOpenError(true);
        return false;
    }
    if (serverPort != -1)
        _socket.adopt(socketsBefore, serverPort);

    setOpen(true);
    setOpenError(false);
    log_verbose_m << "Database is open. Connect: " << _ibase;

    status.clear();
    // Enables cancellation on this attachment so that a later fb_cancel_abort can act; if that
    // fails, the attachment is closed and open() reports failure.
    fb_cancel_operation(status.get(), &_ibase, fb_cancel_enable);
    if (checkError("Failed set abort-operation flag", QSqlError::UnknownError, status.data(),
                   __func__, __LINE__))
    {
        close();
        return false;
    }
    return true;
}

void Driver::close()
{
    if (!isOpen())
        return;

    if (!_eventBuffers.empty())
    {
        for (auto& entry : _eventBuffers)
        {
            // Marked finished before the cancel so that a callback still arriving sees the
            // subscription as over. The buffer is moved to _retiredBuffers rather than freed,
            // because the library may still use its addresses.
            entry.second->subscriptState = SubscriptState::Finished;
            Status status;
            isc_cancel_events(status.get(), &_ibase, &entry.second->eventId);
            _retiredBuffers.push_back(std::move(entry.second));
        }
        _eventBuffers.clear();

        QElapsedTimer timer;
        timer.start();
        // For 500 ms, queued notifications are delivered on this thread before the detach.
        while (timer.elapsed() < 500)
            QCoreApplication::processEvents();
    }

    // Kept for the log messages, since a successful detach zeroes _ibase.
    const isc_db_handle handle = _ibase;
    Status status;
    isc_detach_database(status.get(), &_ibase);
    // A failed detach is only recorded and logged; the driver is marked closed regardless.
    checkError(QString("Error close database. Connect: %1").arg(handle).toUtf8().constData(),
               QSqlError::UnknownError, status.data(), __func__, __LINE__);

    _ibase = 0;
    _socket.release();
    setOpen(false);
    setOpenError(false);
    log_verbose_m << "Database is closed. Connect: " << handle;
}

QSqlResult* Driver::createResult() const
{
    // The result holds a clife_ptr to this driver; const_cast is needed because the override is
    // const.
    return new Result(Ptr(const_cast<Driver*>(this)), Result::Yes);
}

QSqlResult* Driver::createResult(const Transaction::Ptr& transact) const
{
    return new Result(transact, Result::Yes);
}

Transaction::Ptr Driver::createTransact() const
{
    return Transaction::Ptr(new Transaction(Ptr(const_cast<Driver*>(this))));
}

void Driver::abortOperation()
{
    log_verbose_m << "Abort sql-operation"
                  << ". Connect: " << _ibase << " (call from thread: " << trd::gettid() << ")";

    // The mark is set before cutting, so whatever fails because of the cut can be seen as aborted.
    // operationIsAborted() and ping() read it from any thread.
    _operationIsAborted.store(true, std::memory_order_seq_cst);

    // The attachment's own socket when it is known; the library's cancel
    // otherwise (see AttachmentSocket)
    if (_socket.shutdown())
        return;

    Status status;
    // Reached when no socket was adopted (a local path) or its shutdown reported false.
    fb_cancel_operation(status.get(), &_ibase, fb_cancel_abort);
    checkError("Failed abort sql-operation", QSqlError::UnknownError, status.data(), __func__,
               __LINE__);
}

bool Driver::operationIsAborted() const
{
    return _operationIsAborted.load(std::memory_order_seq_cst);
}

bool Driver::checkConnectionLost(const ISC_STATUS* status)
{
    // connectionLost() decides from the status vector whether the attachment is gone.
    if (!connectionLost(status))
        return false;

    // A refused attachment is left to the caller of open()
    if (isOpen())
        markConnectionLost();
    return true;
}

void Driver::markConnectionLost()
{
    // The exchange lets only the first caller log, however many failing calls or threads arrive
    // afterwards.
    if (!_operationIsAborted.exchange(true, std::memory_order_seq_cst))
        log_error_m << "Database connection lost. Connect: " << _ibase;
}

bool Driver::ping()
{
    // An attachment already marked aborted fails without a round trip.
    if (operationIsAborted())
        return false;

    Status status;
    fb_ping(status.get(), &_ibase);
    if (!checkError("Failed ping database", QSqlError::ConnectionError, status.data(), __func__,
                    __LINE__))
        return true;

    // Whatever the cause, an attachment that fails a ping is not handed out
    markConnectionLost();
    return false;
}

bool Driver::checkError(const char* msg, QSqlError::ErrorType type, const ISC_STATUS* status,
                        const char* func, int line)
{
    ISC_LONG sqlcode = 0;
    QString text;
    // A status without an error returns false and records nothing.
    if (!firebirdError(status, _textCodec, sqlcode, text))
        return false;

    // The recorded error carries only msg and code "1"; the server's detail text and SQL code go
    // only to the log.
    setLastError(QSqlError(QLatin1String("FirebirdDriver"), QString::fromUtf8(msg), type,
                           QLatin1String("1")));
    alog::logger().error(__FILE__, func, line, "FirebirdDrv")
        << msg << "; Detail: " << text << "; SqlCode: " << sqlcode;
    // Runs after logging, so a lost attachment is both logged with its cause and marked aborted.
    checkConnectionLost(status);
    return true;
}

QSqlResult* createResult(const Driver::Ptr& drv)
{
    // Each free function below forwards to the driver, so callers never need a Driver method
    // directly.
    return drv->createResult();
}

QSqlResult* createResult(const Transaction::Ptr& transact)
{
    return transact->driver()->createResult(transact);
}

Transaction::Ptr createTransact(const Driver::Ptr& drv)
{
    return drv->createTransact();
}

bool setIgnoreSIGTERM()
{
    Status status;
    // The callback is registered with the client library for the whole process, not just one
    // attachment.
    fb_shutdown_callback(status.get(), ignoreSIGTERM, fb_shut_confirmation, nullptr);

    ISC_LONG sqlcode = 0;
    QString text;
    // Errors here are decoded with an empty codec, that is as UTF-8.
    if (firebirdError(status.data(), TextCodec(), sqlcode, text))
    {
        if (text.isEmpty())
            log_error_m << "Unknown error";
        else
            log_error_m << text << "; SqlCode: " << sqlcode;
        return false;
    }
    return true;
}

} // namespace firebird
} // namespace db
