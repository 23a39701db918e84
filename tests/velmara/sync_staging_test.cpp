// The staging of a synchronisation iteration in blocks of many lines: the
// month's SYNC_DATA, the checksum and the distinct count come out as with a
// prepared insert per line, duplicates across packets included; a line that
// cannot be stored is named; lines without a time mark.

#include "log_capture.h"
#include "scheduler_test_db.h"

#include "sync/staging.h"
#include "sync/sync_plan.h"

#include "database/connect.h"
#include "database/firebird_transact.h"
#include "database/sql_func.h"

#include <QSqlQuery>
#include <QSqlRecord>

#include <gtest/gtest.h>

#include <functional>

using namespace communication;

namespace {

// The planner's steps run on its own thread: they stop when it does not run
class PlanRunner : public task::SyncPlan
{
public:
    std::function<void()> work;

    void runWork()
    {
        start();
        wait();
    }

protected:
    void run() override { work(); }
};

QUuidEx key(int n)
{
    return QUuidEx(QString("%1-0000-4000-8000-%2")
                       .arg(n, 8, 16, QLatin1Char('0'))
                       .arg(n * 7 + 1, 12, 16, QLatin1Char('0')));
}

// A line with texts of several widths, the "no value" texts, Cyrillic,
// dates of 0 and not, and the optional fields sometimes absent
data::DataItem line(int n, const QDateTime& mark)
{
    static const QString texts[] = {"", "NA", "None", "A01.1", u8"Терапия", "x"};
    data::DataItem d;
    d.GKEY = key(n);
    d.IDSL = (n % 9 == 0) ? QUuidEx() : key(100000 + n / 3);
    d.TIME_MARK = mark;
    d.OT_PER = (n % 4 == 0) ? "11.2026" : (n % 4 == 1) ? "2026-11" : "2026-11-15";
    d.MSK_OT = texts[n % 6];
    d.CODE_MSK = QString::number(n);
    d.VID_MP = texts[(n + 1) % 6];
    d.PROFIL = QString::number(n % 17);
    d.MKB1 = texts[(n + 3) % 6];
    d.KOL_USL = n * 0.5;
    d.SUM_RUB = n * 1.01;
    d.EXTR = qint16(n % 3);
    d.SOUF = qint16(-n);
    d.NHISTORY = QString(n % 50 == 7 ? 200 : 1 + n % 40, QChar(u'ж'));
    d.DATE_IN = (n % 5 == 0) ? 0 : 1790000000 + n * 3600;
    d.DATE_OUT = 1790000000 + n * 86400;
    d.INV = qint16(n % 2);
    if (n % 3 != 0)
    {
        d.CODE_NOM1 = "N" + QString::number(n);
        d.VAL_TMP = (n % 2) ? QString::number(n * 0.25) : "NA";
        d.DATE_FIX = (n % 2) ? "2026-11-0" + QString::number(1 + n % 9) : "";
        d.KOL_DEF = QString::number(n % 4);
        d.NOM_NPR = (n % 2) ? QString::number(1000000000LL + n) : "None";
        d.NAME_MSK = QString(1 + n % 120, QChar('m'));
    }
    d.EKMP = (n % 7) - 1;
    d.MEE = (n % 5) - 1;
    return d;
}

// Three packets: lines brought again by the next packet, a line changed
// later (same GKEY, newer mark), lines sharing a mark
QList<data::GetSyncData> month()
{
    const QDateTime start(QDate(2026, 11, 1), QTime(8, 0));
    QList<data::GetSyncData> packets(3);
    for (int n = 0; n < 160; ++n)
        packets[0].items.append(line(n, start.addSecs(n / 4)));
    for (int n = 150; n < 300; ++n)
        packets[1].items.append(line(n, start.addSecs(n / 4)));
    packets[1].items.append(line(20, start.addSecs(5000)));
    for (int n = 290; n < 333; ++n)
        packets[2].items.append(line(n, start.addSecs(n / 4)));
    packets[2].items.append(line(300, start.addSecs(70)));
    for (data::GetSyncData& p : packets)
        p.count = qint32(p.items.count());
    return packets;
}

struct Outcome
{
    QStringList rows; // SYNC_DATA, every column, by GKEY
    quint64 crc = {0};
    quint64 count = {0};
};

QStringList mirrorRows()
{
    QSqlQuery q {db::firebird::createResult(dbpool().connect())};
    EXPECT_TRUE(q.exec("SELECT * FROM SYNC_DATA ORDER BY GKEY"));
    QStringList rows;
    while (q.next())
    {
        QStringList values;
        const QSqlRecord r = q.record();
        for (int i = 0; i < r.count(); ++i)
        {
            const QVariant v = r.value(i);
            values << (v.isNull() ? QString("<null>") : v.toString());
        }
        rows << values.join('|');
    }
    return rows;
}

void clearMirror()
{
    QSqlQuery q {db::firebird::createResult(dbpool().connect())};
    ASSERT_TRUE(q.exec("DELETE FROM SYNC_DATA"));
}

// One transaction: the packets staged by stage(), counted, checked, moved
// into SYNC_DATA and committed
template<typename Stage>
Outcome mirror(task::SyncPlan& plan, Stage stage)
{
    Outcome out;
    clearMirror();
    db::firebird::Transaction::Ptr tr = dbpool().connect()->createTransact();
    EXPECT_TRUE(tr->begin());
    for (const data::GetSyncData& packet : month())
        stage(tr, packet);
    EXPECT_TRUE(plan.countRecords(tr, "SYNC_TMP_DATA", out.count));
    quint64 rows = 0;
    EXPECT_TRUE(plan.calcCrc(tr, out.crc, &rows));
    EXPECT_EQ(rows, out.count);
    QSqlQuery q {db::firebird::createResult(tr)};
    EXPECT_TRUE(q.exec("EXECUTE PROCEDURE UPDATE_SYNC_DATA;"));
    EXPECT_TRUE(tr->commit());
    out.rows = mirrorRows();
    return out;
}

} // namespace

