// The running service against the fund server dropping the link in the
// middle of a score export: the export is sent again whole once the link is
// back.

#include "sync_support.h"

using namespace test::service;
using test::waitFor;

namespace {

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
