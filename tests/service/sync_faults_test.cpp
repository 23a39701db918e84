// Faults of the fund server during a month's synchronisation: a checksum
// that does not match, a link lost in the middle of the month, and
// KeepWaitCommand changing the wait for an answer. The month is always
// mirrored whole or not at all per checked transaction.

#include "sync_support.h"

using namespace test::service;
using test::waitFor;

namespace {

const int packet = 200;
const int buffer = 500;

DornOptions monthOptions(int claims)
{
    DornOptions options;
    options.claimsFrom = currentMonth();
    options.claimsPerMonth = claims;
    return options;
}

void smallPackets(Config& c)
{
    c.set("dorn.sync_packet_size", packet);
    c.set("dorn.sync_buffer_size", buffer);
    c.set("dorn.sync_retry_pause", 1);
}

} // namespace

TEST(SyncFaults, ChecksumMismatchIsRolledBack)
{
    // Once: the first transaction is discarded and fetched again
    for (const Reading& reading : readings)
    {
        SCOPED_TRACE(reading.name);
        DornOptions options = monthOptions(1300);
        options.faults = QStringList {"crc-off:SyncDataCheck:1"};
        SyncPeers peers {withReading(options, reading), smallPackets};
        ASSERT_TRUE(peers.started) << logTail(peers.velmara.log());

        EXPECT_TRUE(waitEventRow(peers.db,
                                 "Не сошлась контрольная сумма для временных меток."
                                 " Период: [01.",
                                 30000))
            << logTail(peers.velmara.log());
        EXPECT_TRUE(waitFor([&] { return peers.syncRows() == 1300; }, 60000))
            << peers.syncRows() << logTail(peers.velmara.log());
        // Three transactions that passed and the one that did not
        EXPECT_GE(peers.dorn.count("served SyncDataCheck"), 4);
    }
    // Always: nothing ever reaches SYNC_DATA
    {
        DornOptions options = monthOptions(300);
        options.faults = QStringList {"crc-off:SyncDataCheck"};
        SyncPeers peers {options, smallPackets};
        ASSERT_TRUE(peers.started) << logTail(peers.velmara.log());

        EXPECT_TRUE(peers.dorn.waitLine("served SyncDataCheck", 30000));
        EXPECT_TRUE(waitFor([&] { return peers.dorn.count("served SyncDataCheck") >= 3; }, 30000));
        EXPECT_EQ(peers.syncRows(), 0);
        EXPECT_EQ(
            peers.db.scalar("SELECT COUNT(*) FROM SYNC_PLANNING WHERE IS_COMPLETE = 1").trimmed(),
            "0")
            << peers.db
                   .scalar(
                       "SELECT LIST(T.TASK_TYPE || ' ' || SP.PERIOD_BEGIN || ' '"
                       " || COALESCE(SP.PERIOD_CURRENT, '-')) FROM SYNC_PLANNING SP"
                       " LEFT JOIN TASK T ON T.ID = SP.TASK_ID")
                   .toStdString()
            << logTail(peers.velmara.log(), 80);
    }
}

namespace {

void checkLinkLostMidMonth(const Reading& reading)
{
    SCOPED_TRACE(reading.name);
    const int claims = 1300;
    DornOptions options = withReading(monthOptions(claims), reading);
    // The check of the month and the three packets of the first transaction
    // pass; the link drops at the first packet of the second one
    options.faults = QStringList {"drop-link:GetSyncData:1:4"};
    SyncPeers peers {options, smallPackets};
    ASSERT_TRUE(peers.started) << logTail(peers.velmara.log());

    // Every state seen is a whole number of committed transactions. A packet
    // starts at the greatest mark of the one before, whose line it brings
    // again: the first transaction holds 200 + 199 + 199 lines, the second
    // (again from the greatest mark mirrored) 3 * 199, the last the rest
    const QSet<int> whole {0, 598, 598 + 597, claims};
    QSet<int> seen;
    const bool done = waitFor(
        [&] {
            const int rows = peers.syncRows();
            seen.insert(rows);
            return rows == claims;
        },
        90000);
    EXPECT_TRUE(done) << peers.syncRows() << logTail(peers.velmara.log());
    for (int rows : seen)
        EXPECT_TRUE(whole.contains(rows)) << rows;
    EXPECT_EQ(peers.dorn.count("fault drop-link"), 1);
    EXPECT_GE(peers.dorn.count("connected"), 2);
}

} // namespace

TEST(SyncFaults, LinkLostMidMonthLeavesOnlyWholeTransactions)
{
    for (const Reading& reading : readings)
        checkLinkLostMidMonth(reading);
}

TEST(SyncFaults, KeepWaitChangesTheWaitOfThePendingRequest)
{
    struct Case
    {
        int keepWait;
        bool timesOut;
    };
    const Case cases[] = {
        {-57, true}, // 60 - 57 = 3 s: the answer after 4 s comes too late
        {30, false}, // 90 s: the answer after 4 s is taken
    };
    for (const Case& c : cases)
    {
        DornOptions options = monthOptions(100);
        options.answerDelayMs = 4000;
        options.keepWaitSeconds = c.keepWait;
        SyncPeers peers {options};
        ASSERT_TRUE(peers.started) << c.keepWait << logTail(peers.velmara.log());

        const char* timeout =
            "Превышен интервал ожидания ответа от ДОРН сервера для команды:"
            " GetSyncData, идентификатор ";
        if (c.timesOut)
        {
            EXPECT_TRUE(waitEventRow(peers.db, timeout, 30000)) << logTail(peers.velmara.log());
        }
        else
        {
            EXPECT_TRUE(waitFor([&] { return peers.syncRows() == 100; }, 60000))
                << logTail(peers.velmara.log());
            EXPECT_EQ(eventRows(peers.db, timeout), 0);
        }
    }
}
