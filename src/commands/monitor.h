#pragma once

// Monitoring snapshot and the warning and critical thresholds

#include "commands/commands.h"

#include "shared/container_ptr.h"

namespace communication {
namespace command {

extern const QUuidEx Monitoring;
extern const QUuidEx MonitorThresholdInfo;
extern const QUuidEx MonitorThresholdEdit;

} // namespace command

namespace data {

// Warning and critical levels of four measurements
struct MonitorThreshold
{
    struct Border
    {
        qint32 warn = {0};
        qint32 crit = {0};

        J_SERIALIZE_BEGIN
            J_SERIALIZE_ITEM(warn)
            J_SERIALIZE_ITEM(crit)
        J_SERIALIZE_END
    };

    Border cpu;
    Border ram;
    Border hdd;
    Border cputmp;

    J_SERIALIZE_BEGIN
        J_SERIALIZE_ITEM(cpu)
        J_SERIALIZE_ITEM(ram)
        J_SERIALIZE_ITEM(hdd)
        J_SERIALIZE_ITEM(cputmp)
    J_SERIALIZE_END
};

// The answer to MonitorThresholdInfo, and the event after a change
struct MonitorThresholdInfo
    : MonitorThreshold,
      Data<command::MonitorThresholdInfo, Message::Type::Answer, Message::Type::Event>
{};

struct MonitorThresholdEdit : MonitorThreshold,
                              Data<command::MonitorThresholdEdit, Message::Type::Command>
{};

// cpu: percent (total 100); ram and hdd: mebibytes
struct MonitorHardItem
{
    quint32 system = {0};
    quint32 process = {0};
    quint32 total = {0};

    J_SERIALIZE_BEGIN
        J_SERIALIZE_ITEM(system)
        J_SERIALIZE_ITEM(process)
        J_SERIALIZE_ITEM(total)
    J_SERIALIZE_END
};

struct MonitorHardware
{
    MonitorHardItem cpu;
    MonitorHardItem ram;
    MonitorHardItem hdd;
    QString processName;
    quint32 PID = {0};
    quint32 nThreads = {0};
    double cpuMaxCoreTemp = {0};

    J_SERIALIZE_BEGIN
        J_SERIALIZE_ITEM(cpu)
        J_SERIALIZE_ITEM(ram)
        J_SERIALIZE_ITEM(hdd)
        J_SERIALIZE_ITEM(processName)
        J_SERIALIZE_ITEM(PID)
        J_SERIALIZE_ITEM(nThreads)
        J_SERIALIZE_ITEM(cpuMaxCoreTemp)
    J_SERIALIZE_END
};

// Numbers of learning, scoring and report tasks
struct MonitorSoftItem
{
    quint32 modelCount = {0};
    quint32 scoreCount = {0};
    quint32 reportCount = {0};

    J_SERIALIZE_BEGIN
        J_SERIALIZE_ITEM(modelCount)
        J_SERIALIZE_ITEM(scoreCount)
        J_SERIALIZE_ITEM(reportCount)
    J_SERIALIZE_END
};

struct MonitorSoftware
{
    MonitorSoftItem inWork;
    MonitorSoftItem inDeferred;
    qint32 errorCount = {0};
    bool dornIsActive = {false};

    J_SERIALIZE_BEGIN
        J_SERIALIZE_ITEM(inWork)
        J_SERIALIZE_ITEM(inDeferred)
        J_SERIALIZE_ITEM(errorCount)
        J_SERIALIZE_ITEM(dornIsActive)
    J_SERIALIZE_END
};

// One snapshot of the measurements; also the monitor endpoint's document
struct Monitoring : Data<command::Monitoring, Message::Type::Answer>
{
    typedef container_ptr<Monitoring> Ptr;

    MonitorHardware hardware;
    MonitorSoftware software;

    J_SERIALIZE_BEGIN
        J_SERIALIZE_ITEM(hardware)
        J_SERIALIZE_ITEM(software)
    J_SERIALIZE_END
};

} // namespace data
} // namespace communication
