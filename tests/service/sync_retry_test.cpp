// A month that keeps failing is retried after a pause that doubles up to a
// cap, not at once: the fund server gets a bounded number of requests and
// the event log one failure per pause. A user's "synchronise now" ends the
// pause.

#include "sync_support.h"

#include "commands/commands.h"

#include "shared/qt/communication/functions.h"

#include <QElapsedTimer>

using namespace communication;
using namespace test::service;
using test::Client;
using test::waitFor;

namespace {

const char* mismatch = "Не сошлась контрольная сумма для временных меток. Период: [01.";
const char* rowFailed = "Ошибка синхронизации данных для задачи";

DornOptions neverAgreeing(const Reading& reading, const char* fault)
{
    DornOptions options;
    options.claimsFrom = currentMonth();
    options.claimsPerMonth = 300;
    options.faults = QStringList {fault};
    return withReading(options, reading);
}

} // namespace

TEST(SyncRetry, ChecksumThatNeverAgreesIsRetriedAfterGrowingPauses)
{
    for (const Reading& reading : readings)
    {
        SCOPED_TRACE(reading.name);
        SyncPeers peers {neverAgreeing(reading, "crc-off:SyncDataCheck"), [](Config& c) {
                             c.set("dorn.sync_packet_size", 200);
                             c.set("dorn.sync_buffer_size", 500);
                             c.set("dorn.sync_retry_pause", 1);
                             c.set("dorn.sync_retry_pause_max", 2);
                         }};
        ASSERT_TRUE(peers.started) << logTail(peers.velmara.log());

        // Pauses of 1, 2, 2, 2 and 2 s between the six failed attempts: at
        // most about 30 attempts a minute instead of hundreds
        ASSERT_TRUE(peers.dorn.waitLine("served SyncDataCheck", 60000))
            << logTail(peers.velmara.log());
        QElapsedTimer timer;
        timer.start();
        const int attempts = 6;
        ASSERT_TRUE(waitFor([&] { return peers.dorn.count("served SyncDataCheck") >= attempts; },
                            60000))
            << logTail(peers.velmara.log());
        const qint64 elapsed = timer.elapsed();
        const int checks = peers.dorn.count("served SyncDataCheck");
        EXPECT_GE(elapsed, 8500) << checks << " attempts";

        // Per attempt: the month's check and the two packets of 200 and 100
        EXPECT_LE(peers.dorn.count("served GetSyncData"), 3 * (checks + 1));

        // One mismatch event and one failed-row event per attempt
        ASSERT_TRUE(waitFor([&] { return eventRows(peers.db, rowFailed) >= attempts; }));
        const int checksAfter = peers.dorn.count("served SyncDataCheck");
        const int mismatches = eventRows(peers.db, mismatch);
        const int failures = eventRows(peers.db, rowFailed);
        EXPECT_GE(mismatches, checks - 1);
        EXPECT_LE(mismatches, checksAfter);
        EXPECT_GE(failures, checks - 1);
        EXPECT_LE(failures, checksAfter);
        EXPECT_EQ(peers.syncRows(), 0);
    }
}

TEST(SyncRetry, SynchroniseNowEndsThePause)
{
    // One mismatch, then a pause of ten minutes that the user cuts short
    SyncPeers peers {neverAgreeing(readings[0], "crc-off:SyncDataCheck:1"), [](Config& c) {
                         c.set("dorn.sync_packet_size", 200);
                         c.set("dorn.sync_retry_pause", 600);
                         c.set("dorn.sync_retry_pause_max", 600);
                     }};
    ASSERT_TRUE(peers.started) << logTail(peers.velmara.log());
    ASSERT_TRUE(waitEventRow(peers.db, rowFailed, 60000)) << logTail(peers.velmara.log());
    ASSERT_TRUE(peers.velmara.waitLog("next attempt in 600000 ms")) << logTail(peers.velmara.log());
    EXPECT_EQ(peers.syncRows(), 0);

    Client client;
    ASSERT_TRUE(connectAuthorized(client, peers.velmara));
    Message::Ptr request = Message::create(command::TaskSyncDataNow, SerializationFormat::Json);
    request->setTag(client.hashId(), 0);
    Message::Ptr answer = client.request(request);
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(answer->execStatus(), Message::ExecStatus::Success);

    EXPECT_TRUE(waitFor([&] { return peers.syncRows() == 300; }, 60000))
        << peers.syncRows() << logTail(peers.velmara.log());
    EXPECT_EQ(peers.dorn.count("served SyncDataCheck"), 2);
}
