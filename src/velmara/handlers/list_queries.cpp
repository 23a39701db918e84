#include "list_queries.h"
#include "common/functions.h"

#include "database/sql_func.h"

#include <cstring>

using namespace communication;

namespace {

const char* vidmpAll =
    "SELECT ID AS NSI_VIDMP__ID, VMPNAME AS NSI_VIDMP__VMPNAME"
    " FROM NSI_VIDMP ORDER BY ID";

// The score's codes are texts from the fund server: each distinct code once,
// as the number it is. The distinct values come from the SCORE_<column>_VALUES
// procedures, which find them along an index (db/schema/80_list_indexes.sql)
// instead of reading every row of the score. %1 is the test of integerCode: a
// text that is not such a number is no code and is left out, before it could
// fail the conversion
const char* vidmpOfScore =
    "SELECT S.VID_MP AS NSI_VIDMP__ID, V.VMPNAME AS NSI_VIDMP__VMPNAME"
    " FROM (SELECT DISTINCT CAST(TRIM(VAL) AS INTEGER) AS VID_MP"
    "       FROM SCORE_VID_MP_VALUES(?) WHERE %1) S"
    " LEFT JOIN NSI_VIDMP V ON V.ID = S.VID_MP"
    " ORDER BY S.VID_MP";

const char* profileAll =
    "SELECT ID AS NSI_PROFILE__ID, PRNAME AS NSI_PROFILE__PRNAME"
    " FROM NSI_PROFILE ORDER BY ID";

// A NULL profile of the score is kept and comes first
const char* profileOfScore =
    "SELECT S.PROFIL AS NSI_PROFILE__ID, P.PRNAME AS NSI_PROFILE__PRNAME"
    " FROM (SELECT DISTINCT CAST(TRIM(VAL) AS INTEGER) AS PROFIL"
    "       FROM SCORE_PROFIL_VALUES(?) WHERE VAL IS NULL OR %1) S"
    " LEFT JOIN NSI_PROFILE P ON P.ID = S.PROFIL"
    " ORDER BY S.PROFIL NULLS FIRST";

const char* lpuAll =
    "SELECT L.CODE AS NSI_LPU__CODE, L.FULL_NAME AS NSI_LPU__FULL_NAME,"
    " L.SHORT_NAME AS NSI_LPU__SHORT_NAME"
    " FROM NSI_LPU L WHERE (1 = 1)";
const char* lpuAllOrder = " ORDER BY L.CODE";

// SCORE_LPU_CODES gives the score's codes in their order with the names of
// NSI_LPU (db/schema/80_list_indexes.sql; its L.CODE is NULL for a code
// missing there): an ORDER BY here would sort every row together with its
// names of up to 1536 characters
const char* lpuOfScore =
    "SELECT L.CODE_LPU AS NSI_LPU__CODE, L.FULL_NAME AS NSI_LPU__FULL_NAME,"
    " L.SHORT_NAME AS NSI_LPU__SHORT_NAME"
    " FROM SCORE_LPU_CODES(?) L"
    " WHERE (1 = 1)";
const char* lpuOfScoreOrder = "";

// Digits of a non-negative INTEGER (NULL for NULL); %1 is the column
const char* integerCode =
    "(TRIM(%1) SIMILAR TO '[0-9]{1,9}'"
    " OR (TRIM(%1) SIMILAR TO '[0-9]{10}' AND TRIM(%1) <= '2147483647'))";

// The search text is bound with a width of its own, not the column's: a text
// longer than any code or name then matches nothing instead of failing. One
// longer than searchWidth is in no code and no name (searchNothing)
const int searchWidth = 1024;
const char* searchNothing = " AND (1 = 0)";

// A code missing from NSI_LPU has NULL columns here and never matches
const char* lpuSearch =
    " AND (CAST(L.CODE AS VARCHAR(16)) STARTING WITH CAST(? AS VARCHAR(1024))"
    " OR UPPER(L.FULL_NAME) LIKE CAST(? AS VARCHAR(1026)))";

const char* mkbAll =
    "SELECT M.MKB_CODE AS NSI_MKB__MKB_CODE, M.MKB_NAME AS NSI_MKB__MKB_NAME"
    " FROM NSI_MKB M WHERE (1 = 1)";
const char* mkbAllOrder = " ORDER BY M.MKB_CODE";

// Every reference code that starts with one of the score's diagnoses, by
// the diagnosis, then by the code. SCORE_MKB_CODES gives the rows in that
// order (db/schema/80_list_indexes.sql): an ORDER BY here would sort every
// row together with its name of up to 1024 characters, which costs several
// times the rest of the statement
const char* mkbOfScore =
    "SELECT M.MKB_CODE AS NSI_MKB__MKB_CODE, M.MKB_NAME AS NSI_MKB__MKB_NAME"
    " FROM SCORE_MKB_CODES(?) M"
    " WHERE (1 = 1)";
const char* mkbOfScoreOrder = "";

const char* mkbOnlyCode = " AND M.MKB_CODE IS NOT NULL";
const char* mkbSearch =
    " AND (UPPER(M.MKB_CODE) STARTING WITH CAST(? AS VARCHAR(1024))"
    " OR UPPER(M.MKB_NAME) LIKE CAST(? AS VARCHAR(1026)))";

// A page is chosen along an index on the conditions and the date alone (no
// join per skipped row), then its rows are read by their record keys
const char* eventLogKeys = "SELECT E.RDB$DB_KEY AS DB_KEY FROM EVENT_LOG E WHERE (1 = 1)";
const char* eventLogPage =
    "SELECT E.CREATE_DATE, E.USER_ID, E.TASK_ID, E.LOG_LEVEL, E.DESCRIPTION, E.LOCATION,"
    " U.NAME AS USER_NAME, T.NAME AS TASK_NAME"
    " FROM (%1) K"
    " JOIN EVENT_LOG E ON E.RDB$DB_KEY = K.DB_KEY"
    " LEFT JOIN USERS U ON E.USER_ID = U.ID"
    " LEFT JOIN TASK T ON E.TASK_ID = T.ID";
// The joins to USERS and TASK (by their keys) do not change the number
const char* eventLogCount = "SELECT COUNT(*) FROM EVENT_LOG E WHERE (1 = 1)";
// Without a task and dates the lines of the user filter are summed from the
// tally by user and hour (db/schema/80_list_indexes.sql) instead of read one
// by one. A page far down the order starts at the hour of its first line
// (found by the lines before each hour in the order) and skips only the
// lines of that hour before it: %1 the conditions, %2 the offset, %3 the
// order, %4 the page's bound of that hour.
const char* eventTallyCount = "SELECT COALESCE(SUM(E.N), 0) FROM EVENT_LOG_TALLY E WHERE (1 = 1)";
const char* eventTallyStart =
    "SELECT FIRST 1 %4 AS PAGE_START, %2 - T.BEFORE AS SKIP_IN"
    " FROM (SELECT H.HOUR_START, H.LINES,"
    "        SUM(H.LINES) OVER (ORDER BY H.HOUR_START%3) - H.LINES AS BEFORE"
    "       FROM (SELECT E.HOUR_START, SUM(E.N) AS LINES FROM EVENT_LOG_TALLY E"
    "             WHERE (1 = 1)%1 GROUP BY E.HOUR_START) H) T"
    " WHERE T.BEFORE + T.LINES > %2 ORDER BY T.HOUR_START%3";
const char* startAsc = "T.HOUR_START";
const char* startDesc = "DATEADD(1 HOUR TO T.HOUR_START)";
const char* eventFromAsc = " AND E.CREATE_DATE >= ?";
const char* eventFromDesc = " AND E.CREATE_DATE < ?";
const char* eventKeysFrom = "SELECT FIRST %1 SKIP ?";
const char* eventTask = " AND E.TASK_ID = ?";
const char* eventUser = " AND E.USER_ID = ?";
const char* eventUserOrNone = " AND (E.USER_ID = ? OR E.USER_ID IS NULL)";
const char* eventAnyUser = " AND E.USER_ID IS NOT NULL";
const char* eventBegin = " AND E.CREATE_DATE >= ?";
const char* eventEnd = " AND E.CREATE_DATE <= ?";
const char* eventOrderAsc = " ORDER BY E.CREATE_DATE";
const char* eventOrderDesc = " ORDER BY E.CREATE_DATE DESC";

// The search text in upper case: a prefix and a LIKE pattern
void addSearch(ListQuery& query, const char* condition, const QString& search)
{
    if (search.length() > searchWidth)
    {
        query.sql += QString::fromLatin1(searchNothing);
        return;
    }
    const QString text = search.toUpper();
    query.sql += QString::fromLatin1(condition);
    query.values << sql::bindVariant(text) << sql::bindVariant("%" + text + "%");
}

// The statement of a score's codes with the test of the column's codes
QString scoreCodesSql(const char* sql, const char* column)
{
    return QString::fromLatin1(sql).arg(QString::fromLatin1(integerCode).arg(column));
}

} // namespace

