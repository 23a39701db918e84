// Event-log burst: 10,000 event lines logged with their user and task and
// written to EVENT_LOG by the event-log saver, against a bare prepared-insert
// loop of the same rows with one transaction per batch of the logger's flush
// size. Prints the times and the ratio event log / bare (goal: at most 2.0).
//
// Runs on the server of the test fixture when VELMARA_TEST_FB_ENV names one,
// otherwise on a throwaway server of its own, in a fresh database.

#include "support/bench_db.h"

#include "event_log.h"

#include "database/connect.h"
#include "database/firebird_driver.h"
#include "database/sql_func.h"

#include "shared/qt/config/config.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QSqlQuery>

#include <cstdio>
#include <cstdlib>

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

// The same rows as the saver writes them, positional parameters, one
// transaction per batch
double bareInsert(const Driver::Ptr& drv, const QUuidEx& userId, const QUuidEx& taskId,
                  int batchSize)
{
    QElapsedTimer timer;
    timer.start();
    const QString location = QString("%1:%2").arg("event_log_bench.cpp").arg(__LINE__);
    for (int first = 0; first < burstLines; first += batchSize)
    {
        Transaction::Ptr tr = drv->createTransact();
        AutoRollbackTransact guard {tr};
        check(tr->begin(), "begin");
        {
            QSqlQuery q {createResult(tr)};
            check(q.prepare("INSERT INTO EVENT_LOG (CREATE_DATE, USER_ID, TASK_ID, LOG_LEVEL,"
                            " DESCRIPTION, LOCATION, TASK_RET_CODE, TASK_LIFE)"
                            " VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
                  "bare prepare");
            for (int i = first; i < qMin(first + batchSize, burstLines); ++i)
            {
                sql::addBindValue(q, QDateTime::currentDateTime(), userId, taskId,
                                  qint32(alog::Verbose), QString(benchText).arg(i), location,
                                  qint32(0), qint16(1));
                check(q.exec(), "bare insert");
            }
        }
        check(tr->commit(), "commit");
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
