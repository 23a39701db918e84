#pragma once

// Threshold sweep of the F-measure: thresholds step, 2 step, ... (repeated
// addition in double) while not above 1.0; a row is predicted positive when
// its prediction is strictly greater than the threshold and labelled
// positive when its label is greater than 0. The lowest threshold with the
// highest F1 wins.

#include <QtGlobal>

#include <functional>
#include <vector>

namespace xgb {

struct SweepResult
{
    double bestF1 = {0.0};
    double bestThreshold = {0.0};
    double area = {0.0};    // sum of f1 * step over the thresholds
    std::vector<double> f1; // per threshold
};

// The thresholds of a step; none for a step that is not above 0 (or NaN)
std::vector<double> sweepThresholds(double step);

// F1 of the counts, 0 where a ratio is undefined
double f1Measure(double tp, double fp, double fn);

// The sweep as one pass over the rows per threshold (the reference)
SweepResult sweepNaive(const float* predictions, const float* labels, qint64 rows, double step);

// The same result from one pass over the rows: each prediction is put into
// the bucket of the thresholds below it, the counts per threshold are the
// bucket sums above it. The bucket comes from prediction / step, corrected
// against the thresholds themselves, without a search whose branches a
// spread of predictions would keep mispredicting. Buffers are kept between
// calls.
class ThresholdSweep
{
public:
    explicit ThresholdSweep(double step);

    const std::vector<double>& thresholds() const { return _thresholds; }

    // False when stop() answered true (polled every few thousand rows)
    bool run(const float* predictions, const float* labels, qint64 rows,
             const std::function<bool()>& stop = {});

    const SweepResult& result() const { return _result; }

private:
    double _step;
    std::vector<double> _thresholds;
    // Per bucket b: [2 b] labelled negative rows, [2 b + 1] positive ones
    std::vector<qint64> _counts;
    SweepResult _result;
};

} // namespace xgb
