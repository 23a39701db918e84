/*
 * Tests YamlConfig: typed reads by dotted path, the warnings and errors it logs, writes that
 * create or replace nodes, read-only mode, removal, load and save failures, the save through a
 * .tmp file, callbacks over a subtree, and concurrent use. One LogCapture is attached for the
 * whole suite at Debug2 and writes lines as "LEVEL Module: text". It is cleared before each test
 * and after each load, so a test's expectations cover only the lines its own calls produce. Each
 * test gets a fresh QTemporaryDir; load writes text there and reads it back with readFile so that
 * warnings carry the file path.
 */
#include "shared/config/yaml_config.h"
#include "log_capture.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

std::string readAll(const std::string& path)
{
    std::ifstream f {path};
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void writeAll(const std::string& path, const std::string& text)
{
    std::ofstream f {path, std::ios::trunc};
    f << text;
}

class YamlConfigTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Debug2 is low enough to record the DEBUG line logged for a missing file.
        capture = test::LogCapture::attach(alog::Debug2, test::LogCapture::Form::LevelModule);
    }
    static void TearDownTestSuite()
    {
        capture->detach();
        capture.reset();
    }
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        capture->clear();
    }

    std::string path(const char* name) const { return (tmp.path() + "/" + name).toStdString(); }

    // Loads text from a file so that messages carry its path
    void load(YamlConfig& config, const std::string& text, const char* name = "conf.yaml")
    {
        writeAll(path(name), text);
        ASSERT_TRUE(config.readFile(path(name)));
        // Clearing here keeps any lines logged by the load itself out of the test's checks.
        capture->clear();
    }

    QStringList entries() const { return QDir(tmp.path()).entryList(QDir::Files); }

    // Static so that one capture serves every test of the suite; the line after the class defines
    // it.
    static test::LogCapture::Ptr capture;
    QTemporaryDir tmp;
};
test::LogCapture::Ptr YamlConfigTest::capture;

} // namespace

// One port is read into both int and unsigned int; 9000000000 exceeds 32 bits and needs long long;
// "yes" reads as true; the Cyrillic text reads into QString as UTF-8; ".inf" reads as infinity.
// None of these reads logs a line.
TEST_F(YamlConfigTest, TypedReads)
{
    YamlConfig config;
    load(config,
         "logger:\n"
         "  level: debug\n"
         "  port: 62062\n"
         "  big: 9000000000\n"
         "  ratio: 0.25\n"
         "  flag: yes\n"
         "  name: Привет\n"
         "  inf: .inf\n");

    std::string level;
    int port = 0;
    unsigned int uport = 0;
    long long big = 0;
    double ratio = 0, inf = 0;
    bool flag = false;
    QString name;
    EXPECT_TRUE(config.getValue("logger.level", level));
    EXPECT_TRUE(config.getValue("logger.port", port));
    EXPECT_TRUE(config.getValue("logger.port", uport));
    EXPECT_TRUE(config.getValue("logger.big", big));
    EXPECT_TRUE(config.getValue("logger.ratio", ratio));
    EXPECT_TRUE(config.getValue("logger.flag", flag));
    EXPECT_TRUE(config.getValue("logger.name", name));
    EXPECT_TRUE(config.getValue("logger.inf", inf));
    EXPECT_EQ(level, "debug");
    EXPECT_EQ(port, 62062);
    EXPECT_EQ(uport, 62062u);
    EXPECT_EQ(big, 9000000000LL);
    EXPECT_DOUBLE_EQ(ratio, 0.25);
    EXPECT_TRUE(flag);
    EXPECT_EQ(name, QString::fromUtf8("Привет"));
    EXPECT_TRUE(std::isinf(inf));
    EXPECT_EQ(capture->lines().size(), 0u);
}

