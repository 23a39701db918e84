#include "notifier_samples.h"

using namespace communication;

namespace monitoring {

namespace {

// Percent of use of an item, or nothing when its total is unknown
void addUse(QList<int>& window, const data::MonitorHardItem& item)
{
    if (item.total != 0)
        window.append(int(double(item.system) / item.total * 100));
}

void trimWindow(QList<int>& window, int size)
{
    while (window.count() > size)
        window.removeFirst();
}

} // namespace

void NotifierSamples::add(const data::Monitoring& m)
{
    if (m.hardware.cpu.total != 0)
        _cpu.append(int(m.hardware.cpu.system));
    addUse(_ram, m.hardware.ram);
    addUse(_hdd, m.hardware.hdd);
    _temp.append(int(m.hardware.cpuMaxCoreTemp));
    _dorn.append(m.software.dornIsActive ? 1 : 0);

    // Bounded even while the CPU figure never arrives and no check runs
    trim();
}

void NotifierSamples::trim()
{
    for (QList<int>* window : {&_cpu, &_ram, &_hdd, &_temp, &_dorn})
        trimWindow(*window, windowSize);
}

qint16 NotifierSamples::mean(const QList<int>& window)
{
    if (window.isEmpty())
        return 0;
    double sum = 0;
    for (int v : window)
        sum += v;
    return qint16(int(sum / window.count()));
}

} // namespace monitoring
