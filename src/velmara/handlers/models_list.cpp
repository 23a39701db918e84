#include "models_list.h"
#include "common/functions.h"

#include "database/connect.h"
#include "database/firebird_driver.h"
#include "database/firebird_transact.h"
#include "database/sql_func.h"

#include <QSqlQuery>
#include <QSqlRecord>

#include <algorithm>
#include <cmath>


namespace models {

using namespace communication;
using namespace communication::data;

namespace {

// The page is chosen on the sort keys alone (a narrow sort), then its rows
// are read by primary key
const char* selectColumns =
    "SELECT C.ID, C.TASK_ID, C.USER_ID, C.NAME, C.DESCRIPTION, C.CREATE_DATE,"
    " C.PERIOD_BEGIN, C.PERIOD_END, C.IS_PUBLIC, C.IS_ARCHIVE, K.IS_PERIODIC";
const char* scoreColumns = ", C.MODEL_ID, C.SEND_STATUS, T.NAME AS TASK_NAME, M.NAME AS MODEL_NAME";
const char* selectKeys = "SELECT C.ID, T.IS_PERIODIC, C.CREATE_DATE";
const char* fromTable = " FROM %1 C LEFT JOIN TASK T ON T.ID = C.TASK_ID";
const char* whereAll = " WHERE (1 = 1)";
const char* orderBy = " ORDER BY T.IS_PERIODIC DESC, C.CREATE_DATE DESC";
const char* fromPage = " FROM (%1) K JOIN %2 C ON C.ID = K.ID";
const char* scoreJoins =
    " LEFT JOIN TASK T ON T.ID = C.TASK_ID LEFT JOIN MODEL M ON M.ID = C.MODEL_ID";
const char* pageOrderBy = " ORDER BY K.IS_PERIODIC DESC, K.CREATE_DATE DESC";

// The rows of the conditions (the join to TASK does not change their number)
const char* selectCount = "SELECT COUNT(*) FROM %1 C WHERE (1 = 1)";

// A page read one group of the order at a time. The order's groups are the
// rows of a periodic task (G 2), of another task (G 1) and of no task row
// (G 0). Within a group the rows are in creation order, which the
// descending creation-date index gives without a sort ("along the date"), or
// a group of few rows is read through its tasks and sorted ("by task").
const char* keysAlongDate =
    "SELECT FIRST %1 SKIP %2 C.ID, C.CREATE_DATE, %3 AS G FROM %4 C WHERE (1 = 1)%5"
    " AND %6 ORDER BY C.CREATE_DATE DESC";
const char* ofPeriodicTask =
    "EXISTS (SELECT 1 FROM TASK T WHERE T.ID = C.TASK_ID AND T.IS_PERIODIC = %1)";
const char* ofNoTask = "NOT EXISTS (SELECT 1 FROM TASK T WHERE T.ID = C.TASK_ID)";
// The left join keeps TASK the outer stream: the rows come through the
// task-id index of the table
const char* keysByTask =
    "SELECT FIRST %1 SKIP %2 C.ID, C.CREATE_DATE, %3 AS G"
    " FROM TASK T LEFT JOIN %4 C ON C.TASK_ID = T.ID"
    " WHERE T.IS_PERIODIC = %5 AND C.ID IS NOT NULL%6 ORDER BY C.CREATE_DATE DESC";
// The rows of a group up to a limit
const char* groupCountUpTo =
    "SELECT COUNT(*) FROM (SELECT FIRST %1 1 AS X FROM TASK T LEFT JOIN %2 C ON C.TASK_ID = T.ID"
    " WHERE T.IS_PERIODIC = %3 AND C.ID IS NOT NULL%4)";
const char* countOf = "SELECT COUNT(*) FROM (%1)";
const char* keysPart = "SELECT ID, CREATE_DATE, G FROM (%1)";
const char* groupColumns =
    "SELECT C.ID, C.TASK_ID, C.USER_ID, C.NAME, C.DESCRIPTION, C.CREATE_DATE,"
    " C.PERIOD_BEGIN, C.PERIOD_END, C.IS_PUBLIC, C.IS_ARCHIVE, T.IS_PERIODIC";
const char* modelJoins = " LEFT JOIN TASK T ON T.ID = C.TASK_ID";
const char* groupOrderBy = " ORDER BY K.G DESC, K.CREATE_DATE DESC";

const char* condId = " AND C.ID = :ID ";
const char* condTaskId = " AND C.TASK_ID = :TASK_ID ";
const char* condUserSelf = " AND C.USER_ID = :USER_ID ";
const char* condUserOther = " AND (C.USER_ID != :USER_ID AND C.IS_PUBLIC = 1) ";
const char* condUserAll = " AND (C.USER_ID = :USER_ID OR C.IS_PUBLIC = 1) ";
const char* condArchive = " AND C.IS_ARCHIVE = %1 ";
const char* condName = " AND C.NAME CONTAINING :NAME ";
const char* condCreateBegin = " AND C.CREATE_DATE >= :CREATE_DATE_BEGIN ";
const char* condCreateEnd = " AND C.CREATE_DATE <= :CREATE_DATE_END ";
const char* condPeriod = " AND C.PERIOD_BEGIN <= :PERIOD_END AND C.PERIOD_END >= :PERIOD_BEGIN ";
const char* condModelId = " AND C.MODEL_ID = :MODEL_ID ";

// Rows of other users only of the listed ones (the filter's own user stays)
const char* condOtherUsers = " AND (C.USER_ID = :OTHER_SELF_ID OR C.USER_ID IN (%1)) ";
const char* condOtherUsersNoSelf = " AND (C.USER_ID IS NULL OR C.USER_ID IN (%1)) ";
const char* otherUserParam = ":OTHER_USER_%1";

// A user sees his own rows and public ones
const char* condViewer = " AND (C.USER_ID = :VIEWER_ID OR C.IS_PUBLIC = 1) ";

template<typename T>
void addValue(ListStatement& st, const char* name, const T& value)
{
    st.values.append({QString::fromLatin1(name), sql::bindVariant(value)});
}

template<typename Record>
void readCommon(Record& record, const QSqlRecord& rec)
{
    sql::assignValue(record.id, rec, "ID");
    sql::assignValue(record.taskId, rec, "TASK_ID");
    sql::assignValue(record.name, rec, "NAME");
    sql::assignValue(record.description, rec, "DESCRIPTION");
    sql::assignValue(record.createDate, rec, "CREATE_DATE");
    sql::assignValue(record.period.begin, rec, "PERIOD_BEGIN");
    sql::assignValue(record.period.end, rec, "PERIOD_END");
    sql::assignValue(record.isPublic, rec, "IS_PUBLIC");
    sql::assignValue(record.isArchive, rec, "IS_ARCHIVE");
    sql::assignValue(record.isPeriodic, rec, "IS_PERIODIC");
}

void readRow(Model& model, const QSqlRecord& rec)
{
    sql::assignValue(model.userId, rec, "USER_ID");
    readCommon(model, rec);
}

void readRow(Score& score, const QSqlRecord& rec)
{
    sql::assignValue(score.userId, rec, "USER_ID");
    readCommon(score, rec);
    sql::assignValue(score.modelId, rec, "MODEL_ID");
    sql::assignValue(score.sendStatus, rec, "SEND_STATUS");
    sql::assignValue(score.taskName, rec, "TASK_NAME");
    sql::assignValue(score.modelName, rec, "MODEL_NAME");
}

// Runs statements on one transaction with all the list's values bound
class Reader
{
public:
    Reader(const ListStatement& st, const db::firebird::Transaction::Ptr& transact)
        : _st(st), _transact(transact)
    {}

