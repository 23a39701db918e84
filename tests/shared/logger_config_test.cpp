// Logger configuration file

#include "log_capture.h"
#include "shared/logger/config.h"
#include "shared/logger/logger.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace alog;

namespace {

// Each test runs the logger with only a capture saver at Debug2, so every message from loadSavers
// is recorded. TearDown stops the logger and clears its savers, so savers loaded by one test do
// not carry over into the next.
class LogConfigTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The temporary directory gives each test a fresh place for its config and log files.
        ASSERT_TRUE(_dir.isValid());
        _capture = clife_ptr<test::CaptureSaver>(new test::CaptureSaver("capture", Debug2));
        logger().clearSavers(true);
        logger().addSaver(_capture);
        logger().start();
    }
    void TearDown() override
    {
        logger().stop();
        logger().clearSavers(true);
    }

    std::string path(const char* name) const { return _dir.filePath(name).toStdString(); }

    // The stream closes when write returns, so the file is complete before loadSavers reads it.
    // Each call with the default name overwrites the same logger.conf.
    std::string write(const std::string& content, const char* name = "logger.conf")
    {
        const std::string p = path(name);
        std::ofstream f {p};
        f << content;
        return p;
    }

    // Lines of module "LogConfig" logged since the last call
    std::vector<test::Captured> logged()
    {
        // Flushing and then waiting lets queued messages reach the capture saver before take
        // drains it. Because take drains, each call returns only messages logged since the
        // previous call.
        logger().flush();
        logger().waitingFlush();
        std::vector<test::Captured> res;
        for (const test::Captured& c : _capture->take())
            if (c.module == "LogConfig")
                res.push_back(c);
        return res;
    }

    std::vector<std::string> errors()
    {
        std::vector<std::string> res;
        for (const test::Captured& c : logged())
        {
            // Every line from the config loader at this point is expected to be an error.
            EXPECT_EQ(c.level, Error) << c.text;
            res.push_back(c.text);
        }
        return res;
    }

    // Names of the logger's savers besides the capture saver
    std::vector<std::string> saverNames()
    {
        std::vector<std::string> res;
        SaverList savers = logger().savers();
        for (Saver* s : savers)
            if (s->name() != "capture")
                res.push_back(s->name());
        return res;
    }

    QTemporaryDir _dir;
    clife_ptr<test::CaptureSaver> _capture;
};

std::string readFile(const std::string& path)
{
    std::ifstream f {path};
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

} // namespace

// Each malformed savers section makes loadSavers return false, logs exactly one error with the
// config path appended, and adds no saver. A null node, an empty string and a missing key lead to
// different messages for 'name'.
TEST_F(LogConfigTest, FileErrors)
{
    const std::string logPath = path("a.log");
    struct Case
    {
        std::string content;
        std::string detail;
    };
    const Case cases[] = {
        {"savers:\n", "Savers-node must have sequence type"},
        {"savers:\n  a: 1\n", "Savers-node must have sequence type"},
        {"savers:\n  - file: " + logPath + "\n", "In a saver-node a field 'name' can not be empty"},
        {"savers:\n  - name: ''\n    file: x\n", "In a saver-node a field 'name' can not be empty"},
        {"savers:\n  - name:\n    file: x\n", "For saver-node a field 'name' can not be null"},
        {"savers:\n  - name: [a]\n", "For saver-node a field 'name' must have type 'Scalar'"},
        {"savers:\n  - name: s\n    level: {a: 1}\n",
         "For saver-node a field 'level' must have type 'Scalar'"},
        {"savers:\n  - name: s\n", "In a saver-node a field 'file' can not be empty"},
        {"savers:\n  - name: s\n    file: " + logPath + "\n    filters: f1\n",
         "For saver-node a field 'filters' must have type 'Sequence'"},
        {"savers:\n  - name: s\n    file: " + logPath + "\n    filters: [f1]\n",
         "For a saver-node impossible to assign filter with name 'f1'. Filter not found."},
        {"savers:\n  - name: s\n    file: /nonexistent-logger-dir/x.log\n    continue: false\n",
         "Could not open file: /nonexistent-logger-dir/x.log"},
    };
    for (const Case& c : cases)
    {
        // All cases share the file name logger.conf, so the path in the expected message is the
        // same each time.
        const std::string conf = write(c.content);
        EXPECT_FALSE(loadSavers(conf)) << c.content;
        EXPECT_EQ(errors(), std::vector<std::string> {"Configuration error. Detail: " + c.detail
                                                      + ". Config file: " + conf})
            << c.content;
        EXPECT_TRUE(saverNames().empty());
    }
}

