/*
 * Checks how the Firebird driver converts values on their way into and out of the database: each
 * column type of T_VALUES and T_ARRAYS with its Qt type, typed NULLs, blobs of many megabytes, a
 * blob write cut off by an abort from another thread, and array size errors. The fixture empties
 * T_VALUES before each test, and roundTrip writes one column of row 1 with UPDATE OR INSERT, reads
 * it back on a second result and records whether the read value was NULL. Because only the named
 * column is written, the other columns of row 1 keep what earlier calls of the same test stored.
 */
#include "db_test_env.h"
#include "log_capture.h"
#include "test_support.h"

#include "database/firebird_driver.h"
#include "database/sql_func.h"

#include "shared/qt/quuidex.h"

#include <QRandomGenerator>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>

#include <chrono>
#include <thread>

using namespace db::firebird;

namespace {

class DbValues : public ::testing::Test
{
protected:
    void SetUp() override
    {
        _drv = dbtest::openDriver();
        // Every test starts without rows, so row 1 is inserted by the first roundTrip and updated
        // by the later ones.
        ASSERT_TRUE(dbtest::execSql(_drv, "DELETE FROM T_VALUES"));
    }

    // Writes one column of row 1 and reads it back
    QVariant roundTrip(const QString& column, const QVariant& value)
    {
        {
            // The writing result lives in its own block, so it is destroyed before the read
            // starts.
            QSqlQuery q {createResult(_drv)};
            if (!sql::exec(q,
                           "UPDATE OR INSERT INTO T_VALUES (ID, " + column
                               + ") VALUES (1, ?) "
                                 "MATCHING (ID)",
                           value))
            {
                // A failed write is reported as a test failure and returns an invalid QVariant,
                // which then fails the caller's type and value checks as well.
                ADD_FAILURE() << q.lastError().text().toStdString();
                return QVariant();
            }
        }
        QSqlQuery q {createResult(_drv)};
        if (!sql::exec(q, "SELECT " + column + " FROM T_VALUES WHERE ID = 1") || !q.next())
        {
            ADD_FAILURE() << q.lastError().text().toStdString();
            return QVariant();
        }
        // Kept apart from the value, because a typed NULL and a real value are told apart by this
        // flag.
        _lastNull = q.isNull(0);
        return q.value(0);
    }

    Driver::Ptr _drv;
    bool _lastNull = {false};
};

} // namespace

TEST_F(DbValues, ValuesRoundTripWithTheirTypes)
{
    const QDateTime ts {QDate(2024, 3, 5), QTime(10, 20, 30, 456)};
    const QUuidEx uuid {QUuid::createUuid()};

    struct Case
    {
        const char* column;
        QVariant in;
        QVariant out;
    };
    // out is what the column holds after conversion: numerics come back as double rounded to the
    // column's scale (2.125 gives 2.13 and -2.125 gives -2.12), CHAR loses its leading and
    // trailing blanks while VARCHAR keeps them, a plain QUuid reads back as QUuidEx, and the
    // eight-byte octets column pads a three-byte value with five zero bytes.
    const Case cases[] = {
        {"V_SMALL", -1234, -1234},
        {"V_INT", 2000000000, 2000000000},
        {"V_BIG", qlonglong(-9000000000000000000), qlonglong(-9000000000000000000)},
        {"V_NUM18", 2.125, 2.13},
        {"V_NUM18", -2.125, -2.12},
        {"V_NUM18", QString("12345678.91"), 12345678.91},
        {"V_NUM9", -1.0005, -1.0},
        {"V_NUM4", 99.95, 100.0},
        {"V_FLOAT", 1.5, 1.5},
        {"V_DOUBLE", -1.25e-300, -1.25e-300},
        {"V_DATE", QDate(2024, 3, 5), QDate(2024, 3, 5)},
        {"V_DATE", QDate(1858, 11, 16), QDate(1858, 11, 16)},
        {"V_TIME", QTime(23, 59, 58, 999), QTime(23, 59, 58, 999)},
        {"V_TS", ts, ts},
        {"V_CHAR", QString("abc"), QString("abc")},
        {"V_CHAR", QString("  ab  "), QString("ab")},
        {"V_VARCHAR", QString("  Привет, мир!  "), QString("  Привет, мир!  ")},
        {"V_VARCHAR", QString(""), QString("")},
        {"V_SHORTSTR", QString("ЖЖЖЖ"), QString("ЖЖЖЖ")},
        {"V_UUID", QVariant::fromValue(uuid), QVariant::fromValue(uuid)},
        {"V_UUID", QVariant(QUuid(uuid)), QVariant::fromValue(uuid)},
        {"V_OCT8", QByteArray("\x01\x02\x03", 3), QByteArray("\x01\x02\x03\0\0\0\0\0", 8)},
    };
    for (const Case& cs : cases)
    {
        // The trace shows the column and the input as text for any failing case.
        SCOPED_TRACE(std::string(cs.column) + " <- " + cs.in.toString().toStdString());
        const QVariant v = roundTrip(cs.column, cs.in);
        EXPECT_FALSE(_lastNull);
        // The type is compared on its own, since QVariant equality can hold across numeric types
        // such as int and double.
        EXPECT_EQ(v.metaType(), cs.out.metaType());
        EXPECT_EQ(v, cs.out) << v.toString().toStdString();
    }
}

