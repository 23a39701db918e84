/*
 * Exercises the sql helpers that move C++ values into and out of QVariant. It covers bindVariant's
 * type mapping, bindValue and assignValue round trips through the T_SQLFUNC table, and reads into
 * variables of an unfitting type, which must leave the variable unchanged. It also covers the text
 * builders for insert, update-or-insert and paging statements. Tests that use the server attach
 * their own driver and clear T_SQLFUNC first.
 */
#include "db_test_env.h"
#include "log_capture.h"
#include "test_support.h"

#include "database/sql_func.h"

#include "shared/qt/quuidex.h"

#include <QSqlQuery>
#include <QSqlRecord>

#include <functional>
#include <string>
#include <vector>

using namespace db::firebird;

namespace {

// The underlying type is quint32 and Large sits at the top of its range, so the enum case shows
// that 0xFFFFFFFF is bound with the same bits as the signed 32-bit value -1.
enum class TestStatus : quint32
{
    Idle = 0,
    Running = 7,
    Large = 0xFFFFFFFF
};

} // namespace

TEST(DbSqlFunc, BindVariantTypes)
{
    const QUuidEx uuid {QUuid::createUuid()};
    struct Case
    {
        const char* name;
        QVariant actual;
        QVariant expected;
    };
    // Unsigned values keep their bits and become signed. quint16 65535 is -1 as 16 bits, widened
    // to qint32 -1. quint32 3000000000 becomes 3000000000 - 4294967296 = -1294967296. bool and
    // qint16 widen to qint32, and a character literal becomes QString.
    const Case cases[] = {
        {"true", sql::bindVariant(true), QVariant(qint32(1))},
        {"false", sql::bindVariant(false), QVariant(qint32(0))},
        {"qint16", sql::bindVariant(qint16(-5)), QVariant(qint32(-5))},
        {"quint16", sql::bindVariant(quint16(65535)), QVariant(qint32(-1))},
        {"quint32", sql::bindVariant(quint32(3000000000u)), QVariant(qint32(-1294967296))},
        {"quint64", sql::bindVariant(quint64(0xFFFFFFFFFFFFFFFFull)), QVariant(qint64(-1))},
        {"literal", sql::bindVariant("text"), QVariant(QString("text"))},
        {"enum", sql::bindVariant(TestStatus::Large), QVariant(qint32(-1))},
        {"double", sql::bindVariant(1.5), QVariant(1.5)},
        {"uuid", sql::bindVariant(uuid), QVariant::fromValue(uuid)},
    };
    for (const Case& cs : cases)
    {
        SCOPED_TRACE(cs.name);
        // The type is compared separately, since variants of different numeric types holding the
        // same number may compare equal.
        EXPECT_EQ(cs.actual.metaType(), cs.expected.metaType());
        EXPECT_EQ(cs.actual, cs.expected);
    }

    // Null values of these types travel as typed NULLs; empty text is a value
    EXPECT_TRUE(sql::bindVariant(QString()).isNull());
    EXPECT_FALSE(sql::bindVariant(QString("")).isNull());
    EXPECT_TRUE(sql::bindVariant(QByteArray()).isNull());
    EXPECT_TRUE(sql::bindVariant(QDate()).isNull());
    EXPECT_TRUE(sql::bindVariant(QDateTime()).isNull());
    EXPECT_EQ(sql::bindVariant(QString()).metaType().id(), QMetaType::QString);
}

