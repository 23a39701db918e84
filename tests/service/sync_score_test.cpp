// The score sender against the fund-server stand-in: scores marked NeedSend
// go out in batches of 50000 claims, then the checksum check and the CrcOk
// step; a confirmed score becomes IsSent. A failed export backs off instead
// of sending the whole score again at once, and does not hold up the others.

#include "sync_support.h"

using namespace test::service;
using test::waitFor;

namespace {

const char* modelId = "11111111-2222-3333-4444-555555555555";
const char* scoreA = "aaaaaaaa-0000-0000-0000-000000000001";
const char* scoreB = "bbbbbbbb-0000-0000-0000-000000000002";

// Builds the hex byte literal the tests use for UUID columns by dropping the hyphens, so scoreA
// becomes x'aaaaaaaa000000000000000000000001'; the model row, each score and each lookup go
// through it, so they match byte for byte.
QString uuidLiteral(const char* uuid)
{
    return "x'" + QString(uuid).remove('-') + "'";
}

QString model()
{
    // Each score row refers to this one model row, so it is inserted ahead of the scores in every
    // prepare script.
    return "INSERT INTO MODEL (ID, NAME) VALUES (" + uuidLiteral(modelId) + ", 'model');";
}

// A score waiting to be sent with `claims` claims of two lines each and
// `orphans` lines without a claim row; created `age` minutes ago
QString score(const char* id, int claims, int orphans, int age)
{
    // The score is inserted with SEND_STATUS 2 and a CREATE_DATE pushed back by age minutes, so a
    // larger age makes an older score. SET TERM switches the terminator to ^ so the semicolons
    // inside EXECUTE BLOCK stay within the block. Each claim is one IDSL shared by two SYNC_DATA
    // rows with their own GKEYs, each GKEY carrying one SCORE_DATA line; orphan lines get a fresh
    // GKEY that no SYNC_DATA row holds.
    const QString sid = uuidLiteral(id);
    return "INSERT INTO SCORE (ID, MODEL_ID, NAME, SEND_STATUS, CREATE_DATE) VALUES (" + sid
           + ", " + uuidLiteral(modelId) + ", 'score', 2, DATEADD(-" + QString::number(age)
           + " MINUTE TO CURRENT_TIMESTAMP));\n"
           "SET TERM ^ ;\n"
           "EXECUTE BLOCK AS\n"
           "  DECLARE i INTEGER = 0;\n"
           "  DECLARE idsl CHAR(16) CHARACTER SET OCTETS;\n"
           "  DECLARE gkey CHAR(16) CHARACTER SET OCTETS;\n"
           "BEGIN\n"
           "  WHILE (i < " + QString::number(claims) + ") DO BEGIN\n"
           "    idsl = GEN_UUID();\n"
           "    gkey = GEN_UUID();\n"
           "    INSERT INTO SYNC_DATA (GKEY, IDSL) VALUES (:gkey, :idsl);\n"
           "    INSERT INTO SCORE_DATA (SCORE_ID, GKEY, MEE, EKMP) VALUES (" + sid + ", :gkey, 0.25, 0.5);\n"
           "    gkey = GEN_UUID();\n"
           "    INSERT INTO SYNC_DATA (GKEY, IDSL) VALUES (:gkey, :idsl);\n"
           "    INSERT INTO SCORE_DATA (SCORE_ID, GKEY, MEE, EKMP) VALUES (" + sid + ", :gkey, 0.75, 0.125);\n"
           "    i = i + 1;\n"
           "  END\n"
           "  i = 0;\n"
           "  WHILE (i < " + QString::number(orphans) + ") DO BEGIN\n"
           "    INSERT INTO SCORE_DATA (SCORE_ID, GKEY, MEE, EKMP) VALUES (" + sid + ", GEN_UUID(), 0.5, 0.5);\n"
           "    i = i + 1;\n"
           "  END\n"
           "END^\n"
           "SET TERM ; ^\n";
}

QString sendStatus(Database& db, const char* id)
{
    // Scores start at "2"; the tests wait for "3" once a score is confirmed and expect "2" to stay
    // after a failed export.
    return db.scalar("SELECT SEND_STATUS FROM SCORE WHERE ID = " + uuidLiteral(id)).trimmed();
}

} // namespace

