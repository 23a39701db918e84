// Host and process figures from a fixture /proc and /sys tree (copied into a
// temporary directory so that a test can change the counters between two
// readings), the data-directory walk, and a smoke test on the real host.

#include "monitoring/system_info.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace communication;
using monitoring::SystemInfo;

namespace {

const QString fixtureDir = QFileInfo(QString::fromUtf8(__FILE__)).absolutePath() + "/fixtures/proc";
const pid_t fixturePid = 4242;

// Creates the parent directories first, so a path several levels below the temporary directory can
// be written in one call; true only when the file opened and the whole buffer was written.
bool writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f {path};
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

// Copies depth first and stops at the first failed entry; QFile::copy does not overwrite, so the
// target tree must not hold these files yet, which a fresh temporary directory ensures.
bool copyTree(const QString& from, const QString& to)
{
    QDir().mkpath(to);
    for (const QFileInfo& e :
         QDir(from).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot))
    {
        const QString target = to + "/" + e.fileName();
        if (e.isDir() ? !copyTree(e.filePath(), target) : !QFile::copy(e.filePath(), target))
            return false;
    }
    return true;
}

class SystemInfoFixture : public ::testing::Test
{
protected:
    // Every test gets its own copy of the fixture tree, so counters rewritten by one test never
    // reach another; the hwmon class directory starts empty, so no sensor exists until a test adds
    // one.
    void SetUp() override
    {
        ASSERT_TRUE(_dir.isValid());
        ASSERT_TRUE(copyTree(fixtureDir, proc()));
        QDir().mkpath(sys() + "/class/hwmon");
        QDir().mkpath(data());
    }

    QString proc() const { return _dir.path() + "/proc"; }
    QString sys() const { return _dir.path() + "/sys"; }
    QString data() const { return _dir.path() + "/data"; }

    // The log file sits in data()/log, which SetUp does not create, so the disk figures stay unset
    // until a test writes that file.
    SystemInfo::Paths paths() const
    {
        SystemInfo::Paths p;
        p.proc = proc();
        p.sys = sys();
        p.dataDir = data();
        p.logFile = data() + "/log/velmara.log";
        p.pid = fixturePid;
        return p;
    }

    // The cpu line of /proc/stat: user nice system idle iowait irq softirq
    void writeCpu(const QList<quint64>& counters)
    {
        // The prefix plus a space before each counter gives two spaces after "cpu", as in the
        // kernel file; the cpu0 line follows so that only the aggregate line may feed the load.
        QByteArray line = "cpu ";
        for (quint64 c : counters)
            line += " " + QByteArray::number(c);
        ASSERT_TRUE(writeFile(proc() + "/stat", line + "\ncpu0 1 2 3 4\n"));
    }

    // utime and cutime of the process (stime and cstime fixed)
    void writeProcess(quint64 utime, quint64 cutime)
    {
        // Fields from the pid: comm, state, ppid, pgrp, session, tty, tpgid, flags, four fault
        // counters, then utime, stime 40, cutime, cstime 6, priority, nice, thread count 17 and
        // start time; the comm holds a space, so fields only line up when counted after the
        // closing parenthesis.
        const QByteArray line = "4242 (velmara 2) S 1 4242 4242 0 -1 4194560 1000 0 0 0 "
                                + QByteArray::number(utime) + " 40 " + QByteArray::number(cutime)
                                + " 6 20 0 17 0 100\n";
        ASSERT_TRUE(writeFile(proc() + "/4242/stat", line));
    }

    // A hwmon entry: a link to a device directory holding the inputs
    void addHwmon(const QString& entry, const QString& device,
                  const QMap<QString, QByteArray>& inputs, const QString& inputsAt = QString())
    {
        // The class entry is a symlink to the device directory, as in sysfs; inputsAt puts the
        // input files in another directory while the link still points at target, which is what
        // CoretempInputsTwoLevelsUp needs.
        const QString target = sys() + "/devices/" + device;
        QDir().mkpath(target);
        const QString inputDir = inputsAt.isEmpty() ? target : sys() + "/devices/" + inputsAt;
        for (auto it = inputs.cbegin(); it != inputs.cend(); ++it)
            ASSERT_TRUE(writeFile(inputDir + "/" + it.key(), it.value()));
        ASSERT_TRUE(QFile::link(target, sys() + "/class/hwmon/" + entry));
    }

    // Removed with all its content when the fixture is destroyed, since QTemporaryDir removes its
    // directory by default.
    QTemporaryDir _dir;
};

// Counter lists for the first and second reading of the cpu line, and the expected system load in
// percent.
struct CpuCase
{
    const char* name;
    QList<quint64> before;
    QList<quint64> after;
    quint32 load;
};

