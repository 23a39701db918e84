#pragma once

// The learning task: builds the intermediate data of a new model, trains a
// classifier per expertise kind, stores the model and its F-measures

#include "learn_step_task.h"

#include "xgb/options.h"
#include "xgb/ret2darray.h"
#include "xgb/score_type.h"

#include <QSqlQuery>
#include <QString>

namespace task {

class LearnModel : public StepTask
{
public:
    LearnModel(const QUuidEx& taskId, const QUuidEx& userId);
    ~LearnModel() override;

    const QUuidEx& contentId() const override { return _modelId; }

    // Steps, public for the tests that run them without the thread
    RetInfo initPeriod() override;
    RetInfo makeDictionary();
    RetInfo makeLearn(ScoreType);
    RetInfo FMeasure(ScoreType);
    RetInfo insertModel();
    RetInfo startChild();
    void fmeraShiftPeriod();
    void sanitize() override;

    RetInfo fillArrays(Ret2DArray& data, Ret2DArray& labels, ScoreType, bool forFMera,
                       bool showProgress);

    bool saveXgbOptions(QSqlQuery&, xgb::ParamSet&, ScoreType);
    bool loadXgbOptions(xgb::ParamSet&, ScoreType);

    // Settings of a run (read by run(); set directly by the tests)
    void setThresholdStep(double step) { _thresholdStep = step; }
    void setDump(bool flush, const QString& dir)
    {
        _dumpFlush = flush;
        _dumpDir = dir;
    }
    void setPeriod(const communication::data::TimeRange& period) { _period = period; }

    // Dump file path of the model: dir (empty: working directory) + name
    QString dumpPath(const QString& name) const;

protected:
    void readSettings() override;
    bool runSteps() override;
    void afterSuccess() override;

private:
    const QUuidEx _modelId;
    double _thresholdStep = {0.01};
    bool _dumpFlush = {false};
    QString _dumpDir;
    bool _modelStored = {false};
};

} // namespace task
