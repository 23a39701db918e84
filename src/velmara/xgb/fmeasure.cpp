#include "fmeasure.h"

#include <algorithm>
#include <cmath>

namespace xgb {

std::vector<double> sweepThresholds(double step)
{
    std::vector<double> list;
    if (!(step > 0.0))
        return list;
    for (double t = step; t <= 1.0; t += step)
        list.push_back(t);
    return list;
}

double f1Measure(double tp, double fp, double fn)
{
    const double precision = (tp + fp > 0) ? tp / (tp + fp) : 0.0;
    const double recall = (tp + fn > 0) ? tp / (tp + fn) : 0.0;
    return (precision + recall != 0) ? 2 * precision * recall / (precision + recall) : 0.0;
}

namespace {

void record(SweepResult& r, double f1, double threshold, double step)
{
    r.f1.push_back(f1);
    if (f1 > r.bestF1)
    {
        r.bestF1 = f1;
        r.bestThreshold = threshold;
    }
    r.area += f1 * step;
}

} // namespace

SweepResult sweepNaive(const float* predictions, const float* labels, qint64 rows, double step)
{
    SweepResult r;
    for (double t : sweepThresholds(step))
    {
        double tp = 0, fp = 0, fn = 0;
        for (qint64 j = 0; j < rows; ++j)
        {
            const bool predicted = double(predictions[j]) > t;
            const bool actual = labels[j] > 0.0f;
            if (predicted && actual)
                tp += 1;
            else if (predicted)
                fp += 1;
            else if (actual)
                fn += 1;
        }
        record(r, f1Measure(tp, fp, fn), t, step);
    }
    return r;
}

ThresholdSweep::ThresholdSweep(double step) : _step(step), _thresholds(sweepThresholds(step))
{
    _positive.resize(_thresholds.size() + 1);
    _negative.resize(_thresholds.size() + 1);
    _result.f1.reserve(_thresholds.size());
}

bool ThresholdSweep::run(const float* predictions, const float* labels, qint64 rows,
                         const std::function<bool()>& stop)
{
    std::fill(_positive.begin(), _positive.end(), 0);
    std::fill(_negative.begin(), _negative.end(), 0);
    _result.bestF1 = 0.0;
    _result.bestThreshold = 0.0;
    _result.area = 0.0;
    _result.f1.clear();

    const double* first = _thresholds.data();
    const double* last = first + _thresholds.size();
    const int pollEvery = 4096;

    // Bucket b: the prediction lies above exactly the thresholds 0 .. b-1
    // (NaN lies above none)
    for (qint64 j = 0; j < rows; ++j)
    {
        if (stop && (j % pollEvery == 0) && stop())
            return false;
        const double p = predictions[j];
        const std::size_t b = std::size_t(std::lower_bound(first, last, p) - first);
        if (labels[j] > 0.0f)
            ++_positive[b];
        else
            ++_negative[b];
    }
    if (stop && stop())
        return false;

    qint64 totalPositive = 0;
    for (qint64 n : _positive)
        totalPositive += n;

    // Predicted positive at threshold k: the buckets above k
    std::vector<double>& f1 = _result.f1;
    f1.resize(_thresholds.size());
    qint64 tp = 0, fp = 0;
    for (std::size_t k = _thresholds.size(); k-- > 0;)
    {
        tp += _positive[k + 1];
        fp += _negative[k + 1];
        f1[k] = f1Measure(double(tp), double(fp), double(totalPositive - tp));
    }
    for (std::size_t k = 0; k < _thresholds.size(); ++k)
    {
        if (f1[k] > _result.bestF1)
        {
            _result.bestF1 = f1[k];
            _result.bestThreshold = _thresholds[k];
        }
        _result.area += f1[k] * _step;
    }
    return true;
}

} // namespace xgb
