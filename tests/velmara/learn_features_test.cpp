// Features of learning and scoring: a line's own label never reaches its
// aggregate features, the rate features mean the same in a period of any
// length, and every other feature keeps the value of the procedures before
// these two mends (loaded from sql/learn_features_prev.sql with suffix _PREV)

#include "learn_test_support.h"

#include "xgb/dictionary_build.h"
#include "xgb/features.h"

#include <QRegularExpression>
#include <QSqlQuery>
#include <QSqlRecord>

#include <gtest/gtest.h>

#include <map>

using learntest::day;

namespace {

const char* insertLine =
    "INSERT INTO SYNC_DATA (GKEY, DATE_OT_PER, CODE_LPU, MKB1, MSK_OT, CODE_MSK, PERSCODE,"
    " DATE_IN, DATE_OUT, KOL_USL, KOL_FACT, TARIF_B, SUM_RUB, MEE, EKMP)"
    " VALUES (?, ?, ?, 'I10', '50', 'X', ?, ?, ?, ?, 1, 100, 100, ?, ?)";

const char* aggregateNames[] = {"AGGR_LPU_KOL_DEF",    "AGGR_LPU_COUNT",    "AGGR_LPU_RATE",
                                "AGGR_MSK_OT_KOL_DEF", "AGGR_MSK_OT_COUNT", "AGGR_MSK_OT_RATE"};

struct Line
{
    int key;
    QDate period;
    QString lpu;
    QString person;
    QDate out;
    int kolUsl; // tells the lines apart in rows without a key
    double mee, ekmp;
};

QUuidEx key(int n)
{
    return QUuidEx(QUuid(quint32(n), 1, 2, 0, 0, 0, 0, 0, 0, 0, 0));
}

void insert(const Line& l)
{
    QSqlQuery q {db::firebird::createResult(dbpool().connect())};
    ASSERT_TRUE(sql::exec(q, insertLine, key(l.key), l.period, l.lpu, l.person, l.out, l.out,
                          double(l.kolUsl), l.mee, l.ekmp))
        << l.key;
}

QString literal(const QUuidEx& id)
{
    return "x'" + id.toRfc4122().toHex() + "'";
}

// The intermediate data of a model as the service builds it (the dictionary
// counted by buildDictionary, the rest by the procedures) or (suffix "_PREV")
// by the procedures before
void build(const QUuidEx& model, const QDateTime& begin, const QDateTime& end,
           const QString& suffix = QString())
{
    db::firebird::Transaction::Ptr tr = dbpool().connect()->createTransact();
    ASSERT_TRUE(tr->begin());
    QSqlQuery q {db::firebird::createResult(tr)};
    if (suffix.isEmpty())
        ASSERT_TRUE(task::buildDictionary(tr, model, begin, end));
    else
        ASSERT_TRUE(sql::exec(q, "EXECUTE PROCEDURE MAKE_DICTIONARY_PREV(?, ?, ?)", model, begin,
                              end));
    for (const char* proc : {"MAKE_DICTIONARY_MOST_FREQ%1(?, ?, ?)", "MAKE_AGGR%1(?, ?, ?, 0)",
                             "MAKE_AGGR%1(?, ?, ?, 1)"})
    {
        const QString sql = "EXECUTE PROCEDURE " + QString(proc).arg(suffix);
        ASSERT_TRUE(sql::exec(q, sql, model, begin, end)) << sql.toStdString();
    }
    ASSERT_TRUE(tr->commit());
}

// Rows of a selection by a key column: GKEY (as UUID text) or KOL_USL (as
// a number)
std::map<QString, QSqlRecord> rowsBy(const QString& sql, const char* keyColumn)
{
    std::map<QString, QSqlRecord> res;
    QSqlQuery q {db::firebird::createResult(dbpool().connect())};
    EXPECT_TRUE(q.exec(sql)) << sql.toStdString();
    while (q.next())
    {
        const QSqlRecord r = q.record();
        const QVariant k = r.value(keyColumn);
        const QString id = QByteArray(keyColumn) == "GKEY" ? k.value<QUuidEx>().toString()
                                                           : QString::number(k.toLongLong());
        EXPECT_EQ(res.count(id), 0u)
            << "key " << id.toStdString() << " twice in " << sql.toStdString();
        res[id] = r;
    }
    return res;
}

// The rows of a dictionary table of a model, one text per row (with the
// count where asked). Codes that differ only in trailing spaces are one code
// for the database, which keeps any of their texts: the text is compared
// without them
QStringList dictionary(const char* table, const QUuidEx& model, bool withCount = false)
{
    QStringList rows;
    QSqlQuery q {db::firebird::createResult(dbpool().connect())};
    const QString sql = QString(
                            "SELECT FIELD_NAME, CODE, ORD%2 FROM %1 WHERE MODEL_ID = ?"
                            " ORDER BY FIELD_NAME, CODE")
                            .arg(table, withCount ? ", CNT" : "");
    EXPECT_TRUE(sql::exec(q, sql, model)) << table;
    while (q.next())
        rows << q.value(0).toString() + "|"
                    + q.value(1).toString().remove(QRegularExpression(" +$")) + "|"
                    + q.value(2).toString() + (withCount ? "|" + q.value(3).toString() : QString());
    return rows;
}

QString featureColumns()
{
    return task::featureNames().join(", ") + ", KOL_DEF";
}

class LearnFeatures : public ::testing::Test
{
protected:
    void SetUp() override
    {
        learntest::useOwnDatabase("learn_features_test", QString(),
                                  {"sql/learn_features_prev.sql"});
    }
};

// The counted dictionary orders tied codes as the database does: by UTF-8
// bytes, the shorter code padded with spaces
TEST(DictionaryCodeOrder, AsTheDatabaseCompares)
{
    struct Case
    {
        const char* a;
        const char* b;
        bool less;
    };
    const Case cases[] = {
        {"A", "B", true},   {"B", "A", false}, {"A", "AB", true},
        {"AB", "A", false}, {"A", "A", false}, {"A", "A\t", false},
        {"A\t", "A", true}, {"10", "9", true}, {"Z", "Ж", true},
        {"Ж", "Z", false},  {"", "A", true},   {"A", "", false},
        {"a", "Z", false},  {"Я", "ё", true},  {"\xef\xbf\xbd", "\xf0\x9f\x98\x80", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(task::codeLess(QByteArray(c.a), QByteArray(c.b)), c.less) << c.a << " < " << c.b;
}

// Facility F1 has labelled lines in March, April and May 2027; the model
// learns on April and May (its aggregates also count March and February).
// Flipping the label of line 100 (April) leaves its aggregate features
// unchanged; the procedures before counted it into its own aggregates.
TEST_F(LearnFeatures, OwnLabelDoesNotReachTheAggregates)
{
    const Line lines[] = {
        {101, {2027, 3, 1}, "F1", "P101", {2027, 3, 5}, 11, 1, 0},
        {102, {2027, 3, 1}, "F1", "P102", {2027, 3, 6}, 12, 0, 1},
        {100, {2027, 4, 1}, "F1", "P100", {2027, 4, 7}, 10, 0, 0},
        {103, {2027, 4, 1}, "F1", "P103", {2027, 4, 8}, 13, 1, 1},
        {104, {2027, 5, 1}, "F1", "P104", {2027, 5, 9}, 14, 0, 0},
        {105, {2027, 5, 1}, "F1", "P105", {2027, 5, 9}, 15, 0, 1},
    };
    for (const Line& l : lines)
        ASSERT_NO_FATAL_FAILURE(insert(l));

    const QDateTime begin = day(2027, 4, 1), end = day(2027, 5, 31);
    struct Case
    {
        const char* suffix;
        bool labelReachesFeatures;
    };
    // The second round adds examined lines of 130 more insurers in March:
    // the insurers' aggregates are then too many to be written into the
    // feature statement and are looked up, with the same values
    for (int round : {0, 1})
    {
        for (int i = 0; round == 1 && i < 130; ++i)
        {
            const Line other {300 + i,      {2027, 3, 1}, "F9", QString("PX%1").arg(i),
                              {2027, 3, 5}, 1000 + i,     0,    0};
            ASSERT_NO_FATAL_FAILURE(insert(other));
            ASSERT_TRUE(learntest::exec(
                qPrintable(QString("UPDATE SYNC_DATA SET MSK_OT = 'M%1' WHERE GKEY = %2")
                               .arg(i)
                               .arg(literal(key(300 + i))))));
        }
        for (const Case& c : {Case {"", false}, Case {"_PREV", true}})
            for (int kind : {0, 1})
            {
                SCOPED_TRACE(std::string("procedures") + c.suffix + ", kind " + std::to_string(kind)
                             + ", round " + std::to_string(round));
                const QString kindColumn = kind == 0 ? "MEE" : "EKMP";
                const QUuidEx model {QUuid::createUuid()};
                const QString select = QString(
                                           "SELECT %1 FROM GET_LEARN_ROWS%2(%3, '2027-04-01',"
                                           " '2027-05-31', %4)")
                                           .arg(featureColumns(), c.suffix, literal(model))
                                           .arg(kind);

                ASSERT_TRUE(learntest::exec(
                    qPrintable(QString("UPDATE SYNC_DATA SET %1 = 0 WHERE GKEY = %2")
                                   .arg(kindColumn, literal(key(100))))));
                ASSERT_NO_FATAL_FAILURE(build(model, begin, end, c.suffix));
                const auto before = rowsBy(select, "KOL_USL");

                ASSERT_TRUE(learntest::exec(
                    qPrintable(QString("UPDATE SYNC_DATA SET %1 = 2 WHERE GKEY = %2")
                                   .arg(kindColumn, literal(key(100))))));
                ASSERT_NO_FATAL_FAILURE(build(model, begin, end, c.suffix));
                const auto after = rowsBy(select, "KOL_USL");

                ASSERT_EQ(before.count("10"), 1u);
                ASSERT_EQ(after.count("10"), 1u);
                const QSqlRecord &x = before.at("10"), &y = after.at("10");
                EXPECT_EQ(x.value("KOL_DEF").toInt(), 0);
                EXPECT_EQ(y.value("KOL_DEF").toInt(), 1);
                bool changed = false;
                for (const char* name : aggregateNames)
                    changed = changed || x.value(name) != y.value(name);
                EXPECT_EQ(changed, c.labelReachesFeatures);
                if (c.labelReachesFeatures)
                    continue;

                // Per month of the other months with labelled lines (March and
                // May): March has 2 lines, May 2; kind 0 has 1 defect, kind 1 2
                const double defects = kind == 0 ? 1 : 2;
                EXPECT_DOUBLE_EQ(y.value("AGGR_LPU_KOL_DEF").toDouble(), defects / 2);
                EXPECT_DOUBLE_EQ(y.value("AGGR_LPU_COUNT").toDouble(), 2.0);
                EXPECT_DOUBLE_EQ(y.value("AGGR_LPU_RATE").toDouble(), defects / 4);
                EXPECT_DOUBLE_EQ(y.value("AGGR_MSK_OT_RATE").toDouble(), defects / 4);

                // March, the month before the learning period (the F-measure
                // month), sees April and May
                const auto march = rowsBy(
                    QString("SELECT KOL_USL, AGGR_LPU_COUNT FROM GET_LEARN_ROWS(%1, '2027-03-01',"
                            " '2027-03-31', %2)")
                        .arg(literal(model))
                        .arg(kind),
                    "KOL_USL");
                ASSERT_EQ(march.count("11"), 1u);
                EXPECT_DOUBLE_EQ(march.at("11").value("AGGR_LPU_COUNT").toDouble(), 2.0);
            }
    }
}

// Line 200 (May 2028, facility F2, out 10 May, person Q) has a line of the
// same facility and day and of the same person in May, and more of both in
// April and June: its rates count May only, whatever the period selected
TEST_F(LearnFeatures, RatesMeanTheSameInAPeriodOfAnyLength)
{
    const Line lines[] = {
        {200, {2028, 5, 1}, "F2", "Q", {2028, 5, 10}, 20, 0, 0},
        {201, {2028, 5, 1}, "F2", "Q", {2028, 5, 10}, 21, 0, 0},
        {202, {2028, 6, 1}, "F2", "Q", {2028, 5, 10}, 22, 0, 0}, // reported late
        {203, {2028, 4, 1}, "F3", "Q", {2028, 4, 2}, 23, 0, 0},
    };
    for (const Line& l : lines)
        ASSERT_NO_FATAL_FAILURE(insert(l));

    struct Case
    {
        const char* suffix;
        const char* begin;
        const char* end;
        double usl, fact;
    };
    const Case cases[] = {
        {"", "2028-05-01", "2028-05-31", 2, 2},
        {"", "2028-04-01", "2028-06-30", 2, 2},
        {"_PREV", "2028-05-01", "2028-05-31", 2, 2},
        {"_PREV", "2028-04-01", "2028-06-30", 3, 4}, // counted over the period
    };
    const QUuidEx model {QUuid::createUuid()}, modelPrev {QUuid::createUuid()};
    ASSERT_NO_FATAL_FAILURE(build(model, day(2028, 4, 1), day(2028, 6, 30)));
    ASSERT_NO_FATAL_FAILURE(build(modelPrev, day(2028, 4, 1), day(2028, 6, 30), "_PREV"));
    for (const Case& c : cases)
        for (const char* proc : {"GET_LEARN_ROWS", "GET_APPLY_ROWS"})
        {
            SCOPED_TRACE(std::string(proc) + c.suffix + " " + c.begin + " .. " + c.end);
            const auto r = rowsBy(QString("SELECT KOL_USL, KOL_USL_rate, KOL_FACT_rate"
                                          " FROM %1%2(%3, '%4', '%5', 0)")
                                      .arg(proc, c.suffix, literal(*c.suffix ? modelPrev : model),
                                           c.begin, c.end),
                                  "KOL_USL");
            ASSERT_EQ(r.count("20"), 1u);
            EXPECT_EQ(r.at("20").value("KOL_USL_RATE").toDouble(), c.usl);
            EXPECT_EQ(r.at("20").value("KOL_FACT_RATE").toDouble(), c.fact);
        }
}

// Generated claims of January to March 2029, a model learnt on February and
// March by both sets of procedures: the dictionaries are the same, and every
// feature that the mends do not touch has the same value in scoring (one
// month) and in learning (the two months: the rates differ there), also for
// codes with a quote, beyond ASCII or far longer than the rest and for the
// long dictionaries, which are looked up rather than written into the
// statement
TEST_F(LearnFeatures, OtherFeaturesKeepTheirValues)
{
    ASSERT_NO_FATAL_FAILURE(learntest::seedMonths(2029, 1, 3, 400, 29));
    // Codes with a quote and beyond ASCII, seen in learning and unseen
    const Line odd[] = {
        {900001, QDate(2029, 2, 1), "Л'ПУ 1", "П'1", QDate(2029, 1, 20), 7, 1, 0},
        {900002, QDate(2029, 3, 1), "Л'ПУ 1", "П'1", QDate(2029, 2, 20), 7, 0, 1},
        {900003, QDate(2029, 1, 1), "Л'ПУ 1", "П'1", QDate(2028, 12, 20), 7, 0, 0},
        {900004, QDate(2029, 1, 1), "Л'ПУ 2", "П'2", QDate(2028, 12, 21), 7, 1, 1},
        // Codes far longer than the others, which the counting must keep whole
        {900005, QDate(2029, 2, 1), QString(120, QChar(0x0416)), QString(250, QChar(0x0436)),
         QDate(2029, 1, 22), 7, 0, 0},
        {900006, QDate(2029, 3, 1), QString(120, QChar(0x0416)), QString(249, QChar(0x0436)),
         QDate(2029, 2, 22), 7, 1, 0},
        // One code for the database, whatever its trailing spaces
        {900007, QDate(2029, 2, 1), "Л'ПУ 1", "P 7  ", QDate(2029, 1, 23), 7, 0, 0},
        {900008, QDate(2029, 3, 1), "Л'ПУ 1", "P 7", QDate(2029, 2, 23), 7, 0, 0},
        {900009, QDate(2029, 3, 1), "Л'ПУ 1", "P 7 ", QDate(2029, 2, 24), 7, 0, 0},
    };
    for (const Line& l : odd)
        ASSERT_NO_FATAL_FAILURE(insert(l));
    const QUuidEx model {QUuid::createUuid()}, modelPrev {QUuid::createUuid()};
    ASSERT_NO_FATAL_FAILURE(build(model, day(2029, 2, 1), day(2029, 3, 31)));
    ASSERT_NO_FATAL_FAILURE(build(modelPrev, day(2029, 2, 1), day(2029, 3, 31), "_PREV"));

    for (const char* table : {"MODEL_DICTIONARY", "MODEL_DICTIONARY_MOST_FREQ"})
    {
        const QStringList now = dictionary(table, model);
        EXPECT_GT(now.size(), 20) << table;
        EXPECT_EQ(now, dictionary(table, modelPrev)) << table;
    }
    // The same codes, counts and ranks (the many ties of the persons
    // included) as the counting of the schema's procedure
    const QUuidEx bySql {QUuid::createUuid()};
    {
        QSqlQuery q {db::firebird::createResult(dbpool().connect())};
        ASSERT_TRUE(sql::exec(q, "EXECUTE PROCEDURE MAKE_DICTIONARY(?, ?, ?)", bySql,
                              day(2029, 2, 1), day(2029, 3, 31)));
    }
    EXPECT_EQ(dictionary("MODEL_DICTIONARY", model, true),
              dictionary("MODEL_DICTIONARY", bySql, true));
    // A dictionary long enough to be looked up (the persons)
    EXPECT_GT(
        dictionary("MODEL_DICTIONARY", model).filter(QRegularExpression("^PERSCODE\\|")).size(),
        200);
    // The most frequent codes also without the model's dictionary at hand
    const QUuidEx alone {QUuid::createUuid()};
    QSqlQuery q {db::firebird::createResult(dbpool().connect())};
    ASSERT_TRUE(sql::exec(q, "EXECUTE PROCEDURE MAKE_DICTIONARY_MOST_FREQ(?, ?, ?)", alone,
                          day(2029, 2, 1), day(2029, 3, 31)));
    EXPECT_EQ(dictionary("MODEL_DICTIONARY_MOST_FREQ", alone),
              dictionary("MODEL_DICTIONARY_MOST_FREQ", modelPrev));

    struct Case
    {
        const char* begin;
        const char* end;
        int examined;
        bool ratesEqual;
    };
    const Case cases[] = {
        {"2029-01-01", "2029-01-31", 0, true},  // scoring a month
        {"2029-01-01", "2029-01-31", 1, true},  // the check month of learning
        {"2029-02-01", "2029-03-31", 1, false}, // learning
    };
    for (const Case& c : cases)
        for (int kind : {0, 1})
        {
            SCOPED_TRACE(std::string(c.begin) + " .. " + c.end + ", examined "
                         + std::to_string(c.examined) + ", kind " + std::to_string(kind));
            const auto now = rowsBy(
                "SELECT GKEY, " + featureColumns() + " FROM "
                    + (c.examined ? "GET_LEARN_ROWS" : "GET_APPLY_ROWS")
                    + QString("(%1, '%2', '%3', %4)").arg(literal(model), c.begin, c.end).arg(kind),
                "GKEY");
            const auto prev =
                rowsBy(QString("SELECT GKEY, %1 FROM FEATURE_ROWS_PREV(%2, '%3', '%4', %5, %6)")
                           .arg(featureColumns(), literal(modelPrev), c.begin, c.end)
                           .arg(kind)
                           .arg(c.examined),
                       "GKEY");
            ASSERT_EQ(now.size(), prev.size());
            ASSERT_GT(now.size(), 300u);
            int compared = 0;
            for (const auto& kv : now)
            {
                ASSERT_EQ(prev.count(kv.first), 1u);
                const QSqlRecord &x = kv.second, &y = prev.at(kv.first);
                for (const QString& name : task::featureNames() + QStringList {"KOL_DEF"})
                {
                    if (name.startsWith("AGGR_"))
                        continue;
                    if (!c.ratesEqual && name.endsWith("_rate"))
                        continue;
                    ASSERT_EQ(x.value(name), y.value(name)) << name.toStdString();
                    ++compared;
                }
            }
            EXPECT_GT(compared, 300 * 50);
        }
}

} // namespace
