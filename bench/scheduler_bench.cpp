// Scheduler: loadTasks on 10,000 TASK rows (half due, half not) against the
// same four statements in a bare client-library loop on the same server and
// data; and the start-to-running latency of a started task on an idle
// scheduler and with 20 running tasks (p50/p99). The latency includes the
// scheduler loop's own wait: a start request is taken at once, the task is
// started by the pass that follows the reload.
//
// The start command is posted through Scheduler::message(); until the task
// control handlers are built, the benchmark registers a stand-in for
// TaskStartNow that marks the row due as that command does and sets the
// pass flag.
//
// Runs on the server of the test fixture when VELMARA_TEST_FB_ENV names one,
// otherwise on a throwaway server of its own, in a fresh database.

#include "support/bench_db.h"

#include "tasks/base_task.h"
#include "tasks/clock.h"
#include "tasks/scheduler.h"

#include "database/connect.h"
#include "database/firebird_convert.h"
#include "database/firebird_driver.h"
#include "database/sql_func.h"

#include "shared/qt/communication/functions.h"
#include "shared/qt/config/config.h"

#include <ibase.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlQuery>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace communication;
using namespace db::firebird;
using bench::check;

namespace {

const int taskRows = 10000;
const int loadRounds = 20;
const int latencySamples = 30;

// The selection of due rows as loadTasks runs it, with positional parameters
const char* bareMaintenance[] = {
    "UPDATE TASK SET NEXT_DATETIME = RUN_DATETIME WHERE NEXT_DATETIME IS NULL",
    "DELETE FROM TASK WHERE USER_ID IS NOT NULL"
    " AND USER_ID <> char_to_uuid('00000000-0000-0000-0000-000000000000')"
    " AND NOT EXISTS (SELECT U.ID FROM USERS U WHERE U.ID = TASK.USER_ID)",
    "UPDATE TASK SET EXEC_STATUS = 0 WHERE EXEC_STATUS = 7"
    " AND NOT EXISTS (SELECT S.TASK_ID FROM SYNC_PLANNING S WHERE S.TASK_ID = TASK.ID)",
};

const char* bareSelect =
    "SELECT T.ID, T.TASK_TYPE, T.USER_ID FROM TASK T"
    " LEFT JOIN SYNC_PLANNING S ON S.TASK_ID = T.ID"
    " WHERE T.IS_ENABLED = 1 AND ("
    " (T.IS_PERIODIC = 0 AND T.NEXT_DATETIME <= ? AND T.IS_COMPLETE = 0 AND T.EXEC_STATUS IN (?, ?, ?, ?, ?))"
    " OR (T.IS_PERIODIC = 1 AND T.NEXT_DATETIME <= ? AND T.IS_COMPLETE = 0 AND T.EXEC_STATUS IN (?, ?, ?, ?, ?))"
    " OR (T.IS_PERIODIC = 1 AND T.FORCED = 1 AND T.IS_COMPLETE = 0 AND T.EXEC_STATUS IN (?, ?, ?, ?, ?))"
    " OR (T.EXEC_STATUS = ? AND S.IS_COMPLETE = 1)"
    " OR (T.EXEC_STATUS = ? AND DATEADD(MINUTE, T.ATTEMPT_INTERVAL, T.RUN_DATETIME) <= ?))";

void exec(const QString& sql)
{
    QSqlQuery q {createResult(dbpool().connect())};
    check(q.exec(sql), sql.toUtf8().constData());
}

// Half due (a minute ago), half due in a day; one-time learning rows of nobody
void seedTasks()
{
    exec("DELETE FROM TASK");
    exec("DELETE FROM SYNC_PLANNING");
    exec(QString(
             "EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN"
             " WHILE (I < %1) DO BEGIN"
             "  INSERT INTO TASK (ID, TASK_TYPE, NAME, RUN_DATETIME, NEXT_DATETIME, EXEC_STATUS)"
             "  VALUES (GEN_UUID(), 'learn_model', 'bench', CURRENT_TIMESTAMP,"
             "   IIF(MOD(:I, 2) = 0, DATEADD(-1 MINUTE TO CURRENT_TIMESTAMP), DATEADD(1 DAY TO CURRENT_TIMESTAMP)),"
             "   MOD(:I, 7));"
             "  I = I + 1; END END")
             .arg(taskRows));
}

// The four statements of the load in a bare client loop; the selected rows
// are read into the same values the scheduler reads
double bareLoad(Driver::Ptr drv, int& rows)
{
    ISC_STATUS status[20] = {0};
    isc_tr_handle tr = 0;
    isc_stmt_handle stmt = 0;
    QElapsedTimer timer;
    timer.start();

    for (const char* sql : bareMaintenance)
    {
        isc_start_transaction(status, &tr, 1, drv->ibase(), 0, nullptr);
        bench::checkStatus(status, "start transaction");
        isc_dsql_execute_immediate(status, drv->ibase(), &tr, 0, sql, SQL_DIALECT_V6, nullptr);
        bench::checkStatus(status, sql);
        isc_commit_transaction(status, &tr);
        bench::checkStatus(status, "commit");
    }

    isc_start_transaction(status, &tr, 1, drv->ibase(), 0, nullptr);
    bench::checkStatus(status, "start transaction");
    isc_dsql_allocate_statement(status, drv->ibase(), &stmt);
    XSQLDA* out = static_cast<XSQLDA*>(calloc(1, XSQLDA_LENGTH(3)));
    out->version = SQLDA_VERSION1;
    out->sqln = 3;
    isc_dsql_prepare(status, &tr, &stmt, 0, bareSelect, SQL_DIALECT_V6, out);
    bench::checkStatus(status, "prepare");

    XSQLDA* in = static_cast<XSQLDA*>(calloc(1, XSQLDA_LENGTH(20)));
    in->version = SQLDA_VERSION1;
    in->sqln = 20;
    isc_dsql_describe_bind(status, &stmt, SQL_DIALECT_V6, in);
    bench::checkStatus(status, "describe bind");

    const ISC_TIMESTAMP now = toTimeStamp(task::currentDateTime());
    const ISC_LONG statuses[] = {0, 2, 4, 6, 5};
    std::vector<ISC_LONG> ints(size_t(in->sqld));
    std::vector<short> inInds(size_t(in->sqld), 0);
    int s = 0;
    for (int i = 0; i < in->sqld; ++i)
    {
        XSQLVAR& v = in->sqlvar[i];
        v.sqlind = &inInds[size_t(i)];
        if ((v.sqltype & ~1) == SQL_TIMESTAMP)
        {
            v.sqldata = const_cast<char*>(reinterpret_cast<const char*>(&now));
            continue;
        }
        v.sqltype = SQL_LONG | (v.sqltype & 1);
        v.sqllen = sizeof(ISC_LONG);
        v.sqlscale = 0;
        ints[size_t(i)] = (s < 15) ? statuses[s % 5] : ((s == 15) ? 7 : 3);
        ++s;
        v.sqldata = reinterpret_cast<char*>(&ints[size_t(i)]);
    }

    std::vector<std::vector<char>> buffers(size_t(out->sqld));
    std::vector<short> inds(size_t(out->sqld));
    for (int i = 0; i < out->sqld; ++i)
    {
        XSQLVAR& v = out->sqlvar[i];
        buffers[size_t(i)].resize(size_t(v.sqllen) + 2);
        v.sqldata = buffers[size_t(i)].data();
        v.sqlind = &inds[size_t(i)];
    }
    isc_dsql_execute(status, &tr, &stmt, SQL_DIALECT_V6, in);
    bench::checkStatus(status, "execute");

    rows = 0;
    std::vector<std::pair<QUuidEx, QString>> selected;
    while (isc_dsql_fetch(status, &stmt, SQL_DIALECT_V6, out) == 0)
    {
        const QUuidEx id {QUuid::fromRfc4122(QByteArray(out->sqlvar[0].sqldata, 16))};
        short len = 0;
        memcpy(&len, out->sqlvar[1].sqldata, sizeof(len));
        const QString type = QString::fromUtf8(out->sqlvar[1].sqldata + 2, len);
        selected.emplace_back(id, type);
        ++rows;
    }
    isc_dsql_free_statement(status, &stmt, DSQL_drop);
    isc_commit_transaction(status, &tr);
    free(in);
    free(out);
    return timer.nsecsElapsed() / 1e9;
}

// A task that tells when it runs and holds until released
class BenchTask : public task::BaseTaskThread
{
public:
    BenchTask(TaskType type, const QUuidEx& id, const QUuidEx& userId)
        : task::BaseTaskThread(type, id, userId)
    {}
    ~BenchTask() override { wait(); }

