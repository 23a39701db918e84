// The SCORE_<column>_VALUES procedures of the by-score reference lists give
// the distinct values of a score's column as SELECT DISTINCT does: values
// that are prefixes of others, trailing blanks, the empty text, multibyte
// texts, many rows per value, NULLs and another score's rows. The diagnoses
// (NsiMkbList) and the clinics (NsiLpuList) of a score are the rows of the
// plain join with its sort.

#include "report_test_support.h"

#include "handlers/list_queries.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QStringList>

using namespace reporttest;

namespace {

// Fresh random scores for each run; rows of otherScoreId are inserted in every test, so a
// procedure or list that ignores the score filter would show foreign values.
const QUuidEx scoreId = QUuidEx(QUuid::createUuid());
const QUuidEx otherScoreId = QUuidEx(QUuid::createUuid());

// The column's values of the query, NULL as "<null>", trailing blanks cut
// (of equal values either spelling may stand for them)
QStringList values(const QString& sql, const QUuidEx& score)
{
    QStringList res;
    // Reads through a fresh pooled connection, so the rows must be committed before the call.
    QSqlQuery q {db::firebird::createResult(dbpool().connect())};
    EXPECT_TRUE(sql::exec(q, sql, score)) << sql.toStdString();
    while (q.next())
    {
        const QVariant v = q.value(0);
        // NULL gets a marker because toString of a null QVariant is empty and would collide with
        // the empty text; only spaces at the end are cut, so "A01 " and "A01" compare equal in
        // both lists.
        res << (v.isNull() ? QString("<null>") : v.toString().remove(QRegularExpression(" +$")));
    }
    return res;
}

} // namespace

TEST(ScoreValues, AsSelectDistinct)
{
    // Each test uses its own database and empties the tables it fills, so the counts depend only
    // on the rows inserted here.
    schedtest::useOwnDatabase("score_values_test");
    exec("DELETE FROM SCORE_DATA");

    // Eleven texts: prefixes of one another, a trailing blank, punctuation after a code, the empty
    // text, a Cyrillic multibyte text, and a typed NULL string last.
    const QList<QVariant> texts = {QString("A"),
                                   QString("A0"),
                                   QString("A01"),
                                   QString("A01 "),
                                   QString("A01.0"),
                                   QString("A01!"),
                                   QString(""),
                                   QString("Б12.3"),
                                   QString("Z99"),
                                   QString("A02"),
                                   QVariant(QMetaType::fromType<QString>())};
    // All 700 rows go in one transaction, which is committed before values() reads them on other
    // connections.
    db::firebird::Driver::Ptr drv = dbpool().connect();
    db::firebird::Transaction::Ptr tr = drv->createTransact();
    ASSERT_TRUE(tr->begin());
    QSqlQuery q {db::firebird::createResult(tr)};
    ASSERT_TRUE(
        q.prepare("INSERT INTO SCORE_DATA (SCORE_ID, GKEY, MKB1, CODE_LPU, PROFIL, VID_MP)"
                  " VALUES (?, ?, ?, ?, ?, ?)"));
    // With 11 texts, each one recurs on about 63 or 64 rows (700 / 11), so DISTINCT must fold many
    // rows per value.
    for (int i = 0; i < 700; ++i)
    {
        const QVariant text = texts[i % texts.size()];
        // NULL only in MKB1 and PROFIL; the other score has its own values
        const QVariant lpu = QString::number(100 + i % 13);
        // Every 50th row (i = 0, 50, ..., 650, so 14 rows) goes to the other score, with OTHER in
        // MKB1 and 7 in PROFIL instead of the text.
        const bool other = (i % 50 == 0);
        // Binds SCORE_ID and a new GKEY, the first two placeholders.
        sql::addBindValue(q, other ? otherScoreId : scoreId, QUuidEx(QUuid::createUuid()));
        q.addBindValue(other ? QVariant(QString("OTHER")) : text);
        q.addBindValue(lpu);
        q.addBindValue(other ? QVariant(QString("7")) : text);
        q.addBindValue(QString::number(i % 4));
        ASSERT_TRUE(q.exec());
    }
    ASSERT_TRUE(tr->commit());

    // The procedure's rows must equal the DISTINCT query's rows in content and in order, with NULL
    // first.
    for (const char* column : {"MKB1", "CODE_LPU", "PROFIL", "VID_MP"})
    {
        SCOPED_TRACE(column);
        const QStringList expected = values(
            QString("SELECT DISTINCT %1 FROM SCORE_DATA WHERE SCORE_ID = ? ORDER BY 1 NULLS FIRST")
                .arg(column),
            scoreId);
        const QStringList got = values(QString("SELECT VAL FROM SCORE_%1_VALUES(?)").arg(column),
                                       scoreId);
        EXPECT_EQ(got, expected);
        EXPECT_FALSE(got.contains("OTHER"));
        // A score with no rows must give an empty result, not a single NULL row.
        EXPECT_TRUE(values(QString("SELECT VAL FROM SCORE_%1_VALUES(?)").arg(column),
                           QUuidEx(QUuid::createUuid()))
                        .isEmpty());
    }
}