ListQuery nsiVidmpQuery(const data::NsiVidmpList& list)
{
    ListQuery query;
    if (list.scoreId.isNull())
        query.sql = QString::fromLatin1(vidmpAll);
    else
    {
        query.sql = scoreCodesSql(vidmpOfScore, "VAL");
        query.values << sql::bindVariant(list.scoreId);
    }
    return query;
}

ListQuery nsiProfileQuery(const data::NsiProfileList& list)
{
    ListQuery query;
    if (list.scoreId.isNull())
        query.sql = QString::fromLatin1(profileAll);
    else
    {
        query.sql = scoreCodesSql(profileOfScore, "VAL");
        query.values << sql::bindVariant(list.scoreId);
    }
    return query;
}

ListQuery nsiLpuQuery(const data::NsiLpuList& list)
{
    const bool ofScore = !list.filter.scoreId.isNull();

    ListQuery query;
    query.sql = QString::fromLatin1(ofScore ? lpuOfScore : lpuAll);
    if (ofScore)
        query.values << sql::bindVariant(list.filter.scoreId);
    if (!list.filter.lpuSearch.isEmpty())
        addSearch(query, lpuSearch, list.filter.lpuSearch);
    query.sql += QString::fromLatin1(ofScore ? lpuOfScoreOrder : lpuAllOrder);
    return query;
}

