#pragma once

// Firebird for the benchmarks: the server of the test fixture when
// VELMARA_TEST_FB_ENV names one, otherwise a throwaway server of this run; a
// fresh database made from db/schema on it; the service's configuration
// pointed at that database; a plain driver connection for the bare loops.

#include "database/firebird_driver.h"

#include "support/firebird_db.h"

#include <ibase.h>

#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace bench {

// Prints "Failed: <what>" and ends the benchmark with 1
[[noreturn]] void fail(const char* what);

inline void check(bool ok, const char* what)
{
    if (!ok)
        fail(what);
}

// Fails with the client library's messages when the status vector holds an error
void checkStatus(const ISC_STATUS* status, const char* what);

class BenchDatabase
{
public:
    // Starts (or finds) the server and creates the database; fails the run
    // when either cannot be had
    BenchDatabase();

    BenchDatabase(const BenchDatabase&) = delete;
    BenchDatabase& operator= (const BenchDatabase&) = delete;

    const test::service::FirebirdServer& server() const { return _server; }
    test::service::Database& database() { return *_db; }
    QString path() const { return _db->path(); }

    // The "database" section of config::base() names this database, so that
    // dbpool() and the service's code reach it
    void configure() const;

    // A new plain connection to the database
    db::firebird::Driver::Ptr open() const;

private:
    QTemporaryDir _stateDir;
    test::service::ThrowawayFirebird _ownServer;
    test::service::FirebirdServer _server;
    std::unique_ptr<test::service::Database> _db;
};

} // namespace bench
