// The score export reads the grouped rows once: its batches, their items and
// the checksum are those of the count statement, the grouped rows and the
// ordered checksum statement, whether the score's claims are read ahead or,
// past the read-ahead limit, read a second time.

#include "log_capture.h"
#include "scheduler_test_db.h"

#include "sync/send_score.h"

#include "commands/commands.h"
#include "commands/dorn.h"
#include "commands/send_score.h"

#include "database/connect.h"
#include "database/firebird_transact.h"
#include "database/sql_func.h"

#include "shared/qt/communication/functions.h"

#include <QSqlQuery>

#include <gtest/gtest.h>

#include <functional>

using namespace communication;

namespace {

const char* scoreId = "aaaaaaaa-0000-0000-0000-000000000001";

// The sender with the fund server answered in process: the batches it
// receives, and the checksum of the ordered checksum statement
class ExportRunner : public task::SendScore
{
public:
    std::function<void()> work;
    QStringList batches; // "first <0|1> last <0|1>" and the items, one line each
    quint64 crc = {0};
    quint64 count = {0};

    void runWork()
    {
        start();
        wait();
    }

protected:
    void run() override { work(); }
    bool exchange(const Message::Ptr& message, const QUuidEx&, Message::Ptr& answer) override
    {
        answer = message->cloneForAnswer();
        if (message->command() == command::SendScore)
        {
            data::SendScore batch;
            EXPECT_TRUE(readFromMessage(message, batch));
            QString text = QString("first %1 last %2").arg(batch.isFirst).arg(batch.isLast);
            for (const data::SendScoreItem& item : batch.items)
                text += QString("\n%1 %2 %3")
                            .arg(item.IDSL.toString())
                            .arg(item.MEE, 0, 'g', 17)
                            .arg(item.EKMP, 0, 'g', 17);
            batches << text;
            answer->setExecStatus(Message::ExecStatus::Success);
        }
        else if (message->command() == command::SendScoreCheck)
        {
            data::SendScoreCheck c;
            c.count = count;
            c.crc = crc;
            writeToMessage(c, answer);
        }
        else if (message->command() == command::SupportCommand)
        {
            data::SupportCommand s;
            s.isSupport = false;
            writeToMessage(s, answer);
        }
        return true;
    }
};

// 2500 claims of two lines (the highest MEE and EKMP on different lines)
// and three lines without a claim row, which form one claim
void seedScore()
{
    QSqlQuery q {db::firebird::createResult(dbpool().connect())};
    ASSERT_TRUE(
        q.exec("INSERT INTO MODEL (ID, NAME) VALUES"
               " (x'11111111222233334444555555555555', 'm')"));
    ASSERT_TRUE(
        q.exec("INSERT INTO SCORE (ID, MODEL_ID, NAME, SEND_STATUS) VALUES"
               " (x'aaaaaaaa000000000000000000000001', x'11111111222233334444555555555555',"
               " 's', 2)"));
    ASSERT_TRUE(
        q.exec("EXECUTE BLOCK AS DECLARE I INTEGER = 0; DECLARE C CHAR(16) CHARACTER SET OCTETS;"
               " DECLARE G CHAR(16) CHARACTER SET OCTETS;"
               " BEGIN WHILE (I < 2500) DO BEGIN C = GEN_UUID(); G = GEN_UUID();"
               "  INSERT INTO SYNC_DATA (GKEY, IDSL) VALUES (:G, :C);"
               "  INSERT INTO SCORE_DATA (SCORE_ID, GKEY, MEE, EKMP)"
               "   VALUES (x'aaaaaaaa000000000000000000000001', :G, MOD(:I, 7) / 8.0, 0.125);"
               "  G = GEN_UUID();"
               "  INSERT INTO SYNC_DATA (GKEY, IDSL) VALUES (:G, :C);"
               "  INSERT INTO SCORE_DATA (SCORE_ID, GKEY, MEE, EKMP)"
               "   VALUES (x'aaaaaaaa000000000000000000000001', :G, 0.25, MOD(:I, 5) / 4.0);"
               "  I = I + 1; END"
               " I = 0; WHILE (I < 3) DO BEGIN"
               "  INSERT INTO SCORE_DATA (SCORE_ID, GKEY, MEE, EKMP)"
               "   VALUES (x'aaaaaaaa000000000000000000000001', GEN_UUID(), :I / 3.0, 0.5);"
               "  I = I + 1; END END"));
}

// The batches of 1000 items that the count statement and the grouped rows
// give, as the export sent them before it read its rows once
QStringList expectedBatches(qint64& claims)
{
    QSqlQuery q {db::firebird::createResult(dbpool().connect())};
    EXPECT_TRUE(sql::exec(q,
                          "SELECT COUNT(*) FROM (SELECT SY.IDSL FROM SCORE_DATA SD"
                          " LEFT JOIN SYNC_DATA SY ON SY.GKEY = SD.GKEY"
                          " WHERE SD.SCORE_ID = ? GROUP BY SY.IDSL)",
                          QUuidEx(QString(scoreId))));
    EXPECT_TRUE(q.next());
    claims = q.value(0).toLongLong();

    EXPECT_TRUE(sql::exec(q,
                          "SELECT SY.IDSL AS IDSL, MAX(SD.MEE) AS MEE, MAX(SD.EKMP) AS EKMP,"
                          " COUNT(*) OVER () AS CLAIMS FROM SCORE_DATA SD"
                          " LEFT JOIN SYNC_DATA SY ON SY.GKEY = SD.GKEY"
                          " WHERE SD.SCORE_ID = ? GROUP BY SY.IDSL",
                          QUuidEx(QString(scoreId))));
    QStringList batches;
    QString batch;
    int items = 0;
    auto close = [&](bool last) {
        batches << QString("first %1 last %2").arg(batches.isEmpty()).arg(last) + batch;
        batch.clear();
        items = 0;
    };
    while (q.next())
    {
        const QVariant idsl = q.value(0);
        batch += QString("\n%1 %2 %3")
                     .arg(idsl.isNull() ? QUuidEx().toString() : idsl.value<QUuidEx>().toString())
                     .arg(q.value(1).toDouble(), 0, 'g', 17)
                     .arg(q.value(2).toDouble(), 0, 'g', 17);
        if (++items == 1000)
            close(false);
    }
    close(true);
    return batches;
}

} // namespace

