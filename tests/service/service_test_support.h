#pragma once

// Shared parts of the end-to-end tests: the sandbox and the fresh database of
// the test program, a web client that connects and authorizes, and the rows
// of the event log.

#include "event_texts.h"
#include "support/protocol_client.h"
#include "support/service_harness.h"
#include "test_support.h"

#include "commands/commands.h"

#include <gtest/gtest.h>

#include <memory>

namespace test {
namespace service {

// The sandbox and the database of the test program, made on first use and
// removed when the tests end
class ProgramEnvironment : public ::testing::Environment
{
public:
    static Sandbox& sandbox()
    {
        if (!_sandbox)
            _sandbox.reset(new Sandbox);
        return *_sandbox;
    }

    static Database& database()
    {
        if (!_database)
        {
            _database.reset(new Database(FirebirdServer::ofTestFixture()));
            if (!_database->server().isValid())
                ADD_FAILURE() << "no Firebird server: VELMARA_TEST_FB_ENV";
            else if (!_database->create())
                ADD_FAILURE() << "database not created: " << _database->lastError().toStdString();
        }
        return *_database;
    }

    void TearDown() override
    {
        _database.reset();
        _sandbox.reset();
    }

private:
    static inline std::unique_ptr<Sandbox> _sandbox;
    static inline std::unique_ptr<Database> _database;
};

inline ::testing::Environment* const programEnvironment =
    ::testing::AddGlobalTestEnvironment(new ProgramEnvironment);

inline Sandbox& sandbox()
{
    return ProgramEnvironment::sandbox();
}
inline Database& database()
{
    return ProgramEnvironment::database();
}

// Connects a web client that the service has taken as its web connection
// (not yet authorized). A client that comes right after the previous one left
// may find the service still holding the old connection; it is refused and
// tries again. The check: an unreadable WebAuthorization, which is answered
// (with json_parse_error) only on the current web connection.
inline bool connectWeb(Client& client, quint16 port, int timeoutMs = deadlineMs)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs)
    {
        if (!client.connect(port))
            return false;
        Message::Ptr probe = Message::create(communication::command::WebAuthorization,
                                             communication::SerializationFormat::Json);
        probe->setType(Message::Type::Command);
        QByteArray json = probe->toJson();
        json.chop(1);
        client.sendJson(json + ",\"content\":{\"password\":[]}}");

        // The answer, or CloseConnection, or the end of the connection
        const Message::Ptr m = client.waitMessage([&probe](const Message::Ptr& m) {
            return (m->type() == Message::Type::Answer && m->id() == probe->id())
                   || m->command() == communication::command::CloseConnection;
        });
        if (!m.empty() && m->command() != communication::command::CloseConnection)
            return true;
        client.close();
        pause(100);
    }
    return false;
}

// A web client connected and authorized with the service's password
inline bool connectAuthorized(Client& client, Velmara& velmara)
{
    if (!connectWeb(client, velmara.port()))
        return false;
    Message::Ptr answer = client.authorizeWeb(velmara.listenerPassword());
    return !answer.empty() && answer->execStatus() == Message::ExecStatus::Success;
}

// The last lines of a log, for the message of a failed test
inline std::string logTail(const LogFile& log, int count = 40)
{
    const QStringList lines = log.lines();
    return "\n--- " + log.path().toStdString() + " (last lines) ---\n"
           + lines.mid(std::max(0, int(lines.count()) - count)).join('\n').toStdString() + "\n";
}

// Number of EVENT_LOG rows whose description begins with the text
inline int eventRows(Database& db, const QString& text)
{
    QString quoted = text;
    quoted.replace('\'', "''");
    return db
        .scalar(
            "SELECT COUNT(*) FROM EVENT_LOG"
            " WHERE CAST(DESCRIPTION AS VARCHAR(4000)) STARTING WITH '"
            + quoted + "'")
        .trimmed()
        .toInt();
}

// Waits until such a row is there (the logger thread writes them)
inline bool waitEventRow(Database& db, const QString& text, int timeoutMs = deadlineMs)
{
    return waitFor([&] { return eventRows(db, text) > 0; }, timeoutMs);
}

// The "xgboost" section of velmara.conf for tests that train: the shipped
// parameters, on two threads of the test machine
inline const char* const trainingXgboostBlock =
    "  mee:\n"
    "    objective: binary:logistic\n"
    "    tree_method: hist\n"
    "    max_depth: 4\n"
    "    eta: 0.1\n"
    "    seed: 1\n"
    "    nthread: 2\n"
    "  ekmp:\n"
    "    objective: binary:logistic\n"
    "    tree_method: hist\n"
    "    max_depth: 4\n"
    "    eta: 0.1\n"
    "    seed: 1\n"
    "    nthread: 2\n";

} // namespace service
} // namespace test