TEST(SyncStaging, MonthMirroredAsByOneInsertPerLine)
{
    schedtest::useOwnDatabase("sync_staging_test");
    PlanRunner plan;

    const Outcome single = mirror(plan, [](const auto& tr, const data::GetSyncData& packet) {
        QSqlQuery q {db::firebird::createResult(tr)};
        ASSERT_TRUE(q.prepare(dornsync::stagingInsert()));
        for (const data::DataItem& item : packet.items)
        {
            dornsync::bindItem(q, item);
            ASSERT_TRUE(q.exec());
        }
    });
    Outcome blocks;
    plan.work = [&] {
        blocks = mirror(plan, [&plan](const auto& tr, const data::GetSyncData& packet) {
            ASSERT_TRUE(plan.saveToDB(tr, packet).isSuccess());
        });
    };
    plan.runWork();

    ASSERT_EQ(single.rows.count(), 333);
    EXPECT_EQ(blocks.rows, single.rows);
    EXPECT_EQ(blocks.crc, single.crc);
    EXPECT_EQ(blocks.count, single.count);
    EXPECT_EQ(single.count, 333u + 2); // two lines again with another mark
}

TEST(SyncStaging, DistinctCountKeptAsTheLinesGoIn)
{
    schedtest::useOwnDatabase("sync_staging_test");
    task::SyncPlan plan;
    db::firebird::Transaction::Ptr tr = dbpool().connect()->createTransact();
    ASSERT_TRUE(tr->begin());
    db::firebird::AutoRollbackTransact rollback {tr};
    dornsync::Staging staging {tr};

    QList<data::GetSyncData> packets = month();
    // No key and no mark are stored as NULL and count as one value each
    data::DataItem noKey = line(1000, QDateTime(QDate(2026, 11, 2), QTime(0, 0)));
    noKey.GKEY = QUuidEx();
    data::DataItem noMark = line(1001, QDateTime());
    packets[1].items << noKey << noKey << noMark << noMark;
    for (const data::GetSyncData& packet : packets)
    {
        ASSERT_TRUE(staging.prepare(packet.items));
        for (int i = 0; i < packet.items.count();)
        {
            const int rows = staging.nextRows(int(packet.items.count()) - i);
            int failed = -1;
            ASSERT_TRUE(staging.insert(packet.items, i, rows, failed)) << failed;
            i += rows;
        }
        quint64 counted = 0;
        ASSERT_TRUE(plan.countRecords(tr, "SYNC_TMP_DATA", counted));
        EXPECT_EQ(staging.distinctCount(), counted);
    }
}