TEST(SyncScore, SentInBatchesWithChecksum)
{
    struct Case
    {
        const char* name;
        int claims;
        int orphans;
        bool supportCrcOk;
        // One expected log line per batch, each matched once after the score id prefix.
        QStringList batches; // "first <0|1> last <0|1> items <n>"
    };
    // Items are claims plus one item for all orphan lines together: 10 claims and 3 orphans give
    // 11 items; 50000 and 1 give a full batch then 1; 50000 and 0 give a full batch then an empty
    // last one.
    const Case cases[] = {
        {"no lines: one empty batch", 0, 0, true, {"first 1 last 1 items 0"}},
        {"one batch, lines without a claim form one item", 10, 3, true, {"first 1 last 1 items 11"}},
        {"a full batch and one more",
         50000,
         1,
         true,
         {"first 1 last 0 items 50000", "first 0 last 1 items 1"}},
        {"a full batch then an empty last one",
         50000,
         0,
         false,
         {"first 1 last 0 items 50000", "first 0 last 1 items 0"}},
    };
    for (const Case& c : cases)
    {
        DornOptions options;
        options.supportCrcOk = c.supportCrcOk;
        SyncPeers peers {options, {}, model() + score(scoreA, c.claims, c.orphans, 1)};
        ASSERT_TRUE(peers.started) << c.name << logTail(peers.velmara.log());

        ASSERT_TRUE(waitFor([&] { return sendStatus(peers.db, scoreA) == "3"; }, 90000))
            << c.name << logTail(peers.velmara.log());
        // The trailing space makes the prefix match scoreA's lines exactly, whichever batch fields
        // follow.
        const QString prefix = QString("served SendScore ") + scoreA + " ";
        EXPECT_EQ(peers.dorn.count(prefix), c.batches.count()) << c.name;
        for (const QString& batch : c.batches)
            EXPECT_EQ(peers.dorn.count(prefix + batch), 1) << c.name << " " << batch.toStdString();
        // The checked count uses the same rule as the batches: 10 claims with 3 orphans give 11,
        // 50000 with none give 50000.
        const int claims = c.claims + (c.orphans ? 1 : 0);
        const QString check = QString("served SendScoreCheck %1 count %2 ").arg(scoreA).arg(claims);
        EXPECT_EQ(peers.dorn.count(check), 1) << c.name;
        EXPECT_TRUE(waitEventRow(
            peers.db,
            QString("Всего записей для экспорта: %1. Применение: %2").arg(claims).arg(scoreA)))
            << c.name;
        EXPECT_EQ(peers.dorn.count(QString("served SendScoreCrcOk %1 true").arg(scoreA)),
                  c.supportCrcOk ? 1 : 0)
            << c.name;
        EXPECT_TRUE(waitEventRow(peers.db, QString("Окончание экспорта применения: ") + scoreA))
            << c.name;
    }
}

TEST(SyncScore, FailedExportBacksOffAndLetsOthersThrough)
{
    DornOptions options;
    // The first check answers a wrong checksum
    options.faults = QStringList {"crc-off:SendScoreCheck:1"};
    // scoreA is 10 minutes old and scoreB 5, so scoreA is exported first; the ":1" fault spoils
    // only the first checksum check.
    SyncPeers peers {options, {}, model() + score(scoreA, 20, 0, 10) + score(scoreB, 30, 0, 5)};
    ASSERT_TRUE(peers.started) << logTail(peers.velmara.log());

    // The older score fails, the other is sent right after it
    ASSERT_TRUE(waitFor([&] { return sendStatus(peers.db, scoreB) == "3"; }, 30000))
        << logTail(peers.velmara.log());
    EXPECT_TRUE(waitEventRow(peers.db,
                             QString("Неверная контрольная сумма для применения: ") + scoreA));
    EXPECT_TRUE(waitEventRow(peers.db, QString("Ошибка экспорта применения: ") + scoreA));
    // The failed score is still told to the fund server, as CrcOk false, once.
    EXPECT_EQ(peers.dorn.count(QString("served SendScoreCrcOk %1 false").arg(scoreA)), 1);
    EXPECT_EQ(sendStatus(peers.db, scoreA), "2");

    // No resend of the failed score in a loop: it waits its minute
    QThread::sleep(3);
    // After 3 s there is still one check and one first batch of scoreA, so it was not sent again
    // at once.
    EXPECT_EQ(peers.dorn.count(QString("served SendScoreCheck %1").arg(scoreA)), 1);
    EXPECT_EQ(peers.dorn.count(QString("served SendScore %1 first 1").arg(scoreA)), 1);
    EXPECT_EQ(sendStatus(peers.db, scoreA), "2");
}

