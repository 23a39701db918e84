#pragma once

// The scoring task: applies the two classifiers of a model to the claims of
// a period and stores one probability per claim and kind

#include "learn_step_task.h"

#include "xgb/ret2darray.h"
#include "xgb/score_type.h"

#include <QVector>

namespace task {

class ScoreCalc : public StepTask
{
public:
    ScoreCalc(const QUuidEx& taskId, const QUuidEx& userId);

    const QUuidEx& contentId() const override { return _scoreId; }

    // Steps, public for the tests that run them without the thread
    RetInfo initPeriod() override;
    RetInfo fillArrays(Ret2DArray& data, ScoreType);
    RetInfo makeApply(ScoreType);
    RetInfo insertScore();
    void sanitize() override;

    const QUuidEx& baseModelId() const { return _baseModelId; }
    const QVector<QUuidEx>& rowIndexer() const { return _rowIndexer; }

protected:
    void readSettings() override;
    bool runSteps() override;

private:
    const QUuidEx _scoreId;
    QUuidEx _baseModelId;
    QUuidEx _baseTaskId;
    bool _binaryDump = {false};
    QVector<QUuidEx> _rowIndexer;
};

} // namespace task