TEST_F(SystemInfoFixture, CpuLoadFromTwoReadings)
{
    // In "busy" user, nice and system grow by 50, 10 and 40 and idle stays, so 100 of 100 ticks
    // are busy; in "iowait ignored" counting the 570 extra ticks would give about 95 instead of 0.
    const CpuCase cases[] = {
        // 100 - 100*100/101 = 0.99
        {"idle", {100, 0, 0, 1000, 0}, {100, 0, 0, 1100, 0}, 0},
        {"busy", {100, 0, 0, 1000, 0}, {150, 10, 40, 1000, 0}, 100},
        // 100 - 50*100/101 = 50.49
        {"half", {100, 0, 0, 1000, 0}, {125, 5, 20, 1050, 0}, 50},
        // iowait and irq count neither as load nor in the total
        {"iowait ignored", {100, 0, 0, 1000, 0, 0}, {100, 0, 0, 1100, 500, 70}, 0},
        // Nothing elapsed: no load, not 100
        {"no time elapsed", {100, 0, 0, 1000, 0}, {100, 0, 0, 1000, 0}, 0},
    };
    // Order matters: the constructor takes the first reading from the "before" counters and
    // update() the second from "after", so a new SystemInfo is built per case.
    for (const CpuCase& c : cases)
    {
        writeCpu(c.before);
        SystemInfo info {paths()};
        writeCpu(c.after);
        data::MonitorHardware hw;
        info.update(hw);
        EXPECT_EQ(hw.cpu.system, c.load) << c.name;
        EXPECT_EQ(hw.cpu.total, 100u) << c.name;
    }
}

// Deltas are user 100, system 50 and idle 49; with the total of 200, load is 100 - 49*100/200 =
// 75.5, truncated to 75.
TEST_F(SystemInfoFixture, ProcessShareCountsUserTimeOnly)
{
    writeCpu({100, 0, 0, 1000});
    writeProcess(300, 50);
    SystemInfo info {paths()};

    // Total 1 + 199 = 200; user 30 + children 10 = 40 ticks: 20 %
    writeCpu({200, 0, 50, 1049});
    writeProcess(330, 60);
    data::MonitorHardware hw;
    info.update(hw);
    EXPECT_EQ(hw.cpu.system, 75u);
    EXPECT_EQ(hw.cpu.process, 20u);

    // A failed reading: 0 for this pass and the next one
    QFile::remove(proc() + "/stat");
    data::MonitorHardware failed;
    info.update(failed);
    EXPECT_EQ(failed.cpu.system, 0u);
    writeCpu({300, 0, 50, 1100});
    data::MonitorHardware next;
    info.update(next);
    EXPECT_EQ(next.cpu.system, 0u);
}

TEST_F(SystemInfoFixture, ProcessAndMemoryFigures)
{
    SystemInfo info {paths()};
    data::MonitorHardware hw;
    info.update(hw);

    // The leading run of letters of "velmara2-core"
    EXPECT_EQ(hw.processName, "velmara");
    EXPECT_EQ(hw.PID, 4242u);
    EXPECT_EQ(hw.nThreads, 17u);
    EXPECT_EQ(hw.ram.process, 200u);

    // 16 GiB; the Cached line, not SwapCached
    EXPECT_EQ(hw.ram.total, 16384u);
    // meminfo values in kB shifted by 10 give MiB: 16777216 >> 10 = 16384, and (16777216 - 4194304
    // - 524288 - 2097152) >> 10 = 9728.
    EXPECT_EQ(hw.ram.system, (16777216u - 4194304u - 524288u - 2097152u) >> 10);
}

// With the status file gone the name, thread count and process memory are all 0, so they come from
// that file and not from the stat line.
TEST_F(SystemInfoFixture, UnreadableSourcesGiveZero)
{
    QFile::remove(proc() + "/meminfo");
    QFile::remove(proc() + "/4242/status");
    SystemInfo info {paths()};
    data::MonitorHardware hw;
    info.update(hw);
    EXPECT_EQ(hw.processName, "");
    EXPECT_EQ(hw.nThreads, 0u);
    EXPECT_EQ(hw.ram.total, 0u);
    EXPECT_EQ(hw.ram.system, 0u);
    EXPECT_EQ(hw.ram.process, 0u);
    EXPECT_EQ(hw.cpuMaxCoreTemp, 0.0);
}