namespace {

// The columns of each row of the query (NULL as "<null>"), in its order
QStringList codeRows(const QString& sql, const QVariantList& values)
{
    QStringList res;
    // Values are bound positionally as inputs in list order, so the placeholders must match the
    // list one to one; unlike values(), blanks are kept and a row's columns are joined with " | ".
    QSqlQuery q {db::firebird::createResult(dbpool().connect())};
    EXPECT_TRUE(q.prepare(sql)) << sql.toStdString();
    for (const QVariant& value : values)
        q.addBindValue(value, QSql::In);
    EXPECT_TRUE(q.exec()) << sql.toStdString();
    while (q.next())
    {
        QStringList columns;
        for (int i = 0; i < q.record().count(); ++i)
            columns << (q.value(i).isNull() ? QString("<null>") : q.value(i).toString());
        res << columns.join(" | ");
    }
    return res;
}

} // namespace

TEST(ScoreValues, MkbListAsPlainJoin)
{
    schedtest::useOwnDatabase("score_values_mkb_test");
    exec("DELETE FROM SCORE_DATA");
    // Both tables are emptied so the join sees only these diagnoses and codes.
    exec("DELETE FROM NSI_MKB");

    // Prefixes of one another, the empty text (every code), multibyte texts,
    // a diagnosis without codes; NULL is no diagnosis
    const QList<QVariant> diagnoses = {
        QString("A01"), QString("A"),     QString("A01.0"),
        QString(""),    QString("Б12"),   QString("Z99"),
        QString("A0"),  QString("Б12.3"), QVariant(QMetaType::fromType<QString>())};
    // A 1000-character multibyte name checks that long names come through whole.
    const QString longName = QString(1000, QChar(u'Щ'));
    // Nine codes: "A1" is reached only by the diagnoses "A" and "", "C00" only by "" because its
    // own diagnosis belongs to the other score, and "Б12.31" has an empty name.
    const QList<QPair<QString, QString>> codes = {{"A01", u8"Брюшной тиф"},
                                                  {"A01.0", u8"Брюшной тиф уточненный"},
                                                  {"A01.1", longName},
                                                  {"A02", u8"Другие сальмонеллезные инфекции"},
                                                  {"A1", "A1"},
                                                  {u8"Б12", u8"Б"},
                                                  {u8"Б12.3", u8"Б три"},
                                                  {u8"Б12.31", ""},
                                                  {"C00", u8"Новообразование губы"}};

    // Every 30th row (10 of 300) belongs to the other score with C00; the rest cycle through the
    // nine diagnoses.
    for (int i = 0; i < 300; ++i)
        ASSERT_TRUE(exec("INSERT INTO SCORE_DATA (SCORE_ID, GKEY, MKB1) VALUES (?, ?, ?)",
                         (i % 30 == 0) ? otherScoreId : scoreId, QUuidEx(QUuid::createUuid()),
                         (i % 30 == 0) ? QVariant(QString("C00"))
                                       : diagnoses[i % diagnoses.size()]));
    for (const auto& code : codes)
        ASSERT_TRUE(exec("INSERT INTO NSI_MKB (MKB_CODE, MKB_NAME) VALUES (?, ?)", code.first,
                         code.second));

    struct Case
    {
        const char* search;
        bool onlyCode;
    };
    const Case cases[] = {{"", false},        {"", true}, {"a01", true}, {u8"тиф", false},
                          {u8"б12.3", false}, {"*", true}}; // "*": 5000 characters
    for (const Case& c : cases)
    {
        communication::data::NsiMkbList list;
        list.filter.scoreId = scoreId;
        list.filter.onlyMkbCode = c.onlyCode;
        list.filter.mkbSearch = QString::fromUtf8(c.search);
        // The marker "*" becomes a 5000-character search, longer than any code or name.
        if (list.filter.mkbSearch == "*")
            list.filter.mkbSearch = QString(5000, QChar(u'Б'));
        SCOPED_TRACE(list.filter.mkbSearch.left(20).toStdString());

        // The plain statement with the list's own conditions and values
        const ListQuery query = nsiMkbQuery(list);
        // Everything from WHERE (1 = 1) on holds the list's filter conditions; appending it to the
        // plain join gives both statements the same conditions, so both take query.values in the
        // same order, the score first in the plain one.
        const QString always = "WHERE (1 = 1)";
        const int conditions = query.sql.indexOf(always);
        ASSERT_GE(conditions, 0);
        // DISTINCT drops repeated diagnoses before the join, and STARTING WITH pairs each
        // diagnosis with every code it prefixes, the empty text with all nine. Rows are ordered by
        // diagnosis, then code, so a code reached by several diagnoses appears once per diagnosis.
        const QString plain =
            "SELECT M.MKB_CODE, M.MKB_NAME"
            " FROM (SELECT DISTINCT MKB1 FROM SCORE_DATA WHERE SCORE_ID = ? AND MKB1 IS NOT NULL) S"
            " JOIN NSI_MKB M ON M.MKB_CODE STARTING WITH S.MKB1 "
            + query.sql.mid(conditions) + " ORDER BY S.MKB1, M.MKB_CODE";

        const QStringList expected = codeRows(plain, query.values);
        EXPECT_EQ(codeRows(query.sql, query.values), expected);
        // Both cases without a search leave the list unnarrowed. C00 counts once, among the nine
        // reached by "", because its own diagnosis rows belong to the other score.
        if (c.search[0] == 0)
        {
            // 9 of "", 5 of "A", 4, 3, 1, 3, 2, none of "Z99"
            EXPECT_EQ(expected.count(), 27);
        }
    }

    // A score without rows yields no list rows at all, not even the codes the empty text would
    // reach.
    communication::data::NsiMkbList none;
    none.filter.scoreId = QUuidEx(QUuid::createUuid());
    const ListQuery query = nsiMkbQuery(none);
    EXPECT_TRUE(codeRows(query.sql, query.values).isEmpty());
}