TEST_F(DbValues, NullsReadAsTypedNullValues)
{
    struct Case
    {
        const char* column;
        QVariant in;
        int type;
    };
    // Each NULL is bound with the type it would have as a value; the read gives a NULL of the
    // column's Qt type, so a NULL still tells int from double or text.
    const Case cases[] = {
        {"V_INT", QVariant(QMetaType::fromType<int>()), QMetaType::Int},
        {"V_BIG", QVariant(QMetaType::fromType<qlonglong>()), QMetaType::LongLong},
        {"V_NUM18", QVariant(QMetaType::fromType<double>()), QMetaType::Double},
        {"V_VARCHAR", sql::bindVariant(QString()), QMetaType::QString},
        {"V_DATE", sql::bindVariant(QDate()), QMetaType::QDate},
        {"V_TS", sql::bindVariant(QDateTime()), QMetaType::QDateTime},
        {"V_BLOB", sql::bindVariant(QByteArray()), QMetaType::QByteArray},
        {"V_UUID", QVariant::fromValue(QUuidEx()), qMetaTypeId<QUuidEx>()},
    };
    for (const Case& cs : cases)
    {
        SCOPED_TRACE(cs.column);
        const QVariant v = roundTrip(cs.column, cs.in);
        EXPECT_TRUE(_lastNull);
        EXPECT_TRUE(v.isNull());
        EXPECT_EQ(v.metaType().id(), cs.type);
    }

    // An empty text is a value, not NULL
    roundTrip("V_VARCHAR", QString(""));
    // roundTrip sets the flag from the value read back, so this shows "" stored as a value.
    EXPECT_FALSE(_lastNull);

    // NULLs seen through the record
    QSqlQuery q {createResult(_drv)};
    // Row 1 still holds the NULL written to V_INT by the first case, while V_VARCHAR now holds the
    // empty text.
    ASSERT_TRUE(sql::exec(q, "SELECT V_INT, V_VARCHAR FROM T_VALUES WHERE ID = 1"));
    ASSERT_TRUE(q.next());
    const QSqlRecord rec = q.record();
    EXPECT_TRUE(rec.isNull("V_INT"));
    EXPECT_FALSE(rec.isNull("V_VARCHAR"));
}

TEST_F(DbValues, UnboundTypesReadAsInvalid)
{
    // The boolean is written as a literal in the statement text, with no bound value.
    ASSERT_TRUE(dbtest::execSql(_drv, "INSERT INTO T_VALUES (ID, V_BOOL) VALUES (1, TRUE)"));
    QSqlQuery q {createResult(_drv)};
    ASSERT_TRUE(sql::exec(q, "SELECT V_BOOL FROM T_VALUES WHERE ID = 1"));
    ASSERT_TRUE(q.next());
    // The column is read with no Qt type: an invalid QVariant, and a field whose meta type is
    // unknown.
    EXPECT_FALSE(q.value(0).isValid());
    EXPECT_EQ(q.record().field(0).metaType().id(), QMetaType::UnknownType);
}

TEST_F(DbValues, BlobsRoundTrip)
{
    // 5 MiB, left uninitialized and then filled with random words from a fixed seed, so every run
    // writes the same bytes.
    QByteArray big(5 * 1024 * 1024, Qt::Uninitialized);
    QRandomGenerator gen {42};
    // size()/4 words of four bytes cover the whole buffer, as 5 MiB divides by 4.
    gen.fillRange(reinterpret_cast<quint32*>(big.data()), big.size() / 4);

    // Sizes from large down to empty; the empty blob must still read back as a non-NULL byte
    // array.
    const QByteArray cases[] = {big, QByteArray(40000, 'x'), QByteArray(16383, 'y'),
                                QByteArray("")};
    for (const QByteArray& data : cases)
    {
        SCOPED_TRACE(data.size());
        const QVariant v = roundTrip("V_BLOB", data);
        EXPECT_FALSE(_lastNull);
        EXPECT_EQ(v.metaType().id(), QMetaType::QByteArray);
        // Compared with == inside EXPECT_TRUE, so a mismatch does not print megabytes of data.
        EXPECT_TRUE(v.toByteArray() == data);
    }
}

