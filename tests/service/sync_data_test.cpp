// Claims of the fund-server stand-in mirrored into SYNC_DATA by the running
// service: the periodic data task plans its month, the planner fetches it in
// packets and checked transactions and wakes the task, which ends.

#include "sync_support.h"

using namespace test::service;
using test::waitFor;

namespace {

const char* dataTaskDone = "Задача 'Регулярная синхронизация данных' завершена успешно";

void checkMonthMirrored(const Reading& reading)
{
    SCOPED_TRACE(reading.name);
    DornOptions options;
    options.claimsFrom = currentMonth();
    options.claimsPerMonth = 1300;
    options.strictlyAfter = reading.strictlyAfter;
    SyncPeers peers {options, [](Config& c) {
                         c.set("dorn.sync_packet_size", 200);
                         c.set("dorn.sync_buffer_size", 500);
                     }};
    ASSERT_TRUE(peers.started) << logTail(peers.velmara.log());

    ASSERT_TRUE(waitFor([&] { return peers.syncRows() == 1300; }, 90000))
        << peers.syncRows() << logTail(peers.velmara.log());
    // 1300 lines with a buffer of 500: three checked transactions, packets of 200
    EXPECT_GE(peers.dorn.count("served SyncDataCheck"), 3);
    EXPECT_GE(peers.dorn.count("served GetSyncData 200"), 6);
    EXPECT_EQ(peers.syncRows("DATE_OT_PER = '" + currentMonth() + "-01'"), 1300);

    // The task that waited for the month runs again and ends
    EXPECT_TRUE(waitEventRow(peers.db, dataTaskDone, 30000)) << logTail(peers.velmara.log());
    EXPECT_TRUE(waitFor([&] {
        return peers.db.scalar("SELECT COUNT(*) FROM SYNC_PLANNING").trimmed() == "0";
    }));
}

} // namespace

TEST(SyncData, MonthMirroredInPacketsAndTransactions)
{
    for (const Reading& reading : readings)
        checkMonthMirrored(reading);
}
