/*
 * Gives the benchmarks their Firebird database and their way to fail. BenchDatabase uses the test
 * fixture's server if there is one, otherwise starts its own in a temporary directory, and creates
 * a database there. It exits the process if any of this fails, so configure and open can assume a
 * ready database. fail and checkStatus print the reason and exit with 1.
 */
#include "bench_db.h"

#include "shared/qt/config/config.h"

#include <cstdio>
#include <cstdlib>

namespace bench {

void fail(const char* what)
{
    fprintf(stderr, "Failed: %s\n", what);
    exit(1);
}

void checkStatus(const ISC_STATUS* status, const char* what)
{
    // The vector holds an error only when its first slot is 1 and its second a positive code;
    // otherwise this returns quietly.
    if (status[0] != 1 || status[1] <= 0)
        return;

    fprintf(stderr, "Failed: %s\n", what);
    char buf[512];
    const ISC_STATUS* v = status;
    while (fb_interpret(buf, sizeof(buf), &v))
        fprintf(stderr, "  %s\n", buf);
    exit(1);
}

BenchDatabase::BenchDatabase()
{
    _server = test::service::FirebirdServer::ofTestFixture();
    if (!_server.isValid())
    {
        check(_stateDir.isValid() && _ownServer.start(_stateDir.path() + "/fb"), "start Firebird");
        _server = _ownServer.server();
    }
    _db = std::make_unique<test::service::Database>(_server);
    if (!_db->create())
    {
        fprintf(stderr, "%s\n", _db->lastError().toUtf8().constData());
        fail("create database");
    }
}

void BenchDatabase::configure() const
{
    const QString yaml = QString(
                             "database:\n  address: %1\n  port: %2\n  user: %3\n"
                             "  password: %4\n  file: %5\n")
                             .arg(_server.host)
                             .arg(_server.port)
                             .arg(_server.user)
                             .arg(_server.password)
                             .arg(_db->path());
    check(config::base().readString(yaml.toStdString()), "database configuration");
}

db::firebird::Driver::Ptr BenchDatabase::open() const
{
    db::firebird::Driver::Ptr drv = db::firebird::Driver::create();
    check(drv->open(_db->path(), _server.user, _server.password, _server.host, _server.port),
          "open database");
    return drv;
}

} // namespace bench