// The text of YAML parse errors comes from the library, so only the prefix and the config path are
// checked. A missing file and the unparsable boolean 'maybe' are reported as configuration errors,
// not YAML errors.
TEST_F(LogConfigTest, LibraryErrors)
{
    const std::string conf = write("savers: [a\n");
    EXPECT_FALSE(loadSavers(conf));
    std::vector<std::string> e = errors();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].rfind("YAML error. Detail: ", 0), 0u) << e[0];
    EXPECT_NE(e[0].find(". Config file: " + conf), std::string::npos);

    const std::string missing = path("missing.conf");
    EXPECT_FALSE(loadSavers(missing));
    e = errors();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].rfind("Configuration error. Detail: ", 0), 0u) << e[0];
    EXPECT_NE(e[0].find(". Config file: " + missing), std::string::npos);

    const std::string badBool = write("savers:\n  - name: s\n    file: x\n    active: maybe\n");
    EXPECT_FALSE(loadSavers(badBool));
    e = errors();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].rfind("Configuration error. Detail: ", 0), 0u) << e[0];
}

// A broken filter entry is logged without the config path, and loading goes on. The saver in the
// same file is still created, so loadSavers returns true.
TEST_F(LogConfigTest, FilterErrors)
{
    struct Case
    {
        std::string filters;
        std::string detail;
    };
    const Case cases[] = {
        {"filters: 5\n", "Filters-node must have sequence type"},
        {"filters:\n  - type: module_name\n", "In a filter-node a field 'name' can not be empty"},
        {"filters:\n  - name: f\n    type: bogus\n",
         "In a filter-node a field 'type' can take one of the following values: module_name, "
         "log_level, func_name, file_name, thread_id. Current value: bogus"},
        {"filters:\n  - name: f\n",
         "In a filter-node a field 'type' can take one of the following values: module_name, "
         "log_level, func_name, file_name, thread_id. Current value: "},
        {"filters:\n  - name: f\n    type: file_name\n    mode: both\n",
         "In a filter-node a field 'mode' can take the values: 'include' or 'exclude'"},
        {"filters:\n  - name: f\n    type: func_name\n    modules: Transport\n",
         "For filter-node a field 'modules' must have type 'Sequence'"},
        {"filters:\n  - name: f\n    type: func_name\n    threads:\n",
         "For filter-node a field 'threads' can not be null"},
    };
    for (const Case& c : cases)
    {
        // a broken filter section alone: logged, the savers are still built
        const std::string conf = write(c.filters
                                       + "savers:\n  - name: s\n    file: " + path("s.log") + "\n");
        EXPECT_TRUE(loadSavers(conf)) << c.filters;
        EXPECT_EQ(errors(), std::vector<std::string> {"Configuration error. Detail: " + c.detail})
            << c.filters;
        EXPECT_EQ(saverNames(), std::vector<std::string> {"s"});
        // Removing s lets the next case again expect exactly one saver named s.
        logger().removeSaver("s");
    }

    // threads checked for every type; the saver naming the filter fails the file
    const std::string conf = write(
        "filters:\n  - name: f\n    type: module_name\n    threads: [1, two]\n"
        "savers:\n  - name: s\n    file: "
        + path("s.log") + "\n    filters: [f]\n");
    // threads [1, two] is rejected even on a module_name filter, so f is never created. Saver s,
    // which names f, then fails the whole file, which gives two errors: one for the filter and one
    // for the saver with the config path.
    EXPECT_FALSE(loadSavers(conf));
    std::vector<std::string> e = errors();
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].rfind("Configuration error. Detail: ", 0), 0u) << e[0];
    EXPECT_EQ(e[1],
              "Configuration error. Detail: For a saver-node impossible to assign filter "
              "with name 'f'. Filter not found.. Config file: "
                  + conf);
    EXPECT_TRUE(saverNames().empty());
}