    static std::atomic<qint64> startedAt; // microseconds
    static std::atomic<bool> releaseWatched;
    static std::atomic<bool> releaseBusy;
    static QUuidEx watched;

protected:
    void run() override
    {
        storeThreadId();
        const bool isWatched = (id() == watched);
        if (isWatched)
            startedAt = QDateTime::currentMSecsSinceEpoch() * 1000;
        std::atomic<bool>& release = isWatched ? releaseWatched : releaseBusy;
        while (!release && !threadStop())
            QThread::msleep(1);
        _retInfo = task::RetInfo(task::RetInfo::Success);
    }
};

std::atomic<qint64> BenchTask::startedAt {0};
std::atomic<bool> BenchTask::releaseWatched {false};
std::atomic<bool> BenchTask::releaseBusy {false};
QUuidEx BenchTask::watched;

// Stand-in of the start command: the row is due a minute ago, then a reload
class StartNow
{
public:
    explicit StartNow(task::Scheduler* s) : _scheduler(s) {}
    void handle(const Message::Ptr& m)
    {
        data::TaskStartNow start;
        readFromMessage(m, start);
        QSqlQuery q {createResult(dbpool().connect())};
        const QDateTime t = task::currentDateTime().addSecs(-60);
        check(sql::exec(q,
                        "UPDATE TASK SET RUN_DATETIME = ?, NEXT_DATETIME = ?, EXEC_STATUS = 0,"
                        " ATTEMPT_COUNTER = 0, IS_COMPLETE = 0 WHERE ID = ?",
                        t, t, start.taskId),
              "start now");
        _scheduler->awake();
    }
private:
    task::Scheduler* _scheduler;
};

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
    return v[i];
}

