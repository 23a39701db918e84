#include "garbage_collector.h"

#include "database/connect.h"
#include "database/sql_func.h"

#include "shared/logger/logger.h"
#include "shared/qt/quuidex.h"
#include "shared/safe_singleton.h"
#include "shared/thread/thread_utils.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVector>

#define log_error_m alog::logger().error(alog_line_location, "GarbageCollector")
#define log_info_m  alog::logger().info(alog_line_location, "GarbageCollector")

using namespace db::firebird;

namespace {

typedef QVector<QUuidEx> IdList;

// A statement and the name of its step, logged when it fails
struct Step
{
    const char* name;
    const char* sql;
};

const Step selectOldUsers = {"Выбор пользователей",
                             "SELECT ID FROM USERS WHERE IS_VALID = 0"
                             " AND DATEDIFF(MONTH, LAST_LOGON, CURRENT_DATE) > 3"};

// Everything a user owned, then the user; the user id is the one parameter.
// A model's dictionaries go before the model so that none is left behind.
const Step userSteps[] = {
    {"Очистка логов", "DELETE FROM EVENT_LOG WHERE USER_ID = ?"},
    {"Удаление данных модели",
     "DELETE FROM MODEL_DATA WHERE ID IN (SELECT ID FROM MODEL WHERE USER_ID = ?)"},
    {"Удаление настроек модели",
     "DELETE FROM MODEL_XGB WHERE ID IN (SELECT ID FROM MODEL WHERE USER_ID = ?)"},
    {"Удаление словаря модели",
     "DELETE FROM MODEL_DICTIONARY"
     " WHERE MODEL_ID IN (SELECT ID FROM MODEL WHERE USER_ID = ?)"},
    {"Удаление частотного словаря модели",
     "DELETE FROM MODEL_DICTIONARY_MOST_FREQ"
     " WHERE MODEL_ID IN (SELECT ID FROM MODEL WHERE USER_ID = ?)"},
    {"Удаление агрегатов модели",
     "DELETE FROM MODEL_AGGR WHERE MODEL_ID IN (SELECT ID FROM MODEL WHERE USER_ID = ?)"},
    {"Удаление модели", "DELETE FROM MODEL WHERE USER_ID = ?"},
    {"Удаление данных отчета",
     "DELETE FROM REPORT_DATA WHERE REPORT_ID IN (SELECT ID FROM REPORT WHERE USER_ID = ?)"},
    {"Удаление отчетов", "DELETE FROM REPORT WHERE USER_ID = ?"},
    {"Удаление федеральных отчетов", "DELETE FROM REPORT_FED WHERE USER_ID = ?"},
    {"Удаление даннных для оценок",
     "DELETE FROM SCORE_DATA WHERE SCORE_ID IN (SELECT ID FROM SCORE WHERE USER_ID = ?)"},
    {"Удалить оценки", "DELETE FROM SCORE WHERE USER_ID = ?"},
    {"Удаление оценкок пользователя", "DELETE FROM SYNC_PLANNING WHERE USER_ID = ?"},
    {"Удаление задач пользователя", "DELETE FROM TASK WHERE USER_ID = ?"},
    {"Удаление пользователя", "DELETE FROM USERS WHERE ID = ?"},
};

const Step deleteOldEvents = {
    "Удаление лог-таблицы",
    "DELETE FROM EVENT_LOG WHERE DATEDIFF(MONTH, CREATE_DATE, CURRENT_DATE) > 3"};
// The tally rows of the lines written and deleted since the last pass are
// folded into one row per user
const Step mergeEventTally = {"Удаление лог-таблицы", "EXECUTE PROCEDURE EVENT_LOG_TALLY_MERGE"};

const Step selectModels[] = {
    {"Выборка моделей не существующих пользователей",
     "SELECT MODEL.ID FROM MODEL LEFT JOIN USERS ON MODEL.USER_ID = USERS.ID"
     " WHERE MODEL.USER_ID IS NOT NULL AND USERS.ID IS NULL"},
    {"Выборка удаленных моделей",
     "SELECT MODEL.ID FROM MODEL LEFT JOIN TASK ON TASK.MODEL_ID = MODEL.ID"
     " WHERE MODEL.IS_ARCHIVE = 1 AND TASK.ID IS NULL"},
};

// The model id is the one parameter
const Step modelSteps[] = {
    {"Удаление бинарных данных модели", "DELETE FROM MODEL_DATA WHERE MODEL_DATA.ID = ?"},
    {"Удаление настроек модели", "DELETE FROM MODEL_XGB WHERE MODEL_XGB.ID = ?"},
    {"Удаление словаря модели", "DELETE FROM MODEL_DICTIONARY WHERE MODEL_DICTIONARY.MODEL_ID = ?"},
    {"Удаление частотного словаря модели",
     "DELETE FROM MODEL_DICTIONARY_MOST_FREQ WHERE MODEL_DICTIONARY_MOST_FREQ.MODEL_ID = ?"},
    {"Удаление агрегатов модели", "DELETE FROM MODEL_AGGR WHERE MODEL_AGGR.MODEL_ID = ?"},
    {"Удаление модели", "DELETE FROM MODEL WHERE ID = ?"},
};

const Step selectScores[] = {
    {"Выборка оценок с удалёнными пользователями",
     "SELECT SCORE.ID FROM SCORE LEFT JOIN USERS ON SCORE.USER_ID = USERS.ID"
     " WHERE SCORE.USER_ID IS NOT NULL AND USERS.ID IS NULL"},
    {"Выборка удаленных оценок",
     "SELECT SCORE.ID FROM SCORE LEFT JOIN REPORT ON REPORT.SCORE_ID = SCORE.ID"
     " WHERE SCORE.IS_ARCHIVE = 1 AND REPORT.ID IS NULL"},
};

// The score id is the one parameter
const Step scoreSteps[] = {
    {"Удаление данных оценок", "DELETE FROM SCORE_DATA WHERE SCORE_DATA.SCORE_ID = ?"},
    {"Удаление оценки", "DELETE FROM SCORE WHERE ID = ?"},
};

const Step reportSteps[] = {
    {"Удаление отчетов",
     "DELETE FROM REPORT WHERE REPORT.USER_ID IS NOT NULL"
     " AND NOT EXISTS (SELECT 1 FROM USERS WHERE USERS.ID = REPORT.USER_ID)"},
    {"Удаление федеральных отчетов",
     "DELETE FROM REPORT_FED WHERE REPORT_FED.USER_ID IS NOT NULL"
     " AND NOT EXISTS (SELECT 1 FROM USERS WHERE USERS.ID = REPORT_FED.USER_ID)"},
};

const Step selectLostReportData = {
    "Удаление данных отчетов",
    "SELECT DISTINCT REPORT_ID FROM REPORT_DATA"
    " WHERE NOT EXISTS (SELECT 1 FROM REPORT WHERE REPORT.ID = REPORT_DATA.REPORT_ID)"
    " AND NOT EXISTS (SELECT 1 FROM REPORT_FED WHERE REPORT_FED.ID = REPORT_DATA.REPORT_ID)"};

// The report id is the one parameter
const Step deleteLostReportData = {"Удаление словарей",
                                   "DELETE FROM REPORT_DATA WHERE REPORT_ID = ?"};

// Statements of one pass on one connection, each on a fresh statement object
// in its own internal transaction
class Pass
{
public:
    explicit Pass(const Driver::Ptr& drv) : _drv(drv) {}