// Without continue: false, the existing content of kept.log survives loading. Where the config
// sets no level, the saver's level is Info. max_line_size -1 becomes 5000, the value also shown
// for the capture saver, while 0 is kept as 0.
TEST_F(LogConfigTest, LoadsSaversAndFilters)
{
    const std::string keptPath = path("kept.log");
    {
        std::ofstream f {keptPath};
        f << "old\n";
    }
    const std::string conf = write(
        "filters:\n"
        "  - name: trans\n"
        "    type: module_name\n"
        "    mode: exclude\n"
        "    filtering_noname_modules: true\n"
        "    modules: [Transport, TransportTCP]\n"
        "  - name: trans\n"
        "    type: thread_id\n"
        "    threads: [5]\n"
        "  - name: lvl\n"
        "    type: log_level\n"
        "    level: DEBUG\n"
        "    follow_thread_context: true\n"
        "    filtering_errors: yes\n"
        "savers:\n"
        "  - name: one\n"
        "    file: " + keptPath + "\n"
        "    level: debug\n"
        "    max_line_size: -1\n"
        "    filters: [trans, lvl]\n"
        "  - name: two\n"
        "    file: " + path("two.log") + "\n"
        "    active: false\n"
        "    max_line_size: 0\n"
        "    continue: false\n"
        "    filters: [lvl]\n");
    ASSERT_TRUE(loadSavers(conf));
    EXPECT_TRUE(errors().empty());
    EXPECT_EQ(saverNames(), (std::vector<std::string> {"one", "two"}));
    // Compare with FailureAfterEmptyingAddsNothing, where continue: false empties the file.
    EXPECT_EQ(readFile(keptPath), "old\n");

    SaverPtr one = logger().findSaver("one");
    SaverPtr two = logger().findSaver("two");
    ASSERT_TRUE(one && two);
    EXPECT_TRUE(one->active());
    EXPECT_EQ(one->level(), Debug);
    EXPECT_EQ(one->maxLineSize(), 5000);
    EXPECT_FALSE(two->active());
    EXPECT_EQ(two->level(), Info);
    EXPECT_EQ(two->maxLineSize(), 0);

    FilterList f1 = one->filters();
    FilterList f2 = two->filters();
    ASSERT_EQ(f1.count(), 2);
    ASSERT_EQ(f2.count(), 1);
    // Of the two filters named trans, only the first (the module filter) is attached.
    EXPECT_NE(dynamic_cast<FilterModule*>(f1.item(0)), nullptr) << "the first of two same names";
    // Both savers point at the same lvl object, and attaching it to a saver locks it.
    EXPECT_EQ(f1.item(1), f2.item(0)) << "one shared filter object";
    EXPECT_TRUE(f1.item(1)->locked());

    // printSaversInfo logs at Info between "---" and "...". It lists the savers in order,
    // including the capture saver, and then lists each filter once.
    printSaversInfo();
    std::vector<std::string> lines;
    for (const test::Captured& c : logged())
    {
        EXPECT_EQ(c.level, Info);
        lines.push_back(c.text);
    }
    const std::vector<std::string> expected = {
        "---",
        "Saver : name: capture; active: true; level: DEBUG2; max_line_size: 5000; filters: [ ]; ",
        "Saver : name: one; active: true; level: DEBUG; max_line_size: 5000; "
        "filters: [ trans, lvl, ]; file: "
            + keptPath,
        "Saver : name: two; active: false; level: INFO; max_line_size: 0; "
        "filters: [ lvl, ]; file: "
            + path("two.log"),
        "Filter : name: trans; mode: exclude; filtering_errors: false; "
        "follow_thread_context: false; type: module_name; filtering_noname_modules: true; "
        "modules: [ Transport, TransportTCP, ]; ",
        "Filter : name: lvl; mode: include; filtering_errors: true; "
        "follow_thread_context: true; type: log_level; level: INFO; ",
        "...",
    };
    EXPECT_EQ(lines, expected);
}

TEST_F(LogConfigTest, SummaryOfOtherFilterKinds)
{
    const std::string conf = write(
        "filters:\n"
        "  - {name: fn, type: func_name, functions: [run, stop]}\n"
        "  - {name: fl, type: file_name, mode: exclude, files: [a.cpp]}\n"
        "  - {name: th, type: thread_id, follow_thread_context: true, threads: [12, 7]}\n"
        "  - {name: md, type: module_name}\n"
        "savers:\n"
        "  - {name: s, file: "
        + path("s.log") + ", filters: [fn, fl, th, md]}\n");
    ASSERT_TRUE(loadSavers(conf));
    // This call drains the messages logged while loading, so only the summary is collected
    // afterwards.
    logged();
    printSaversInfo();
    std::vector<std::string> lines;
    for (const test::Captured& c : logged())
        lines.push_back(c.text);
    // The eight lines are "---", two savers, four filters and "...", so the filters sit at indexes
    // 3 through 6.
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[3],
              "Filter : name: fn; mode: include; filtering_errors: false; "
              "follow_thread_context: false; type: func_name; functions: [ run, stop, ]; ");
    EXPECT_EQ(lines[4],
              "Filter : name: fl; mode: exclude; filtering_errors: false; "
              "follow_thread_context: false; type: file_name; files: [ a.cpp, ]; ");
    // The thread ids are printed in ascending order (7, 12) whatever order the config gives.
    // follow_thread_context prints false for a thread filter even when the config sets it to true.
    EXPECT_EQ(lines[5],
              "Filter : name: th; mode: include; filtering_errors: false; "
              "follow_thread_context: false; type: thread_id; threads: [ 7, 12, ]; ");
    EXPECT_EQ(lines[6],
              "Filter : name: md; mode: include; filtering_errors: false; "
              "follow_thread_context: false; type: module_name; "
              "filtering_noname_modules: false; modules: [ ]; ");
}

