// Every input of the committed fuzz corpora, the inputs that once found
// faults among them, run through the checks of the fuzz targets

#include "alloc_probe.h"
#include "test_support.h"

#include "checks/checks.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The heap of a decode, seen by the allocation probe
class ProbeMeter : public fuzz::Meter
{
public:
    void start() override
    {
        _probe.reset();
        _probe.reset(new test::AllocProbe);
    }
    size_t peak() override { return _probe ? _probe->peak() : 0; }

private:
    std::unique_ptr<test::AllocProbe> _probe;
};

class FuzzCorpus : public ::testing::TestWithParam<fuzz::Target>
{};

} // namespace

TEST_P(FuzzCorpus, EveryInputPassesTheChecks)
{
    const QDir dir {QString(FUZZ_CORPUS_DIR) + "/" + GetParam().name};
    const QStringList files = dir.entryList(QDir::Files, QDir::Name);
    ASSERT_FALSE(files.isEmpty()) << dir.path().toStdString();

    int regressions = 0;
    for (const QString& name : files)
    {
        QFile f {dir.filePath(name)};
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
        ProbeMeter meter;
        EXPECT_EQ(GetParam().check(f.readAll(), meter), std::string()) << name.toStdString();
        if (name.startsWith("regression-"))
            ++regressions;
    }
    EXPECT_GT(regressions, 0);
}

INSTANTIATE_TEST_SUITE_P(Fuzz, FuzzCorpus, ::testing::ValuesIn(fuzz::targets()),
                         [](const auto& info) { return std::string(info.param.name); });
