#pragma once

// The scoring task: applies the two classifiers of a model to the claims of
// a period and stores one probability per claim and kind

#include "base_task.h"

#include "reports/task_events.h"
#include "xgb/ret2darray.h"
#include "xgb/score_type.h"

#include <QVector>

namespace task {

class ScoreCalc : public BaseTaskThread
{
public:
    ScoreCalc(const QUuidEx& taskId, const QUuidEx& userId);

    const QUuidEx& contentId() const override { return _scoreId; }

    // Before the start only
    void setEventSink(const report::EventSink& sink) { _sendEvent = sink; }

    // Steps, public for the tests that run them without the thread
    RetInfo initPeriod() override;
    RetInfo fillArrays(Ret2DArray& data, ScoreType);
    RetInfo makeApply(ScoreType);
    RetInfo insertScore();
    void sanitize() override;

    const QUuidEx& baseModelId() const { return _baseModelId; }
    const QVector<QUuidEx>& rowIndexer() const { return _rowIndexer; }
    qint32 progressCurrent() const { return _progressCurrent; }

protected:
    void run() override;

    // A stop was asked for the running thread; never when the steps run
    // without the thread (the tests)
    bool stopRequested() const { return isRunning() && threadStop(); }

private:
    bool stepCheck(const RetInfo&, const char* errorText);
    void endLine();
    void sendProgress();
    void setProgress(qint32 value);
    void stepProgress(qint32 cap);

private:
    const QUuidEx _scoreId;
    QUuidEx _baseModelId;
    QUuidEx _baseTaskId;
    bool _binaryDump = {false};
    QVector<QUuidEx> _rowIndexer;
    report::EventSink _sendEvent = {report::webSink()};
};

} // namespace task
