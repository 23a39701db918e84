/*
 * Runs a model-learning task with a new model id per task object, settings from the base config
 * and the task's period from TASK. runSteps checks the data, builds the dictionaries, learns both
 * score types and stores the model. It then replaces _period with the previous calendar month, and
 * the second data check and both F-measure steps run after that shift. insertModel runs before the
 * shift, so it is handed the learning period. After success, a periodic task starts its dependent
 * scoring tasks, and sanitize hands the model id to removeModelRows, only logging a failure.
 */
#include "learn_model.h"
#include "tasks/clock.h"
#include "learn_recovery.h"
#include "tasks/scheduler.h"
#include "sync/sync_check.h"
#include "tasks/utils.h"

#include "common/event_log.h"
#include "database/connect.h"
#include "database/sql_func.h"

#include "shared/logger/logger.h"
#include "shared/qt/communication/functions.h"
#include "shared/qt/config/config.h"
#include "shared/qt/logger/logger_operators.h"

#include <QDir>
#include <QThread>

#include <exception>

#define log_error_m   alog::logger().error(alog_line_location, "LearnModel")
#define log_warn_m    alog::logger().warn(alog_line_location, "LearnModel")
#define log_info_m    alog::logger().info(alog_line_location, "LearnModel")
#define log_verbose_m alog::logger().verbose(alog_line_location, "LearnModel")
#define log_debug_m   alog::logger().debug(alog_line_location, "LearnModel")

using namespace communication;

