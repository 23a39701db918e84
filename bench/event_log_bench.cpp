// Event-log burst: 10,000 event lines logged with their user and task and
// written to EVENT_LOG by the event-log saver, against a bare prepared-insert
// loop of the same rows through the client library alone, one transaction
// per batch of the logger's flush size. Prints the times and the ratio event log / bare (goal: at most 2.0).
//
// Runs on the server of the test fixture when VELMARA_TEST_FB_ENV names one,
// otherwise on a throwaway server of its own, in a fresh database.

#include "support/bench_db.h"

#include "common/event_log.h"

#include "database/connect.h"
#include "database/firebird_convert.h"
#include "database/firebird_driver.h"
#include "database/sql_func.h"

#include "shared/qt/config/config.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QSqlQuery>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <ibase.h>

using namespace db::firebird;
using bench::check;

namespace {

const int burstLines = 10000;
const char* const benchText = "bench line %1";

void exec(const Driver::Ptr& drv, const QString& sql)
{
    QSqlQuery q {createResult(drv)};
    check(q.exec(sql), qPrintable(sql));
}

int benchRows(const Driver::Ptr& drv)
{
    QSqlQuery q {createResult(drv)};
    check(q.exec("SELECT COUNT(*) FROM EVENT_LOG WHERE DESCRIPTION STARTING WITH 'bench line '")
              && q.next(),
          "count rows");
    return q.value(0).toInt();
}

void clearRows(const Driver::Ptr& drv)
{
    exec(drv, "DELETE FROM EVENT_LOG WHERE DESCRIPTION STARTING WITH 'bench line '");
}

// The same rows as the saver writes them through the client library alone:
// one prepared insert with positional parameters, one transaction per batch
double bareInsert(const Driver::Ptr& drv, const QUuidEx& userId, const QUuidEx& taskId,
                  int batchSize)
{
    QElapsedTimer timer;
    timer.start();
    const QByteArray location = QString("%1:%2").arg("event_log_bench.cpp").arg(__LINE__).toUtf8();
    const QByteArray user = userId.toRfc4122();
    const QByteArray task = taskId.toRfc4122();
    const char* insert =
        "INSERT INTO EVENT_LOG (CREATE_DATE, USER_ID, TASK_ID, LOG_LEVEL,"
        " DESCRIPTION, LOCATION, TASK_RET_CODE, TASK_LIFE) VALUES (?, ?, ?, ?, ?, ?, ?, ?)";

    ISC_STATUS status[20] = {0};
    isc_db_handle* db = drv->ibase();
    std::vector<char> daMem(XSQLDA_LENGTH(8));
    XSQLDA* in = reinterpret_cast<XSQLDA*>(daMem.data());
    in->version = SQLDA_VERSION1;
    in->sqln = 8;
    in->sqld = 8;

    ISC_TIMESTAMP created;
    ISC_LONG level = alog::Verbose, retCode = 0;
    short life = 1;
    char text[2 + 64];
    char place[2 + 64];
    short noNull = 0;
    auto bind = [&](int i, short type, short len, void* data) {
        XSQLVAR& v = in->sqlvar[i];
        v.sqltype = short(type | 1);
        v.sqllen = len;
        v.sqlscale = 0;
        v.sqldata = static_cast<char*>(data);
        v.sqlind = &noNull;
    };
    bind(0, SQL_TIMESTAMP, sizeof(created), &created);
    bind(1, SQL_TEXT, 16, const_cast<char*>(user.constData()));
    bind(2, SQL_TEXT, 16, const_cast<char*>(task.constData()));
    bind(3, SQL_LONG, sizeof(level), &level);
    bind(4, SQL_VARYING, 64, text);
    bind(5, SQL_VARYING, 64, place);
    bind(6, SQL_LONG, sizeof(retCode), &retCode);
    bind(7, SQL_SHORT, sizeof(life), &life);
    const short placeLen = short(location.size());
    memcpy(place, &placeLen, 2);
    memcpy(place + 2, location.constData(), size_t(placeLen));

    for (int first = 0; first < burstLines; first += batchSize)
    {
        isc_tr_handle tr = 0;
        isc_stmt_handle stmt = 0;
        isc_start_transaction(status, &tr, 1, db, 0, nullptr);
        bench::checkStatus(status, "begin");
        isc_dsql_allocate_statement(status, db, &stmt);
        bench::checkStatus(status, "allocate");
        isc_dsql_prepare(status, &tr, &stmt, 0, insert, SQL_DIALECT_V6, nullptr);
        bench::checkStatus(status, "bare prepare");
        for (int i = first; i < qMin(first + batchSize, burstLines); ++i)
        {
            created = toTimeStamp(QDateTime::currentDateTime());
            const QByteArray line = QString(benchText).arg(i).toUtf8();
            const short len = short(line.size());
            memcpy(text, &len, 2);
            memcpy(text + 2, line.constData(), size_t(len));
            isc_dsql_execute(status, &tr, &stmt, SQL_DIALECT_V6, in);
            bench::checkStatus(status, "bare insert");
        }
        isc_dsql_free_statement(status, &stmt, DSQL_drop);
        isc_commit_transaction(status, &tr);
        bench::checkStatus(status, "commit");
    }
    return timer.nsecsElapsed() / 1e9;
}

// Event lines through the logger until the saver has written them all
double eventLogBurst(const QUuidEx& userId, const QUuidEx& taskId)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < burstLines; ++i)
        alog::logger().verbose(alog_line_location, "Bench")
            << EventLog(benchText, i) << EventUser(userId) << EventTask(taskId, 0, 1);
    alog::logger().flush();
    alog::logger().waitingFlush();
    return timer.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    bench::BenchDatabase benchDb;
    benchDb.configure();
    Driver::Ptr drv = benchDb.open();

    const QUuidEx userId = QUuid::createUuid();
    const QUuidEx taskId = QUuid::createUuid();
    {
        QSqlQuery q {createResult(drv)};
        check(sql::exec(q, "INSERT INTO TASK (ID, TASK_TYPE, NAME) VALUES (?, 'learn_model', ?)",
                        taskId, QString("Задача для замера")),
              "insert task");
    }
    clearRows(drv);

    alog::logger().addSaver(alog::SaverPtr(new alog::EventLogSaver("eventlog", alog::Verbose)));
    alog::logger().start();
    const int batchSize = alog::logger().flushSize();

    // Best of three runs each, alternating so both see the same server state
    double bare = 1e9, events = 1e9;
    for (int run = 0; run < 3; ++run)
    {
        bare = qMin(bare, bareInsert(drv, userId, taskId, batchSize));
        check(benchRows(drv) == burstLines, "bare rows written");
        clearRows(drv);

        events = qMin(events, eventLogBurst(userId, taskId));
        check(benchRows(drv) == burstLines, "event rows written");
        clearRows(drv);
    }

    alog::logger().removeSaver("eventlog");
    exec(drv,
         QString("DELETE FROM TASK WHERE ID = x'%1'").arg(QString(taskId.toRfc4122().toHex())));
    alog::logger().stop();
    dbpool().close();

    printf(
        "event-log burst %d lines: bare insert loop %.3f s (batches of %d), "
        "event log %.3f s, ratio %.2f (goal <= 2.0)\n",
        burstLines, bare, batchSize, events, events / bare);
    return 0;
}
