#pragma once

// Common frame of the learning and scoring tasks: the start and end lines,
// the init and synchronisation checks, the check after each step (clean-up
// and event lines), the exception guard, the progress events, the
// announcement of the new model or score, and what the steps share: the
// lines of a failed step or prediction, the reading of the task's row, the
// queries over the period, the prediction of a stored model and the commit

#include "tasks/base_task.h"

#include "database/firebird_transact.h"
#include "reports/task_events.h"
#include "xgb/options.h"
#include "xgb/predict.h"
#include "xgb/ret2darray.h"
#include "xgb/score_type.h"

#include "commands/time_range.h"

#include <QByteArray>
#include <QSqlQuery>

#include <QString>

#include <functional>
#include <memory>

namespace task {

class StepTask : public BaseTaskThread
{
public:
    // Before the start only
    void setEventSink(const report::EventSink& sink) { _sendEvent = sink; }

    qint32 progressCurrent() const { return _progressCurrent; }

protected:
    // title: the task's name in the event lines; module: of the log lines
    StepTask(communication::TaskType, const QUuidEx& taskId, const QUuidEx& userId,
             const char* title, const char* module);

    void run() override;

    // Settings of a run, read before the first step
    virtual void readSettings() {}

    // The steps of the task after the period and the synchronisation check;
    // false ends the run (stepCheck() has written the lines)
    virtual bool runSteps() = 0;

    // After the success was announced (the periodic learning starts its
    // dependent tasks here)
    virtual void afterSuccess() {}

    // A stop was asked for the running thread; never when the steps run
    // without the thread (the tests)
    bool stopRequested() const { return isRunning() && threadStop(); }

    // Event line of a statement that gave no row
    static constexpr const char* sqlEmptyError = u8"SQL запрос вернул пустой набор данных";

    // A stop was asked (then logged), for the loops that end on it
    bool stopLogged() const;

    // Prepares the statement, binds the period of the task to :PERIOD_BEGIN
    // and :PERIOD_END and runs it; a failure is logged
    RetInfo execPeriod(QSqlQuery&, const char* statement);

    // Step check: false ends the run
    bool stepCheck(const RetInfo&, const char* errorText, const QString& arg = QString());

    // Event line of a failed step (the text, the task and its user) and
    // the step's result
    RetInfo failStep(const QString& text, RetInfo::Error, RetInfo::Critical = RetInfo::Yes);

    // A failed prediction: the XGBoost error or the refused count in the
    // log, then the event line of the failed call
    RetInfo predictionFail(const xgb::Prediction&);

    // The task's own row as a new model or score takes it
    struct TaskRow
    {
        QUuidEx owner;
        QString name;
        QString description;
        qint16 isPublic = {0};
    };
    // Reads the row within the transaction; a failure is logged
    RetInfo readTaskRow(const db::firebird::Transaction::Ptr&, TaskRow&);

    // A transaction with its rollback guard, and the stored model read in it
    struct ModelRead
    {
        db::firebird::Transaction::Ptr transact;
        std::unique_ptr<db::firebird::AutoRollbackTransact> rollback;
        QByteArray raw;
    };

    // Begins the transaction and reads the stored model of the kind; a
    // failure (no model, or no data in it: NoModel) is logged
    RetInfo readModel(const QUuidEx& modelId, ScoreType, ModelRead&);

    // A prediction of a stored model and the transaction the model was
    // read in, left open for the writes of the caller
    struct StoredPrediction
    {
        ModelRead model;
        xgb::Prediction prediction;
    };

    // Builds the matrix and tells its row count
    using FillMatrix = std::function<RetInfo(Ret2DArray& data, qint64& rows)>;
    // Reads the options applied before the model is loaded
    using LoadOptions = std::function<RetInfo(xgb::ParamSet&)>;

    // The stored model of the kind applied to the matrix of fill: the model
    // is read first, the progress goes to filled after fill, then the
    // options are read when loadOptions is given. A failure is logged
    RetInfo predictStored(const QUuidEx& modelId, ScoreType, const FillMatrix& fill, qint32 filled,
                          const LoadOptions& loadOptions, StoredPrediction&);

    // Commits the transaction of a step and moves the progress to done
    RetInfo commitStep(const db::firebird::Transaction::Ptr&, qint32 done);

    // The new model or score: the row `rowId` of the table (`fields` its
    // columns) and the drop of the task's planning row, in one transaction.
    // The columns every result has come from the task's row and the period;
    // bindOwn binds the others. check runs first (its failure ends the write)
    RetInfo insertResult(const char* table, const char* fields, const QUuidEx& rowId,
                         const communication::data::TimeRange& period,
                         const std::function<RetInfo(QSqlQuery&)>& check,
                         const std::function<void(QSqlQuery&, const TaskRow&)>& bindOwn);

    void endLine();
    void sendProgress();
    void setProgress(qint32 value);
    void stepProgress(qint32 cap);

    report::EventSink _sendEvent = {report::webSink()};

private:
    const char* const _title;
    const char* const _module;
};

} // namespace task