namespace task {

namespace {

const char* learnTitle = u8"Обучение";

const char* selectLearnPeriod =
    "SELECT PERIOD_BEGIN, PERIOD_END, REL_PERIOD_DURATION FROM TASK WHERE ID = :ID";

const char* modelFields =
    "ID, TASK_ID, USER_ID, NAME, DESCRIPTION, CREATE_DATE, PERIOD_BEGIN, PERIOD_END,"
    " IS_PUBLIC, OUTDATED_ROWS";


// Children are periodic tasks of the given type whose PARENT_ID is the bound id and whose user
// matches, with NULL matching NULL through IS NOT DISTINCT FROM.
const char* selectChildren =
    "SELECT ID FROM TASK WHERE TASK_TYPE = :TASK_TYPE AND PARENT_ID = :MODEL_ID"
    " AND USER_ID IS NOT DISTINCT FROM :USER_ID AND IS_PERIODIC = 1 AND RUN_CHILD_TASK = 1";

} // namespace

// A new random id per task object; the dump file names and the dictionary and model rows are keyed
// by it.
LearnModel::LearnModel(const QUuidEx& taskId, const QUuidEx& userId)
    : StepTask(TaskType::LearnModel, taskId, userId, learnTitle, "LearnModel"),
      _modelId(QUuid::createUuid())
{}

LearnModel::~LearnModel()
{
    log_debug_m << "Call ~LearnModel() TaskId: " << id();
}

// Example: dir "dumps" and name "mee.csv" give "dumps/<model id>_mee.csv"; an empty dir leaves the
// bare file name, relative to the working directory.
QString LearnModel::dumpPath(const QString& name) const
{
    const QString file = _modelId.toString(QUuid::WithoutBraces) + "_" + name;
    return _dumpDir.isEmpty() ? file : _dumpDir + "/" + file;
}

void LearnModel::readSettings()
{
    YamlConfig& conf = config::base();
    // Defaults are assigned before each lookup, which reads into the same variable.
    _thresholdStep = 0.01;
    conf.getValue("learn_model.threshold_step", _thresholdStep);
    if (!(_thresholdStep > 0.0))
    {
        // A step of 0 or below would never end the sweep
        log_error_m << "Threshold step must be above 0: " << _thresholdStep
                    << "; the default 0.01 is used";
        _thresholdStep = 0.01;
    }

    _dumpFlush = false;
    conf.getValue("dump.flush", _dumpFlush);
    // The directory is read only when flushing is on; a missing directory is logged but not
    // created, and the value is kept.
    if (_dumpFlush)
    {
        log_debug_m << "Dump flush enabled";
        _dumpDir.clear();
        conf.getValue("dump.dir", _dumpDir);
        if (!_dumpDir.isEmpty() && !QDir(_dumpDir).exists())
            log_error_m << "Dump directory not exists: " << _dumpDir;
    }
    else
        log_debug_m << "Dump flush disabled";
}

bool LearnModel::runSteps()
{
    // The first stepCheck that fails ends the run, so later steps never run after a failed one.
    if (!stepCheck(dataIsPresent(this,
                                 u8"Недостаточно размеченных данных для корректного"
                                 u8" обучения по %1 (период: %2, размеченных строк: %3)"),
                   u8"Ошибка проверки данных для задачи"))
        return false;
    if (!stepCheck(makeDictionary(), u8"Ошибка создания промежуточных данных для задачи"))
        return false;
    if (!stepCheck(makeLearn(ScoreType::MEE), u8"Ошибка обучения МЭЭ"))
        return false;
    if (!stepCheck(makeLearn(ScoreType::EKMP), u8"Ошибка обучения ЭКМП"))
        return false;
    if (!stepCheck(insertModel(), u8"Ошибка сохранения модели"))
        return false;

    // Must follow insertModel, which is given _period; every step below runs on the shifted month.
    fmeraShiftPeriod();

    if (!stepCheck(dataIsPresent(this,
                                 u8"Недостаточно размеченных данных для корректного"
                                 u8" расчета F-меры %1 (период: %2, размеченных строк: %3)"),
                   u8"Ошибка проверки данных для расчета F-меры"))
        return false;
    if (!stepCheck(FMeasure(ScoreType::MEE), u8"Ошибка при вычислении F-меры для %1",
                   QString::fromUtf8(u8"МЭЭ")))
        return false;
    return stepCheck(FMeasure(ScoreType::EKMP), u8"Ошибка при вычислении F-меры для %1",
                     QString::fromUtf8(u8"ЭКМП"));
}

void LearnModel::afterSuccess()
{
    // Only periodic tasks start children.
    if (!isPeriodic())
        return;
    // A failure here replaces _retInfo and is logged as a warning; the learning steps have already
    // finished.
    _retInfo = startChild();
    if (!_retInfo.isSuccess())
        log_warn_m << EventLog(u8"Не удалось запустить зависимые задачи")
                   << EventTask(id(), retCode(), 1) << EventUser(userId());
}

RetInfo LearnModel::initPeriod()
{
    QSqlQuery q {db::firebird::createResult(dbpool().connect())};
    if (!q.prepare(selectLearnPeriod))
    {
        log_error_m << EventLog(sqlPrepareError) << EventTask(id(), retCode(), 1)
                    << EventUser(userId());
        return RetInfo(RetInfo::Sql);
    }
    sql::bindValue(q, ":ID", id());
    if (!q.exec())
    {
        log_error_m << EventLog(sqlExecError) << EventTask(id(), retCode(), 1)
                    << EventUser(userId());
        return RetInfo(RetInfo::Sql);
    }
    // first() fails both on an empty result and on a fetch error, and fetchFailed picks which
    // error is logged.
    if (!q.first())
    {
        log_error_m << EventLog(sql::fetchFailed(q) ? sqlExecError : sqlEmptyError)
                    << EventTask(id(), retCode(), 1) << EventUser(userId());
        return RetInfo(RetInfo::Sql);
    }
    sql::assignValue(_period.begin, q.record(), "PERIOD_BEGIN");
    sql::assignValue(_period.end, q.record(), "PERIOD_END");
    sql::assignValue(_relPeriodDuration, q.record(), "REL_PERIOD_DURATION");

    // A negative duration is clamped to 0 before narrowing, so -3 becomes 0 and 12 stays 12.
    if (isPeriodic())
        initLearnPeriod(_period, quint16(qMax<qint16>(_relPeriodDuration, 0)));
    return RetInfo(RetInfo::Success);
}

void LearnModel::fmeraShiftPeriod()
{
    // Any begin inside a month gives the first and last days of the month before, both at the
    // start of their day; _period no longer holds the learning period afterwards.
    const QDateTime month = _period.begin.addMonths(-1);
    data::TimeRange shifted;
    shifted.begin = startOfDay(firstDay(month));
    shifted.end = startOfDay(lastDay(month));
    log_verbose_m << "F-mera period: " << shifted.begin << " - " << shifted.end
                  << ". TaskId: " << id() << ". Task period: " << _period.begin << " - "
                  << _period.end;
    _period = shifted;
}

RetInfo LearnModel::insertModel()
{
    return insertResult("MODEL", modelFields, _modelId, _period, nullptr,
                        [](QSqlQuery& ins, const TaskRow& row) {
                            sql::bindValue(ins, ":USER_ID", row.owner);
                        });
}

void LearnModel::sanitize()
{
    // Uses a connection from the pool rather than a task transaction, and a failure is only
    // logged.
    QSqlQuery q {db::firebird::createResult(dbpool().connect())};
    if (!removeModelRows(q, _modelId))
        log_error_m << EventLog(sqlExecError) << EventTask(id(), retCode(), 1)
                    << EventUser(userId());
}

RetInfo LearnModel::startChild()
{
    QSqlQuery q {db::firebird::createResult(dbpool().connect())};
    if (!q.prepare(selectChildren))
    {
        log_error_m << EventLog(sqlPrepareError) << EventTask(id(), retCode(), 1)
                    << EventUser(userId());
        return RetInfo(RetInfo::Sql);
    }
    // :MODEL_ID receives the task id, which is the children's parent.
    sql::bindValue(q, ":TASK_TYPE", QString("score_calc"));
    sql::bindValue(q, ":MODEL_ID", id());
    sql::bindValue(q, ":USER_ID", userId());
    if (!q.exec())
    {
        log_error_m << EventLog(sqlExecError) << EventTask(id(), retCode(), 1)
                    << EventUser(userId());
        return RetInfo(RetInfo::Sql);
    }
    while (q.next())
    {
        QUuidEx childId;
        sql::assignValue(childId, q.record(), "ID");
        log_info_m << EventLog(
            u8"Запуск зависимой задачи 'Применение': %1; Родительская задача: %2", childId, id())
                   << EventTask(id(), retCode(), 1) << EventUser(userId());

        data::TaskStartNow start;
        start.taskId = childId;
        start.userId = userId();
        Message::Ptr m = createMessage(start);
        markInternal(m); // a periodic child needs no administrator
        // Messages already sent stay sent if a later fetch fails and Sql is returned.
        scheduler().message(m);
    }
    if (sql::fetchFailed(q))
    {
        log_error_m << EventLog(sqlExecError) << EventTask(id(), retCode(), 1)
                    << EventUser(userId());
        return RetInfo(RetInfo::Sql);
    }
    return RetInfo(RetInfo::Success);
}

} // namespace task