TEST_F(YamlConfigTest, UndefinedNames)
{
    YamlConfig config;
    // "a.b" holds a null value (b: with nothing after it), and null_key holds an explicit ~.
    load(config, "a:\n  b:\n  s: 1\nlist: [1, 2]\nscalar: 5\nnull_key: ~\n");
    const std::string file = path("conf.yaml");

    struct Case
    {
        const char* name;
        const char* shown;
    };
    const Case cases[] = {
        {"a.b", "a.b"}, // null value
        {"a.missing", "a.missing"},
        {"scalar.x", "scalar.x"}, // path runs into a scalar
        {"list.0", "list.0"},     // no index syntax
        {"null_key", "null_key"},
        {"", ""},
        {"...", "..."},
    };
    for (const Case& c : cases)
    {
        capture->clear();
        // Pre-set to 77 so the test can see that a failed read leaves the target untouched.
        int value = 77;
        EXPECT_FALSE(config.getValue(c.name, value)) << c.name;
        EXPECT_EQ(value, 77);
        const std::string expect = std::string("WARNING YamlConfig: Parameter '") + c.shown
                                   + "' is undefined. Config file: " + file;
        EXPECT_EQ(capture->lines(), std::vector<std::string> {expect}) << c.name;
    }

    // Without the warning flag nothing is written
    capture->clear();
    int value = 0;
    // The third argument turns the undefined-parameter warning off.
    EXPECT_FALSE(config.getValue("a.b", value, false));
    EXPECT_TRUE(capture->lines().empty());
}

TEST_F(YamlConfigTest, DotsAreIgnored)
{
    YamlConfig config;
    load(config, "a:\n  b: 3\n");
    // Empty parts of the name are skipped, so every spelling resolves to a.b.
    for (const char* name : {"a.b", "a..b", ".a.b", "a.b.", "..a...b.."})
    {
        int value = 0;
        EXPECT_TRUE(config.getValue(name, value)) << name;
        EXPECT_EQ(value, 3) << name;
    }
}

TEST_F(YamlConfigTest, WrongTypes)
{
    YamlConfig config;
    // A map read as int gives a "not scalar" warning without the file path, while "abc" read as
    // int gives a yaml-cpp bad conversion error that does name the file.
    load(config, "a:\n  x: 1\nb: abc\nc: -5\nseq: [one, [two]]\n");
    const std::string file = path("conf.yaml");

    int value = 11;
    EXPECT_FALSE(config.getValue("a", value));
    EXPECT_EQ(capture->lines(),
              std::vector<std::string> {"WARNING YamlConfig: Parameter a is not scalar type"});

    capture->clear();
    EXPECT_FALSE(config.getValue("b", value));
    EXPECT_EQ(value, 11);
    std::vector<std::string> lines = capture->lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(
        lines[0].rfind(
            "ERROR YamlConfig: Yaml error. Failed to get parameter: b. Detail: yaml-cpp: error at line ",
            0),
        0u)
        << lines[0];
    EXPECT_NE(lines[0].find("bad conversion. File: " + file), std::string::npos) << lines[0];

    // A negative number does not convert into an unsigned type
    capture->clear();
    unsigned int u = 3;
    // -5 read into unsigned int fails, leaves the target at 3 and logs one line.
    EXPECT_FALSE(config.getValue("c", u));
    EXPECT_EQ(u, 3u);
    EXPECT_EQ(capture->lines().size(), 1u);

    capture->clear();
    QVector<QString> seq {"keep"};
    // A sequence whose elements are not all scalars, or a map, is refused as a QVector and leaves
    // the old contents in place.
    EXPECT_FALSE(config.getValue("seq", seq));
    EXPECT_EQ(seq, QVector<QString> {"keep"});
    EXPECT_FALSE(config.getValue("a", seq));
    EXPECT_EQ(
        capture->lines(),
        (std::vector<std::string> {
            "WARNING YamlConfig: Parameter seq. The elements of sequence are not a scalar type",
            "WARNING YamlConfig: Parameter a is not sequence type"}));
}

