/*
 * Computes F1 at each sweep threshold in two ways that share sweepThresholds and f1Measure:
 * sweepNaive rescans the rows for every threshold, while ThresholdSweep::run bins the rows once
 * and sums the bins. The best value is replaced only on a strictly higher F1, so the lowest of
 * equal thresholds wins. A sweep whose F1 values are all 0 keeps bestThreshold at 0.
 */
#include "fmeasure.h"

#include <algorithm>
#include <cmath>

namespace xgb {

std::vector<double> sweepThresholds(double step)
{
    std::vector<double> list;
    // The negated test also turns NaN away.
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
    // Example: tp 3, fp 1 and fn 2 give precision 0.75, recall 0.6 and F1 0.667.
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
    // One negative and one positive slot per bucket, with m + 1 buckets for m thresholds.
    _counts.resize(2 * (_thresholds.size() + 1));
    _result.f1.reserve(_thresholds.size());
}

bool ThresholdSweep::run(const float* predictions, const float* labels, qint64 rows,
                         const std::function<bool()>& stop)
{
    // Every result field is reset because one object serves repeated runs.
    std::fill(_counts.begin(), _counts.end(), 0);
    _result.bestF1 = 0.0;
    _result.bestThreshold = 0.0;
    _result.area = 0.0;
    _result.f1.clear();

    const double* t = _thresholds.data();
    const std::size_t m = _thresholds.size();
    // With no thresholds every row falls in bucket 0 and f1 stays empty.
    const double perStep = (m > 0) ? 1.0 / _step : 0.0;
    const qint64 pollEvery = 4096;

    // Bucket b: the prediction lies above exactly the thresholds 0 .. b-1
    // (NaN lies above none)
    for (qint64 first = 0; first < rows; first += pollEvery)
    {
        if (stop && stop())
            return false;
        const qint64 last = std::min(rows, first + pollEvery);
        for (qint64 j = first; j < last; ++j)
        {
            const double p = predictions[j];
            const double guess = p * perStep;
            std::size_t b = (guess > 0.0) ? std::size_t(std::min(guess, double(m))) : 0;
            // Example with step 0.25 (thresholds 0.25, 0.5, 0.75, 1.0): p 0.6 guesses 2.4, so b is
            // 2, which already stands; p 0.5 guesses 2, but t[1] is not below 0.5, so b drops to 1
            // and 0.5 counts as positive only at 0.25.
            while (b > 0 && !(t[b - 1] < p))
                --b;
            while (b < m && t[b] < p)
                ++b;
            ++_counts[2 * b + (labels[j] > 0.0f ? 1 : 0)];
        }
    }
    if (stop && stop())
        return false;

    qint64 totalPositive = 0;
    for (std::size_t b = 0; b <= m; ++b)
        totalPositive += _counts[2 * b + 1];

    // Predicted positive at threshold k: the buckets above k
    std::vector<double>& f1 = _result.f1;
    f1.resize(m);
    qint64 tp = 0, fp = 0;
    // Walking down from the top threshold, each k adds bucket k + 1, so tp and fp are cumulative
    // counts of the buckets above k, and fn is the positives left over.
    for (std::size_t k = m; k-- > 0;)
    {
        tp += _counts[2 * (k + 1) + 1];
        fp += _counts[2 * (k + 1)];
        f1[k] = f1Measure(double(tp), double(fp), double(totalPositive - tp));
    }
    for (std::size_t k = 0; k < m; ++k)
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
