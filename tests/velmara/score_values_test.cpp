// The SCORE_<column>_VALUES procedures of the by-score reference lists give
// the distinct values of a score's column as SELECT DISTINCT does: values
// that are prefixes of others, trailing blanks, the empty text, multibyte
// texts, many rows per value, NULLs and another score's rows

#include "report_test_support.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QStringList>

using namespace reporttest;

namespace {

const QUuidEx scoreId = QUuidEx(QUuid::createUuid());
const QUuidEx otherScoreId = QUuidEx(QUuid::createUuid());

// The column's values of the query, NULL as "<null>", trailing blanks cut
// (of equal values either spelling may stand for them)
QStringList values(const QString& sql, const QUuidEx& score)
{
    QStringList res;
    QSqlQuery q {db::firebird::createResult(dbpool().connect())};
    EXPECT_TRUE(sql::exec(q, sql, score)) << sql.toStdString();
    while (q.next())
    {
        const QVariant v = q.value(0);
        res << (v.isNull() ? QString("<null>") : v.toString().remove(QRegularExpression(" +$")));
    }
    return res;
}

} // namespace

TEST(ScoreValues, AsSelectDistinct)
{
    schedtest::useOwnDatabase("score_values_test");
    exec("DELETE FROM SCORE_DATA");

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
    db::firebird::Driver::Ptr drv = dbpool().connect();
    db::firebird::Transaction::Ptr tr = drv->createTransact();
    ASSERT_TRUE(tr->begin());
    QSqlQuery q {db::firebird::createResult(tr)};
    ASSERT_TRUE(
        q.prepare("INSERT INTO SCORE_DATA (SCORE_ID, GKEY, MKB1, CODE_LPU, PROFIL, VID_MP)"
                  " VALUES (?, ?, ?, ?, ?, ?)"));
    for (int i = 0; i < 700; ++i)
    {
        const QVariant text = texts[i % texts.size()];
        // NULL only in MKB1 and PROFIL; the other score has its own values
        const QVariant lpu = QString::number(100 + i % 13);
        const bool other = (i % 50 == 0);
        sql::addBindValue(q, other ? otherScoreId : scoreId, QUuidEx(QUuid::createUuid()));
        q.addBindValue(other ? QVariant(QString("OTHER")) : text);
        q.addBindValue(lpu);
        q.addBindValue(other ? QVariant(QString("7")) : text);
        q.addBindValue(QString::number(i % 4));
        ASSERT_TRUE(q.exec());
    }
    ASSERT_TRUE(tr->commit());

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
        EXPECT_TRUE(values(QString("SELECT VAL FROM SCORE_%1_VALUES(?)").arg(column),
                           QUuidEx(QUuid::createUuid()))
                        .isEmpty());
    }
}