TEST_F(YamlConfigTest, SequenceRead)
{
    YamlConfig config;
    // The empty quoted string is kept as an empty element rather than skipped.
    load(config, "users: [иван, petr, '']\n");
    QVector<QString> users;
    EXPECT_TRUE(config.getValue("users", users));
    EXPECT_EQ(users, (QVector<QString> {QString::fromUtf8("иван"), "petr", ""}));
}

TEST_F(YamlConfigTest, WritesCreateAndReplacePaths)
{
    struct Case
    {
        const char* before;
    };
    // The paths before the write: nothing at all, a scalar, a list, a null and an existing map;
    // only the map survives as it was, the others are replaced by a map holding the new key.
    const Case cases[] = {
        {""},
        {"monitoring: 5\nother: 1\n"},
        {"monitoring: [1, 2]\nother: 1\n"},
        {"monitoring: ~\nother: 1\n"},
        {"monitoring:\n  old: 2\nother: 1\n"},
    };
    for (const Case& c : cases)
    {
        YamlConfig config;
        ASSERT_TRUE(config.readString(c.before));
        EXPECT_TRUE(config.setValue("monitoring.evlog_time_marker", 1700000000123LL)) << c.before;

        YAML::Node node = config.getNode("monitoring");
        ASSERT_TRUE(node.IsMap()) << c.before;
        long long marker = 0;
        EXPECT_TRUE(config.getValue("monitoring.evlog_time_marker", marker));
        EXPECT_EQ(marker, 1700000000123LL);
        // Only the existing-map case keeps its old key next to the new one, giving size 2.
        EXPECT_EQ(node.size(), std::string(c.before).find("old") != std::string::npos ? 2u : 1u);
    }
    EXPECT_TRUE(capture->lines().empty());

    // A map or a list in place of a value is replaced by the scalar
    YamlConfig config;
    ASSERT_TRUE(config.readString("a:\n  b: [1, 2]\n"));
    // The list under a.b is replaced by the scalar.
    EXPECT_TRUE(config.setValue("a.b", 5LL));
    int b = 0;
    EXPECT_TRUE(config.getValue("a.b", b));
    EXPECT_EQ(b, 5);
}

TEST_F(YamlConfigTest, WriteIntoScalarRootFails)
{
    YamlConfig config;
    ASSERT_TRUE(config.readString("just text"));
    // A scalar root has no room for a.b, so the write fails with a logged error.
    EXPECT_FALSE(config.setValue("a.b", 1LL));
    std::vector<std::string> lines = capture->lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("ERROR YamlConfig: Yaml error. Failed to set parameter: a.b. Detail: ",
                             0),
              0u)
        << lines[0];
}

TEST_F(YamlConfigTest, ReadOnly)
{
    YamlConfig config;
    ASSERT_TRUE(config.readString("a: 1\nb: 2\n"));
    // Read-only blocks both setValue forms with a warning each, yet remove still succeeds on it.
    config.setReadOnly(true);
    EXPECT_TRUE(config.readOnly());

    EXPECT_FALSE(config.setValue("a", 5LL));
    EXPECT_FALSE(config.setValue("a", [](YamlConfig*, YAML::Node&, bool) { return true; }));
    EXPECT_EQ(capture->lines(),
              (std::vector<std::string> {
                  "WARNING YamlConfig: Failed to set parameter: a. Config data is read only",
                  "WARNING YamlConfig: Failed to set parameter: a. Config data is read only"}));
    int a = 0;
    EXPECT_TRUE(config.getValue("a", a));
    EXPECT_EQ(a, 1);

    EXPECT_TRUE(config.remove("b"));
    EXPECT_FALSE(config.getValue("b", a, false));
}