ListQuery nsiMkbQuery(const data::NsiMkbList& list)
{
    const bool ofScore = !list.filter.scoreId.isNull();

    ListQuery query;
    query.sql = QString::fromLatin1(ofScore ? mkbOfScore : mkbAll);
    if (ofScore)
        query.values << sql::bindVariant(list.filter.scoreId);
    if (list.filter.onlyMkbCode)
        query.sql += QString::fromLatin1(mkbOnlyCode);
    if (!list.filter.mkbSearch.isEmpty())
        addSearch(query, mkbSearch, list.filter.mkbSearch);
    query.sql += QString::fromLatin1(ofScore ? mkbOfScoreOrder : mkbAllOrder);
    return query;
}

ListQuery eventLogQuery(const data::EventLogList& list)
{
    const data::EventFilter& filter = list.filter;

    ListQuery query;
    QString conditions;

    if (!filter.taskId.isNull())
    {
        conditions += QString::fromLatin1(eventTask);
        query.values << sql::bindVariant(filter.taskId);
    }

    if (!filter.userId.isNull())
    {
        conditions += QString::fromLatin1(filter.selectAll ? eventUserOrNone : eventUser);
        query.values << sql::bindVariant(filter.userId);
    }
    else if (!filter.selectAll)
        conditions += QString::fromLatin1(eventAnyUser);

    if (filter.createDate.begin.isValid())
    {
        conditions += QString::fromLatin1(eventBegin);
        query.values << sql::bindVariant(filter.createDate.begin);
    }
    if (filter.createDate.end.isValid())
    {
        conditions += QString::fromLatin1(eventEnd);
        query.values << sql::bindVariant(filter.createDate.end);
    }

    const bool descend = filter.descendSort;
    const bool byUser = filter.taskId.isNull() && !filter.createDate.begin.isValid()
                        && !filter.createDate.end.isValid();
    const QString order = QString::fromLatin1(descend ? eventOrderDesc : eventOrderAsc);
    QString keys = QString::fromLatin1(eventLogKeys) + conditions;
    if (byUser && list.paging.limit != 0 && list.paging.offset != 0)
    {
        keys += QString::fromLatin1(descend ? eventFromDesc : eventFromAsc);
        keys.replace(0, int(strlen("SELECT")),
                     QString::fromLatin1(eventKeysFrom).arg(list.paging.limit));
        query.startSql = QString::fromLatin1(eventTallyStart)
                             .arg(conditions, QString::number(list.paging.offset),
                                  QString::fromLatin1(descend ? " DESC" : ""),
                                  QString::fromLatin1(descend ? startDesc : startAsc));
    }
    else
        pagingPrepare(list.paging, keys);
    keys += order;

    query.sql = QString::fromLatin1(eventLogPage).arg(keys) + order;
    query.countSql = QString::fromLatin1(byUser ? eventTallyCount : eventLogCount) + conditions;
    return query;
}
