// Report tasks against bare client-library loops on the same server and data,
// a score of N claims (default 1,000,000) over the 12 months of 2023:
//  - the federal report builder for the 12 months against the former way of
//    counting, the monthly staging and 216 counting statements with their
//    clearings in a bare loop (goal: at most 0.1), and against one bare
//    grouped statement that computes all 12 x 18 counts (goal: at most 1.3);
//  - the analytic report task against its ranking statement run bare and
//    fetched (goal: at most 1.2).
// Usage: report_bench [claims] [runs]; the best of the runs counts. The sides
// alternate from run to run, and every figure is printed as soon as it is
// measured.
//
// Runs on the server of the test fixture when VELMARA_TEST_FB_ENV names one,
// otherwise on a throwaway server of its own, in a fresh database.

#include "support/bench_db.h"

#include "reports/fed_statements.h"
#include "reports/report_statement.h"
#include "reports/create_report.h"
#include "reports/create_report_fed.h"

#include "database/connect.h"
#include "database/firebird_convert.h"
#include "database/firebird_driver.h"
#include "database/sql_func.h"

#include <ibase.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

using namespace db::firebird;
using namespace communication;
using bench::check;
using bench::checkStatus;

namespace {

// Score id of the seeded claims, as stored
const char scoreBytes[17] = "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F\x10";
const char* scoreLiteral = "X'0102030405060708090A0B0C0D0E0F10'";

void seed(const Driver::Ptr& drv, int claims)
{
    const QString fill =
        QString(
            "EXECUTE BLOCK AS DECLARE I INTEGER = 0; DECLARE K CHAR(16) CHARACTER SET OCTETS; BEGIN"
            " WHILE (I < %1) DO BEGIN"
            "  K = GEN_UUID();"
            "  INSERT INTO SYNC_DATA (GKEY, DATE_OT_PER, CODE_LPU, MKB1, VID_MP, PROFIL, SUM_RUB, MEE, EKMP)"
            "   VALUES (:K, DATEADD(MOD(:I, 365) DAY TO DATE '2023-01-01'), MOD(:I, 300) + 1,"
            "   'M' || MOD(:I, 500), MOD(:I, 4) + 1, MOD(:I, 60) + 1, MOD(:I, 9973) + 100.5,"
            "   MOD(:I, 5) - 1, MOD(:I, 7) - 2);"
            "  INSERT INTO SCORE_DATA (SCORE_ID, GKEY, MEE, EKMP) VALUES (%2, :K,"
            "   MOD(:I * 7919, 100000) / 100000.0, MOD(:I * 104729, 100000) / 100000.0);"
            "  I = I + 1; END END")
            .arg(claims)
            .arg(scoreLiteral);
    QSqlQuery q {createResult(drv)};
    check(q.exec(fill), "fill SYNC_DATA and SCORE_DATA");
    // The directory codes run 1..300, the same range as CODE_LPU above, so every seeded claim's
    // clinic has a NSI_LPU row.
    check(q.exec("EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= 300) DO BEGIN"
                 " INSERT INTO NSI_LPU (CODE, FULL_NAME, SHORT_NAME) VALUES (:I, 'Clinic ' || :I,"
                 " 'C' || :I); I = I + 1; END END"),
          "fill NSI_LPU");
    // Recomputes the selectivity of the score index after the bulk insert, so the report
    // statements are planned against the filled table.
    check(q.exec("SET STATISTICS INDEX PK_SCORE_DATA"), "statistics");
}

// Every seeded score row carries the one score id, so the first row is enough. The id is read back
// through the driver's conversion, which gives the task sides the value as the application reads
// it, while the bare sides bind scoreBytes directly.
QUuidEx storedScoreId(const Driver::Ptr& drv)
{
    QSqlQuery q {createResult(drv)};
    check(q.exec("SELECT FIRST 1 SCORE_ID FROM SCORE_DATA") && q.first(), "score id");
    QUuidEx id;
    sql::assignValue(id, q.record(), "SCORE_ID");
    return id;
}

// The report rows inserted by taskFederal and taskRanking refer to this row through TASK_ID, and
// the task object is constructed with the same id.
void insertTask(const Driver::Ptr& drv, const QUuidEx& id, const char* type)
{
    QSqlQuery q {createResult(drv)};
    check(sql::exec(q, "INSERT INTO TASK (ID, TASK_TYPE, NAME) VALUES (?, ?, ?)", id, QString(type),
                    QString("bench")),
          "task row");
}

// ---- bare client loop

struct Param
{
    // Selects which of the three value fields below a Param carries; the other two stay at their
    // empty defaults.
    enum Kind
    {
        Bytes,
        Date,
        Double
    } kind;
    // Points to 16 bytes that bareStatement copies when binding; the Param does not own them.
    const char* bytes;
    QDate date;
    double value;
};

Param bytesParam(const char* b)
{
    return {Param::Bytes, b, QDate(), 0};
}
Param dateParam(const QDate& d)
{
    return {Param::Date, nullptr, d, 0};
}
Param doubleParam(double v)
{
    return {Param::Double, nullptr, QDate(), v};
}

// Prepares, binds, executes and fetches every row; the first column of the
// last row as an integer when it is one
qint64 bareStatement(isc_db_handle* db, isc_tr_handle* tr, const QString& text,
                     const std::vector<Param>& params)
{
    ISC_STATUS status[20] = {0};
    isc_stmt_handle stmt = 0;
    isc_dsql_allocate_statement(status, db, &stmt);
    checkStatus(status, "allocate");

    // Starts with 8 output slots; prepare sets sqld to the real column count, and the descriptor
    // is grown further down when that count is larger.
    XSQLDA* out = static_cast<XSQLDA*>(calloc(1, XSQLDA_LENGTH(8)));
    out->version = SQLDA_VERSION1;
    out->sqln = 8;
    const QByteArray sql = text.toUtf8();
    isc_dsql_prepare(status, tr, &stmt, 0, sql.constData(), SQL_DIALECT_V6, out);
    checkStatus(status, sql.constData());

    XSQLDA* in = static_cast<XSQLDA*>(calloc(1, XSQLDA_LENGTH(8)));
    in->version = SQLDA_VERSION1;
    in->sqln = 8;
    // describe_bind sets sqld to the number of ? markers, which must equal the caller's list; for
    // example, each count statement takes five.
    isc_dsql_describe_bind(status, &stmt, SQL_DIALECT_V6, in);
    checkStatus(status, "describe bind");
    check(in->sqld == int(params.size()), "parameter count");

    std::vector<std::vector<char>> inBuf(params.size());
    std::vector<short> inInd(params.size(), 0);
    for (size_t i = 0; i < params.size(); ++i)
    {
        XSQLVAR& v = in->sqlvar[i];
        const Param& p = params[i];
        // 16 bytes hold the largest of the three kinds (the 16 octets); a date or a double uses
        // only its first bytes.
        inBuf[i].resize(16);
        switch (p.kind)
        {
            case Param::Bytes:
                // The low bit marks the variable nullable, so the client reads sqlind, where 0
                // means a value is present. Sixteen bytes of SQL_TEXT are sent unchanged.
                v.sqltype = SQL_TEXT | 1;
                v.sqllen = 16;
                memcpy(inBuf[i].data(), p.bytes, 16);
                break;
            case Param::Date:
            {
                // isc_encode_sql_date reads only the year, month and day of struct tm; tm_year
                // counts from 1900 and tm_mon from zero. For example, 2023-03-01 becomes tm_year
                // 123, tm_mon 2, tm_mday 1.
                v.sqltype = SQL_TYPE_DATE | 1;
                v.sqllen = sizeof(ISC_DATE);
                struct tm t = {};
                t.tm_year = p.date.year() - 1900;
                t.tm_mon = p.date.month() - 1;
                t.tm_mday = p.date.day();
                ISC_DATE d;
                isc_encode_sql_date(&t, &d);
                memcpy(inBuf[i].data(), &d, sizeof(d));
                break;
            }
            case Param::Double:
                v.sqltype = SQL_DOUBLE | 1;
                v.sqllen = sizeof(double);
                v.sqlscale = 0;
                memcpy(inBuf[i].data(), &p.value, sizeof(double));
                break;
        }
        v.sqldata = inBuf[i].data();
        v.sqlind = &inInd[i];
    }

    // Prepare fills only the first sqln entries, so a statement with more than 8 columns gets a
    // descriptor of exactly sqld slots and is described again.
    if (out->sqld > out->sqln)
    {
        const short columns = out->sqld;
        free(out);
        out = static_cast<XSQLDA*>(calloc(1, XSQLDA_LENGTH(columns)));
        out->version = SQLDA_VERSION1;
        out->sqln = columns;
        isc_dsql_describe(status, &stmt, SQL_DIALECT_V6, out);
        checkStatus(status, "describe");
    }
    std::vector<std::vector<char>> outBuf(size_t(out->sqld));
    std::vector<short> outInd(size_t(out->sqld));
    for (int i = 0; i < out->sqld; ++i)
    {
        XSQLVAR& v = out->sqlvar[i];
        // The two extra bytes leave room for the length prefix of a VARCHAR column, whose sqllen
        // counts only the data bytes.
        outBuf[size_t(i)].resize(size_t(v.sqllen) + 2);
        v.sqldata = outBuf[size_t(i)].data();
        v.sqlind = &outInd[size_t(i)];
    }

    // Statements without markers, such as the clearing statement, execute with no input
    // descriptor.
    isc_dsql_execute(status, tr, &stmt, SQL_DIALECT_V6, params.empty() ? nullptr : in);
    checkStatus(status, "execute");

    qint64 first = 0;
    if (out->sqld > 0)
    {
        // A fetch returns 0 for each row and 100 at the end of the cursor; an error also ends the
        // loop and is caught by the check after it. first is overwritten on each row, so the
        // result is the last row's first column when that is a non-null BIGINT, and 0 otherwise.
        while (isc_dsql_fetch(status, &stmt, SQL_DIALECT_V6, out) == 0)
        {
            const XSQLVAR& v = out->sqlvar[0];
            if ((v.sqltype & ~1) == SQL_INT64 && outInd[0] == 0)
                memcpy(&first, v.sqldata, sizeof(first));
        }
        checkStatus(status, "fetch");
    }
    isc_dsql_free_statement(status, &stmt, DSQL_drop);
    free(in);
    free(out);
    return first;
}

// The bare client binds by position, so named markers become ?, e.g. ":SCORE_ID AND :DATE_BEGIN"
// becomes "? AND ?". The params lists below are given in the order the names appear in the text.
QString positional(QString text)
{
    return text.replace(QRegularExpression(":[A-Z_]+"), "?");
}

// The federal report's statements, month by month, in one transaction
double bareFederal(const Driver::Ptr& drv, qint64& checksum)
{
    using namespace report::fed;
    QElapsedTimer timer;
    timer.start();

    ISC_STATUS status[20] = {0};
    isc_tr_handle tr = 0;
    isc_start_transaction(status, &tr, 1, drv->ibase(), 0, nullptr);
    checkStatus(status, "start transaction");

    const QString staging = positional(stagingStatement);
    const QString clearing = clearingStatement;
    qint64 sum = 0;
    // m runs from January 1 to December 1, and each month is bound as the half-open range [m,
    // next); December, for example, binds 2023-12-01 and 2024-01-01.
    for (QDate m = QDate(2023, 1, 1); m <= QDate(2023, 12, 31); m = m.addMonths(1))
    {
        const QDate next = m.addMonths(1);
        bareStatement(drv->ibase(), &tr, staging, {dateParam(m), dateParam(next)});
        // The counting statements are built and re-prepared one by one for each count, kind and
        // band, and the counts they return are summed into the checksum.
        for (Count c : {Count::Band, Count::Checked, Count::Defect})
            for (Kind k : {Kind::Mee, Kind::Ekmp})
                for (const Band& b : bands)
                    sum += bareStatement(drv->ibase(), &tr, positional(countStatement(k, c)),
                                         {bytesParam(scoreBytes), dateParam(m), dateParam(next),
                                          doubleParam(b.low), doubleParam(b.high)});
        // The staged month is cleared before the next month's staging runs.
        bareStatement(drv->ibase(), &tr, clearing, {});
    }
    // The staging, counting and clearing of the whole year are committed once, at the end.
    isc_commit_transaction(status, &tr);
    checkStatus(status, "commit");
    checksum = sum;
    return timer.nsecsElapsed() / 1e9;
}

// All months' counts in one grouped statement, fetched
double bareGrouped(const Driver::Ptr& drv)
{
    QElapsedTimer timer;
    timer.start();
    ISC_STATUS status[20] = {0};
    isc_tr_handle tr = 0;
    isc_start_transaction(status, &tr, 1, drv->ibase(), 0, nullptr);
    checkStatus(status, "start transaction");
    // The year is bound as [2023-01-01, 2024-01-01). All rows are fetched and discarded, and the
    // returned value is not used.
    bareStatement(drv->ibase(), &tr, positional(report::fed::periodStatement()),
                  {bytesParam(scoreBytes), dateParam(QDate(2023, 1, 1)),
                   dateParam(QDate(2024, 1, 1))});
    isc_commit_transaction(status, &tr);
    checkStatus(status, "commit");
    return timer.nsecsElapsed() / 1e9;
}

// The TASK and REPORT_FED rows are written before the timer starts, so only the task's run is
// timed. The period ends on 2023-12-31, where the bare sides use the exclusive bound 2024-01-01.
double taskFederal(const Driver::Ptr& drv, const QUuidEx& scoreId, const QString& tempRoot)
{
    const QUuidEx taskId {QUuid::createUuid()};
    insertTask(drv, taskId, "create_report_fed");
    {
        QSqlQuery q {createResult(drv)};
        check(sql::exec(q,
                        "INSERT INTO REPORT_FED (ID, TASK_ID, SCORE_ID, NAME, PERIOD_BEGIN,"
                        " PERIOD_END) VALUES (?, ?, ?, ?, ?, ?)",
                        QUuidEx(QUuid::createUuid()), taskId, scoreId, QString("RPE_BENCH"),
                        QDateTime(QDate(2023, 1, 1), QTime()),
                        QDateTime(QDate(2023, 12, 31), QTime())),
              "report row");
    }
    QElapsedTimer timer;
    timer.start();
    task::CreateReportFed t {taskId, QUuidEx()};
    // Events the task emits are discarded, so they take no part in the measurement.
    t.setEventSink([](const Message::Ptr&) {});
    report::fed::OutputParams params;
    params.tempRoot = tempRoot;
    t.setOutputParams(params);
    // wait blocks until the task thread ends. The return code is checked only after the elapsed
    // time has been read, so the check is not timed.
    t.taskStart();
    t.wait();
    const double elapsed = timer.nsecsElapsed() / 1e9;
    check(t.retCode() == 0, "federal report task");
    return elapsed;
}

// Both ranking sides build from these settings, so the bare statement and the task row describe
// the same report.
data::Report rankingReport(const QUuidEx& scoreId)
{
    data::Report r;
    r.scoreId = scoreId;
    r.type = ReportType::Lpu;
    r.ranging = ReportRanging::MeeRisk;
    r.sort = ReportSort::Descending;
    r.threshold = 0.5;
    r.recordCount = 10;
    return r;
}

double bareRanking(const Driver::Ptr& drv, const QUuidEx& scoreId)
{
    // The statement text is built before the timer starts; only execution and fetching are timed.
    const report::RankingStatement st = report::rankingStatement(rankingReport(scoreId));
    QElapsedTimer timer;
    timer.start();
    ISC_STATUS status[20] = {0};
    isc_tr_handle tr = 0;
    isc_start_transaction(status, &tr, 1, drv->ibase(), 0, nullptr);
    checkStatus(status, "start transaction");
    // The threshold is bound literally and must match rankingReport's 0.5; the parameter count
    // check in bareStatement fails if the statement's markers differ from these two.
    bareStatement(drv->ibase(), &tr, positional(st.sql),
                  {bytesParam(scoreBytes), doubleParam(0.5)});
    isc_commit_transaction(status, &tr);
    checkStatus(status, "commit");
    return timer.nsecsElapsed() / 1e9;
}

double taskRanking(const Driver::Ptr& drv, const QUuidEx& scoreId)
{
    const data::Report r = rankingReport(scoreId);
    const QUuidEx taskId {QUuid::createUuid()};
    insertTask(drv, taskId, "create_report");
    {
        QSqlQuery q {createResult(drv)};
        check(sql::exec(q,
                        "INSERT INTO REPORT (ID, TASK_ID, SCORE_ID, NAME, REPORT_TYPE,"
                        " THRESHOLD, RECORD_COUNT, RANGING_TYPE, SORT_TYPE)"
                        " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                        QUuidEx(QUuid::createUuid()), taskId, scoreId, QString("bench"), r.type,
                        r.threshold, r.recordCount, r.ranging, r.sort),
              "report row");
    }
    QElapsedTimer timer;
    timer.start();
    task::CreateReport t {taskId, QUuidEx()};
    t.setEventSink([](const Message::Ptr&) {});
    t.taskStart();
    t.wait();
    const double elapsed = timer.nsecsElapsed() / 1e9;
    check(t.retCode() == 0, "analytic report task");
    return elapsed;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // atoi yields 0 for text that is not a number, so the check below stops on such input as well
    // as on zero or negative values.
    const int claims = (argc > 1) ? atoi(argv[1]) : 1000000;
    const int runs = (argc > 2) ? atoi(argv[2]) : 1;
    check(claims > 0 && runs > 0, "usage: report_bench [claims] [runs]");

    bench::BenchDatabase benchDb;
    benchDb.configure();
    Driver::Ptr drv = benchDb.open();
    // The directory is removed when main returns; the federal task writes under its path.
    QTemporaryDir temp;
    check(temp.isValid(), "temporary directory");

    printf("Preparing a score of %d claims...\n", claims);
    fflush(stdout);
    seed(drv, claims);
    const QUuidEx scoreId = storedScoreId(drv);

    // Alternating, so that no side always comes first on the same server state
    double formerF = 1e9, groupedF = 1e9, taskF = 1e9, bareR = 1e9, taskR = 1e9;
    qint64 checksum = 0;
    // Only the best time of each side is kept, while every single run is printed at once.
    auto measure = [&](const char* what, double& best, const std::function<double()>& run) {
        const double t = run();
        best = qMin(best, t);
        printf("  %s: %.3f s\n", what, t);
        fflush(stdout);
    };
    auto federal = [&] {
        measure("federal report task", taskF,
                [&] { return taskFederal(drv, scoreId, temp.path()); });
    };
    auto grouped = [&] {
        measure("one grouped statement", groupedF, [&] { return bareGrouped(drv); });
    };
    auto former = [&] {
        measure("former 216 statements", formerF, [&] { return bareFederal(drv, checksum); });
    };
    auto ratio = [&](const char* what, double side, double base, const char* goal) {
        printf("%s, 12 months, %d claims: %.3f s against %.3f s, ratio %.2f (goal %s)\n", what,
               claims, side, base, side / base, goal);
        fflush(stdout);
    };
    auto ratios = [&] {
        if (taskF < 1e9 && groupedF < 1e9)
            ratio("federal report against one grouped statement", taskF, groupedF, "<= 1.3");
        if (taskF < 1e9 && formerF < 1e9)
            ratio("federal report against the former 216 statements", taskF, formerF, "<= 0.1");
    };
    // Even runs take the federal task first, odd runs the grouped statement first; the slow
    // 216-statement loop always comes last.
    for (int run = 0; run < runs; ++run)
    {
        printf("run %d\n", run + 1);
        // The figures stand as soon as the quick sides are measured
        const std::vector<std::function<void()>> sides =
            (run % 2 == 0) ? std::vector<std::function<void()>> {federal, grouped, former}
                           : std::vector<std::function<void()>> {grouped, federal, former};
        for (const auto& side : sides)
        {
            side();
            // Ratios are printed after each side, so a line appears as soon as its two sides have
            // figures and is repeated with the current bests later.
            ratios();
        }

        // The ranking pair alternates in the same way as the federal sides.
        if (run % 2 == 0)
        {
            measure("analytic report task", taskR, [&] { return taskRanking(drv, scoreId); });
            measure("bare ranking", bareR, [&] { return bareRanking(drv, scoreId); });
        }
        else
        {
            measure("bare ranking", bareR, [&] { return bareRanking(drv, scoreId); });
            measure("analytic report task", taskR, [&] { return taskRanking(drv, scoreId); });
        }
        // Prints the best times so far, so each run's line covers every earlier run.
        printf(
            "analytic ranking, %d claims: bare %.3f s, task %.3f s,"
            " ratio %.2f (goal <= 1.2)\n",
            claims, bareR, taskR, taskR / bareR);
        fflush(stdout);
    }
    (void) checksum;
    // The pool's connections are closed before the application object and the bench database go
    // out of scope.
    dbpool().close();
    return 0;
}