TEST(DbSqlFunc, ValuesRoundTripThroughTheDatabase)
{
    Driver::Ptr drv = dbtest::openDriver();
    ASSERT_TRUE(dbtest::execSql(drv, "DELETE FROM T_SQLFUNC"));

    const QUuidEx id {QUuid::createUuid()};
    // The milliseconds part lets the round trip show that the timestamp keeps sub-second
    // precision.
    const QDateTime created {QDate(2024, 3, 5), QTime(10, 20, 30, 456)};
    {
        QSqlQuery q {createResult(drv)};
        const QString fields =
            "ID, FLAG, U16, U32, U64,\n STATUS, NAME, CREATED, DAY_ON, "
            "AMOUNT, DATA, REF_ID";
        // The newline and spaces in the field list are trimmed when the placeholders are built.
        ASSERT_TRUE(q.prepare(sql::insertIntoStatement("T_SQLFUNC", fields)));
        // The padded marker name shows that bindValue trims the name before matching.
        sql::bindValue(q, ":ID      ", id);
        sql::bindValue(q, ":FLAG", true);
        sql::bindValue(q, ":U16", quint16(40000));
        sql::bindValue(q, ":U32", quint32(3000000000u));
        sql::bindValue(q, ":U64", quint64(0xFFFFFFFFFFFFFFFEull));
        sql::bindValue(q, ":STATUS", TestStatus::Running);
        sql::bindValue(q, ":NAME", QString("Имя"));
        sql::bindValue(q, ":CREATED", created);
        sql::bindValue(q, ":DAY_ON", QDate(2024, 2, 29));
        sql::bindValue(q, ":AMOUNT", 12.75);
        sql::bindValue(q, ":DATA", QByteArray("\x00\x01\x02", 3));
        // A nil QUuidEx is bound as NULL, as the check on REF_ID below confirms.
        sql::bindValue(q, ":REF_ID", QUuidEx());
        ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString();
    }

    QSqlQuery q {createResult(drv)};
    // The trailing arguments are bound in order to the ? markers.
    ASSERT_TRUE(sql::exec(q, "SELECT * FROM T_SQLFUNC WHERE ID = ?", id));
    ASSERT_TRUE(q.next());
    const QSqlRecord rec = q.record();

    QUuidEx rid;
    bool flag = false;
    quint16 u16 = 0;
    quint32 u32 = 0;
    quint64 u64 = 0;
    TestStatus status = TestStatus::Idle;
    QString name;
    QDateTime ts;
    QDate day;
    double amount = 0;
    QByteArray data;
    // Starting from a random id lets the check below tell "left unchanged" from "overwritten".
    QUuidEx ref {QUuid::createUuid()};
    const QUuidEx refBefore = ref;

    EXPECT_TRUE(sql::assignValue(rid, rec, "ID"));
    // The column name is trimmed before lookup.
    EXPECT_TRUE(sql::assignValue(flag, rec, " FLAG "));
    EXPECT_TRUE(sql::assignValue(u16, rec, "U16"));
    EXPECT_TRUE(sql::assignValue(u32, rec, "U32"));
    EXPECT_TRUE(sql::assignValue(u64, rec, "U64"));
    EXPECT_TRUE(sql::assignValue(status, rec, "STATUS"));
    EXPECT_TRUE(sql::assignValue(name, rec, "NAME"));
    EXPECT_TRUE(sql::assignValue(ts, rec, "CREATED"));
    EXPECT_TRUE(sql::assignValue(day, rec, "DAY_ON"));
    EXPECT_TRUE(sql::assignValue(amount, rec, "AMOUNT"));
    EXPECT_TRUE(sql::assignValue(data, rec, "DATA"));
    EXPECT_TRUE(sql::assignValue(ref, rec, "REF_ID"));

    EXPECT_EQ(rid, id);
    EXPECT_TRUE(flag);
    EXPECT_EQ(u16, 40000);
    EXPECT_EQ(u32, 3000000000u);
    EXPECT_EQ(u64, 0xFFFFFFFFFFFFFFFEull);
    EXPECT_EQ(status, TestStatus::Running);
    EXPECT_EQ(name, "Имя");
    EXPECT_EQ(ts, created);
    EXPECT_EQ(day, QDate(2024, 2, 29));
    EXPECT_EQ(amount, 12.75);
    EXPECT_EQ(data, QByteArray("\x00\x01\x02", 3));
    // The nil UUID was stored as NULL, which leaves the variable unchanged
    EXPECT_TRUE(rec.isNull("REF_ID"));
    EXPECT_EQ(ref, refBefore);

    // Absent columns leave the variable unchanged; a stored 2 reads as true
    int absent = 5;
    // An absent column returns true but assigns nothing.
    EXPECT_TRUE(sql::assignValue(absent, rec, "NO_SUCH_COLUMN"));
    EXPECT_EQ(absent, 5);
    // FLAG holds 2 and NUM holds text. Reading NUM into an int gives 0, and the result of either
    // call is not checked.
    ASSERT_TRUE(sql::exec(q, "SELECT 2 AS FLAG, 'x' AS NUM FROM RDB$DATABASE"));
    ASSERT_TRUE(q.next());
    bool two = false;
    int num = 9;
    sql::assignValue(two, q.record(), "FLAG");
    sql::assignValue(num, q.record(), "NUM");
    EXPECT_TRUE(two);
    EXPECT_EQ(num, 0);
}