TEST(SyncStaging, LineThatCannotBeStoredIsNamed)
{
    schedtest::useOwnDatabase("sync_staging_test");
    PlanRunner plan;

    // Longer than the column: the block fails, the line is found
    data::GetSyncData packet = month().first();
    packet.items[45].NHISTORY = QString(300, QChar('z'));
    test::LogCapture log;
    plan.work = [&] {
        db::firebird::Transaction::Ptr tr = dbpool().connect()->createTransact();
        ASSERT_TRUE(tr->begin());
        db::firebird::AutoRollbackTransact rollback {tr};
        EXPECT_EQ(plan.saveToDB(tr, packet).code(), task::RetInfo::DBError);
    };
    plan.runWork();
    const QString event =
        QString(u8"Ошибка вставки записи ('GKEY: %1')").arg(key(45).toString(QUuid::WithBraces));
    EXPECT_TRUE(log.contains(event.toStdString())) << log.text();
}

// Lines without a time mark: the same line brought twice, and a line whose
// key also comes with a mark. The month is mirrored with one row per key, the
// marked line winning, into an empty mirror and over the rows it holds.
TEST(SyncStaging, LinesWithoutMarkMirroredOncePerKey)
{
    schedtest::useOwnDatabase("sync_staging_test");
    clearMirror();
    const QDateTime marked(QDate(2026, 11, 3), QTime(9, 30));
    data::DataItem unmarked = line(1, QDateTime());
    data::DataItem later = line(2, marked);
    data::DataItem earlier = line(2, QDateTime());
    earlier.CODE_MSK = "earlier";

    for (int round = 1; round <= 2; ++round)
    {
        SCOPED_TRACE("round " + std::to_string(round));
        db::firebird::Transaction::Ptr tr = dbpool().connect()->createTransact();
        ASSERT_TRUE(tr->begin());
        QSqlQuery q {db::firebird::createResult(tr)};
        ASSERT_TRUE(q.prepare(dornsync::stagingInsert()));
        for (const data::DataItem& item : {unmarked, later, earlier, unmarked})
        {
            dornsync::bindItem(q, item);
            ASSERT_TRUE(q.exec());
        }
        QSqlQuery update {db::firebird::createResult(tr)};
        ASSERT_TRUE(update.exec("EXECUTE PROCEDURE UPDATE_SYNC_DATA;"))
            << update.lastError().text().toStdString();
        ASSERT_TRUE(tr->commit());

        QSqlQuery check {db::firebird::createResult(dbpool().connect())};
        ASSERT_TRUE(check.exec("SELECT GKEY, TIME_MARK, CODE_MSK FROM SYNC_DATA ORDER BY CODE_MSK"));
        QStringList rows;
        while (check.next())
        {
            QUuidEx gkey;
            sql::assignValue(gkey, check.record(), "GKEY");
            rows << gkey.toString() + "|"
                        + check.value("TIME_MARK").toDateTime().toString(Qt::ISODate) + "|"
                        + check.value("CODE_MSK").toString();
        }
        EXPECT_EQ(rows,
                  QStringList({key(1).toString() + "||1",
                               key(2).toString() + "|" + marked.toString(Qt::ISODate) + "|2"}));
    }
}
