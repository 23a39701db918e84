/*
 * Tests the typed settings store against the SETTINGS table, reading the stored columns directly
 * through a driver of the fixture's own. Each test reloads the database config from the test
 * environment and deletes every row whose name starts with "test.", so results do not depend on
 * earlier runs. TearDown closes the pool after each test. The forms that take a query run inside
 * that query's transaction; the other forms are checked from outside it.
 */
#include "db_test_env.h"
#include "test_support.h"

#include "database/connect.h"
#include "database/settings.h"
#include "database/sql_func.h"

#include <QSqlQuery>

using namespace db::firebird;
namespace settings = db::settings;

namespace {

class DbSettings : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dbtest::loadDatabaseConfig();
        _drv = dbtest::openDriver();
        // Rows left behind by an earlier or failed run would break the absent-name checks below.
        ASSERT_TRUE(dbtest::execSql(_drv, "DELETE FROM SETTINGS WHERE NAME STARTING WITH 'test.'"));
    }

    void TearDown() override { dbpool().close(); }

    // The three value columns of a row as text ("NULL" for NULL)
    QStringList row(const QString& name)
    {
        QSqlQuery q {createResult(_drv)};
        QStringList cols;
        if (sql::exec(q,
                      "SELECT VALUE_INT, VALUE_STRING, VALUE_DOUBLE FROM SETTINGS "
                      "WHERE NAME = ?",
                      name)
            && q.next())
            for (int i = 0; i < 3; ++i)
                cols << (q.isNull(i) ? QString("NULL") : q.value(i).toString());
        return cols;
    }

    Driver::Ptr _drv;
};

} // namespace

TEST_F(DbSettings, TypedValuesRoundTrip)
{
    EXPECT_TRUE(settings::setValue("test.int", 42));
    EXPECT_TRUE(settings::setValue("test.text", QString("/var/opt/каталог")));
    EXPECT_TRUE(settings::setValue("test.double", 2.5));
    // Goes into VALUE_INT as the signed value -16, as the row check below shows; reading it back
    // as quint64 restores the same bits.
    EXPECT_TRUE(settings::setValue("test.u64", quint64(0xFFFFFFFFFFFFFFF0ull)));
    EXPECT_TRUE(settings::setValue("test.i64", qint64(0x123456789ll)));

    int i = 0;
    EXPECT_TRUE(settings::getValue("test.int", i));
    EXPECT_EQ(i, 42);
    QString s;
    EXPECT_TRUE(settings::getValue("test.text", s));
    EXPECT_EQ(s, "/var/opt/каталог");
    double d = 0;
    EXPECT_TRUE(settings::getValue("test.double", d));
    EXPECT_EQ(d, 2.5);
    float f = 0;
    EXPECT_TRUE(settings::getValue("test.double", f));
    EXPECT_EQ(f, 2.5f);
    quint64 u = 0;
    EXPECT_TRUE(settings::getValue("test.u64", u));
    EXPECT_EQ(u, 0xFFFFFFFFFFFFFFF0ull);
    // Integers of every width share VALUE_INT, so the string and double columns stay NULL.
    EXPECT_EQ(row("test.u64"), (QStringList {"-16", "NULL", "NULL"}));

    // A 64-bit value read through the int form is cut to its low 32 bits
    EXPECT_TRUE(settings::getValue("test.i64", i));
    // 0x123456789 keeps only its low 32 bits, 0x23456789.
    EXPECT_EQ(i, 0x23456789);
}

TEST_F(DbSettings, WritingAnotherTypeReplacesTheValue)
{
    ASSERT_TRUE(settings::setValue("test.mixed", 5));
    ASSERT_TRUE(settings::setValue("test.mixed", QString("five")));
    EXPECT_EQ(row("test.mixed"), (QStringList {"NULL", "five", "NULL"}));

    int i = 7;
    // With VALUE_INT now NULL, the int read succeeds and yields 0, while the qint64 read below
    // succeeds and leaves 7 in place.
    EXPECT_TRUE(settings::getValue("test.mixed", i));
    EXPECT_EQ(i, 0);
    qint64 l = 7;
    EXPECT_TRUE(settings::getValue("test.mixed", l));
    EXPECT_EQ(l, 7);
}

TEST_F(DbSettings, AbsentNamesAndRemoval)
{
    int i = 11;
    QString s = "default";
    // A name with no row returns false and leaves the variable at its old value.
    EXPECT_FALSE(settings::getValue("test.absent", i));
    EXPECT_FALSE(settings::getValue("test.absent", s));
    EXPECT_EQ(i, 11);
    EXPECT_EQ(s, "default");

    // Removing a name that has no row still reports success.
    EXPECT_TRUE(settings::removeValue("test.absent"));
    ASSERT_TRUE(settings::setValue("test.gone", 1));
    EXPECT_TRUE(settings::removeValue("test.gone"));
    EXPECT_FALSE(settings::getValue("test.gone", i));
}

TEST_F(DbSettings, QueryFormsFollowTheCallersTransaction)
{
    ASSERT_TRUE(settings::setValue("test.tx", 1));

    Transaction::Ptr tr = _drv->createTransact();
    ASSERT_TRUE(tr->begin());
    {
        // The guard rolls back when the scope ends without a commit, so the read outside still
        // sees 1.
        AutoRollbackTransact guard {tr};
        QSqlQuery q {createResult(tr)};
        ASSERT_TRUE(settings::setValue(q, "test.tx", qint64(2)));
        qint64 inside = 0;
        ASSERT_TRUE(settings::getValue(q, "test.tx", inside));
        EXPECT_EQ(inside, 2);
    }
    int after = 0;
    EXPECT_TRUE(settings::getValue("test.tx", after));
    EXPECT_EQ(after, 1);
}
