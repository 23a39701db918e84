/*
 * Shared steps of the report commands: reading a score's period and name, fitting a requested
 * period into the score's, and posting the start of a report task. readScorePeriod runs on the
 * caller's query inside its write and answers its own failures through that write. readScoreName
 * instead opens a pooled connection of its own, outside any transaction of the caller.
 */
#include "report_common.h"

#include "database/connect.h"

#include "shared/qt/communication/functions.h"

using namespace communication;

namespace task {
namespace cmd {

namespace {

const char* selectScorePeriod = "SELECT PERIOD_BEGIN, PERIOD_END FROM SCORE WHERE ID = ?";

} // namespace

bool readScorePeriod(HandlerWrite& write, QSqlQuery& q, const QUuidEx& scoreId, QDateTime& begin,
                     QDateTime& end)
{
    if (!sql::exec(q, selectScorePeriod, scoreId))
    {
        write.fail(error::select_sql_statement);
        return false;
    }
    // No row can mean a failed fetch or a missing score, and fetchFailed tells the two apart.
    if (!q.first())
    {
        if (sql::fetchFailed(q))
            write.fail(error::select_sql_statement);
        else
            write.fail(error::score_not_found);
        return false;
    }
    sql::assignValue(begin, q.record(), "PERIOD_BEGIN");
    sql::assignValue(end, q.record(), "PERIOD_END");
    // Finishing frees the query so the caller can run its next statement on it.
    q.finish();
    return true;
}

Clamped clampPeriod(data::TimeRange& period, const QDateTime& scoreBegin, const QDateTime& scoreEnd)
{
    Clamped c;
    // For example, with a score from 1 to 31 and a request from 5 to 40, begin stays 5 and end
    // becomes 31, so only c.end is set.
    if (period.begin.isNull() || period.begin < scoreBegin)
    {
        period.begin = scoreBegin;
        c.begin = true;
    }
    if (period.end.isNull() || period.end > scoreEnd)
    {
        period.end = scoreEnd;
        c.end = true;
    }
    return c;
}

void postStart(const Env& env, const QUuidEx& taskId, const QUuidEx& userId)
{
    data::TaskStartNow start;
    start.taskId = taskId;
    start.userId = userId;
    Message::Ptr m = createMessage(start);
    // The mark lets the start be told apart from a start sent by a client.
    markInternal(m);
    post(env, m);
}

bool readScoreName(const char* sql, const QUuidEx& reportId, QString& scoreName)
{
    QSqlQuery q {db::firebird::createResult(dbpool().connect())};
    if (!sql::exec(q, sql, reportId))
        return false;
    // With no row, scoreName keeps its value and the result is still true, unless the fetch itself
    // failed.
    if (q.first())
        sql::assignValue(scoreName, q.record(), "SCORE_NAME");
    return !sql::fetchFailed(q);
}

} // namespace cmd
} // namespace task