// Start-to-running latencies, ms
std::vector<double> latencies(int running)
{
    exec("DELETE FROM TASK");
    task::Scheduler::Hooks hooks;
    hooks.createTask = [](TaskType type, const QUuidEx& id, const QUuidEx& userId) {
        return task::BaseTask::Ptr(new BenchTask(type, id, userId));
    };
    task::Scheduler scheduler {hooks};
    StartNow startNow {&scheduler};
    scheduler.registration(command::TaskStartNow, &StartNow::handle, &startNow);

    // The busy tasks: periodic rows that keep running until the end
    BenchTask::releaseBusy = false;
    for (int i = 0; i < running; ++i)
        exec(
            "INSERT INTO TASK (ID, TASK_TYPE, NAME, RUN_DATETIME, NEXT_DATETIME, REGULARITY_DAY)"
            " VALUES (GEN_UUID(), 'learn_model', 'busy', CURRENT_TIMESTAMP,"
            " DATEADD(-1 MINUTE TO CURRENT_TIMESTAMP), 1)");
    const QUuidEx id {QUuid::createUuid()};
    BenchTask::watched = id;
    {
        QSqlQuery q {createResult(dbpool().connect())};
        check(sql::exec(q,
                        "INSERT INTO TASK (ID, TASK_TYPE, NAME, RUN_DATETIME, NEXT_DATETIME,"
                        " IS_COMPLETE) VALUES (?, 'learn_model', 'watched', ?, ?, 1)",
                        id, task::currentDateTime(), task::currentDateTime()),
              "watched row");
    }

    scheduler.start();
    QThread::msleep(3000); // the busy tasks start

    std::vector<double> res;
    for (int i = 0; i < latencySamples; ++i)
    {
        BenchTask::startedAt = 0;
        BenchTask::releaseWatched = false;
        data::TaskStartNow start;
        start.taskId = id;
        // Some moment within the loop's one-second wait
        QThread::msleep(137 + (i * 97) % 800);
        const qint64 sent = QDateTime::currentMSecsSinceEpoch() * 1000;
        scheduler.message(createMessage(start));
        while (BenchTask::startedAt == 0)
            QThread::usleep(200);
        res.push_back(double(BenchTask::startedAt - sent) / 1000.0);

        // The run ends and is recorded before the next start
        BenchTask::releaseWatched = true;
        QSqlQuery q {createResult(dbpool().connect())};
        qint32 complete = 0;
        while (complete == 0)
        {
            QThread::msleep(5);
            if (sql::exec(q, "SELECT IS_COMPLETE FROM TASK WHERE ID = ?", id) && q.first())
                sql::assignValue(complete, q.record(), "IS_COMPLETE");
        }
    }
    BenchTask::releaseBusy = true;
    BenchTask::releaseWatched = true;
    scheduler.stop(60000);
    return res;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    bench::BenchDatabase benchDb;
    benchDb.configure();

    // loadTasks against the bare loop, alternating
    seedTasks();
    task::Scheduler::Hooks none; // no task objects: the statements alone
    task::Scheduler scheduler {none};
    Driver::Ptr bare = benchDb.open();

    double tLoad = 0, tBare = 0;
    int rows = 0;
    for (int i = 0; i < loadRounds; ++i)
    {
        QElapsedTimer t;
        t.start();
        scheduler.loadTasks();
        tLoad += t.nsecsElapsed() / 1e9;
        tBare += bareLoad(bare, rows);
    }
    printf(
        "loadTasks, %d rows, %d due: %.2f ms per load, bare client loop %.2f ms;"
        " ratio %.2f (goal <= 1.5)\n",
        taskRows, rows, tLoad * 1000 / loadRounds, tBare * 1000 / loadRounds, tLoad / tBare);
    fflush(stdout);

    const std::vector<double> idle = latencies(0);
    const std::vector<double> busy = latencies(20);
    printf("start-to-running, idle scheduler: p50 %.1f ms, p99 %.1f ms\n", percentile(idle, 0.5),
           percentile(idle, 0.99));
    printf("start-to-running, 20 running tasks: p50 %.1f ms, p99 %.1f ms\n", percentile(busy, 0.5),
           percentile(busy, 0.99));
    printf("start-to-running p50, 20 running / idle: ratio %.2f (goal <= 1.5)\n",
           percentile(busy, 0.5) / percentile(idle, 0.5));
    printf("start-to-running p99, 20 running / idle: ratio %.2f (goal <= 1.5)\n",
           percentile(busy, 0.99) / percentile(idle, 0.99));
    return 0;
}