TEST_F(SystemInfoFixture, HottestCoretempSensor)
{
    // The acpitz sensor at 90 °C is hotter but is not a coretemp device, so it must not win; the
    // inputs are in millidegrees, and temp2_max at 99000 is no input, so 47500 / 1000 = 47.5 is
    // the maximum.
    addHwmon("hwmon0", "virtual/thermal/acpitz", {{"temp1_input", "90000\n"}});
    addHwmon("hwmon1", "platform/coretemp.0/hwmon/hwmon1",
             {{"temp1_input", "45000\n"}, {"temp2_input", "47500\n"}, {"temp2_max", "99000\n"}});

    SystemInfo info {paths()};
    data::MonitorHardware hw;
    info.update(hw);
    EXPECT_DOUBLE_EQ(hw.cpuMaxCoreTemp, 47.5);

    // Sensors are found once: a later one is not seen
    ASSERT_TRUE(writeFile(sys() + "/devices/platform/coretemp.0/hwmon/hwmon1/temp3_input",
                          "80000\n"));
    // The added temp3_input at 80 °C would win, but later update calls do not scan the sensor
    // directories again.
    info.update(hw);
    EXPECT_DOUBLE_EQ(hw.cpuMaxCoreTemp, 47.5);
}

TEST_F(SystemInfoFixture, CoretempInputsTwoLevelsUp)
{
    // The link points at coretemp.0/hwmon/hwmon2 while the only input lies in coretemp.0 itself,
    // two levels above the linked directory.
    addHwmon("hwmon2", "platform/coretemp.0/hwmon/hwmon2", {{"temp1_input", "51000\n"}},
             "platform/coretemp.0");
    SystemInfo info {paths()};
    data::MonitorHardware hw;
    info.update(hw);
    EXPECT_DOUBLE_EQ(hw.cpuMaxCoreTemp, 51.0);
}

TEST_F(SystemInfoFixture, NoCoretempGivesZero)
{
    addHwmon("hwmon0", "virtual/thermal/acpitz", {{"temp1_input", "90000\n"}});
    SystemInfo info {paths()};
    data::MonitorHardware hw;
    info.update(hw);
    EXPECT_EQ(hw.cpuMaxCoreTemp, 0.0);
}

TEST_F(SystemInfoFixture, DiskAndDataDirectory)
{
    // 3 MiB in visible files; hidden entries and links are left out
    ASSERT_TRUE(writeFile(data() + "/a.bin", QByteArray(1 << 20, 'a')));
    ASSERT_TRUE(writeFile(data() + "/sub/deeper/b.bin", QByteArray(2 << 20, 'b')));
    ASSERT_TRUE(writeFile(data() + "/.hidden", QByteArray(5 << 20, 'h')));
    ASSERT_TRUE(writeFile(data() + "/.cache/c.bin", QByteArray(5 << 20, 'c')));
    ASSERT_TRUE(QFile::link(data() + "/a.bin", data() + "/link.bin"));
    ASSERT_TRUE(QFile::link(data() + "/sub", data() + "/sublink"));
    EXPECT_EQ(SystemInfo::sizeFolder(data()), quint64(3) << 20);
    EXPECT_EQ(SystemInfo::sizeFolder(data() + "/missing"), 0u);

    // No log file: the disk figures stay 0, the data directory is reported
    {
        SystemInfo info {paths()};
        data::MonitorHardware hw;
        info.update(hw);
        EXPECT_EQ(hw.hdd.total, 0u);
        EXPECT_EQ(hw.hdd.system, 0u);
        // The data-directory size is reported in MiB even when the disk figures are not.
        EXPECT_EQ(hw.hdd.process, 3u);
    }

    // With the log file: its file system's size and use
    ASSERT_TRUE(writeFile(data() + "/log/velmara.log", "line\n"));
    SystemInfo info {paths()};
    data::MonitorHardware hw;
    info.update(hw);
    const QStorageInfo storage {data() + "/log"};
    // Bytes shifted by 20 give MiB, the unit of the hdd figures; used space gets a wider margin
    // because free space on a shared file system can change between the two readings.
    const quint32 total = quint32(quint64(storage.bytesTotal()) >> 20);
    EXPECT_NEAR(double(hw.hdd.total), double(total), 1.0);
    const quint32 used = total - quint32(quint64(storage.bytesAvailable()) >> 20);
    EXPECT_NEAR(double(hw.hdd.system), double(used), 64.0);
    EXPECT_LE(hw.hdd.system, hw.hdd.total);
}

TEST(SystemInfoHost, SmokeOnRealHost)
{
    // Only dataDir and logFile are set; every other Paths member keeps its default, and the PID
    // check shows that the default reads this test process itself.
    QTemporaryDir dir;
    SystemInfo::Paths p;
    p.dataDir = dir.path();
    p.logFile = dir.path() + "/none.log";
    SystemInfo info {p};
    data::MonitorHardware hw;
    info.update(hw);
    EXPECT_EQ(hw.PID, quint32(::getpid()));
    EXPECT_FALSE(hw.processName.isEmpty());
    EXPECT_GE(hw.nThreads, 1u);
    EXPECT_EQ(hw.cpu.total, 100u);
    EXPECT_LE(hw.cpu.system, 100u);
    EXPECT_GT(hw.ram.total, 0u);
    EXPECT_GT(hw.ram.process, 0u);
    EXPECT_LE(hw.ram.system, hw.ram.total);
}

} // namespace