namespace {

// A column read into a variable of a type it does not fit: the schema and
// the code disagree, which must not stop the service
struct Mismatch
{
    const char* column;
    int columnType; // type id of the value the driver returns
    int varType;    // type id of the variable
    bool logged;    // only the exact-type rule logs
    // Runs one read on a copy of the start value. It returns true only when assignValue reports
    // failure and the variable still equals the start value.
    std::function<bool(const QSqlRecord&)> readKeepsValue;
};

// Column serves only for its type id, which the loop compares with what the driver returns. Var
// sets the variable type and the start value.
template<typename Var, typename Column>
Mismatch mismatch(const char* column, const Var& start, bool logged = true)
{
    return {column, QMetaType::fromType<Column>().id(), QMetaType::fromType<Var>().id(), logged,
            [column, start](const QSqlRecord& rec) {
                Var v = start;
                const bool ok = sql::assignValue(v, rec, column);
                return !ok && v == start;
            }};
}

} // namespace

TEST(DbSqlFunc, ColumnOfAnotherTypeLeavesTheVariableUnchanged)
{
    Driver::Ptr drv = dbtest::openDriver();
    ASSERT_TRUE(dbtest::execSql(drv, "DELETE FROM T_SQLFUNC"));
    const QUuidEx id {QUuid::createUuid()};
    {
        QSqlQuery q {createResult(drv)};
        ASSERT_TRUE(sql::exec(q,
                              "INSERT INTO T_SQLFUNC (ID, U32, NAME, CREATED, DAY_ON, AMOUNT, "
                              "DATA) VALUES (?, ?, ?, ?, ?, ?, ?)",
                              id, 7, QString("name"), QDateTime::currentDateTime(),
                              QDate(2024, 1, 2), 1.25, QByteArray("bytes")))
            << q.lastError().text().toStdString();
    }
    QSqlQuery q {createResult(drv)};
    ASSERT_TRUE(sql::exec(q, "SELECT * FROM T_SQLFUNC WHERE ID = ?", id));
    ASSERT_TRUE(q.next());
    const QSqlRecord rec = q.record();

    const QDateTime someTime {QDate(2000, 1, 1), QTime(1, 2, 3)};
    const QUuidEx someId {QUuid::createUuid()};
    // In the last three cases the variable is an integer or bool and the column type cannot become
    // an integer. Those reads fail without logging, hence logged is false.
    const Mismatch cases[] = {
        mismatch<QDateTime, QString>("NAME", someTime),
        mismatch<QByteArray, QString>("NAME", QByteArray("keep")),
        mismatch<QUuidEx, QString>("NAME", someId),
        mismatch<QDate, QDateTime>("CREATED", QDate(2000, 1, 1)),
        mismatch<QDateTime, QDate>("DAY_ON", someTime),
        mismatch<QString, double>("AMOUNT", QString("keep")),
        mismatch<double, qint32>("U32", 0.5),
        mismatch<QString, QByteArray>("DATA", QString("keep")),
        mismatch<QByteArray, QUuidEx>("ID", QByteArray("keep")),
        mismatch<QString, QUuidEx>(" ID ", QString("keep")),
        // Integer rules: a type that cannot become an integer
        mismatch<qint32, QDateTime>("CREATED", 5, false),
        mismatch<qint64, QDate>("DAY_ON", qint64(5), false),
        mismatch<bool, QUuidEx>("ID", true, false),
    };

    // Attached only after the row is set up, so the capture holds just the errors that the reads
    // below produce.
    test::LogCapture::Ptr log = test::LogCapture::attach(alog::Error,
                                                         test::LogCapture::Form::Module);
    for (const Mismatch& cs : cases)
    {
        SCOPED_TRACE(std::string(cs.column) + " as " + QMetaType(cs.varType).name());
        // Guards the premise of each case: if the driver returned another type for the column, the
        // case would prove nothing.
        ASSERT_EQ(rec.value(QString(cs.column).trimmed()).metaType().id(), cs.columnType);
        EXPECT_TRUE(cs.readKeepsValue(rec));

        std::vector<std::string> expected;
        if (cs.logged)
            expected.push_back(QString("SqlFunc: Unable convert QVariant type %1 to value type %2"
                                       " for field %3")
                                   .arg(cs.columnType)
                                   .arg(cs.varType)
                                   .arg(QString(cs.column).trimmed())
                                   .toStdString());
        // takeLines empties the capture, so each case sees only its own line, or none for the
        // unlogged cases.
        EXPECT_EQ(log->takeLines(), expected);
    }

    // The matching reads still work afterwards
    QString name;
    EXPECT_TRUE(sql::assignValue(name, rec, "NAME"));
    EXPECT_EQ(name, "name");
    qint32 u32 = 0;
    EXPECT_TRUE(sql::assignValue(u32, rec, "U32"));
    EXPECT_EQ(u32, 7);
}

