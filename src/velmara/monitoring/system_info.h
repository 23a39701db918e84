#pragma once

// Host and service figures read from the kernel's text files under /proc and
// /sys and from the file system: CPU load of the host and of the process, the
// hottest CPU core, memory, disk space and the size of the data directory.
// The roots are parameters so that a test can point them at a fixture tree.

#include "commands/monitor.h"

#include <QString>
#include <QStringList>
#include <QVector>

#include <sys/types.h>

namespace monitoring {

class SystemInfo
{
public:
    struct Paths
    {
        QString proc = {"/proc"};
        QString sys = {"/sys"};
        QString dataDir = {"/var/opt/velmara"};
        QString logFile = {"/var/opt/velmara/log/velmara.log"};
        pid_t pid = {0}; // 0: the own process
    };

    // Clock ticks of the process (fields 14 to 17 of /proc/<pid>/stat)
    struct PStat
    {
        quint64 utime_ticks = {0};
        quint64 cutime_ticks = {0};
        quint64 stime_ticks = {0};
        quint64 cstime_ticks = {0};
    };

    SystemInfo();
    explicit SystemInfo(const Paths&);

    void update(communication::data::MonitorHardware&);

    // Sum of the sizes of the files of the tree, without hidden entries and
    // symbolic links
    static quint64 sizeFolder(const QString& path);

private:
    QVector<double> readCpuStats();
    quint32 cpuLoad();
    double cpuMaxTemp();
    void readProcInfo(communication::data::MonitorHardware&);
    void readCpuInfo(communication::data::MonitorHardware&);
    void readMemoryInfo(communication::data::MonitorHardware&);
    void readHddInfo(communication::data::MonitorHardware&);
    QStringList findTempSensors() const;

private:
    Paths _paths;
    QString _procSelf; // <proc>/<pid>

    QVector<double> _cpuStatusPrev;
    QVector<double> _cpuStatusNow;
    PStat _pstatPrev;
    PStat _pstatNow;
    quint32 _cpuTotalTime = {0};

    bool _tempFirstCall = {true};
    QStringList _tempSensors;
};

} // namespace monitoring
