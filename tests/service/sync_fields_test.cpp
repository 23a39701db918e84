// Claim lines mirrored field by field: texts kept or NULL for "", "NA" and
// "None", seconds as local dates or NULL for 0, numbers never NULL, the
// optional fields absent from the JSON stored as NULL, and the reporting
// month of OT_PER.

#include "sync_support.h"

#include "commands/sync_data.h"

#include <QFile>
#include <QTemporaryDir>

using namespace communication;
using namespace test::service;
using test::waitFor;

namespace {

// Reads each column of the two mirrored rows ordered by GKEY descending. The full row's GKEY
// starts 0011 and the empty row's starts 0000, so the full row is index 0 and the empty row index
// 1.
void checkFields(SyncPeers& peers, const QDate& month, const QDateTime& mark)
{
    // Both rows expect the first day of the month, even though OT_PER is sent as "yyyy-MM" in one
    // and "MM.yyyy" in the other.
    const QString firstDay = QDate(month.year(), month.month(), 1).toString("yyyy-MM-dd");
    struct Case
    {
        const char* column;
        QString full;
        QString empty;
    };
    // A null expected QString means a NULL column. Example: 10:20:30.456 is expected as
    // "...10:20:30.4560", the milliseconds followed by an extra 0. Unset numbers come back as
    // 0.000..., and an unset DATE_IN comes back as NULL.
    const Case cases[] = {
        {"IDSL", "FFEEDDCCBBAA99887766554433221100", "00000000000000000000000000000002"},
        {"TIME_MARK", mark.toString("yyyy-MM-dd hh:mm:ss.zzz") + "0",
         mark.addSecs(60).toString("yyyy-MM-dd hh:mm:ss.zzz") + "0"},
        {"DATE_OT_PER", firstDay, firstDay},
        {"MKB1", "J18.9", QString()},
        {"CODE_LPU", "100107", QString()},
        {"MKB2", QString(), QString()},
        {"KOL_USL", "1.500000000000000", "0.000000000000000"},
        {"SUM_RUB", "0.000000000000000", "0.000000000000000"},
        {"EXTR", "7", "0"},
        {"DATE_IN", "2020-05-03", QString()},
        {"VAL_TMP", "2.25", QString()},
        {"DATE_FIX", "2020-05-04", QString()},
        {"NOM_NPR", "1234567890123", QString()},
        {"CODE_NOM1", "N1", QString()},
        {"PR_LG", QString(), QString()},
        {"MEE", "2.000000000000000", "0.000000000000000"},
        {"EKMP", "-1.000000000000000", "0.000000000000000"},
    };
    for (const Case& c : cases)
    {
        const QList<Row> rows = peers.db.select(
            QString("SELECT %1 AS V FROM SYNC_DATA ORDER BY GKEY DESC").arg(c.column));
        ASSERT_EQ(rows.count(), 2) << c.column;
        const QString fullValue = rows[0].value("V");
        const QString emptyValue = rows[1].value("V");
        // QString compares null and empty as equal, so null-ness is checked separately from the
        // trimmed text.
        EXPECT_EQ(fullValue.isNull(), c.full.isNull()) << c.column;
        EXPECT_EQ(fullValue.trimmed(), c.full) << c.column;
        EXPECT_EQ(emptyValue.isNull(), c.empty.isNull()) << c.column;
        EXPECT_EQ(emptyValue.trimmed(), c.empty) << c.column;
    }
}

} // namespace

TEST(SyncFields, TypesAndNullsPerField)
{
    const QDate month = QDate::currentDate();
    // The mark falls on day 2 of the current month. The empty line's mark is 60 s later.
    const QDateTime mark {QDate(month.year(), month.month(), 2), QTime(10, 20, 30, 456)};
    // Seconds for local noon of 3 May 2020, expected to be stored as the date 2020-05-03.
    const qint32 day3 = qint32(QDateTime(QDate(2020, 5, 3), QTime(12, 0)).toSecsSinceEpoch());

    data::DataItem full;
    full.GKEY = QUuidEx(QString("00112233-4455-6677-8899-aabbccddeeff"));
    full.IDSL = QUuidEx(QString("ffeeddcc-bbaa-9988-7766-554433221100"));
    full.TIME_MARK = mark;
    full.OT_PER = month.toString("yyyy-MM");
    full.MKB1 = "J18.9";
    full.CODE_LPU = "100107";
    full.KOL_USL = 1.5;
    full.SUM_RUB = 0.0;
    full.EXTR = 7;
    full.DATE_IN = day3;
    full.VAL_TMP = "2.25";
    full.DATE_FIX = "2020-05-04";
    full.NOM_NPR = "1234567890123";
    full.CODE_NOM1 = "N1";
    full.MEE = 2.0;
    full.EKMP = -1.0;

    // "NA", "None" and "" must become NULL. Numbers and DATE_IN are left at their defaults.
    data::DataItem empty;
    empty.GKEY = QUuidEx(QString("00000000-0000-0000-0000-000000000001"));
    empty.IDSL = QUuidEx(QString("00000000-0000-0000-0000-000000000002"));
    empty.TIME_MARK = mark.addSecs(60);
    empty.OT_PER = month.toString("MM.yyyy");
    empty.MKB1 = "NA";
    empty.CODE_LPU = "None";
    empty.VAL_TMP = "NA";
    empty.DATE_FIX = "";
    empty.NOM_NPR = "None";

    data::GetSyncData claims;
    claims.items = {full, empty};
    QTemporaryDir dir;
    QFile file {dir.path() + "/claims.json"};
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(claims.toJson());
    file.close();

    for (const Reading& reading : readings)
    {
        SCOPED_TRACE(reading.name);
        DornOptions options;
        options.claimsFile = file.fileName();
        SyncPeers peers {withReading(options, reading)};
        ASSERT_TRUE(peers.started) << logTail(peers.velmara.log());
        ASSERT_TRUE(waitFor([&] { return peers.syncRows() == 2; }, 60000))
            << logTail(peers.velmara.log());
        checkFields(peers, month, mark);
    }
}
