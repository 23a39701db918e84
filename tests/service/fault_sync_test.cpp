// The running service against faults during synchronisation: velmara killed
// in the middle of a month, the fund server dropping the link in the middle
// of a month and in the middle of a score export. Nothing half-written is
// ever seen, and the work is done whole once the service is back.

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

const char* scoreId = "aaaaaaaa-0000-0000-0000-000000000001";

// A score waiting to be sent: one line per claim
QString waitingScore(int claims)
{
    const QString sid = "x'" + QString(scoreId).remove('-') + "'";
    return "INSERT INTO MODEL (ID, NAME) VALUES (x'11111111222233334444555555555555', 'm');"
           "INSERT INTO SCORE (ID, MODEL_ID, NAME, SEND_STATUS) VALUES ("
           + sid
           + ", x'11111111222233334444555555555555', 's', 2);\n"
             "SET TERM ^ ;\n"
             "EXECUTE BLOCK AS\n"
             "  DECLARE i INTEGER = 0;\n"
             "  DECLARE g CHAR(16) CHARACTER SET OCTETS;\n"
             "BEGIN\n"
             "  WHILE (i < "
           + QString::number(claims)
           + ") DO BEGIN\n"
             "    g = GEN_UUID();\n"
             "    INSERT INTO SYNC_DATA (GKEY, IDSL) VALUES (:g, GEN_UUID());\n"
             "    INSERT INTO SCORE_DATA (SCORE_ID, GKEY, MEE, EKMP) VALUES ("
           + sid
           + ", :g, 0.25, 0.5);\n"
             "    i = i + 1;\n"
             "  END\n"
             "END^\n"
             "SET TERM ; ^\n";
}

} // namespace

TEST(FaultSync, KilledMidMonthRestartsAndCompletes)
{
    const int claims = 1000;
    SyncPeers peers {monthOptions(claims, 150), oneTransaction};
    ASSERT_TRUE(peers.started) << logTail(peers.velmara.log());

    // Four of the ten packets staged, the month not yet checked
    ASSERT_TRUE(waitFor(
        [&] { return peers.dorn.count(QString("served GetSyncData %1").arg(packet)) >= 4; }, 60000))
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
    {
        SCOPED_TRACE(c.name);
        DornOptions options = monthOptions(claims, 50);
        options.faults = QStringList {c.fault};
        SyncPeers peers {options, oneTransaction};
        ASSERT_TRUE(peers.started)
            << peers.velmara.output().toStdString() << logTail(peers.velmara.log());

        ASSERT_TRUE(peers.dorn.waitLine("fault drop-link", 60000)) << logTail(peers.velmara.log());
        EXPECT_EQ(peers.syncRows(), 0);
        QSet<int> seen;
        EXPECT_TRUE(waitWholeMonth(peers, claims, seen, 90000))
            << peers.syncRows() << logTail(peers.velmara.log());
        EXPECT_EQ(seen, (QSet<int> {0, claims}));
        EXPECT_GE(peers.dorn.count("connected"), 2);
        expectMonthOfStandin(peers, claims);
    }
}

TEST(FaultSync, LinkDroppedMidScoreExportSendsItAgainWhole)
{
    // Two batches: the link drops at the second one
    const int claims = 60000;
    DornOptions options;
    options.faults = QStringList {"drop-link:SendScore:1:1"};
    SyncPeers peers {options, {}, waitingScore(claims)};
    ASSERT_TRUE(peers.started) << logTail(peers.velmara.log());

    const QString status =
        QString("SELECT SEND_STATUS FROM SCORE WHERE ID = x'%1'").arg(QString(scoreId).remove('-'));
    ASSERT_TRUE(peers.dorn.waitLine("fault drop-link SendScore", 60000))
        << logTail(peers.velmara.log());
    EXPECT_TRUE(waitEventRow(peers.db, QString("Ошибка экспорта применения: ") + scoreId, 30000))
        << logTail(peers.velmara.log(), 80);
    EXPECT_EQ(peers.db.scalar(status).trimmed(), "2");
    // The lost answer is known at once, not after the answer's time-out
    EXPECT_EQ(eventRows(peers.db, "Превышен интервал ожидания ответа от ДОРН сервера"), 0);

    // Sent again from its first batch once the link is back and the pause
    // after the failure is over
    ASSERT_TRUE(waitFor([&] { return peers.db.scalar(status).trimmed() == "3"; }, 150000))
        << logTail(peers.velmara.log());
    const QString batch = QString("served SendScore %1 ").arg(scoreId);
    EXPECT_EQ(peers.dorn.count(batch + "first 1 last 0 items 50000"), 2);
    EXPECT_EQ(peers.dorn.count(batch + "first 0 last 1 items 10000"), 2);
    EXPECT_EQ(
        peers.dorn.count(QString("served SendScoreCheck %1 count %2 ").arg(scoreId).arg(claims)),
        1);
    EXPECT_EQ(peers.dorn.count(QString("served SendScoreCrcOk %1 true").arg(scoreId)), 1);
    EXPECT_GE(peers.dorn.count("connected"), 2);
}
