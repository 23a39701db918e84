// The schema's procedures of learning and scoring against hand-checked rows

#include "learn_test_support.h"

#include <QSqlQuery>
#include <QSqlRecord>

#include <gtest/gtest.h>

#include <map>

using learntest::day;

namespace {

// MSK_OT '50', CODE_MSK 'X', birthday 1960-05-05, TARIF_B 100 and TARIF_D 0 are fixed for every
// line. The 13 placeholders take the Line fields in the order they are bound below.
const char* insertLine =
    "INSERT INTO SYNC_DATA (GKEY, DATE_OT_PER, CODE_LPU, MKB1, MSK_OT, CODE_MSK, PERSCODE,"
    " DATE_IN, DATE_OUT, DATE_NPR, BIRTHDAY, KOL_USL, KOL_FACT, TARIF_B, TARIF_D, SUM_RUB,"
    " MEE, EKMP) VALUES (?, ?, ?, ?, '50', 'X', ?, ?, ?, ?, '1960-05-05', ?, ?, 100, 0, ?, ?, ?)";

struct Line
{
    int key;
    QDate period;
    QString lpu;
    QString mkb1; // null: NULL
    QString person;
    QDate in, out, npr;
    double kolUsl, kolFact, sum;
    QVariant mee, ekmp; // invalid: NULL
};

// The line number goes into data1 of the UUID, with every other part zero, so rows() can turn GKEY
// back into the number.
QUuidEx key(int n)
{
    return QUuidEx(QUuid(quint32(n), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
}

// This is a null QVariant typed as double, so the bound NULL carries a column type.
QVariant nullDouble()
{
    return QVariant(QMetaType::fromType<double>());
}

// One model id serves the whole suite: every procedure run and every query filters on it.
const QUuidEx modelId {QUuid::createUuid()};

class LearnProcedures : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        learntest::useOwnDatabase("learn_procedures_test");
        const QDate may {2026, 5, 1}, june {2026, 6, 1};
        const Line lines[] = {
            {1, may, "A", "I10", "P1", {2026, 5, 4}, {2026, 5, 8}, {2026, 5, 1}, 4, 2, 150, 1.0, 0.0},
            {2, may, "A", "I11.9", "P1", {2026, 5, 6}, {2026, 5, 8}, {}, 1, 1, 100, 0.0, nullDouble()},
            {3, may, "B", "I10", "P2", {2026, 5, 2}, {2026, 5, 3}, {}, 1, 1, 100, -1.0, 1.0},
            {4, may, "A", QString(), "P3", {2026, 5, 8}, {2026, 5, 8}, {}, 0, 0, 0, 0.0, nullDouble()},
            {5, june, "C", "I10", "P4", {2026, 6, 1}, {2026, 6, 2}, {}, 1, 1, 100, 0.0, 0.0},
        };
        QSqlQuery q {db::firebird::createResult(dbpool().connect())};
        for (const Line& l : lines)
        {
            // Preparing the statement again on each pass starts the positional bindings anew.
            ASSERT_TRUE(q.prepare(insertLine));
            sql::addBindValue(q, key(l.key), l.period, l.lpu, l.mkb1, l.person, l.in, l.out, l.npr);
            q.addBindValue(l.kolUsl);
            q.addBindValue(l.kolFact);
            q.addBindValue(l.sum);
            q.addBindValue(l.mee.isValid() ? l.mee : nullDouble());
            q.addBindValue(l.ekmp.isValid() ? l.ekmp : nullDouble());
            ASSERT_TRUE(q.exec()) << l.key;
        }
        // Every procedure runs for May 1 to 31 only, so June's facility C stays out of the
        // dictionaries. The last argument of MAKE_AGGR is the KIND that the aggregate tests query.
        for (const char* proc :
             {"EXECUTE PROCEDURE MAKE_DICTIONARY(?, ?, ?)",
              "EXECUTE PROCEDURE MAKE_DICTIONARY_MOST_FREQ(?, ?, ?)",
              "EXECUTE PROCEDURE MAKE_AGGR(?, ?, ?, 0)", "EXECUTE PROCEDURE MAKE_AGGR(?, ?, ?, 1)"})
            ASSERT_TRUE(sql::exec(q, proc, modelId, day(2026, 5, 1), day(2026, 5, 31))) << proc;
    }

    void SetUp() override { learntest::useOwnDatabase("learn_procedures_test"); }

    // Column values of the rows of a selection, by the claim key number
    static std::map<int, QSqlRecord> rows(const QString& sql)
    {
        // Rows are keyed by data1 of GKEY when the selection has that column. Otherwise they get
        // 1, 2, ... in fetch order.
        std::map<int, QSqlRecord> res;
        QSqlQuery q {db::firebird::createResult(dbpool().connect())};
        EXPECT_TRUE(q.exec(sql)) << sql.toStdString();
        int n = 0;
        while (q.next())
        {
            const QSqlRecord r = q.record();
            const int k = r.indexOf("GKEY") >= 0 ? int(r.value("GKEY").value<QUuidEx>().data1)
                                                 : ++n;
            res[k] = r;
        }
        return res;
    }
};

QString modelLiteral()
{
    // The 16 RFC 4122 bytes are written as a Firebird hex binary literal and spliced into the
    // calls of the selectable procedures.
    return "x'" + modelId.toRfc4122().toHex() + "'";
}

TEST_F(LearnProcedures, DictionariesRankCodesByFrequency)
{
    struct Case
    {
        const char* field;
        const char* code;
        int ord;
    };
    const Case cases[] = {
        {"CODE_LPU", "A", 1}, {"CODE_LPU", "B", 2}, {"MKB1", "I10", 1}, {"MKB1", "I11.9", 2},
        {"MKB1SS", "I10", 1}, {"MKB1SS", "I11", 2}, {"MKB1S", "I", 1},  {"PERSCODE", "P1", 1},
    };
    QSqlQuery q {db::firebird::createResult(dbpool().connect())};
    for (const Case& c : cases)
    {
        ASSERT_TRUE(sql::exec(q,
                              "SELECT ORD FROM MODEL_DICTIONARY WHERE MODEL_ID = ?"
                              " AND FIELD_NAME = ? AND CODE = ?",
                              modelId, QString(c.field), QString(c.code)));
        ASSERT_TRUE(q.first()) << c.field << " " << c.code;
        EXPECT_EQ(q.value(0).toInt(), c.ord) << c.field << " " << c.code;
    }
    // NULL codes are not ranked; the most frequent code of each field
    EXPECT_EQ(learntest::count("SELECT COUNT(*) FROM MODEL_DICTIONARY WHERE MODEL_ID = ?"
                               " AND FIELD_NAME = 'MKB1'",
                               modelId),
              2);
    ASSERT_TRUE(sql::exec(q,
                          "SELECT CODE FROM MODEL_DICTIONARY_MOST_FREQ WHERE MODEL_ID = ?"
                          " AND FIELD_NAME = 'CODE_LPU'",
                          modelId));
    ASSERT_TRUE(q.first());
    EXPECT_EQ(q.value(0).toString(), "A");
}

TEST_F(LearnProcedures, AggregatesCountDefectsOfExaminedLines)
{
    struct Case
    {
        int kind;
        const char* type;
        const char* code;
        int def;
        int cnt;
    };
    const Case cases[] = {
        {0, "LPU", "A", 1, 3}, // lines 1, 2, 4; line 3 not examined
        {1, "LPU", "A", 0, 1}, // line 1 only
        {1, "LPU", "B", 1, 1},
        {0, "MSK_OT", "50/X", 1, 3},
        {0, "LPU#2026-05-01", "A", 1, 3}, // per reporting month
        {0, "MONTH", "2026-05-01", 1, 3},
    };
    QSqlQuery q {db::firebird::createResult(dbpool().connect())};
    for (const Case& c : cases)
    {
        ASSERT_TRUE(sql::exec(q,
                              "SELECT KOL_DEF, CNT, RATE FROM MODEL_AGGR WHERE MODEL_ID = ?"
                              " AND KIND = ? AND AGGR_TYPE = ? AND CODE = ?",
                              modelId, qint32(c.kind), QString(c.type), QString(c.code)));
        ASSERT_TRUE(q.first()) << c.kind << c.type << c.code;
        EXPECT_EQ(q.value(0).toInt(), c.def);
        EXPECT_EQ(q.value(1).toInt(), c.cnt);
        EXPECT_DOUBLE_EQ(q.value(2).toDouble(), double(c.def) / c.cnt);
    }
    EXPECT_EQ(learntest::count("SELECT COUNT(*) FROM MODEL_AGGR WHERE MODEL_ID = ? AND KIND = 0"
                               " AND CODE = 'B'",
                               modelId),
              0);
}

TEST_F(LearnProcedures, LearnRowsDeriveTheFeatures)
{
    auto r = rows(
        "SELECT CODE_LPU_ORD, MKB1_ORD, DATE_IN_OF_WEEK, DATE_OUT_OF_WEEK,"
        " DATE_IN_MONTH, DATE_DIFF, DATE_NPR_DIF, OLD_VAR, KOL_USL_per_Day,"
        " KOL_USLKOL_FACT, KOL_USLKOL_FACT_p, TARIF_BTARIF_D, TARIF_BSUM_RUB,"
        " TARIF_BSUM_RUB_p, AGGR_LPU_KOL_DEF, AGGR_LPU_COUNT, AGGR_LPU_RATE,"
        " KOL_USL_rate, KOL_FACT_rate, DIF_OT, KOL_DEF"
        " FROM GET_LEARN_ROWS("
        + modelLiteral() + ", '2026-05-01', '2026-05-31', 0)");
    // examined lines only: 1, 2, 4 (the order is the procedure's)
    ASSERT_EQ(r.size(), 3u);
    int defects = 0;
    bool seenLine1 = false;
    for (const auto& kv : r)
    {
        const QSqlRecord& x = kv.second;
        defects += x.value("KOL_DEF").toInt();
        if (x.value("KOL_USL_PER_DAY").toDouble() != 0.8)
            continue;
        seenLine1 = true; // line 1: in Mon 4 May, out Fri 8 May, referred 1 May
        EXPECT_EQ(x.value("CODE_LPU_ORD").toDouble(), 1);
        EXPECT_EQ(x.value("MKB1_ORD").toDouble(), 1);
        EXPECT_EQ(x.value("DATE_IN_OF_WEEK").toDouble(), 1);
        EXPECT_EQ(x.value("DATE_OUT_OF_WEEK").toDouble(), 5);
        EXPECT_EQ(x.value("DATE_IN_MONTH").toDouble(), 5);
        // Examples: 8 - 4 = 4 days of stay, 4 - 1 = 3 days from referral, 2026 - 1960 = 65 years
        // since the birthday (5 May) is not yet reached, and 4 / 2 = 2 and 2 / 4 = 0.5 for
        // services against facts.
        EXPECT_EQ(x.value("DATE_DIFF").toDouble(), 4);
        EXPECT_EQ(x.value("DATE_NPR_DIF").toDouble(), 3);
        EXPECT_EQ(x.value("OLD_VAR").toDouble(), 65);
        EXPECT_EQ(x.value("KOL_USLKOL_FACT").toDouble(), 2);
        EXPECT_EQ(x.value("KOL_USLKOL_FACT_P").toDouble(), 0.5);
        EXPECT_EQ(x.value("TARIF_BTARIF_D").toDouble(), 100);
        // 150 against TARIF_B 100 gives a difference of 50 and a ratio of 1.5. 100 - 0 gives
        // TARIF_BTARIF_D.
        EXPECT_EQ(x.value("TARIF_BSUM_RUB").toDouble(), 50);
        EXPECT_EQ(x.value("TARIF_BSUM_RUB_P").toDouble(), 1.5);
        // May is the only month with labelled lines: no other month to
        // count the facility's defects from
        EXPECT_TRUE(x.isNull("AGGR_LPU_KOL_DEF"));
        EXPECT_TRUE(x.isNull("AGGR_LPU_COUNT"));
        EXPECT_TRUE(x.isNull("AGGR_LPU_RATE"));
        EXPECT_EQ(x.value("KOL_USL_RATE").toDouble(), 3);  // facility A, 8 May
        EXPECT_EQ(x.value("KOL_FACT_RATE").toDouble(), 2); // person P1
        EXPECT_EQ(x.value("DIF_OT").toDouble(), 0);
        EXPECT_EQ(x.value("KOL_DEF").toInt(), 1);
    }
    EXPECT_TRUE(seenLine1);
    EXPECT_EQ(defects, 1);
}

TEST_F(LearnProcedures, ApplyRowsKeyUnseenCodesAndNulls)
{
    // June: facility C was not seen in May, it takes the rank of A
    auto june = rows("SELECT GKEY, CODE_LPU_ORD, MKB1_ORD FROM GET_APPLY_ROWS(" + modelLiteral()
                     + ", '2026-06-01', '2026-06-30', 0)");
    ASSERT_EQ(june.size(), 1u);
    EXPECT_EQ(june.at(5).value("CODE_LPU_ORD").toDouble(), 1);
    EXPECT_EQ(june.at(5).value("MKB1_ORD").toDouble(), 1);

    // EKMP: lines with a value, examined or not; a NULL code gives NULL
    auto ekmp = rows("SELECT GKEY, MKB1_ORD FROM GET_APPLY_ROWS(" + modelLiteral()
                     + ", '2026-05-01', '2026-05-31', 1)");
    EXPECT_EQ(ekmp.size(), 2u);
    EXPECT_EQ(ekmp.count(1), 1u);
    EXPECT_EQ(ekmp.count(3), 1u);
    auto mee = rows("SELECT GKEY, MKB1_ORD FROM GET_APPLY_ROWS(" + modelLiteral()
                    + ", '2026-05-01', '2026-05-31', 0)");
    ASSERT_EQ(mee.size(), 4u);
    EXPECT_TRUE(mee.at(4).isNull("MKB1_ORD"));
}

TEST_F(LearnProcedures, RecordCountFlags)
{
    struct Case
    {
        int mee, ekmp;
        int count;
    };
    // Each case gives the two flags as passed to GET_RECORDS_COUNT and the expected count over
    // May's four lines.
    const Case cases[] = {{-1, 2, 4}, {2, -1, 2}, {0, 2, 3}, {2, 2, 4}};
    QSqlQuery q {db::firebird::createResult(dbpool().connect())};
    for (const Case& c : cases)
    {
        ASSERT_TRUE(sql::exec(q, "SELECT REC_COUNT FROM GET_RECORDS_COUNT(?, ?, ?, ?)",
                              day(2026, 5, 1), day(2026, 5, 31), qint32(c.mee), qint32(c.ekmp)));
        ASSERT_TRUE(q.first());
        EXPECT_EQ(q.value(0).toInt(), c.count) << c.mee << " " << c.ekmp;
    }
}

} // namespace
