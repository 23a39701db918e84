#include "models_list.h"
#include "common/functions.h"

#include "database/connect.h"
#include "database/firebird_driver.h"
#include "database/firebird_transact.h"
#include "database/sql_func.h"

#include <QSqlQuery>
#include <QSqlRecord>

using namespace communication;
using namespace communication::data;

namespace models {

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

    QSqlQuery q {db::firebird::createResult(transact)};
    if (!q.prepare(st.sql))
        return false;
    for (const auto& value : st.values)
        q.bindValue(value.first, value.second, QSql::In);
    if (!q.exec())
        return false;

    while (q.next())
    {
        Record record;
        readRow(record, q.record());
        list.append(record);
    }
    if (sql::fetchFailed(q))
        return false;

    QSqlQuery qcount {db::firebird::createResult(transact)};
    if (!qcount.prepare(st.countSql))
        return false;
    for (const auto& value : st.values)
        qcount.bindValue(value.first, value.second, QSql::In);
    paging.total = (qcount.exec() && qcount.next()) ? qcount.value(0).toInt() : -1;
    qcount.finish();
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
