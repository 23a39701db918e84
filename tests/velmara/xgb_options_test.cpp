// XGBoost parameter sets: configuration sections, the default rows in
// MODEL_XGB, their copy into a model, and their application to a booster

#include "learn_test_support.h"

#include "xgb/options.h"

#include <xgboost/c_api.h>

#include <gtest/gtest.h>

using namespace xgb;

namespace {

// Every case pins the expected result: with 8 processors the value is held to 6, and zero,
// negative or non-numeric values also give 6. With 3, 2 or 1 processors the result is 1 even for a
// request of 2.
TEST(XgbOptions, ThreadCountIsCapped)
{
    struct Case
    {
        const char* value;
        int processors;
        const char* result;
    };
    const Case cases[] = {
        {"10", 8, "6"},   {"3", 8, "3"},  {"0", 8, "6"}, {"-1", 8, "6"},
        {"many", 8, "6"}, {"10", 3, "1"}, {"1", 2, "1"}, {"2", 1, "1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(capThreads(c.value, c.processors), c.result)
            << c.value << " with " << c.processors << " processors";
}

// readSection keeps only scalar entries of the named mapping, as text. Empty values, nested
// mappings, a section that is a sequence and a missing section add nothing.
TEST(XgbOptions, SectionEntries)
{
    struct Case
    {
        const char* name;
        const char* yaml;
        ParamSet expected;
    };
    const Case cases[] = {
        {"scalars as text",
         "x:\n  eta: 0.1\n  objective: binary:logistic\n  seed: '7'\n",
         {{"eta", "0.1"}, {"objective", "binary:logistic"}, {"seed", "7"}}},
        {"empty and nested values skipped",
         "x:\n  eta:\n  sub: {a: 1}\n  max_depth: 4\n",
         {{"max_depth", "4"}}},
        {"a sequence gives nothing", "x:\n  - eta\n  - 0.1\n", {}},
        {"absent section", "y:\n  eta: 1\n", {}},
        {"only the exact key is capped", "x:\n  NThread: 1000\n", {{"NThread", "1000"}}},
    };
    for (const Case& c : cases)
    {
        // Each case parses its own YAML, so no entries carry over from one case to the next.
        YamlConfig conf;
        ASSERT_TRUE(conf.readString(c.yaml)) << c.name;
        EXPECT_EQ(readSection(conf, "x"), c.expected) << c.name;
    }
}

// Each test gets its own database whose configuration has an xgboost ekmp section with two
// parameters.
class XgbOptionsDb : public ::testing::Test
{
protected:
    void SetUp() override
    {
        learntest::useOwnDatabase("xgb_options_test",
                                  "xgboost:\n"
                                  "  ekmp:\n"
                                  "    objective: binary:logistic\n"
                                  "    eta: 0.3\n");
    }
};

// init runs twice with the default eta row disabled in between. Exactly two default rows must
// remain, both enabled, each with KIND 1. So a second run neither duplicates rows nor leaves a
// disabled default disabled.
TEST_F(XgbOptionsDb, DefaultsAreWrittenOnceAndReenabled)
{
    ASSERT_TRUE(init());
    ASSERT_TRUE(
        learntest::exec("UPDATE MODEL_XGB SET ENABLED = 0 WHERE ID IS NULL"
                        " AND NAME = 'eta'"));
    ASSERT_TRUE(init());

    QSqlQuery q {db::firebird::createResult(dbpool().connect())};
    ASSERT_TRUE(
        q.exec("SELECT KIND, NAME, CONTENT, ENABLED FROM MODEL_XGB WHERE ID IS NULL"
               " ORDER BY KIND, NAME"));
    QStringList rows;
    while (q.next())
        rows << QString("%1 %2=%3 %4")
                    .arg(q.value(0).toInt())
                    .arg(q.value(1).toString())
                    .arg(q.value(2).toString())
                    .arg(q.value(3).toInt());
    EXPECT_EQ(rows, QStringList({"1 eta=0.3 1", "1 objective=binary:logistic 1"}));
}

// Defaults are copied into a model only while enabled. MEE has no configured section, so it reads
// nothing. Once copied, a model's rows are read back whatever their ENABLED flag.
TEST_F(XgbOptionsDb, CopyTakesEnabledDefaultsAndReadTakesEveryModelRow)
{
    ASSERT_TRUE(init());
    ASSERT_TRUE(
        learntest::exec("UPDATE MODEL_XGB SET ENABLED = 0 WHERE ID IS NULL"
                        " AND NAME = 'eta'"));

    const QUuidEx model {QUuid::createUuid()};
    QSqlQuery q {db::firebird::createResult(dbpool().connect())};
    ParamSet copied;
    ASSERT_TRUE(readDefaults(q, task::ScoreType::EKMP, copied));
    ASSERT_TRUE(writeRows(q, model, task::ScoreType::EKMP, copied));
    EXPECT_EQ(copied, ParamSet({{"objective", "binary:logistic"}}));

    ParamSet none;
    ASSERT_TRUE(readDefaults(q, task::ScoreType::MEE, none));
    EXPECT_TRUE(none.isEmpty());

    // A model's row disabled later still counts
    ASSERT_TRUE(learntest::exec("UPDATE MODEL_XGB SET ENABLED = 0 WHERE ID IS NOT NULL"));
    ParamSet read;
    ASSERT_TRUE(readModelRows(q, model, task::ScoreType::EKMP, read));
    EXPECT_EQ(read, copied);
    // init must still succeed once model rows exist beside the defaults.
    ASSERT_TRUE(init());
}

// A booster created with no matrices accepts these parameters. An empty set is also a success.
TEST(XgbApplyOptions, RefusedParametersAreReported)
{
    BoosterHandle booster = nullptr;
    ASSERT_EQ(XGBoosterCreate(nullptr, 0, &booster), 0);
    const ParamSet options {{"eta", "0.2"}, {"max_depth", "3"}, {"objective", "binary:logistic"}};
    EXPECT_EQ(applyOptions(booster, options), task::RetInfo(task::RetInfo::Success));
    EXPECT_EQ(applyOptions(booster, {}), task::RetInfo(task::RetInfo::Success));
    XGBoosterFree(booster);

    // Without a booster every parameter is refused, each is tried
    EXPECT_EQ(applyOptions(nullptr, options),
              task::RetInfo(task::RetInfo::Xgboost, task::RetInfo::Yes));
}

} // namespace