TEST(ScoreValues, LpuListAsPlainJoin)
{
    schedtest::useOwnDatabase("score_values_lpu_test");
    exec("DELETE FROM SCORE_DATA");
    exec("DELETE FROM NSI_LPU");

    // Codes that are numbers in text order and in number order, with blanks,
    // the largest INTEGER and beyond, no numbers, missing from NSI_LPU; NULL
    const QList<QVariant> scoreCodes = {
        QString("1201"),       QString("300"),         QString(" 777 "),
        QString("0300"),       QString("9999"),        QString("2147483647"),
        QString("2147483648"), QString("99999999999"), QString("1O1"),
        QString(""),           QString("12"),          QVariant(QMetaType::fromType<QString>())};
    const QString longName = QString(1000, QChar(u'Щ'));
    // Six clinics: 4401 is named only by the other score's rows, and the score's 9999 has no
    // clinic, so it keeps NULL names through the LEFT JOIN.
    const QList<QStringList> clinics = {
        {"1201", u8"ПОЛИКЛИНИКА N1", u8"П1"}, {"300", "Hospital", "H"},
        {"777", "CLINIC O'BRIEN", "OB"},      {"12", longName, QString(500, QChar(u'Ж'))},
        {"2147483647", u8"Больница 12", ""},  {"4401", u8"ГОРОДСКАЯ БОЛЬНИЦА N4", u8"ГБ4"}};

    // Every 30th row (8 of 240) belongs to the other score with 4401; the rest cycle through the
    // twelve codes, about 20 rows each.
    for (int i = 0; i < 240; ++i)
        ASSERT_TRUE(exec("INSERT INTO SCORE_DATA (SCORE_ID, GKEY, CODE_LPU) VALUES (?, ?, ?)",
                         (i % 30 == 0) ? otherScoreId : scoreId, QUuidEx(QUuid::createUuid()),
                         (i % 30 == 0) ? QVariant(QString("4401"))
                                       : scoreCodes[i % scoreCodes.size()]));
    // CODE is bound as an integer; 2147483647 is still in the range of toInt.
    for (const QStringList& clinic : clinics)
        ASSERT_TRUE(exec("INSERT INTO NSI_LPU (CODE, FULL_NAME, SHORT_NAME) VALUES (?, ?, ?)",
                         clinic[0].toInt(), clinic[1], clinic[2]));

    // "*": 5000 characters
    for (const char* search : {"", "12", u8"больница", "o'b", "99", "*"})
    {
        communication::data::NsiLpuList list;
        list.filter.scoreId = scoreId;
        list.filter.lpuSearch = QString::fromUtf8(search);
        if (list.filter.lpuSearch == "*")
            list.filter.lpuSearch = QString(5000, QChar(u'Б'));
        SCOPED_TRACE(list.filter.lpuSearch.left(20).toStdString());

        // The plain statement with the list's own conditions and values
        const ListQuery query = nsiLpuQuery(list);
        const QString always = "WHERE (1 = 1)";
        const int conditions = query.sql.indexOf(always);
        ASSERT_GE(conditions, 0);
        // Only trimmed codes of 1 to 9 digits, or of 10 digits not above 2147483647, are cast, so
        // the cast cannot fail. Equal lengths make the text comparison a numeric one, so
        // "2147483648" is dropped, as are "99999999999", "1O1" and "". DISTINCT acts on the
        // integers, so "300" and "0300" give one row and " 777 " gives 777.
        const QString plain =
            "SELECT S.CODE_LPU, L.FULL_NAME, L.SHORT_NAME"
            " FROM (SELECT DISTINCT CAST(TRIM(CODE_LPU) AS INTEGER) AS CODE_LPU FROM SCORE_DATA"
            "       WHERE SCORE_ID = ? AND CODE_LPU IS NOT NULL"
            "       AND (TRIM(CODE_LPU) SIMILAR TO '[0-9]{1,9}' OR (TRIM(CODE_LPU) SIMILAR TO"
            "            '[0-9]{10}' AND TRIM(CODE_LPU) <= '2147483647'))) S"
            " LEFT JOIN NSI_LPU L ON L.CODE = S.CODE_LPU "
            + query.sql.mid(conditions) + " ORDER BY S.CODE_LPU";

        const QStringList expected = codeRows(plain, query.values);
        EXPECT_EQ(codeRows(query.sql, query.values), expected);
        // With no search the rows are all the cast codes of the score; 4401 is absent because its
        // rows belong to the other score.
        if (search[0] == 0)
        {
            // 12, 300 (twice in the score), 777, 1201, 9999 (missing), 2147483647
            EXPECT_EQ(expected.count(), 6);
        }
    }

    // A score without rows must give an empty clinic list.
    communication::data::NsiLpuList none;
    none.filter.scoreId = QUuidEx(QUuid::createUuid());
    const ListQuery query = nsiLpuQuery(none);
    EXPECT_TRUE(codeRows(query.sql, query.values).isEmpty());
}