TEST_F(LogConfigTest, NoSaversAndReplacement)
{
    // A file without a savers node loads successfully and adds nothing.
    EXPECT_TRUE(loadSavers(write("filters: []\n")));
    EXPECT_TRUE(saverNames().empty());
    EXPECT_TRUE(errors().empty());

    logger().addSaver(SaverPtr(new SaverFile("default", path("main.log"))));
    // A loaded saver whose name matches an existing one replaces it, so "default" now writes to
    // other.log.
    ASSERT_TRUE(loadSavers(write("savers:\n  - {name: default, file: " + path("other.log")
                                 + "}\n")));
    SaverPtr s = logger().findSaver("default");
    ASSERT_TRUE(s);
    EXPECT_EQ(dynamic_cast<SaverFile*>(s.get())->filePath(), path("other.log"));
}

TEST_F(LogConfigTest, HomeExpansion)
{
    const char* oldHome = getenv("HOME");
    const std::string saved = oldHome ? oldHome : "";
    // Setting HOME fixes the result of expanding a leading ~. HOME is restored immediately after
    // loading, before any assertion can end the test.
    setenv("HOME", "/home/op", 1);

    SaverList savers;
    const std::string conf = write(
        "savers:\n"
        "  - {name: a, file: '~/logs/app.log'}\n"
        "  - {name: b, file: '~\\logs\\b.log'}\n"
        "  - {name: c, file: 'C:\\logs\\c.log'}\n");
    // The overload that takes a list fills that list and leaves the logger's savers untouched.
    const bool ok = loadSavers(conf, savers);
    if (oldHome)
        setenv("HOME", saved.c_str(), 1);
    else
        unsetenv("HOME");

    ASSERT_TRUE(ok);
    ASSERT_EQ(savers.count(), 3);
    EXPECT_EQ(dynamic_cast<SaverFile*>(savers.item(0))->filePath(), "/home/op/logs/app.log");
    EXPECT_EQ(dynamic_cast<SaverFile*>(savers.item(1))->filePath(), "/home/op/logs/b.log");
    EXPECT_EQ(dynamic_cast<SaverFile*>(savers.item(2))->filePath(), "C:\\logs\\c.log");
    EXPECT_TRUE(saverNames().empty()) << "the list form adds nothing to the logger";

    // without HOME the path stays as it is
    unsetenv("HOME");
    SaverList noHome;
    // With HOME unset, no expansion happens and the path is kept exactly as written.
    const bool loaded = loadSavers(write("savers:\n  - {name: a, file: '~\\x.log'}\n"), noHome);
    if (oldHome)
        setenv("HOME", saved.c_str(), 1);
    ASSERT_TRUE(loaded);
    ASSERT_EQ(noHome.count(), 1);
    EXPECT_EQ(dynamic_cast<SaverFile*>(noHome.item(0))->filePath(), "~\\x.log");
}

// Saver a opens first.log with continue: false, which empties it. Saver b then lacks 'file', so
// the whole load fails and no saver is added, but the emptied file stays empty.
TEST_F(LogConfigTest, FailureAfterEmptyingAddsNothing)
{
    const std::string first = path("first.log");
    {
        std::ofstream f {first};
        f << "old\n";
    }
    const std::string conf = write(
        "savers:\n"
        "  - {name: a, file: " + first + ", continue: false}\n"
        "  - {name: b}\n");
    EXPECT_FALSE(loadSavers(conf));
    EXPECT_TRUE(saverNames().empty());
    EXPECT_EQ(readFile(first), "");
    // This call drains the logged error so it does not remain in the capture saver.
    errors();
}

TEST(LogConfigNames, YamlTypeName)
{
    EXPECT_EQ(yamlTypeName(YAML::NodeType::Scalar), "Scalar");
    EXPECT_EQ(yamlTypeName(YAML::NodeType::Sequence), "Sequence");
    EXPECT_EQ(yamlTypeName(YAML::NodeType::Map), "Map");
    // Null and Undefined nodes both map to "Undefined".
    EXPECT_EQ(yamlTypeName(YAML::NodeType::Null), "Undefined");
    EXPECT_EQ(yamlTypeName(YAML::NodeType::Undefined), "Undefined");
}