TEST(SyncScoreExport, BatchesAndChecksumAsWithTheCountStatement)
{
    schedtest::useOwnDatabase("sync_score_export_test");
    seedScore();
    qint64 claims = 0;
    const QStringList expected = expectedBatches(claims);
    ASSERT_EQ(claims, 2501);
    ASSERT_EQ(expected.count(), 3);

    struct Case
    {
        const char* name;
        qint64 readAhead;
    };
    for (const Case& c : {Case {"read ahead", 4000000}, Case {"past the read-ahead limit", 700}})
    {
        SCOPED_TRACE(c.name);
        ExportRunner sender;
        sender.setScore(QUuidEx(QString(scoreId)));
        sender.setSendSize(1000);
        sender.setReadAheadRows(c.readAhead);
        {
            db::firebird::Transaction::Ptr tr = dbpool().connect()->createTransact();
            ASSERT_TRUE(tr->begin());
            db::firebird::AutoRollbackTransact rollback {tr};
            ASSERT_TRUE(sender.calcCrc(tr, sender.crc, sender.count));
        }
        ASSERT_EQ(sender.count, quint64(claims));

        test::LogCapture log;
        bool sent = false;
        sender.work = [&] { sent = sender.sendScore(); };
        sender.runWork();
        // The checksum of the rows sent agreed with the checksum statement's
        EXPECT_TRUE(sent);
        EXPECT_EQ(sender.batches, expected);
        const QString total =
            QString(u8"Всего записей для экспорта: %1. Применение: %2").arg(claims).arg(scoreId);
        EXPECT_TRUE(log.contains(total.toStdString()));
    }
}