TEST_F(YamlConfigTest, Remove)
{
    YamlConfig config;
    ASSERT_TRUE(config.readString("x: ~\na:\n  b: 1\n  c: 2\n"));
    // Removing an absent top-level key, or an absent key under an existing map, succeeds; a
    // missing parent, or a null parent such as x, fails.
    EXPECT_TRUE(config.remove("missing"));
    EXPECT_FALSE(config.remove("nothere.y"));
    EXPECT_FALSE(config.remove("x.y"));
    EXPECT_TRUE(config.remove("a.b"));
    EXPECT_TRUE(config.remove("a.zzz"));

    int v = 0;
    EXPECT_FALSE(config.getValue("a.b", v, false));
    EXPECT_TRUE(config.getValue("a.c", v));
    EXPECT_EQ(v, 2);
}

TEST_F(YamlConfigTest, LoadFailures)
{
    YamlConfig config;
    ASSERT_TRUE(config.readString("a: 1\n"));

    // Missing file (a state file before its first save): no warning, the old
    // document stays, the path is remembered
    const std::string missing = path("state.yaml");
    EXPECT_FALSE(config.readFile(missing));
    EXPECT_EQ(capture->lines(),
              std::vector<std::string> {"DEBUG YamlConfig: Config file does not exist yet: "
                                        + missing});
    // The path is remembered even though the read failed, so save() without a path writes there.
    EXPECT_EQ(config.filePath(), missing);
    int a = 0;
    EXPECT_TRUE(config.getValue("a", a));

    // A following save creates the file
    EXPECT_TRUE(config.save());
    YamlConfig reread;
    EXPECT_TRUE(reread.readFile(missing));
    EXPECT_TRUE(reread.getValue("a", a));
    EXPECT_EQ(a, 1);

    // A directory is not a file: the document stays
    capture->clear();
    // path("") yields the directory itself, with a trailing slash.
    const std::string dir = path("");
    EXPECT_FALSE(config.readFile(dir));
    EXPECT_EQ(capture->lines(),
              std::vector<std::string> {"WARNING YamlConfig: Cannot open config file: " + dir});
    EXPECT_TRUE(config.getValue("a", a));

    // Syntax error: the previous document stays
    capture->clear();
    const std::string broken = path("broken.yaml");
    writeAll(broken, "a: [1, 2\n");
    EXPECT_FALSE(config.readFile(broken));
    std::vector<std::string> lines = capture->lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("ERROR YamlConfig: YAML error. Detail: yaml-cpp: error at line", 0), 0u)
        << lines[0];
    EXPECT_NE(lines[0].find(". File: " + broken), std::string::npos) << lines[0];
    EXPECT_TRUE(config.getValue("a", a));

    // readString errors carry no file part
    capture->clear();
    EXPECT_FALSE(config.readString("{a: 1"));
    lines = capture->lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].find(". File: "), std::string::npos) << lines[0];

    // Empty file: an empty document
    capture->clear();
    const std::string empty = path("empty.yaml");
    writeAll(empty, "");
    // An empty file reads as an empty document and succeeds, so the old a is gone afterwards.
    EXPECT_TRUE(config.readFile(empty));
    EXPECT_FALSE(config.getValue("a", a));
    EXPECT_EQ(capture->lines(),
              std::vector<std::string> {
                  "WARNING YamlConfig: Parameter 'a' is undefined. Config file: " + empty});
}

TEST_F(YamlConfigTest, RereadFile)
{
    YamlConfig config;
    load(config, "a: 1\n");
    writeAll(path("conf.yaml"), "a: 2\n");
    // rereadFile reads again from the path remembered by the last readFile.
    EXPECT_TRUE(config.rereadFile());
    int a = 0;
    EXPECT_TRUE(config.getValue("a", a));
    EXPECT_EQ(a, 2);
}

