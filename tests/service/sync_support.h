#pragma once

// Shared parts of the synchronisation tests: velmara with the fund-server
// stand-in on a fresh database per case, quick reconnects, small packets.

#include "service_test_support.h"

#include <QDate>

#include <functional>

namespace test {
namespace service {

// The month the periodic data task synchronises (the current one)
inline QString currentMonth()
{
    return QDate::currentDate().toString("yyyy-MM");
}

struct SyncPeers
{
    // prepare: rows the database holds before the service starts
    explicit SyncPeers(const DornOptions& options,
                       const std::function<void(Config&)>& configure = {},
                       const QString& prepare = {})
        : velmara(sandbox())
    {
        if (!db.server().isValid() || !db.create() || !dorn.start(options))
            return;
        // Only the synchronisation tasks run: the other standing tasks are
        // there already, switched off
        const QString standing =
            "INSERT INTO TASK (ID, TASK_TYPE, NAME, IS_ENABLED, REGULARITY_MONTH)"
            " VALUES (GEN_UUID(), 'learn_model', 'off', 0, 1);"
            "INSERT INTO TASK (ID, TASK_TYPE, NAME, IS_ENABLED, REGULARITY_MONTH)"
            " VALUES (GEN_UUID(), 'score_calc', 'off', 0, 1);"
            "INSERT INTO TASK (ID, TASK_TYPE, NAME, IS_ENABLED, REGULARITY_MONTH)"
            " VALUES (GEN_UUID(), 'report_fed', 'off', 0, 1);";
        if (!db.exec(standing + prepare))
        {
            ADD_FAILURE() << db.lastError().toStdString();
            return;
        }
        velmara.useDatabase(db);
        velmara.useDorn(dorn);
        velmara.config().set("dorn.reconnect_timeout", 1);
        if (configure)
            configure(velmara.config());
        started = velmara.start() && velmara.waitStarted();
    }

    ~SyncPeers()
    {
        if (velmara.process().isRunning())
        {
            EXPECT_EQ(velmara.stop(), 0) << logTail(velmara.log());
        }
        dorn.stop();
    }

    int syncRows(const QString& where = {})
    {
        return db
            .scalar("SELECT COUNT(*) FROM SYNC_DATA" + (where.isEmpty() ? "" : " WHERE " + where))
            .trimmed()
            .toInt();
    }

    Database db {FirebirdServer::ofTestFixture()};
    DornStandin dorn;
    Velmara velmara;
    bool started = {false};
};

// velmara and the stand-in whose answer to the first packet of the month
// carries the fault: the exchange's event, the failed row, then the month
// mirrored on the next pass
inline void checkAnswerFault(const char* fault, const char* event)
{
    DornOptions options;
    options.claimsFrom = currentMonth();
    options.claimsPerMonth = 300;
    // The second GetSyncData: the first packet of the first iteration
    options.faults = QStringList {QString(fault) + ":GetSyncData:1:1"};
    SyncPeers peers {options, [](Config& c) {
                         c.set("dorn.sync_packet_size", 200);
                         c.set("dorn.sync_buffer_size", 500);
                     }};
    ASSERT_TRUE(peers.started) << fault << logTail(peers.velmara.log());

    EXPECT_TRUE(waitEventRow(peers.db, QString::fromUtf8(event), 30000))
        << fault << logTail(peers.velmara.log());
    EXPECT_TRUE(waitEventRow(peers.db, "Ошибка синхронизации данных для задачи"))
        << fault << logTail(peers.velmara.log());
    EXPECT_TRUE(waitFor([&] { return peers.syncRows() == 300; }, 30000))
        << fault << " rows " << peers.syncRows() << logTail(peers.velmara.log());
}

} // namespace service
} // namespace test
