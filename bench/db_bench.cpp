// Firebird driver against a bare client-library loop on the same server and data:
// fetch of 1,000,000 rows of a 5-column table (the bare loop converts every
// value to the Qt type the driver returns) and insert of 100,000 rows in one
// transaction. Prints the times and the ratios driver / bare (goal: at most 1.3).
//
// Runs on the server of the test fixture when VELMARA_TEST_FB_ENV names one,
// otherwise on a throwaway server of its own, in a fresh database.

#include "support/bench_db.h"

#include "database/firebird_convert.h"
#include "database/firebird_driver.h"
#include "database/sql_func.h"

#include <ibase.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QSqlQuery>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace db::firebird;
using bench::check;

namespace {

const int fetchRows = 1000000;
const int insertRows = 100000;

void prepareTables(const Driver::Ptr& drv)
{
    const char* ddl[] = {
        "RECREATE TABLE BENCH_ROWS (ID INTEGER NOT NULL, AMOUNT NUMERIC(15,2),"
        " CREATED TIMESTAMP, NAME VARCHAR(40), FLAG SMALLINT)",
        "RECREATE TABLE BENCH_INS_BARE (ID INTEGER NOT NULL, AMOUNT NUMERIC(15,2),"
        " CREATED TIMESTAMP, NAME VARCHAR(40), FLAG SMALLINT)",
        "RECREATE TABLE BENCH_INS_DRV (ID INTEGER NOT NULL, AMOUNT NUMERIC(15,2),"
        " CREATED TIMESTAMP, NAME VARCHAR(40), FLAG SMALLINT)",
    };
    for (const char* sql : ddl)
    {
        // Each DDL statement runs in a query of its own.
        QSqlQuery q {createResult(drv)};
        check(q.exec(sql), sql);
    }
    QSqlQuery q {createResult(drv)};
    check(
        q.exec(
            QString(
                "EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN"
                " WHILE (I < %1) DO BEGIN"
                "  INSERT INTO BENCH_ROWS VALUES (:I, :I / 100.0, DATEADD(:I SECOND TO TIMESTAMP '2024-01-01 00:00:00'),"
                "   'Name ' || :I, MOD(:I, 2));"
                "  I = I + 1; END END")
                .arg(fetchRows)),
        "fill BENCH_ROWS");
}

// Bare client loop: prepare, describe, fetch every row and convert each
// column to the Qt type the driver gives for it (int, double, QDateTime,
// QString, int)
double bareFetch(const Driver::Ptr& drv, qint64& checksum)
{
    ISC_STATUS status[20] = {0};
    isc_tr_handle tr = 0;
    isc_stmt_handle stmt = 0;
    QElapsedTimer timer;
    timer.start();

    isc_start_transaction(status, &tr, 1, drv->ibase(), 0, nullptr);
    bench::checkStatus(status, "start transaction");
    isc_dsql_allocate_statement(status, drv->ibase(), &stmt);
    bench::checkStatus(status, "allocate");

    // calloc zeroes the descriptor. It is sized for the five columns of the select list, and
    // prepare then fills sqld and each sqlvar's type, length and scale.
    XSQLDA* da = static_cast<XSQLDA*>(calloc(1, XSQLDA_LENGTH(5)));
    da->version = SQLDA_VERSION1;
    da->sqln = 5;
    isc_dsql_prepare(status, &tr, &stmt, 0,
                     "SELECT ID, AMOUNT, CREATED, NAME, FLAG FROM BENCH_ROWS", SQL_DIALECT_V6, da);
    bench::checkStatus(status, "prepare");

    std::vector<std::vector<char>> buffers(size_t(da->sqld));
    std::vector<short> inds(size_t(da->sqld));
    for (int i = 0; i < da->sqld; ++i)
    {
        XSQLVAR& v = da->sqlvar[i];
        // The two extra bytes leave room for the length prefix that a VARYING column such as NAME
        // puts before its text.
        buffers[size_t(i)].resize(size_t(v.sqllen) + 2);
        v.sqldata = buffers[size_t(i)].data();
        v.sqlind = &inds[size_t(i)];
    }
    isc_dsql_execute(status, &tr, &stmt, SQL_DIALECT_V6, nullptr);
    bench::checkStatus(status, "execute");

    // AMOUNT is NUMERIC(15,2), so sqlscale is -2 and scale is 100. A raw value of 12345 then
    // converts to 123.45.
    const double scale = std::pow(10.0, -da->sqlvar[1].sqlscale);
    // The low bit of sqltype marks a nullable column, and only then does the indicator say whether
    // the value is null.
    const auto isNull = [&](int i) { return (da->sqlvar[i].sqltype & 1) && inds[size_t(i)] != 0; };
    qint64 sum = 0;
    while (isc_dsql_fetch(status, &stmt, SQL_DIALECT_V6, da) == 0)
    {
        // The raw values are reset on every row, so a null column reads as zero.
        ISC_LONG rawId = 0;
        ISC_INT64 rawAmount = 0;
        short nameLen = 0, rawFlag = 0;
        memcpy(&rawId, da->sqlvar[0].sqldata, sizeof(rawId));
        if (!isNull(1))
            memcpy(&rawAmount, da->sqlvar[1].sqldata, sizeof(rawAmount));
        if (!isNull(3))
            memcpy(&nameLen, da->sqlvar[3].sqldata, sizeof(nameLen));
        if (!isNull(4))
            memcpy(&rawFlag, da->sqlvar[4].sqldata, sizeof(rawFlag));

        const int id = int(rawId);
        const double amount = double(rawAmount) / scale;
        const QDateTime ts = isNull(2) ? QDateTime() : fromTimeStamp(da->sqlvar[2].sqldata);
        // When NAME is null, nameLen stays 0 and the decoded name is empty.
        const QString name = decodeText(da->sqlvar[3].sqldata + sizeof(short), nameLen,
                                        drv->textCodec());
        const int flag = int(rawFlag);
        // Every converted value goes into the sum, so the result depends on each conversion. The
        // formula is the same as in driverFetch, so both sums agree on the same data.
        sum += id + qint64(amount) + ts.time().msec() % 7 + name.size() + flag;
    }
    bench::checkStatus(status, "fetch");

    // The statement is freed and the transaction committed before the descriptor is released. The
    // timer still runs, so this cleanup is counted in the result.
    isc_dsql_free_statement(status, &stmt, DSQL_drop);
    isc_commit_transaction(status, &tr);
    free(da);
    checksum = sum;
    // The result is the elapsed time in seconds, including prepare and execute.
    return timer.nsecsElapsed() / 1e9;
}

// The same through the driver and QSqlQuery
double driverFetch(const Driver::Ptr& drv, qint64& checksum)
{
    QElapsedTimer timer;
    timer.start();

    // Runs the same select, with each value converted by QSqlQuery::value to the type named on
    // each line.
    QSqlQuery q {createResult(drv)};
    check(q.exec("SELECT ID, AMOUNT, CREATED, NAME, FLAG FROM BENCH_ROWS"), "driver select");
    qint64 sum = 0;
    while (q.next())
    {
        const int id = q.value(0).toInt();
        const double amount = q.value(1).toDouble();
        const QDateTime ts = q.value(2).toDateTime();
        const QString name = q.value(3).toString();
        const int flag = q.value(4).toInt();
        sum += id + qint64(amount) + ts.time().msec() % 7 + name.size() + flag;
    }
    checksum = sum;
    return timer.nsecsElapsed() / 1e9;
}

// Prepares the insert once, with no output descriptor since an insert has no columns. It then
// executes it insertRows times in one transaction and commits once at the end.
double bareInsert(const Driver::Ptr& drv)
{
    ISC_STATUS status[20] = {0};
    isc_tr_handle tr = 0;
    isc_stmt_handle stmt = 0;
    QElapsedTimer timer;
    timer.start();

    isc_start_transaction(status, &tr, 1, drv->ibase(), 0, nullptr);
    bench::checkStatus(status, "start transaction");
    isc_dsql_allocate_statement(status, drv->ibase(), &stmt);
    isc_dsql_prepare(status, &tr, &stmt, 0, "INSERT INTO BENCH_INS_BARE VALUES (?, ?, ?, ?, ?)",
                     SQL_DIALECT_V6, nullptr);
    bench::checkStatus(status, "prepare insert");

    XSQLDA* in = static_cast<XSQLDA*>(calloc(1, XSQLDA_LENGTH(5)));
    in->version = SQLDA_VERSION1;
    in->sqln = 5;
    // describe_bind sets each parameter's type from the table. The local buffers below must match
    // those types: ISC_LONG for INTEGER, a scaled ISC_INT64 for NUMERIC(15,2), ISC_TIMESTAMP,
    // VARYING text and short for SMALLINT.
    isc_dsql_describe_bind(status, &stmt, SQL_DIALECT_V6, in);
    bench::checkStatus(status, "describe bind");

    ISC_LONG id;
    ISC_INT64 amount;
    ISC_TIMESTAMP ts;
    // Holds the 2-byte length prefix followed by up to 160 bytes of text.
    char name[2 + 160];
    short flag;
    // Zero indicators make every parameter non-null.
    short inds[5] = {0};
    void* data[5] = {&id, &amount, &ts, name, &flag};
    for (int i = 0; i < 5; ++i)
    {
        in->sqlvar[i].sqldata = static_cast<char*>(data[i]);
        in->sqlvar[i].sqlind = &inds[i];
    }

    const QDateTime base {QDate(2024, 1, 1), QTime(0, 0)};
    for (int i = 0; i < insertRows; ++i)
    {
        id = i;
        // At scale -2 the raw value i is stored as i / 100, the same value driverInsert binds. For
        // example, 12345 is stored as 123.45.
        amount = i;
        ts = toTimeStamp(base.addSecs(i));
        const QByteArray n = QString("Name %1").arg(i).toUtf8();
        const short len = short(n.size());
        memcpy(name, &len, sizeof(len));
        memcpy(name + 2, n.constData(), size_t(len));
        flag = short(i % 2);
        isc_dsql_execute(status, &tr, &stmt, SQL_DIALECT_V6, in);
        bench::checkStatus(status, "execute insert");
    }
    isc_dsql_free_statement(status, &stmt, DSQL_drop);
    isc_commit_transaction(status, &tr);
    bench::checkStatus(status, "commit");
    free(in);
    return timer.nsecsElapsed() / 1e9;
}

double driverInsert(const Driver::Ptr& drv)
{
    QElapsedTimer timer;
    timer.start();

    // Runs one transaction with one prepared statement. sql::addBindValue binds the five values in
    // column order for each row, with the flag as qint16 for the SMALLINT column.
    Transaction::Ptr tr = drv->createTransact();
    check(tr->begin(), "begin");
    {
        AutoRollbackTransact guard {tr};
        QSqlQuery q {createResult(tr)};
        check(q.prepare("INSERT INTO BENCH_INS_DRV VALUES (?, ?, ?, ?, ?)"), "driver prepare");
        const QDateTime base {QDate(2024, 1, 1), QTime(0, 0)};
        for (int i = 0; i < insertRows; ++i)
        {
            sql::addBindValue(q, i, i / 100.0, base.addSecs(i), QString("Name %1").arg(i),
                              qint16(i % 2));
            check(q.exec(), "driver insert");
        }
        check(tr->commit(), "commit");
    }
    return timer.nsecsElapsed() / 1e9;
}

// Empties both insert tables with DELETE, so each insert run writes its insertRows rows into an
// empty table.
void recreateInsertTables(const Driver::Ptr& drv)
{
    for (const char* sql : {"DELETE FROM BENCH_INS_BARE", "DELETE FROM BENCH_INS_DRV"})
    {
        QSqlQuery q {createResult(drv)};
        check(q.exec(sql), sql);
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    bench::BenchDatabase benchDb;
    // Opens the driver on the database that benchDb provides; both sides use this one connection.
    Driver::Ptr drv = benchDb.open();

    printf("Preparing %d rows...\n", fetchRows);
    prepareTables(drv);

    // Best of three runs each, alternating which side goes first
    double bareF = 1e9, drvF = 1e9, bareI = 1e9, drvI = 1e9;
    // Each fetch overwrites its checksum, so only the last run's sums are kept.
    qint64 sumBare = 0, sumDrv = 0;
    for (int run = 0; run < 3; ++run)
    {
        // Even runs put the bare loop first and odd runs the driver, so neither side always runs
        // after the other. The minimums start at 1e9 so the first measurement always replaces
        // them.
        if (run % 2 == 0)
        {
            bareF = qMin(bareF, bareFetch(drv, sumBare));
            drvF = qMin(drvF, driverFetch(drv, sumDrv));
            recreateInsertTables(drv);
            bareI = qMin(bareI, bareInsert(drv));
            recreateInsertTables(drv);
            drvI = qMin(drvI, driverInsert(drv));
        }
        else
        {
            drvF = qMin(drvF, driverFetch(drv, sumDrv));
            bareF = qMin(bareF, bareFetch(drv, sumBare));
            recreateInsertTables(drv);
            drvI = qMin(drvI, driverInsert(drv));
            recreateInsertTables(drv);
            bareI = qMin(bareI, bareInsert(drv));
        }
    }

    // The ratio is driver time over bare time, so a value above 1 means the driver is slower. For
    // example, 1.3 s against 1.0 s gives 1.30, exactly at the goal.
    printf("fetch  %7d rows: bare %.3f s, driver %.3f s, ratio %.2f (goal <= 1.3)\n", fetchRows,
           bareF, drvF, drvF / bareF);
    printf("insert %7d rows: bare %.3f s, driver %.3f s, ratio %.2f (goal <= 1.3)\n", insertRows,
           bareI, drvI, drvI / bareI);
    (void) sumBare;
    (void) sumDrv;
    return 0;
}
