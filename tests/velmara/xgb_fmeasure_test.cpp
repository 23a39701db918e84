// Threshold sweep of the F-measure: the thresholds, the counting rules and
// the bucketed sweep against the naive one

#include "xgb/fmeasure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

using namespace xgb;

namespace {

struct StepCase
{
    double step;
    std::size_t count;
    double last;
};

class SweepThresholds : public ::testing::TestWithParam<StepCase>
{};

TEST_P(SweepThresholds, RepeatedAdditionWhileNotAboveOne)
{
    const StepCase& c = GetParam();
    const std::vector<double> t = sweepThresholds(c.step);
    ASSERT_EQ(t.size(), c.count);
    if (c.count == 0)
        return;
    EXPECT_EQ(t.front(), c.step);
    EXPECT_NEAR(t.back(), c.last, 1e-12);
    EXPECT_LE(t.back(), 1.0);
    double sum = 0;
    for (double x : t)
    {
        sum += c.step;
        EXPECT_EQ(x, sum); // exactly the sum, not a multiple
    }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, SweepThresholds,
    ::testing::Values(StepCase {0.01, 99, 0.99}, // the hundredth sum is just above 1.0
                      StepCase {0.05, 19, 0.95}, StepCase {0.5, 2, 1.0}, StepCase {1.5, 0, 0},
                      StepCase {0.0, 0, 0}, // would never end
                      StepCase {-0.01, 0, 0},
                      StepCase {std::numeric_limits<double>::quiet_NaN(), 0, 0}));

struct RuleCase
{
    const char* name;
    std::vector<float> predictions;
    std::vector<float> labels;
    double step;
    double bestF1;
    double bestThreshold;
};

class SweepRules : public ::testing::TestWithParam<RuleCase>
{};

TEST_P(SweepRules, NaiveAndBucketedAgree)
{
    const RuleCase& c = GetParam();
    const SweepResult naive = sweepNaive(c.predictions.data(), c.labels.data(),
                                         qint64(c.predictions.size()), c.step);
    EXPECT_DOUBLE_EQ(naive.bestF1, c.bestF1) << c.name;
    EXPECT_DOUBLE_EQ(naive.bestThreshold, c.bestThreshold) << c.name;

    ThresholdSweep sweep {c.step};
    ASSERT_TRUE(sweep.run(c.predictions.data(), c.labels.data(), qint64(c.predictions.size())));
    EXPECT_EQ(sweep.result().bestF1, naive.bestF1) << c.name;
    EXPECT_EQ(sweep.result().bestThreshold, naive.bestThreshold) << c.name;
    EXPECT_EQ(sweep.result().f1, naive.f1) << c.name;
}

const float nan = std::numeric_limits<float>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Rules, SweepRules,
    ::testing::Values(
        // one positive at 0.5: thresholds 0.1 .. 0.4 all give F1 1; the lowest wins
        RuleCase {"ties keep the lowest threshold", {0.5f, 0.05f}, {1, 0}, 0.1, 1.0, 0.1},
        // a prediction equal to the threshold is negative: at 0.5 the row is lost
        RuleCase {"strict comparison", {0.5f}, {1}, 0.5, 0.0, 0.0},
        // label 2 counts as positive, -1 and NaN as negative
        // (TP 1, FP 2: precision 1/3, recall 1)
        RuleCase {"labels above 0 are positive", {0.9f, 0.9f, 0.9f}, {2, -1, nan}, 0.5, 0.5, 0.5},
        RuleCase {"no positive label", {0.2f, 0.7f}, {0, 0}, 0.01, 0.0, 0.0},
        RuleCase {"NaN prediction is never positive",
                  {nan, 0.9f},
                  {1, 1},
                  0.25,
                  2.0 * 1.0 * 0.5 / 1.5,
                  0.25},
        RuleCase {"step above 1 evaluates nothing", {0.9f}, {1}, 2.0, 0.0, 0.0},
        // below 0 and above 1 (a regression objective): TP 1, FP 2, FN 2
        RuleCase {"predictions outside 0 .. 1",
                  {-0.5f, 1.5f, std::numeric_limits<float>::infinity(),
                   -std::numeric_limits<float>::infinity(), 3e9f},
                  {1, 1, 0, 1, 0},
                  0.25,
                  1.0 / 3,
                  0.25}));

// Random predictions on and near the thresholds, several steps
TEST(ThresholdSweep, EqualsNaiveOnRandomRows)
{
    std::mt19937 gen {12345};
    std::uniform_real_distribution<float> uni {0.0f, 1.0f};
    for (double step : {0.01, 0.02, 0.05, 0.1, 0.3})
    {
        const std::vector<double> t = sweepThresholds(step);
        std::vector<float> p, l;
        for (int i = 0; i < 20000; ++i)
        {
            // every third prediction sits on a threshold (as a float)
            p.push_back(i % 3 == 0 ? float(t[std::size_t(i) % t.size()]) : uni(gen));
            l.push_back(uni(gen) < 0.2f ? 1.0f : 0.0f);
        }
        const SweepResult naive = sweepNaive(p.data(), l.data(), qint64(p.size()), step);
        ThresholdSweep sweep {step};
        ASSERT_TRUE(sweep.run(p.data(), l.data(), qint64(p.size())));
        EXPECT_EQ(sweep.result().f1, naive.f1) << "step " << step;
        EXPECT_EQ(sweep.result().bestF1, naive.bestF1);
        EXPECT_EQ(sweep.result().bestThreshold, naive.bestThreshold);
        EXPECT_EQ(sweep.result().area, naive.area);

        // buffers are reused: a second run gives the same
        ASSERT_TRUE(sweep.run(p.data(), l.data(), qint64(p.size())));
        EXPECT_EQ(sweep.result().f1, naive.f1);
    }
}

TEST(ThresholdSweep, StopEndsTheRun)
{
    std::vector<float> p(10000, 0.5f), l(10000, 1.0f);
    ThresholdSweep sweep {0.01};
    EXPECT_FALSE(sweep.run(p.data(), l.data(), qint64(p.size()), [] { return true; }));
}

} // namespace
