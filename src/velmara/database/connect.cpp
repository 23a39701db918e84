/*
 * Gives each thread a database connection from a shared list. It first reuses one the thread
 * already holds, then a free one, then opens a new one. A connection is free when the pool holds
 * the only reference to its driver. inUse and timer record when a held connection was given back,
 * and a later connect() closes connections idle longer than IdleTimeout. Aborted connections are
 * dropped at the start of each connect(). Every pass runs under one mutex, which abortOperation(),
 * abortOperations() and close() also take.
 */
#include "database/connect.h"

#include "shared/logger/logger.h"
#include "shared/qt/config/config.h"
#include "shared/safe_singleton.h"
#include "shared/thread/thread_utils.h"

#define log_verbose_m alog::logger().verbose(alog_line_location, "DbConnect")

using namespace db::firebird;

namespace {

// Only the pool holds the driver
bool isFree(const DatabasePool::Data::Ptr& d)
{
    // A reference count of 1 means no caller still holds the Driver::Ptr that connect() returned.
    return (d->driver->clife_count() == 1);
}

std::chrono::milliseconds idleTime(const DatabasePool::Data::Ptr& d)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now()
                                                                 - d->timer);
}

} // namespace

Driver::Ptr DatabasePool::connect()
{
    std::lock_guard<std::mutex> locker {_poolLock};

    for (int i = 0; i < _connectList.count();)
    {
        const Data::Ptr& d = _connectList.at(i);
        // An aborted connection is removed from the pool. It is closed only when no caller still
        // holds it.
        if (d->driver->operationIsAborted())
        {
            if (isFree(d))
                d->driver->close();
            _connectList.removeAt(i);
            continue;
        }
        ++i;
    }

    const pid_t threadId = trd::gettid();

    Driver::Ptr driver;
    for (const Data::Ptr& d : _connectList)
    {
        // A thread that still holds its connection gets the same driver back.
        if (d->threadId == threadId && !isFree(d))
        {
            driver = d->driver;
            break;
        }
    }

    if (!driver)
    {
        for (int i = 0; i < _connectList.count();)
        {
            const Data::Ptr& d = _connectList.at(i);
            if (!isFree(d))
            {
                ++i;
                continue;
            }
            // A released attachment may have died meanwhile (server restarted)
            if (d->driver->isOpen() && !d->driver->ping())
            {
                d->driver->close();
                _connectList.removeAt(i);
                continue;
            }
            // A free connection may go to any thread. threadId is rewritten so that
            // abortOperation() finds it under its new owner.
            d->inUse = true;
            d->threadId = threadId;
            driver = d->driver;
            break;
        }
    }

    if (!driver)
    {
        Data::Ptr d {new Data};
        d->driver = Driver::create();
        d->inUse = true;
        d->threadId = threadId;
        _connectList.append(d);
        driver = d->driver;
    }

    // A connection released since the last call starts its idle clock here, not at release,
    // because release shows only as a reference count of 1.
    for (const Data::Ptr& d : _connectList)
    {
        if (isFree(d) && d->inUse)
        {
            d->inUse = false;
            d->timer = std::chrono::steady_clock::now();
        }
    }

    for (int i = 0; i < _connectList.count();)
    {
        const Data::Ptr& d = _connectList.at(i);
        // Example: a connection given back 21 minutes ago exceeds the 20-minute IdleTimeout and is
        // closed.
        if (isFree(d) && !d->inUse && idleTime(d) > IdleTimeout)
        {
            d->driver->close();
            _connectList.removeAt(i);
            continue;
        }
        ++i;
    }

    if (!driver->isOpen())
    {
        // A failed open marks the driver as aborted. The caller gets a connection that is not
        // open, and the next connect() drops it.
        if (!databaseInit(driver))
            driver->abortOperation();
    }
    return driver;
}

bool DatabasePool::init()
{
    Driver::Ptr driver = connect();
    return driver->isOpen();
}

void DatabasePool::abortOperation(pid_t threadId)
{
    std::lock_guard<std::mutex> locker {_poolLock};
    for (const Data::Ptr& d : _connectList)
    {
        if (d->threadId == threadId)
        {
            log_verbose_m << "Abort sql-operation (for thread: " << threadId << ")";
            d->driver->abortOperation();
        }
    }
}

void DatabasePool::abortOperations()
{
    std::lock_guard<std::mutex> locker {_poolLock};
    log_verbose_m << "Abort database operations";
    for (const Data::Ptr& d : _connectList)
        d->driver->abortOperation();
}

void DatabasePool::close()
{
    std::lock_guard<std::mutex> locker {_poolLock};
    log_verbose_m << "Close database pool connection"
                  << ". Pool size: " << _connectList.count();
    for (const Data::Ptr& d : _connectList)
        d->driver->close();
    _connectList.clear();
}

DatabasePool& dbpool()
{
    // The logger is made first and so outlives the pool: closing the
    // connections still open at process exit logs
    alog::logger();
    return safe_singleton<DatabasePool>();
}

bool databaseInit(Driver::Ptr& driver)
{
    // These defaults apply when the configuration lacks the matching key.
    QString host = "127.0.0.1";
    int port = 3050;
    QString user = "SYSDBA";
    QString file;
    QString password;

    config::base().getValue("database", [&](YamlConfig* conf, YAML::Node& node, bool logWarn) {
        conf->getValue(node, "address", host, logWarn);
        conf->getValue(node, "port", port, logWarn);
        conf->getValue(node, "user", user, logWarn);
        conf->getValue(node, "password", password, logWarn);
        conf->getValue(node, "file", file, logWarn);
        return true;
    });

    return driver->open(file, user, password, host, port);
}