TEST_F(DbValues, BlobWriteCutOffFailsTheStatement)
{
    // The connection is cut off from another thread while a large blob is written
    test::LogCapture::Ptr log = test::LogCapture::attach(alog::Error,
                                                         test::LogCapture::Form::Module);
    // The statement runs on the fixture's driver, the one the aborter thread cuts off.
    QSqlQuery q {createResult(_drv)};
    ASSERT_TRUE(q.prepare("INSERT INTO T_VALUES (ID, V_BLOB) VALUES (5, ?)"));
    // 256 MiB, large enough that the write is still running when the abort arrives after 100
    // milliseconds.
    q.addBindValue(QByteArray(256 * 1024 * 1024, 'z'));

    std::thread aborter {[this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        _drv->abortOperation();
    }};
    const bool ok = q.exec();
    // Joined before the checks, so the abort has surely happened and the thread ends before the
    // test does.
    aborter.join();
    EXPECT_FALSE(ok);
    // As a rule the cut comes amid the segments; on a slow machine before the blob exists
    const QString error = q.lastError().databaseText();
    EXPECT_TRUE(error == "Unable to write BLOB" || error == "Unable to create BLOB")
        << error.toStdString();
    // Exactly one error line names the failure, followed by the transaction handle.
    EXPECT_EQ(log->count("FirebirdDrv: " + error.toStdString() + ". Transact: "), 1);
    log->detach();

    // A separate connection shows that nothing of row 5 was committed.
    Driver::Ptr other = dbtest::openDriver();
    QSqlQuery check {createResult(other)};
    ASSERT_TRUE(sql::exec(check, "SELECT COUNT(*) FROM T_VALUES WHERE ID = 5"));
    ASSERT_TRUE(check.next());
    EXPECT_EQ(check.value(0).toInt(), 0);
}

TEST_F(DbValues, ArraysRoundTrip)
{
    // Arrays live in their own table, emptied here because the fixture clears only T_VALUES.
    ASSERT_TRUE(dbtest::execSql(_drv, "DELETE FROM T_ARRAYS"));

    struct Case
    {
        const char* column;
        QVariantList in;
        QVariantList out;
    };
    // A two-dimensional value is passed as a list of rows and read back flat in row order, so
    // {1,2,3},{4,5,6} gives 1 to 6; CHAR elements are expected padded with leftJustified to 20
    // characters.
    const Case cases[] = {
        {"A_INT", {1, -2, 3}, {1, -2, 3}},
        {"A_2D", {QVariantList {1, 2, 3}, QVariantList {4, 5, 6}}, {1, 2, 3, 4, 5, 6}},
        {"A_SMALL", {10, 20, 30, -40}, {10, 20, 30, -40}},
        {"A_DBL", {1.5, -2.25}, {1.5, -2.25}},
        {"A_DATE", {QDate(2024, 3, 5), QDate(2000, 1, 1)}, {QDate(2024, 3, 5), QDate(2000, 1, 1)}},
        {"A_STR", {"a", "Привет", ""}, {"a", "Привет", ""}},
        // CHAR elements come back blank-padded to their byte length (4 per character)
        {"A_CHR",
         {"ab", "cdefg"},
         {QString("ab").leftJustified(20), QString("cdefg").leftJustified(20)}},
    };
    // Each case writes its own row, ids 1 to 7, so no insert collides with an earlier one.
    int id = 0;
    for (const Case& cs : cases)
    {
        SCOPED_TRACE(cs.column);
        ++id;
        QSqlQuery q {createResult(_drv)};
        // The list is wrapped in one QVariant, so it binds as a single array parameter.
        ASSERT_TRUE(sql::exec(q,
                              QString("INSERT INTO T_ARRAYS (ID, %1) VALUES (?, ?)").arg(cs.column),
                              id, QVariant(cs.in)))
            << q.lastError().text().toStdString();
        ASSERT_TRUE(sql::exec(q, QString("SELECT %1 FROM T_ARRAYS WHERE ID = ?").arg(cs.column),
                              id));
        ASSERT_TRUE(q.next());
        // On a mismatch each element read back is printed in brackets, which makes the blanks of
        // padded CHAR elements visible.
        EXPECT_EQ(q.value(0).toList(), cs.out) << [&] {
            std::string s;
            for (const QVariant& v : q.value(0).toList())
                s += "[" + v.toString().toStdString() + "]";
            return s;
        }();
    }

    // A list of the wrong size names the column
    QSqlQuery q {createResult(_drv)};
    // Both inserts use id 100 and both are refused, so the id never collides.
    EXPECT_FALSE(sql::exec(q, "INSERT INTO T_ARRAYS (ID, A_INT) VALUES (?, ?)", 100,
                           QVariant(QVariantList {1, 2})));
    // A list that is too short and one that is too long give two different messages, each checked
    // word for word.
    EXPECT_EQ(q.lastError().driverText(),
              "Array size mismatch. Fieldname: A_INT. Expected size: 3, supplied size: 2");
    EXPECT_FALSE(sql::exec(q, "INSERT INTO T_ARRAYS (ID, A_INT) VALUES (?, ?)", 100,
                           QVariant(QVariantList {1, 2, 3, 4})));
    EXPECT_EQ(q.lastError().driverText(),
              "Array size missmatch: size of A_INT is 3, size of provided list is 4");
}
