#pragma once

// Per-thread pool of database connections.

#include "database/firebird_driver.h"

#include "shared/defmac.h"

#include <sys/types.h>

#include <QList>

#include <chrono>
#include <memory>
#include <mutex>

class DatabasePool
{
public:
    struct Data
    {
        typedef std::shared_ptr<Data> Ptr;

        db::firebird::Driver::Ptr driver;
        bool inUse = {false};
        pid_t threadId = {0};
        // Creation or start of idleness
        std::chrono::steady_clock::time_point timer = {std::chrono::steady_clock::now()};
    };

    DatabasePool() = default;
    DISABLE_DEFAULT_COPY(DatabasePool)

    // The calling thread's connection, opened when it was not; never empty.
    // A released connection is checked with a round trip before it is handed
    // out again; a dead one is closed and dropped
    db::firebird::Driver::Ptr connect();

    // Start-up check: the first connection can be opened
    bool init();

    // Cancels the statement running on the connections of a thread
    void abortOperation(pid_t threadId);

    // Cancels the statements of every connection
    void abortOperations();

    // Closes every connection and empties the pool
    void close();

    // Idle time after which a free connection is closed, milliseconds
    static constexpr std::chrono::milliseconds IdleTimeout {20 * 60 * 1000};

private:
    QList<Data::Ptr> _connectList;
    std::mutex _poolLock;
};

DatabasePool& dbpool();

// Opens the driver with the "database" section of the main configuration
bool databaseInit(db::firebird::Driver::Ptr& driver);
