#pragma once

// The sliding windows of the notifier: the last 12 samples (about a minute)
// of CPU load, memory use, disk use, CPU temperature and the fund-server link

#include "commands/monitor.h"

#include <QList>

namespace monitoring {

class NotifierSamples
{
public:
    static constexpr int windowSize = 12;

    // Appends the samples of a snapshot
    void add(const communication::data::Monitoring&);

    // Enough CPU samples for the checks to start
    bool ready() const { return _cpu.count() >= 3; }

    // Keeps the newest samples of every window
    void trim();

    qint16 cpuMean() const { return mean(_cpu); }
    qint16 ramMean() const { return mean(_ram); }
    qint16 hddMean() const { return mean(_hdd); }
    qint16 tempMean() const { return mean(_temp); }

    // The fund-server link was down in one of the samples
    bool dornDown() const { return _dorn.contains(0); }

private:
    static qint16 mean(const QList<int>&);

    QList<int> _cpu;
    QList<int> _ram;
    QList<int> _hdd;
    QList<int> _temp;
    QList<int> _dorn;
};

} // namespace monitoring
