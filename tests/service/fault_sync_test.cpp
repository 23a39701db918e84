// The running service against faults during synchronisation: velmara killed
// in the middle of a month, the fund server dropping the link in the middle
// of a month. Nothing half-written is ever seen, and the work is done whole
// once the service is back.

#include "sync_support.h"

#include <QRegularExpression>

#include <csignal>

using namespace test::service;
using test::waitFor;

namespace {

const int packet = 100;

// A month small enough for one transaction, in packets of 100
void oneTransaction(Config& c)
{
    c.set("dorn.sync_packet_size", packet);
    c.set("dorn.sync_buffer_size", 100000);
}

DornOptions monthOptions(int claims, int delayMs)
{
    DornOptions options;
    options.claimsFrom = currentMonth();
    options.claimsPerMonth = claims;
    options.answerDelayMs = delayMs;
    return options;
}

// XOR of the time marks of the mirrored lines in epoch milliseconds, the
// stored timestamps taken as local times
quint64 mirroredCrc(Database& db)
{
    quint64 crc = 0;
    const QList<Row> rows = db.select(
        "SELECT CAST(DATEDIFF(MILLISECOND FROM TIMESTAMP '1970-01-01 00:00:00' TO TIME_MARK)"
        " AS BIGINT) AS MS FROM SYNC_DATA");
    for (const Row& row : rows)
    {
        const QDateTime wall =
            QDateTime::fromMSecsSinceEpoch(row.value("MS").trimmed().toLongLong(), Qt::UTC);
        const QDateTime local {wall.date(), wall.time(), Qt::LocalTime};
        crc ^= quint64(local.toMSecsSinceEpoch());
    }
    return crc;
}

// Count and checksum of the stand-in's last answered SyncDataCheck
bool lastServedCheck(DornStandin& dorn, quint64& count, quint64& crc)
{
    static const QRegularExpression re {"served SyncDataCheck (\\d+) (\\d+)"};
    const QStringList lines = dorn.lines();
    for (auto it = lines.crbegin(); it != lines.crend(); ++it)
    {
        const QRegularExpressionMatch m = re.match(*it);
        if (m.hasMatch())
        {
            count = m.captured(1).toULongLong();
            crc = m.captured(2).toULongLong();
            return true;
        }
    }
    return false;
}

// Mirrored rows polled until the month is whole; every state seen is noted
bool waitWholeMonth(SyncPeers& peers, int claims, QSet<int>& seen, int timeoutMs)
{
    return waitFor(
        [&] {
            const int rows = peers.syncRows();
            seen.insert(rows);
            return rows == claims;
        },
        timeoutMs);
}

// The mirror holds the stand-in's month: the lines and their checksum
void expectMonthOfStandin(SyncPeers& peers, int claims)
{
    quint64 count = 0, crc = 0;
    ASSERT_TRUE(lastServedCheck(peers.dorn, count, crc));
    EXPECT_EQ(count, quint64(claims));
    EXPECT_EQ(mirroredCrc(peers.db), crc);
    EXPECT_EQ(peers.syncRows("DATE_OT_PER = '" + currentMonth() + "-01'"), claims);
}

} // namespace

namespace {

void checkKilledMidMonth(const Reading& reading)
{
    SCOPED_TRACE(reading.name);
    const int claims = 1000;
    SyncPeers peers {withReading(monthOptions(claims, 150), reading), oneTransaction};
    ASSERT_TRUE(peers.started) << logTail(peers.velmara.log());

    // Four of the ten packets staged, the month not yet checked
    ASSERT_TRUE(
        waitFor([&] { return peers.dorn.count(QString("served GetSyncData %1").arg(packet)) >= 4; },
                180000))
        << logTail(peers.velmara.log());
    ASSERT_TRUE(peers.velmara.process().signal(SIGKILL));
    ASSERT_TRUE(peers.velmara.process().waitFinished(10000));
    EXPECT_EQ(peers.dorn.count("served SyncDataCheck"), 0);
    EXPECT_EQ(peers.syncRows(), 0);

    ASSERT_TRUE(peers.velmara.start() && peers.velmara.waitStarted())
        << peers.velmara.output().toStdString() << logTail(peers.velmara.log());
    QSet<int> seen;
    EXPECT_TRUE(waitWholeMonth(peers, claims, seen, 120000))
        << peers.syncRows() << logTail(peers.velmara.log());
    EXPECT_EQ(seen, (QSet<int> {0, claims}));
    expectMonthOfStandin(peers, claims);
    EXPECT_TRUE(waitEventRow(peers.db, "Задача 'Регулярная синхронизация данных' завершена успешно",
                             30000))
        << logTail(peers.velmara.log());
}

} // namespace

TEST(FaultSync, KilledMidMonthRestartsAndCompletes)
{
    for (const Reading& reading : readings)
        checkKilledMidMonth(reading);
}

TEST(FaultSync, LinkDroppedMidMonthLeavesNothingHalfWritten)
{
    struct Case
    {
        const char* name;
        const char* fault;
    };
    const Case cases[] = {
        // The month's check, two packets, then the third never comes
        {"in the middle of the packets", "drop-link:GetSyncData:1:3"},
        // Every packet staged, the checksum answer never comes
        {"with the month staged", "drop-link:SyncDataCheck:1"},
    };
    const int claims = 600;
    for (const Case& c : cases)
        for (const Reading& reading : readings)
        {
            SCOPED_TRACE(std::string(c.name) + ", " + reading.name);
            DornOptions options = withReading(monthOptions(claims, 50), reading);
            options.faults = QStringList {c.fault};
            SyncPeers peers {options, oneTransaction};
            ASSERT_TRUE(peers.started)
                << peers.velmara.output().toStdString() << logTail(peers.velmara.log());

            ASSERT_TRUE(peers.dorn.waitLine("fault drop-link", 60000))
                << logTail(peers.velmara.log());
            EXPECT_EQ(peers.syncRows(), 0);
            QSet<int> seen;
            EXPECT_TRUE(waitWholeMonth(peers, claims, seen, 90000))
                << peers.syncRows() << logTail(peers.velmara.log());
            EXPECT_EQ(seen, (QSet<int> {0, claims}));
            EXPECT_GE(peers.dorn.count("connected"), 2);
            expectMonthOfStandin(peers, claims);
        }
}