TEST(DbSqlFunc, StatementBuilders)
{
    // Each comma-separated name is trimmed and prefixed with ':', and the results are joined with
    // ", ". An empty name gives a bare ":", so "" gives ":" and "A,,B" gives ":A, :, :B".
    const std::pair<QString, QString> placeholders[] = {
        {"ID, NAME, EMAIL", ":ID, :NAME, :EMAIL"}, {"A", ":A"}, {"", ":"}, {"A,,B", ":A, :, :B"},
        {" ID,\n   NAME ", ":ID, :NAME"},
    };
    for (const auto& cs : placeholders)
        EXPECT_EQ(sql::fieldsToPlaceholders(cs.first), cs.second);

    EXPECT_EQ(sql::insertIntoStatement("T", "A, B"), "INSERT INTO T (A, B) VALUES (:A, :B)");
    EXPECT_EQ(sql::updateOrInsertStatement("NOTIFY_ADDRESS", "ID, NAME, EMAIL", "ID"),
              "UPDATE OR INSERT INTO NOTIFY_ADDRESS (ID, NAME, EMAIL) "
              "VALUES (:ID, :NAME, :EMAIL) MATCHING (ID)");
}

TEST(DbSqlFunc, PagingPrepare)
{
    struct Case
    {
        quint32 limit;
        quint32 offset;
        QString in;
        QString out;
    };
    // A limit of 0 leaves the text as it is. Leading spaces are trimmed, and " FIRST n SKIP m "
    // goes after the first "SELECT" only. " SELECT  A" therefore becomes "SELECT FIRST 20 SKIP 40
    // A", with three spaces: one added and two kept. Lowercase "select" is left untouched.
    const Case cases[] = {
        {20, 40, " SELECT  A FROM T", "SELECT FIRST 20 SKIP 40   A FROM T"},
        {0, 40, "SELECT A FROM T", "SELECT A FROM T"},
        {1, 0, "SELECT A FROM T", "SELECT FIRST 1 SKIP 0  A FROM T"},
        {5, 5, "SELECT A FROM (SELECT B FROM T)",
         "SELECT FIRST 5 SKIP 5  A FROM (SELECT B FROM T)"},
        {5, 5, "select a from t", "select a from t"},
    };
    for (const Case& cs : cases)
    {
        QString sql = cs.in;
        sql::pagingPrepare(cs.limit, cs.offset, sql);
        EXPECT_EQ(sql, cs.out);
    }

    // A page runs against the server and its size counts every row
    Driver::Ptr drv = dbtest::openDriver();
    QSqlQuery q {createResult(drv)};
    QString sql = "SELECT RDB$RELATION_NAME FROM RDB$RELATIONS ORDER BY RDB$RELATION_NAME";
    // Skips two relation names and takes the next three.
    sql::pagingPrepare(3, 2, sql);
    ASSERT_TRUE(sql::exec(q, sql));
    int rows = 0;
    while (q.next())
        ++rows;
    EXPECT_EQ(rows, 3);
    ASSERT_TRUE(sql::exec(q, sql));
    // The size counts every row the statement would match without FIRST/SKIP. The system tables
    // hold more than ten relations, so the size exceeds the page of three.
    EXPECT_GT(q.size(), 10);
}
