#pragma once

// Analytic reports: the report record, its list filter, its result rows and
// the report commands of the web application; the identification and the
// rename of a report, for the federal reports too

#include "commands/commands.h"
#include "commands/paging.h"
#include "commands/time_range.h"

#include <QDateTime>
#include <QList>
#include <QString>

namespace communication {

// What the claims are grouped by
enum class ReportType : quint32
{
    Undefined = 0,
    Lpu = 1,       // clinic, CODE_LPU
    Mkb = 2,       // main diagnosis, MKB1
    Vidmp = 3,     // kind of medical care, VID_MP
    MedProfile = 4 // medical profile, PROFIL
};

// What is summed per group
enum class ReportRanging : quint32
{
    Undefined = 0,
    MeeScores = 1,
    MeeRisk = 2, // MEE probability times SUM_RUB
    EkmpScores = 3,
    EkmpRisk = 4 // EKMP probability times SUM_RUB
};

// How the web application shows a report
enum class ReportPresent : quint32
{
    Undefined = 0,
    Circular = 1,
    Linear = 2,
    Tabular = 3
};

enum class ReportSort : quint32
{
    Descending = 0,
    Ascending = 1
};

namespace data {

struct Report
{
    enum class ExecStatus : quint32
    {
        Undefined = 0,
        Creating = 1,
        Success = 2,
        Failed = 3
    };

    QUuidEx id;
    QUuidEx taskId;
    QUuidEx userId;
    QUuidEx scoreId;
    ReportType type = {ReportType::Undefined};
    QString name;
    QDateTime createDate = {QDateTime::currentDateTime()};
    TimeRange period;
    QString lpu; // comma-separated code lists
    QString mkb;
    QString vidmp;
    QString medProfile;
    double threshold = {0.5};
    qint32 recordCount = {10};
    ReportRanging ranging = {ReportRanging::Undefined};
    ReportPresent present = {ReportPresent::Undefined};
    ReportSort sort = {ReportSort::Descending};
    ExecStatus execStatus = {ExecStatus::Undefined};
    QString scoreName; // not stored

    J_SERIALIZE_BEGIN
        J_SERIALIZE_ITEM(id)
        J_SERIALIZE_ITEM(taskId)
        J_SERIALIZE_ITEM(userId)
        J_SERIALIZE_ITEM(scoreId)
        J_SERIALIZE_ITEM(type)
        J_SERIALIZE_ITEM(name)
        J_SERIALIZE_ITEM(createDate)
        J_SERIALIZE_ITEM(period)
        J_SERIALIZE_ITEM(lpu)
        J_SERIALIZE_ITEM(mkb)
        J_SERIALIZE_ITEM(vidmp)
        J_SERIALIZE_ITEM(medProfile)
        J_SERIALIZE_ITEM(threshold)
        J_SERIALIZE_ITEM(recordCount)
        J_SERIALIZE_ITEM(ranging)
        J_SERIALIZE_ITEM(present)
        J_SERIALIZE_ITEM(sort)
        J_SERIALIZE_ITEM(execStatus)
        J_SERIALIZE_ITEM(scoreName)
    J_SERIALIZE_END
};

// Selection of the report list; each field narrows it only when set
struct ReportFilter
{
    QUuidEx id;
    QUuidEx userId;
    QString name;
    ReportType type = {ReportType::Undefined};
    TimeRange createDate;
    TimeRange dataPeriod;
    QUuidEx scoreId;

    J_SERIALIZE_BEGIN
        J_SERIALIZE_ITEM(id)
        J_SERIALIZE_ITEM(userId)
        J_SERIALIZE_ITEM(name)
        J_SERIALIZE_ITEM(type)
        J_SERIALIZE_ITEM(createDate)
        J_SERIALIZE_ITEM(dataPeriod)
        J_SERIALIZE_ITEM(scoreId)
    J_SERIALIZE_END
};

// One row of a built report
struct ReportDataItem
{
    QString name;
    QString code;
    double value = {0.0};
    QString nameLpu;
    QString codeLpu;

    J_SERIALIZE_BEGIN
        J_SERIALIZE_ITEM(name)
        J_SERIALIZE_ITEM(code)
        J_SERIALIZE_ITEM(value)
        J_SERIALIZE_ITEM(nameLpu)
        J_SERIALIZE_ITEM(codeLpu)
    J_SERIALIZE_END
};

// A report named on behalf of a user
struct ReportIdent
{
    QUuidEx id;
    QUuidEx userId;

    J_SERIALIZE_BEGIN
        J_SERIALIZE_ITEM(id)
        J_SERIALIZE_ITEM(userId)
    J_SERIALIZE_END
};

// A new name of a report, given on behalf of a user
struct ReportRename
{
    QUuidEx id;
    QUuidEx userId;
    QString name; // the new name

    J_SERIALIZE_BEGIN
        J_SERIALIZE_ITEM(id)
        J_SERIALIZE_ITEM(userId)
        J_SERIALIZE_ITEM(name)
    J_SERIALIZE_END
};

struct TaskReportCreate
    : Report,
      Data<command::TaskReportCreate, Message::Type::Command, Message::Type::Answer>
{};

struct ReportInfo : ReportIdent,
                    Data<command::ReportInfo, Message::Type::Command>
{};

struct ReportInfoA : Report,
                     Data<command::ReportInfo, Message::Type::Answer>
{};

struct ReportList : Data<command::ReportList, Message::Type::Command, Message::Type::Answer>
{
    ReportFilter filter;
    PagingInfo paging;
    QList<Report> items;

    J_SERIALIZE_BEGIN
        J_SERIALIZE_ITEM(filter)
        J_SERIALIZE_ITEM(paging)
        J_SERIALIZE_ITEM(items)
    J_SERIALIZE_END
};

struct ReportEdit : ReportRename,
                    Data<command::ReportEdit, Message::Type::Command, Message::Type::Answer>
{};

struct ReportDelete : ReportIdent,
                      Data<command::ReportDelete, Message::Type::Command, Message::Type::Answer>
{};

// Rows of a report, ordered by value as reportSort says
struct ReportData : Data<command::ReportData, Message::Type::Command, Message::Type::Answer>
{
    QUuidEx reportId;
    QUuidEx userId;
    ReportSort reportSort = {ReportSort::Descending};
    QList<ReportDataItem> items;

    J_SERIALIZE_BEGIN
        J_SERIALIZE_ITEM(reportId)
        J_SERIALIZE_ITEM(userId)
        J_SERIALIZE_ITEM(reportSort)
        J_SERIALIZE_ITEM(items)
    J_SERIALIZE_END
};

} // namespace data
} // namespace communication
