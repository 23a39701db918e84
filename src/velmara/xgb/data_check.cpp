// Input-data check of the learning task: four counting queries on worker
// threads of their own

#include "sync/sync_check.h"

#include "common/event_log.h"
#include "database/connect.h"
#include "database/sql_func.h"

#include "shared/logger/logger.h"
#include "shared/thread/thread_utils.h"

#include <QMap>
#include <QSqlQuery>
#include <QThread>

#include <atomic>
#include <memory>
#include <thread>

#define log_error_m alog::logger().error(alog_line_location, "BaseTask")
#define log_warn_m  alog::logger().warn(alog_line_location, "BaseTask")
#define log_info_m  alog::logger().info(alog_line_location, "BaseTask")

namespace task {

namespace {

// Always returns exactly one row, holding 1 or 0, from the one-row system table.
const char* selectDataExists =
    "SELECT IIF(EXISTS(SELECT 1 FROM SYNC_DATA WHERE DATE_OT_PER BETWEEN ? AND ?), 1, 0)"
    " AS DATA_EXISTS FROM RDB$DATABASE";

// The inner query counts rows per DATE_OT_PER and the outer query sums those counts per month and
// year. Only rows with a non-negative MEE are counted.
const char* selectMonthsMee =
    "SELECT EMONTH, EYEAR, SUM(ROWCOUNT) AS ROWSUM FROM ("
    " SELECT EXTRACT(MONTH FROM DATE_OT_PER) AS EMONTH, EXTRACT(YEAR FROM DATE_OT_PER) AS EYEAR,"
    " COUNT(*) AS ROWCOUNT FROM SYNC_DATA"
    " WHERE DATE_OT_PER BETWEEN ? AND ? AND MEE >= 0 GROUP BY DATE_OT_PER)"
    " GROUP BY EMONTH, EYEAR";

const char* selectMonthsEkmp =
    "SELECT EMONTH, EYEAR, SUM(ROWCOUNT) AS ROWSUM FROM ("
    " SELECT EXTRACT(MONTH FROM DATE_OT_PER) AS EMONTH, EXTRACT(YEAR FROM DATE_OT_PER) AS EYEAR,"
    " COUNT(*) AS ROWCOUNT FROM SYNC_DATA"
    " WHERE DATE_OT_PER BETWEEN ? AND ? AND EKMP >= 0 GROUP BY DATE_OT_PER)"
    " GROUP BY EMONTH, EYEAR";

// NEGATIVE counts rows equal to zero and POSITIVE counts rows above zero. The period is bound
// twice, which gives four parameters.
const char* selectBalanceMee =
    "SELECT"
    " (SELECT COUNT(*) FROM SYNC_DATA WHERE DATE_OT_PER BETWEEN ? AND ? AND MEE = 0) AS NEGATIVE,"
    " (SELECT COUNT(*) FROM SYNC_DATA WHERE DATE_OT_PER BETWEEN ? AND ? AND MEE > 0) AS POSITIVE"
    " FROM RDB$DATABASE";

const char* selectBalanceEkmp =
    "SELECT"
    " (SELECT COUNT(*) FROM SYNC_DATA WHERE DATE_OT_PER BETWEEN ? AND ? AND EKMP = 0) AS NEGATIVE,"
    " (SELECT COUNT(*) FROM SYNC_DATA WHERE DATE_OT_PER BETWEEN ? AND ? AND EKMP > 0) AS POSITIVE"
    " FROM RDB$DATABASE";

// Index 0 names the MEE queries and index 1 the EKMP queries, matching the kind argument of the
// workers.
const char* kindNames[] = {u8"МЭЭ", u8"ЭКМП"};

// A month with this many labelled rows or fewer is reported
const qint64 thinMonth = 149999;

// A share of positive rows outside 15 to 25 percent is warned about.
const int ratioNormal = 20;
const int ratioDeviation = 5;

// Milliseconds between two looks at the workers.
const unsigned long pollInterval = 100;

// This must equal the number of startWorker calls, or the wait loop never ends.
const int workerCount = 4;

// What the workers write; shared with them, so that it outlives the call
// when the task's thread is terminated while they still run
struct CheckState
{
    QDateTime begin;
    QDateTime end;
    QMap<QDate, qint64> months[2];
    // 100 stands for no zero-valued rows in the period.
    int percent[2] = {100, 100};
    std::atomic<int> failed = {0};
    std::atomic<int> finished = {0};
    std::atomic<bool> stop = {false};
    trd::ThreadIdList threadIds;
};
typedef std::shared_ptr<CheckState> StatePtr;

// Each worker writes only months[kind] or percent[kind] of its own kind, so no two workers write
// the same field.
void countMonths(CheckState& s, int kind)
{
    QSqlQuery q {db::firebird::createResult(dbpool().connect())};
    // A stop raised before the statement starts counts as a failure, so the worker still ends and
    // is counted.
    if (s.stop || !sql::exec(q, kind ? selectMonthsEkmp : selectMonthsMee, s.begin, s.end))
    {
        ++s.failed;
        return;
    }
    while (q.next())
    {
        qint32 month = 0;
        qint32 year = 0;
        qint64 rows = 0;
        sql::assignValue(month, q.record(), "EMONTH");
        sql::assignValue(year, q.record(), "EYEAR");
        sql::assignValue(rows, q.record(), "ROWSUM");
        if (rows <= thinMonth)
            s.months[kind].insert(QDate(year, month, 1), rows);
    }
    if (sql::fetchFailed(q))
        ++s.failed;
}

void countBalance(CheckState& s, int kind)
{
    QSqlQuery q {db::firebird::createResult(dbpool().connect())};
    if (s.stop
        || !sql::exec(q, kind ? selectBalanceEkmp : selectBalanceMee, s.begin, s.end, s.begin,
                      s.end))
    {
        ++s.failed;
        return;
    }
    qint64 negative = 0;
    qint64 positive = 0;
    if (q.first())
    {
        sql::assignValue(negative, q.record(), "NEGATIVE");
        sql::assignValue(positive, q.record(), "POSITIVE");
    }
    else if (sql::fetchFailed(q))
    {
        ++s.failed;
        return;
    }
    // With 30 positive and 70 negative rows, this gives 30. With no negative rows it gives 100,
    // even when there are no positive rows either.
    s.percent[kind] = (negative < 1) ? 100 : int(positive * 100.0 / double(positive + negative));
}

void startWorker(const StatePtr& state, void (*job)(CheckState&, int), int kind)
{
    // The lambda holds its own copy of the shared pointer, so the state lives until the last
    // detached worker ends.
    std::thread([state, job, kind]() {
        {
            trd::ThreadIdLock registration {&state->threadIds};
            job(*state, kind);
        }
        // The inner scope ends the registration before finished is raised.
        ++state->finished;
    }).detach();
}

// The stop flag catches workers that have not reached their statement yet. abortOperation reaches
// the statements already running under the registered ids.
void cancelWorkers(CheckState& s)
{
    s.stop = true;
    s.threadIds.lock([](std::vector<int>& ids) {
        for (int id : ids)
            dbpool().abortOperation(id);
    });
}

} // namespace

// fmt is the caller's format for a thin month, filled with the kind name, the month as MM.yyyy and
// the row count.
RetInfo dataIsPresent(const BaseTaskThread* task, const char* fmt)
{
    const EventTask eventTask {task->id(), task->retCode(), 1};
    const EventUser eventUser {task->userId()};

    log_info_m << EventLog(u8"Проверка качества входных данных начата") << eventTask << eventUser;

    StatePtr state = std::make_shared<CheckState>();
    state->begin = task->period().begin;
    state->end = task->period().end;

    {
        // The existence check runs on the task's own thread. With no data, it returns NoData
        // before any worker starts.
        QSqlQuery q {db::firebird::createResult(dbpool().connect())};
        if (!sql::exec(q, selectDataExists, state->begin, state->end))
        {
            log_error_m << EventLog(u8"Ошибка выполнения SQL запроса") << eventTask << eventUser;
            return RetInfo(RetInfo::Sql);
        }
        qint32 exists = 0;
        if (q.first())
            sql::assignValue(exists, q.record(), "DATA_EXISTS");
        else if (sql::fetchFailed(q))
        {
            log_error_m << EventLog(u8"Ошибка выполнения SQL запроса") << eventTask << eventUser;
            return RetInfo(RetInfo::Sql);
        }
        if (exists == 0)
        {
            log_error_m << EventLog(u8"Отсутствуют данные для обучения") << eventTask << eventUser;
            return RetInfo(RetInfo::NoData);
        }
    }

    startWorker(state, &countMonths, 0);
    startWorker(state, &countMonths, 1);
    startWorker(state, &countBalance, 0);
    startWorker(state, &countBalance, 1);

    // A cancel may come before a worker has begun its statement: it is
    // repeated on every look until all have ended
    while (state->finished < workerCount)
    {
        if (task->threadStop())
            cancelWorkers(*state);
        QThread::msleep(pollInterval);
    }

    // A stop returns Interrupt before the failure count is looked at, because cancelled workers
    // count as failures.
    if (task->threadStop())
        return RetInfo(RetInfo::Interrupt);

    if (state->failed != 0)
    {
        log_error_m << EventLog(u8"Ошибка выполнения SQL запроса") << eventTask << eventUser;
        return RetInfo(RetInfo::Sql);
    }

    for (int kind = 0; kind < 2; ++kind)
    {
        const QMap<QDate, qint64>& months = state->months[kind];
        // A QMap is ordered by date, so walking backwards logs the newest month first.
        for (auto it = months.constEnd(); it != months.constBegin();)
        {
            --it;
            log_warn_m << EventLog(fmt, kindNames[kind], it.key().toString("MM.yyyy"),
                                   int(it.value()))
                       << eventTask << eventUser;
        }
    }
    for (int kind = 0; kind < 2; ++kind)
    {
        const int x = state->percent[kind];
        // A share of 12 falls below 15 and is logged as 12 and 88 percent.
        if (x < ratioNormal - ratioDeviation || x > ratioNormal + ratioDeviation)
            log_warn_m << EventLog(
                u8"Соотношение размеченных данных %1 имеет отклонение"
                u8" (с дефектом: %2%, без дефекта: %3%)",
                kindNames[kind], x, 100 - x)
                       << eventTask << eventUser;
    }

    log_info_m << EventLog(u8"Проверка качества входных данных завершена") << eventTask
               << eventUser;
    return RetInfo(RetInfo::Success);
}

} // namespace task