TEST(SyncScore, EachClaimCarriesTheHighestProbabilitiesOfItsLines)
{
    // Claim i has three lines; the highest MEE and the highest EKMP lie on
    // different lines, in an order that changes from claim to claim
    struct Claim
    {
        QString idsl;
        double mee[3];
        double ekmp[3];
    };
    QList<Claim> claims;
    QString rows = model() + "INSERT INTO SCORE (ID, MODEL_ID, NAME, SEND_STATUS) VALUES ("
                   + uuidLiteral(scoreA) + ", " + uuidLiteral(modelId) + ", 'score', 2);";
    for (int i = 0; i < 12; ++i)
    {
        Claim c;
        c.idsl = QString("cccccccc-0000-0000-0000-%1").arg(i + 1, 12, 10, QChar('0'));
        for (int line = 0; line < 3; ++line)
        {
            c.mee[line] = 0.01 * ((i * 7 + line * 31) % 97);
            c.ekmp[line] = 0.01 * ((i * 13 + line * 53) % 89);
            // The fourth group holds the line and the fifth the claim, so all 36 GKEYs differ.
            const QString gkey = QString("dddddddd-0000-0000-%1-%2")
                                     .arg(line + 1, 4, 10, QChar('0'))
                                     .arg(i + 1, 12, 10, QChar('0'));
            rows += "INSERT INTO SYNC_DATA (GKEY, IDSL) VALUES (" + uuidLiteral(qPrintable(gkey))
                    + ", " + uuidLiteral(qPrintable(c.idsl)) + ");"
                    + "INSERT INTO SCORE_DATA (SCORE_ID, GKEY, MEE, EKMP) VALUES ("
                    + uuidLiteral(scoreA) + ", " + uuidLiteral(qPrintable(gkey)) + ", "
                    + QString::number(c.mee[line]) + ", " + QString::number(c.ekmp[line]) + ");";
        }
        claims.append(c);
    }
    SyncPeers peers {DornOptions(), {}, rows};
    ASSERT_TRUE(peers.started) << logTail(peers.velmara.log());
    ASSERT_TRUE(waitFor([&] { return sendStatus(peers.db, scoreA) == "3"; }, 90000))
        << logTail(peers.velmara.log());

    // What the fund server received, claim by claim
    const int from = int(peers.dorn.lines().count());
    ASSERT_TRUE(peers.dorn.script(QString("scores ") + scoreA));
    QHash<QString, QPair<double, double>> received;
    const QStringList lines = peers.dorn.lines().mid(from);
    for (const QString& line : lines)
    {
        const QStringList words = line.split(' ');
        // Items read as "score-item <idsl> <mee> <ekmp>"; other lines are skipped, and a repeated
        // IDSL would overwrite and so fail the count check.
        if (words.value(0) == "score-item" && words.count() == 4)
            received.insert(words[1], {words[2].toDouble(), words[3].toDouble()});
    }
    ASSERT_EQ(received.count(), claims.count());
    for (const Claim& c : claims)
    {
        ASSERT_TRUE(received.contains(c.idsl)) << c.idsl.toStdString();
        // The value sent for a claim must equal the highest of its three lines, not the first or
        // last one.
        EXPECT_DOUBLE_EQ(received[c.idsl].first, std::max({c.mee[0], c.mee[1], c.mee[2]}))
            << c.idsl.toStdString();
        EXPECT_DOUBLE_EQ(received[c.idsl].second, std::max({c.ekmp[0], c.ekmp[1], c.ekmp[2]}))
            << c.idsl.toStdString();
    }
}
