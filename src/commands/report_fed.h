#pragma once

// Federal reports: the report record, its list filter, the settings of the
// periodic federal-report trigger and the federal-report commands

#include "commands/commands.h"
#include "commands/paging.h"
#include "commands/report.h"
#include "commands/time_range.h"

#include <QDateTime>
#include <QList>
#include <QString>

namespace communication {
namespace data {

struct ReportFed
{
    enum class ExecStatus : quint32
    {
        Undefined = 0,
        Creating = 1,
        Success = 2, // the XML document is in xmlData
        Failed = 3
    };

    QUuidEx id;
    QUuidEx taskId;
    QUuidEx userId;
    QUuidEx scoreId;
    QString name;
    QDateTime createDate = {QDateTime::currentDateTime()};
    TimeRange period;
    QString xmlData;
    bool isPeriodic = {false};
    bool isCorrection = {false};
    qint32 orderNum = {0}; // 0 takes the next number of the sequence
    ExecStatus execStatus = {ExecStatus::Undefined};
    qint32 progressCurrent = {-1}; // not stored
    qint32 progressTotal = {-1};   // not stored
    QString scoreName;             // not stored

    J_SERIALIZE_BEGIN
        J_SERIALIZE_OPT(id)
        J_SERIALIZE_OPT(taskId)
        J_SERIALIZE_ITEM(userId)
        J_SERIALIZE_ITEM(scoreId)
        J_SERIALIZE_OPT(name)
        J_SERIALIZE_OPT(createDate)
        J_SERIALIZE_OPT(period)
        J_SERIALIZE_OPT(xmlData)
        J_SERIALIZE_OPT(isPeriodic)
        J_SERIALIZE_ITEM(isCorrection)
        J_SERIALIZE_OPT(orderNum)
        J_SERIALIZE_OPT(execStatus)
        J_SERIALIZE_OPT(progressCurrent)
        J_SERIALIZE_OPT(progressTotal)
        J_SERIALIZE_OPT(scoreName)
    J_SERIALIZE_END
};

// Selection of the federal-report list; each field narrows it only when set
struct ReportFedFilter
{
    QUuidEx id;
    QUuidEx userId;
    QString name;
    TimeRange createDate;
    TimeRange dataPeriod;
    QUuidEx scoreId;

    J_SERIALIZE_BEGIN
        J_SERIALIZE_ITEM(id)
        J_SERIALIZE_OPT(userId)
        J_SERIALIZE_OPT(name)
        J_SERIALIZE_OPT(createDate)
        J_SERIALIZE_OPT(dataPeriod)
        J_SERIALIZE_OPT(scoreId)
    J_SERIALIZE_END
};

// Settings of the periodic federal-report trigger
struct TaskReportFed
{
    bool isEnabled = {false};
    QUuidEx parentId; // the periodic scoring task reported on
    QDateTime runDateTime = {QDateTime::currentDateTime()};
    QDateTime nextDateTime = {QDateTime::currentDateTime()};
    QString dornCode;
    QString storeDir;
    QString parentName;

    J_SERIALIZE_BEGIN
        J_SERIALIZE_ITEM(isEnabled)
        J_SERIALIZE_ITEM(parentId)
        J_SERIALIZE_ITEM(runDateTime)
        J_SERIALIZE_ITEM(nextDateTime)
        J_SERIALIZE_OPT(dornCode)
        J_SERIALIZE_OPT(storeDir)
        J_SERIALIZE_OPT(parentName)
    J_SERIALIZE_END
};

struct TaskReportFedCreate
    : ReportFed,
      Data<command::TaskReportFedCreate, Message::Type::Command, Message::Type::Answer>
{};

// The identification (ReportIdent) and the rename (ReportRename) are the
// analytic reports' ones
struct ReportFedEdit : ReportRename,
                       Data<command::ReportFedEdit, Message::Type::Command, Message::Type::Answer>
{};

struct ReportFedDelete
    : ReportIdent,
      Data<command::ReportFedDelete, Message::Type::Command, Message::Type::Answer>
{};

struct ReportFedInfo : ReportIdent,
                       Data<command::ReportFedInfo, Message::Type::Command>
{};

struct ReportFedInfoA : ReportFed,
                        Data<command::ReportFedInfo, Message::Type::Answer>
{};

// A request may leave out items; the answer always carries them
struct ReportFedList : Data<command::ReportFedList, Message::Type::Command, Message::Type::Answer>
{
    ReportFedFilter filter;
    PagingInfo paging;
    QList<ReportFed> items;

    J_SERIALIZE_BEGIN
        J_SERIALIZE_ITEM(filter)
        J_SERIALIZE_ITEM(paging)
        J_SERIALIZE_OPT(items)
    J_SERIALIZE_END
};

// Names the next regular and correction reports would get
struct ReportFedNameA : Data<command::ReportFedName, Message::Type::Answer>
{
    QString rpeName;
    QString rpesName;
    qint32 rpeIndex = {0};
    qint32 rpesIndex = {0};
    QString dornCode;

    J_SERIALIZE_BEGIN
        J_SERIALIZE_ITEM(rpeName)
        J_SERIALIZE_ITEM(rpesName)
        J_SERIALIZE_OPT(rpeIndex)
        J_SERIALIZE_OPT(rpesIndex)
        J_SERIALIZE_OPT(dornCode)
    J_SERIALIZE_END
};

struct TaskReportFedInfoA : TaskReportFed,
                            Data<command::TaskReportFedInfo, Message::Type::Answer>
{};

struct TaskReportFedEdit : TaskReportFed,
                           Data<command::TaskReportFedEdit, Message::Type::Command>
{};

} // namespace data
} // namespace communication
