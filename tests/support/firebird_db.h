#pragma once

// Firebird for the end-to-end tests and benchmarks: the server of the test
// fixture (or one started here), and a fresh database on it made from
// db/schema with db/create-db.sh. Statements and queries run through isql,
// apart from the service's own driver; passwords travel on isql's input.

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include "deadline.h"

namespace test {
namespace service {

struct FirebirdServer
{
    QString host;
    int port = {0};
    QString user;
    QString password;
    QString envFile; // the shell assignments the facts came from

    bool isValid() const { return port != 0 && !envFile.isEmpty(); }

    // Facts written by tests/support/firebird-server.sh
    static FirebirdServer fromEnvFile(const QString& path);

    // The server of the "firebird" test fixture (VELMARA_TEST_FB_ENV)
    static FirebirdServer ofTestFixture();
};

// A server of its own in a state directory, stopped on destruction
class ThrowawayFirebird
{
public:
    ~ThrowawayFirebird() { stop(); }

    bool start(const QString& stateDir);
    void stop();

    // An outage under running clients: the server process alone stops
    // (SIGTERM, SIGKILL when it has not ended within timeoutMs), then starts
    // again on the same root, port and password. A server that closes live
    // attachments takes its time on a loaded machine
    bool stopServer(int timeoutMs = deadlineMs);
    bool startServer(int timeoutMs = 2 * deadlineMs);

    FirebirdServer server() const { return _server; }

private:
    QString _stateDir;
    FirebirdServer _server;
};

// One query result row: column name -> text; a null is a null QString
typedef QMap<QString, QString> Row;

class Database
{
public:
    explicit Database(const FirebirdServer& server) : _server(server) {}
    ~Database();

    Database(const Database&) = delete;
    Database& operator= (const Database&) = delete;

    // A new database file (unique name in the harness's database directory
    // or in 'dir'), from db/schema, then the extra scripts; a copy of a
    // template made once per set of scripts with db/create-db.sh
    bool create(const QStringList& extraScripts = {}, const QString& dir = {});

    // Takes an existing file (not removed on destruction)
    void attach(const QString& path)
    {
        _path = path;
        _owned = false;
    }

    const FirebirdServer& server() const { return _server; }
    QString path() const { return _path; }

    // Runs statements (each ended by ';') and commits; false on any error
    bool exec(const QString& sql);

    // Rows of one SELECT; columns must not be blobs (cast them). Empty on
    // error (see lastError()).
    QList<Row> select(const QString& sql);

    // The value of a one-column query's first row; a null QString when none
    QString scalar(const QString& sql);

    QString lastError() const { return _lastError; }

private:
    bool isql(const QString& script, QByteArray& output);

    // Path of the template of the scripts, made when missing; empty on failure
    QString templateDatabase(const QString& directory, const QStringList& extraScripts);

    FirebirdServer _server;
    QString _path;
    bool _owned = {false};
    QString _lastError;
};

} // namespace service
} // namespace test