    bool exec(const Step& step)
    {
        QSqlQuery q {createResult(_drv)};
        return sql::exec(q, step.sql) || failed(step);
    }

    bool exec(const Step& step, const QUuidEx& id)
    {
        QSqlQuery q {createResult(_drv)};
        return sql::exec(q, step.sql, id) || failed(step);
    }

    // Appends the first column of every row
    bool select(const Step& step, IdList& ids)
    {
        QSqlQuery q {createResult(_drv)};
        if (!sql::exec(q, step.sql))
            return failed(step);
        while (q.next())
        {
            QUuidEx id;
            sql::assignValue(id, q.record(), q.record().fieldName(0));
            ids.append(id);
        }
        if (sql::fetchFailed(q))
            return failed(step);
        return true;
    }

    // Each statement with each id, in order
    template<size_t N>
    bool execEach(const IdList& ids, const Step (&steps)[N])
    {
        for (const QUuidEx& id : ids)
            for (const Step& step : steps)
                if (!exec(step, id))
                    return false;
        return true;
    }

private:
    bool failed(const Step& step)
    {
        log_error_m << "Ошибка в запросе '" << step.name << "'";
        return false;
    }

    Driver::Ptr _drv;
};

} // namespace

void GarbageCollector::run()
{
    log_info_m << "Started";
    log_info_m << "Процесс сборки мусора запущен";

    _threadId = trd::gettid();
    if (collect())
        log_info_m << "Процесс сборки мусора завершен";
    else
        log_info_m << "Процесс сборки мусора прерван";

    log_info_m << "Stopped";
}

void GarbageCollector::threadStopEstablished()
{
    dbpool().abortOperation(_threadId);
}

bool GarbageCollector::collect()
{
    Pass pass {dbpool().connect()};

    // Step 1: users marked invalid long ago, with all their data
    IdList users;
    if (!pass.select(selectOldUsers, users) || !pass.execEach(users, userSteps))
        return false;

    // Step 2: old event-log lines
    if (!pass.exec(deleteOldEvents) || !pass.exec(mergeEventTally))
        return false;

    // Step 3: models of missing users and archived models no task uses
    IdList models;
    for (const Step& step : selectModels)
        if (!pass.select(step, models))
            return false;
    if (!pass.execEach(models, modelSteps))
        return false;

    // Step 4: scores of missing users and archived scores no report uses
    IdList scores;
    for (const Step& step : selectScores)
        if (!pass.select(step, scores))
            return false;
    if (!pass.execEach(scores, scoreSteps))
        return false;

    // Step 5: reports of missing users
    for (const Step& step : reportSteps)
        if (!pass.exec(step))
            return false;

    // Step 6: report data without a report
    IdList reports;
    if (!pass.select(selectLostReportData, reports))
        return false;
    for (const QUuidEx& id : reports)
        if (!pass.exec(deleteLostReportData, id))
            return false;

    return true;
}

GarbageCollector& garbageCollector()
{
    return safe_singleton<GarbageCollector>();
}
