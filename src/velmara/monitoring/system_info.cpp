/*
 * Fills a hardware snapshot on each update() by parsing kernel text files under the configured
 * proc and sys roots and by querying the file system. CPU figures are deltas: the constructor
 * takes a first reading, and each cpuLoad() call moves the current reading to the previous one
 * before reading again, so load covers the time between two updates. Memory and disk figures are
 * converted to MiB, and a file that cannot be read mostly yields zeros. Temperature sensor paths
 * are searched on the first call only.
 */
#include "system_info.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <memory>

using namespace communication;

namespace monitoring {

namespace {

QByteArray readAll(const QString& path)
{
    QFile file {path};
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Capture 1 of the first match as an unsigned 32-bit number, 0 when none
quint32 captureUInt(const QRegularExpression& re, const QString& text)
{
    return re.match(text).captured(1).toUInt();
}

QString captureText(const QRegularExpression& re, const QString& text)
{
    return re.match(text).captured(1);
}

struct Patterns
{
    QRegularExpression name {R"(Name:\s+([A-z]+))"};
    QRegularExpression vmRss {R"(VmRSS:\s+(\d+))"};
    QRegularExpression threads {R"(Threads:\s+(\d+))"};
    QRegularExpression memTotal {R"(MemTotal:\s+(\d+))"};
    QRegularExpression memFree {R"(MemFree:\s+(\d+))"};
    QRegularExpression buffers {R"(Buffers:\s+(\d+))"};
    QRegularExpression cached {R"(Cached:\s+(\d+))"};
};

const Patterns& patterns()
{
    static const Patterns p;
    return p;
}

} // namespace

SystemInfo::SystemInfo() : SystemInfo(Paths())
{}

SystemInfo::SystemInfo(const Paths& paths) : _paths(paths)
{
    if (_paths.pid == 0)
        _paths.pid = ::getpid();
    _procSelf = _paths.proc + "/" + QString::number(_paths.pid);
    // The first reading is the baseline that the first cpuLoad() compares against; without it,
    // that first update would see an empty previous reading and report 0 load.
    _cpuStatusNow = readCpuStats();
}

void SystemInfo::update(data::MonitorHardware& hw)
{
    readProcInfo(hw);
    readCpuInfo(hw);
    readMemoryInfo(hw);
    readHddInfo(hw);
    // The size in bytes is shifted right by 20 to get MiB, so 3145728 bytes become 3.
    hw.hdd.process = quint32(sizeFolder(_paths.dataDir) >> 20);
}

QVector<double> SystemInfo::readCpuStats()
{
    QFile procStat {_paths.proc + "/stat"};
    if (!procStat.open(QIODevice::ReadOnly))
        return {};
    QFile pidStat {_procSelf + "/stat"};
    if (!pidStat.open(QIODevice::ReadOnly))
        return {};

    // "cpu  user nice system idle ..."
    const QList<QByteArray> cpu = procStat.readLine().simplified().split(' ');
    // The label and at least four counters are needed. Only user, nice, system and idle (indexes 1
    // to 4) are kept, so idle is always the last element.
    if (cpu.count() < 5)
        return {};
    QVector<double> result;
    for (int i = 1; i <= 4; ++i)
    {
        bool ok;
        const qulonglong v = cpu[i].toULongLong(&ok);
        // A counter that is not a number discards the whole reading rather than keeping a partial
        // vector, and cpuLoad() then reports no measurement.
        if (!ok)
            return {};
        result.append(double(v));
    }

    // The process name (field 2) may hold blanks: count the fields after
    // its closing parenthesis, which are fields 3 and on
    const QByteArray line = pidStat.readLine();
    const int nameEnd = line.lastIndexOf(')');
    if (nameEnd >= 0)
    {
        const QList<QByteArray> f = line.mid(nameEnd + 1).simplified().split(' ');
        if (f.count() > 14)
        {
            // Fields 14 utime, 15 stime, 16 cutime, 17 cstime
            PStat p;
            // Field n sits at index n - 3, so utime (field 14) is at index 11 and cstime (field
            // 17) at index 14, which the count check above guarantees exists. Without a closing
            // parenthesis or with too few fields, the previous ticks stay in _pstatNow.
            p.utime_ticks = f[14 - 3].toULongLong();
            p.stime_ticks = f[15 - 3].toULongLong();
            p.cutime_ticks = quint64(f[16 - 3].toLongLong());
            p.cstime_ticks = quint64(f[17 - 3].toLongLong());
            _pstatNow = p;
        }
    }
    return result;
}

quint32 SystemInfo::cpuLoad()
{
    _cpuStatusPrev = _cpuStatusNow;
    _pstatPrev = _pstatNow;
    _cpuStatusNow = readCpuStats();

    if (_cpuStatusPrev.isEmpty() || _cpuStatusNow.isEmpty()
        || _cpuStatusPrev.count() != _cpuStatusNow.count())
        return 0;

    // Starts at 1 and adds the tick deltas of the four counters; deltas of 30, 0, 10 and 60 give a
    // total of 101. readCpuInfo() reuses this total for the process share.
    _cpuTotalTime = 1;
    for (int i = 0; i < _cpuStatusNow.count(); ++i)
        _cpuTotalTime = quint32(float(_cpuStatusNow[i] - _cpuStatusPrev[i]) + float(_cpuTotalTime));

    // No tick elapsed between the readings: nothing was measured
    if (_cpuTotalTime <= 1)
        return 0;

    const float idle = float(_cpuStatusNow.last() - _cpuStatusPrev.last());
    // The idle share is taken from 100: an idle delta of 60 out of 101 gives 100 - 59.4 = 40.6,
    // truncated to 40. A negative result becomes 0.
    const float load = 100.0f - idle * 100.0f / float(_cpuTotalTime);
    return (load > 0) ? quint32(load) : 0;
}

QStringList SystemInfo::findTempSensors() const
{
    const QStringList nameFilter {"temp*_input"};
    // The hwmon entries are scanned by name, and the first symbolic link whose target is a
    // coretemp directory wins; plain directories and other links are ignored.
    QDir hwmon {_paths.sys + "/class/hwmon"};
    const QFileInfoList entries = hwmon.entryInfoList(QDir::AllEntries | QDir::System
                                                          | QDir::NoDotAndDotDot,
                                                      QDir::Name);
    for (const QFileInfo& entry : entries)
    {
        if (!entry.isSymLink())
            continue;
        const QString target = entry.symLinkTarget();
        if (!target.contains("/coretemp") || !QFileInfo(target).isDir())
            continue;

        QDir dir {target};
        QStringList files = dir.entryList(nameFilter, QDir::Files, QDir::Name);
        if (files.isEmpty())
        {
            // When the link's own directory has no temp*_input files, the directory two levels
            // above it is searched instead.
            dir.setPath(QDir::cleanPath(target + "/../.."));
            files = dir.entryList(nameFilter, QDir::Files, QDir::Name);
        }
        for (QString& file : files)
            file = dir.absoluteFilePath(file);
        return files;
    }
    return {};
}

double SystemInfo::cpuMaxTemp()
{
    // Discovery runs once. An empty result is kept and never searched again, so the temperature
    // then stays 0.
    if (_tempFirstCall)
    {
        _tempSensors = findTempSensors();
        _tempFirstCall = false;
    }

    double maxTemp = 0;
    for (const QString& path : _tempSensors)
    {
        QFile file {path};
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            continue;
        bool ok;
        const double value = file.readLine().trimmed().toDouble(&ok);
        if (ok && value > maxTemp)
            maxTemp = value;
    }
    // Sensor files hold millidegrees Celsius, so 54000 becomes 54. Unreadable or non-numeric files
    // are skipped, and no sensors give 0.
    return maxTemp / 1000;
}

void SystemInfo::readProcInfo(data::MonitorHardware& hw)
{
    hw.PID = quint32(_paths.pid);
    const QString status = QString::fromUtf8(readAll(_procSelf + "/status"));
    const Patterns& p = patterns();
    hw.processName = captureText(p.name, status);
    // VmRSS is given in kB; shifting by 10 gives MiB, so 204800 kB become 200.
    hw.ram.process = captureUInt(p.vmRss, status) >> 10;
    hw.nThreads = captureUInt(p.threads, status);
}

void SystemInfo::readCpuInfo(data::MonitorHardware& hw)
{
    hw.cpu.total = 100;
    hw.cpu.system = cpuLoad();

    // _cpuTotalTime stays 0 until cpuLoad() has once found two comparable readings; until then no
    // process share is computed.
    if (_cpuTotalTime == 0)
    {
        hw.cpu.process = 0;
    }
    else
    {
        // The process ticks include those of waited-for children (cutime). Their delta over the
        // host tick total gives the share: 20 ticks out of 101 give 19.
        const quint64 d = _pstatNow.utime_ticks + _pstatNow.cutime_ticks - _pstatPrev.utime_ticks
                          - _pstatPrev.cutime_ticks;
        hw.cpu.process = quint32(double(d) / _cpuTotalTime * 100);
    }
    hw.cpuMaxCoreTemp = cpuMaxTemp();
}

void SystemInfo::readMemoryInfo(data::MonitorHardware& hw)
{
    const QString meminfo = QString::fromUtf8(readAll(_paths.proc + "/meminfo"));
    const Patterns& p = patterns();
    const quint32 total = captureUInt(p.memTotal, meminfo);
    const quint32 free = captureUInt(p.memFree, meminfo);
    const quint32 buffers = captureUInt(p.buffers, meminfo);
    const quint32 cached = captureUInt(p.cached, meminfo);
    // The meminfo values are in kB. Used memory is total minus free, buffers and cached, then
    // converted to MiB.
    hw.ram.total = total >> 10;
    hw.ram.system = quint32(total - free - buffers - cached) >> 10;
}

void SystemInfo::readHddInfo(data::MonitorHardware& hw)
{
    const QByteArray path = QFile::encodeName(_paths.logFile);
    struct stat st;
    struct statfs fs;
    if (::stat(path.constData(), &st) != 0 || ::statfs(path.constData(), &fs) != 0)
        return;

    const quint64 blockSize = quint64(st.st_blksize);
    hw.hdd.total = quint32((quint64(fs.f_blocks) * blockSize) >> 20);
    // Used space is the total minus the blocks available to unprivileged users, both in MiB. If
    // stat or statfs fails above, the disk fields keep their old values.
    hw.hdd.system = hw.hdd.total - quint32((quint64(fs.f_bavail) * blockSize) >> 20);
}

quint64 SystemInfo::sizeFolder(const QString& path)
{
    const std::unique_ptr<DIR, int (*)(DIR*)> dir {::opendir(QFile::encodeName(path).constData()),
                                                   &::closedir};
    if (!dir)
        return 0;

    quint64 size = 0;
    const int fd = ::dirfd(dir.get());
    while (const dirent* entry = ::readdir(dir.get()))
    {
        // Hidden entries, "." and ".." are left out
        if (entry->d_name[0] == '.')
            continue;

        struct stat st;
        // Using fstatat relative to the open directory with AT_SYMLINK_NOFOLLOW reports links as
        // links, so they are skipped rather than followed. Entries that cannot be stat'ed are
        // skipped, and a subdirectory that cannot be opened adds 0.
        if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISLNK(st.st_mode))
            continue;
        if (S_ISDIR(st.st_mode))
            size += sizeFolder(path + "/" + QFile::decodeName(entry->d_name));
        else
            size += quint64(st.st_size);
    }
    return size;
}

} // namespace monitoring