TEST_F(YamlConfigTest, SaveRefusals)
{
    YamlConfig config;
    ASSERT_TRUE(config.readString("a: 1\n"));
    // No path was ever given and none is passed, so there is nowhere to save.
    EXPECT_FALSE(config.save());
    EXPECT_EQ(capture->lines(),
              std::vector<std::string> {"ERROR YamlConfig: Cannot save data. Undefined file path"});

    capture->clear();
    const std::string file = path("state.yaml");
    writeAll(file, "old: 1\n");
    config.setSaveDisabled(true);
    // With saving disabled the call fails and the file keeps its old content.
    EXPECT_FALSE(config.save(file));
    EXPECT_EQ(capture->lines(),
              std::vector<std::string> {"WARNING YamlConfig: Save the data is disabled. File: "});
    EXPECT_EQ(readAll(file), "old: 1\n");
}

TEST_F(YamlConfigTest, SaveReplacesFileAtomically)
{
    const std::string file = path("state.yaml");
    writeAll(file, "monitoring:\n  evlog_time_marker: 1\n");
    chmod(file.c_str(), 0640);

    YamlConfig config;
    ASSERT_TRUE(config.readFile(file));
    ASSERT_TRUE(config.setValue("monitoring.evlog_time_marker", 1700000000000LL));

    // The save leaves the process-wide random sequence alone
    srand(42);
    // Reseeding with 42 before the save and expecting the same first rand() shows the save drew
    // nothing from rand.
    const int expected = rand();
    srand(42);
    ASSERT_TRUE(config.save(std::string(), YAML::EmitterStyle::Block));
    EXPECT_EQ(rand(), expected);

    EXPECT_EQ(readAll(file), "monitoring:\n  evlog_time_marker: 1700000000000\n");
    // Only state.yaml is listed, so no .tmp file remains after the replace.
    EXPECT_EQ(entries(), QStringList {"state.yaml"});

    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // The replaced file keeps the 0640 mode it had before the save.
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    // Flow style on request
    ASSERT_TRUE(config.save(std::string(), YAML::EmitterStyle::Flow));
    EXPECT_EQ(readAll(file), "{monitoring: {evlog_time_marker: 1700000000000}}\n");
}

TEST_F(YamlConfigTest, FailedRenameKeepsOldFile)
{
    // The target is a directory: the rename fails, what was there stays and
    // no temporary file is left behind
    const std::string target = path("state.yaml");
    ASSERT_TRUE(QDir(tmp.path()).mkdir("state.yaml"));
    writeAll(target + "/inside", "keep\n");

    YamlConfig config;
    ASSERT_TRUE(config.readString("a: 1\n"));
    EXPECT_FALSE(config.save(target));

    std::vector<std::string> lines = capture->lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("ERROR YamlConfig: Failed rename temporary file " + target + ".tmp",
                             0),
              0u)
        << lines[0];
    EXPECT_NE(lines[0].find(" to " + target), std::string::npos);
    // entries lists files only, so the state.yaml directory does not show and an empty list means
    // the .tmp file was removed.
    EXPECT_TRUE(entries().isEmpty()) << entries().join(",").toStdString();
    EXPECT_EQ(readAll(target + "/inside"), "keep\n");
}

TEST_F(YamlConfigTest, SaveIntoMissingDirectoryFails)
{
    YamlConfig config;
    ASSERT_TRUE(config.readString("a: 1\n"));
    const std::string target = path("nodir/state.yaml");
    EXPECT_FALSE(config.save(target));
    std::vector<std::string> lines = capture->lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("ERROR YamlConfig: Cannot open temporary file " + target + ".tmp", 0),
              0u)
        << lines[0];
    // The target path is remembered even though the save failed.
    EXPECT_EQ(config.filePath(), target);
}

