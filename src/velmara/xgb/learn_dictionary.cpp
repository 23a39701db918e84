// Intermediate data of a learning run: the dictionaries (counted here) and
// the aggregates of both kinds (by the schema's procedures) in one
// transaction. The steps run one after another on the task thread's
// connection, so a stop of the task cancels the statement running at that
// moment.

#include "dictionary_build.h"
#include "learn_model.h"

#include "common/event_log.h"
#include "database/connect.h"
#include "database/sql_func.h"

#include "shared/logger/logger.h"
#include "shared/qt/logger/logger_operators.h"

// Log shortcuts that tag each message with the LearnModel module name.
#define log_error_m alog::logger().error(alog_line_location, "LearnModel")
#define log_info_m  alog::logger().info(alog_line_location, "LearnModel")
#define log_debug_m alog::logger().debug(alog_line_location, "LearnModel")

namespace task {

namespace {

// progressText opens the debug lines before and after the step, and failureText opens the one on
// its failure.
struct BuildStep
{
    const char* sql; // nullptr: buildDictionary
    const char* progressText;
    const char* failureText;
};

// Steps run in this order; each SQL step takes the model id and the period bounds as its three
// parameters, and the last argument of MAKE_AGGR is written into the text.
const BuildStep buildSteps[] = {
    {nullptr, u8"Создание словаря для модели: ", u8"В процессе создания словаря для модели: "},
    {"EXECUTE PROCEDURE MAKE_DICTIONARY_MOST_FREQ(?, ?, ?)",
     u8"Создание частотного словаря для модели: ",
     u8"В процессе создания частотного словаря для модели: "},
    {"EXECUTE PROCEDURE MAKE_AGGR(?, ?, ?, 0)", u8"Создание агрегатов (МЭЭ) для модели: ",
     u8"В процессе создания агрегатов (МЭЭ) для модели: "},
    {"EXECUTE PROCEDURE MAKE_AGGR(?, ?, ?, 1)", u8"Создание агрегатов (ЭКМП) для модели: ",
     u8"В процессе создания агрегатов (ЭКМП) для модели: "},
};

} // namespace

// Returns Sql for a failed begin, step or commit, Interrupt for a stop, and Success after the
// commit.
RetInfo LearnModel::makeDictionary()
{
    log_info_m << EventLog(u8"Процедура создания промежуточных данных начата")
               << EventTask(id(), retCode(), 1) << EventUser(userId());

    // Every step shares this one transaction, so none of their rows are committed unless all of
    // them succeed.
    db::firebird::Transaction::Ptr transact = dbpool().connect()->createTransact();
    if (!transact->begin())
    {
        log_error_m << EventLog(u8"Ошибка старта SQL транзакции") << EventTask(id(), retCode(), 1)
                    << EventUser(userId());
        return RetInfo(RetInfo::Sql);
    }
    db::firebird::AutoRollbackTransact rollback {transact};

    // A failed step does not end the loop; the later steps still run, and this count decides the
    // outcome below.
    int failed = 0;
    for (const BuildStep& step : buildSteps)
    {
        // A stop is checked only between steps.
        if (stopRequested())
            break;

        const QString model = _modelId.toString(QUuid::WithoutBraces);
        log_debug_m << QString::fromUtf8(step.progressText) << model << u8" выполняется.";
        bool ok = false;
        if (step.sql)
        {
            QSqlQuery q {db::firebird::createResult(transact)};
            // The three placeholders take the model id and the period's begin and end, in that
            // order.
            ok = sql::exec(q, step.sql, _modelId, _period.begin, _period.end);
        }
        else
            ok = buildDictionary(transact, _modelId, _period.begin, _period.end);
        if (!ok)
        {
            ++failed;
            log_debug_m << QString::fromUtf8(step.failureText) << model << u8" возникла ошибка.";
        }
        log_debug_m << QString::fromUtf8(step.progressText) << model << u8" завершено.";
    }

    // A stop returns Interrupt without a commit, even when every step has already run.
    if (stopRequested())
        return RetInfo(RetInfo::Interrupt);

    if (failed != 0)
    {
        log_error_m << EventLog(u8"Ошибка выполнения SQL запроса") << EventTask(id(), retCode(), 1)
                    << EventUser(userId());
        return RetInfo(RetInfo::Sql);
    }
    // The commit happens only when no step failed and no stop came.
    if (!transact->commit())
    {
        log_error_m << EventLog(u8"Ошибка подтверждения SQL транзакции")
                    << EventTask(id(), retCode(), 1) << EventUser(userId());
        return RetInfo(RetInfo::Sql);
    }
    log_info_m << EventLog(u8"Процедура создания промежуточных данных завершена")
               << EventTask(id(), retCode(), 1) << EventUser(userId());
    return RetInfo(RetInfo::Success);
}

} // namespace task