    bool exec(QSqlQuery& q, const QString& sql) const
    {
        if (!q.prepare(sql))
            return false;
        for (const auto& value : _st.values)
            q.bindValue(value.first, value.second, QSql::In);
        return q.exec();
    }

    bool number(const QString& sql, qint64& value) const
    {
        QSqlQuery q {db::firebird::createResult(_transact)};
        if (!exec(q, sql) || !q.next())
            return false;
        value = q.value(0).toLongLong();
        return true;
    }

private:
    const ListStatement& _st;
    db::firebird::Transaction::Ptr _transact;
};

QString number(qint64 value)
{
    return QString::number(value);
}

// The page of a non-zero limit from its groups in order, each read along the
// date or by task, whichever reads fewer rows: a group read by task costs its
// rows, along the date the rows passed until the page's are found. A group
// below the root of (page end) x (total) rows is read by task. Empty text:
// no rows.
bool groupPage(const ListStatement& st, qint64 total, const Reader& reader, QString& sql)
{
    qint64 skip = st.offset;
    qint64 need = st.limit;
    sql.clear();
    if (skip >= total)
        return true;

    const qint64 small = qint64(std::sqrt(double(skip + need) * double(total))) + 1;
    QStringList parts;
    for (int group : {2, 1})
    {
        if (need == 0)
            break;
        const QString periodic = number(group - 1);
        qint64 rows = 0;
        if (!reader.number(QString::fromLatin1(groupCountUpTo)
                               .arg(number(small), st.table, periodic, st.conditions),
                           rows))
            return false;
        if (rows < small)
        {
            // All the group's rows are counted
            if (skip >= rows)
            {
                skip -= rows;
                continue;
            }
            const qint64 take = std::min(need, rows - skip);
            parts << QString::fromLatin1(keysByTask)
                         .arg(number(take), number(skip), number(group), st.table, periodic,
                              st.conditions);
            need -= take;
            skip = 0;
            continue;
        }

        const QString inGroup = QString::fromLatin1(ofPeriodicTask).arg(periodic);
        auto alongDate = [&](qint64 first) {
            return QString::fromLatin1(keysAlongDate)
                .arg(number(first), number(skip), number(group), st.table, st.conditions, inGroup);
        };
        if (!reader.number(QString::fromLatin1(countOf).arg(alongDate(need)), rows))
            return false;
        // A group that is not small holds more rows than the skip: the
        // page begins in it. Should it not, the whole order decides.
        if (rows == 0)
        {
            sql = st.sql;
            return true;
        }
        parts << alongDate(rows);
        need -= rows;
        skip = 0;
    }
    if (need > 0)
        parts << QString::fromLatin1(keysAlongDate)
                     .arg(number(need), number(skip), number(0), st.table, st.conditions,
                          QString::fromLatin1(ofNoTask));

    if (parts.isEmpty())
        return true;
    for (QString& part : parts)
        part = QString::fromLatin1(keysPart).arg(part);

    const bool isScore = (st.table == QLatin1String("SCORE"));
    sql = QString::fromLatin1(groupColumns);
    if (isScore)
        sql += QString::fromLatin1(scoreColumns);
    sql += QString::fromLatin1(fromPage).arg(parts.join(" UNION ALL "), st.table);
    sql += QString::fromLatin1(isScore ? scoreJoins : modelJoins);
    sql += QString::fromLatin1(groupOrderBy);
    return true;
}

template<typename Record>
bool runList(const ListStatement& st, PagingInfo& paging, QList<Record>& list)
{
    list.clear();

    // The page and the total see the same state of the tables
    db::firebird::Driver::Ptr dbcon = dbpool().connect();
    db::firebird::Transaction::Ptr transact = db::firebird::createTransact(dbcon);
    db::firebird::AutoRollbackTransact guard {transact};
    if (!transact->begin())
        return false;
    const Reader reader {st, transact};

    qint64 total = -1;
    if (!reader.number(st.countSql, total))
        total = -1;

    // Without a total the page is the one statement of the whole order
    QString sql = st.sql;
    if (st.limit != 0 && total >= 0 && !groupPage(st, total, reader, sql))
        return false;

    if (!sql.isEmpty())
    {
        QSqlQuery q {db::firebird::createResult(transact)};
        if (!reader.exec(q, sql))
            return false;
        while (q.next())
        {
            Record record;
            readRow(record, q.record());
            list.append(record);
        }
        if (sql::fetchFailed(q))
            return false;
    }

    paging.total = int(total);
    transact->commit();
    return true;
}

} // namespace

ListStatement listStatement(const QString& table, const PagingInfo& paging,
                            const ModelFilter& filter, const QUuidEx& modelId, const Viewer& viewer)
{
    const bool isScore = (table == QLatin1String("SCORE"));

    ListStatement st;
    QString sql; // the conditions

    if (!filter.id.isNull())
    {
        sql += condId;
        addValue(st, ":ID", filter.id);
    }
    if (!filter.taskId.isNull())
    {
        sql += condTaskId;
        addValue(st, ":TASK_ID", filter.taskId);
    }
    if (!filter.userId.isNull())
    {
        const char* cond = nullptr;
        switch (filter.show)
        {
            case filter::Show::Self:
                cond = condUserSelf;
                break;
            case filter::Show::Other:
                cond = condUserOther;
                break;
            case filter::Show::All:
                cond = condUserAll;
                break;
        }
        if (cond)
        {
            sql += cond;
            addValue(st, ":USER_ID", filter.userId);
        }
    }
    switch (filter.archive)
    {
        case filter::Archive::No:
            sql += QString::fromLatin1(condArchive).arg(0);
            break;
        case filter::Archive::Yes:
            sql += QString::fromLatin1(condArchive).arg(1);
            break;
        case filter::Archive::All:
            break;
    }
    if (!filter.name.isEmpty())
    {
        sql += condName;
        addValue(st, ":NAME", filter.name);
    }
    if (filter.createDate.begin.isValid())
    {
        sql += condCreateBegin;
        addValue(st, ":CREATE_DATE_BEGIN", filter.createDate.begin);
    }
    if (filter.createDate.end.isValid())
    {
        sql += condCreateEnd;
        addValue(st, ":CREATE_DATE_END", filter.createDate.end);
    }
    if (filter.dataPeriod.begin.isValid() && filter.dataPeriod.end.isValid())
    {
        sql += condPeriod;
        addValue(st, ":PERIOD_END", filter.dataPeriod.end);
        addValue(st, ":PERIOD_BEGIN", filter.dataPeriod.begin);
    }
    if (isScore && !modelId.isNull())
    {
        sql += condModelId;
        addValue(st, ":MODEL_ID", modelId);
    }

    const bool showOthers = (filter.show == filter::Show::Other
                             || filter.show == filter::Show::All);
    if (showOthers && !filter.otherUsers.isEmpty())
    {
        QStringList params;
        for (int i = 0; i < filter.otherUsers.count(); ++i)
        {
            params << QString::fromLatin1(otherUserParam).arg(i);
            st.values.append({params.last(), sql::bindVariant(filter.otherUsers[i])});
        }
        if (filter.userId.isNull())
        {
            sql += QString::fromLatin1(condOtherUsersNoSelf).arg(params.join(", "));
        }
        else
        {
            sql += QString::fromLatin1(condOtherUsers).arg(params.join(", "));
            addValue(st, ":OTHER_SELF_ID", filter.userId);
        }
    }

    if (!viewer.isAdmin)
    {
        sql += condViewer;
        addValue(st, ":VIEWER_ID", viewer.userId);
    }

    QString keys = QString::fromLatin1(selectKeys) + QString::fromLatin1(fromTable).arg(table)
                   + QString::fromLatin1(whereAll) + sql + QString::fromLatin1(orderBy);
    pagingPrepare(paging, keys);

    st.sql = QString::fromLatin1(selectColumns);
    if (isScore)
        st.sql += QString::fromLatin1(scoreColumns);
    st.sql += QString::fromLatin1(fromPage).arg(keys, table);
    if (isScore)
        st.sql += QString::fromLatin1(scoreJoins);
    st.sql += QString::fromLatin1(pageOrderBy);

    st.countSql = QString::fromLatin1(selectCount).arg(table) + sql;
    st.table = table;
    st.conditions = sql;
    st.limit = paging.limit;
    st.offset = paging.offset;
    return st;
}

bool contentList(const QString& table, PagingInfo& paging, const ModelFilter& filter,
                 QList<Model>& list, const Viewer& viewer)
{
    return runList(listStatement(table, paging, filter, QUuidEx(), viewer), paging, list);
}

bool contentList(const QString& table, PagingInfo& paging, const ScoreFilter& filter,
                 QList<Score>& list, const Viewer& viewer)
{
    return runList(listStatement(table, paging, filter, filter.modelId, viewer), paging, list);
}

} // namespace models