TEST_F(YamlConfigTest, CallbackRead)
{
    YamlConfig config;
    load(config, "database:\n  address: 127.0.0.1\n  port: abc\n  user: SYSDBA\n");
    const std::string file = path("conf.yaml");

    bool called = false;
    // For an absent node the callback is never called and the read fails.
    EXPECT_FALSE(config.getValue("absent", [&](YamlConfig*, YAML::Node&, bool) {
        called = true;
        return true;
    }));
    EXPECT_FALSE(called);

    capture->clear();
    std::string address, user;
    int port = 0;
    int missing = 0;
    // Names inside the callback are relative to the given node. The failed conversion of port is
    // logged as database.port, and after that failure the warning for missing shows no prefix. The
    // result is the callback's own return value, true here despite the two failures.
    bool res = config.getValue("database", [&](YamlConfig* conf, YAML::Node& node, bool logWarn) {
        conf->getValue(node, "address", address, logWarn);
        conf->getValue(node, "port", port, logWarn);
        conf->getValue(node, "user", user, logWarn);
        conf->getValue(node, "missing", missing, logWarn);
        return true;
    });
    EXPECT_TRUE(res);
    EXPECT_EQ(address, "127.0.0.1");
    EXPECT_EQ(user, "SYSDBA");

    std::vector<std::string> lines = capture->lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind(
                  "ERROR YamlConfig: Yaml error. Failed to get parameter: database.port. Detail: ",
                  0),
              0u)
        << lines[0];
    // The prefix is cleared by the failure
    EXPECT_EQ(lines[1],
              "WARNING YamlConfig: Parameter 'missing' is undefined. Config file: " + file);

    // Inside a callback without failures the prefix is kept
    capture->clear();
    config.getValue("database", [&](YamlConfig* conf, YAML::Node& node, bool logWarn) {
        return conf->getValue(node, "absent", missing, logWarn);
    });
    EXPECT_EQ(capture->lines(),
              std::vector<std::string> {
                  "WARNING YamlConfig: Parameter 'database.absent' is undefined. Config file: "
                  + file});

    // An exception leaving the callback
    capture->clear();
    // An empty Func throws when called, and that is logged as a failure to get database.
    EXPECT_FALSE(config.getValue("database", YamlConfig::Func()));
    lines = capture->lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind(
                  "ERROR YamlConfig: Yaml error. Failed to get parameter: database. Detail: ", 0),
              0u)
        << lines[0];
}

TEST_F(YamlConfigTest, CallbackWrite)
{
    YamlConfig config;
    ASSERT_TRUE(config.readString("{}"));
    // The callback writes relative to the node it gets, here xgboost.mee, which the write creates.
    bool res = config.setValue("xgboost.mee", [](YamlConfig* conf, YAML::Node& node, bool) {
        return conf->setValue(node, "max_depth", 6LL) && conf->setValue(node, "eta", 1LL);
    });
    EXPECT_TRUE(res);
    int depth = 0;
    EXPECT_TRUE(config.getValue("xgboost.mee.max_depth", depth));
    EXPECT_EQ(depth, 6);

    // The callback may use the document's lock again
    res = config.getValue("xgboost", [](YamlConfig* conf, YAML::Node&, bool) {
        // The test would hang if the lock already held around the callback could not be taken
        // again from the same thread.
        YamlConfigLock lock {*conf};
        return conf->getNode("xgboost.mee").IsMap();
    });
    EXPECT_TRUE(res);
}

TEST_F(YamlConfigTest, ConcurrentReadersAndWriter)
{
    YamlConfig config;
    ASSERT_TRUE(config.readString("a:\n  n: 0\n"));
    std::atomic<bool> stop {false};
    std::vector<std::thread> readers;
    // Three readers loop on a.n while the main thread writes 2000 values; each read must find the
    // key, so a reader never sees the node missing during a write.
    for (int i = 0; i < 3; ++i)
        readers.emplace_back([&] {
            while (!stop)
            {
                long long n = -1;
                EXPECT_TRUE(config.getValue("a.n", n));
            }
        });
    for (long long i = 0; i < 2000; ++i)
        ASSERT_TRUE(config.setValue("a.n", i));
    // Readers stop only after all writes and are joined before config goes out of scope.
    stop = true;
    for (std::thread& t : readers)
        t.join();
}
