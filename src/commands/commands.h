#pragma once

// Command catalogue: the identifiers of the application commands. Each
// constant is defined in commands.cpp, whose static initialiser enters the
// whole catalogue into the command pool before main.

#include "shared/qt/communication/commands_base.h"
#include "shared/qt/communication/commands_pool.h"
#include "shared/qt/communication/functions.h"
#include "shared/qt/communication/serialization/json.h"
#include "shared/qt/quuidex.h"

#include <QList>
#include <QString>

namespace communication {
namespace command {

// service
extern const QUuidEx SpeedTest;
extern const QUuidEx KeepWaitCommand;

// data exchange with the fund server
extern const QUuidEx SupportCommand;

// test mail
extern const QUuidEx SendMailDebug;

// Commands of the task, report and synchronisation areas; their data types
// live in the area headers (task, report, report_fed, sync_data, send_score, dorn)

// task
extern const QUuidEx TaskStartNow;
extern const QUuidEx TaskProgress;
extern const QUuidEx TaskInterrupt;
extern const QUuidEx TaskInterruptDone;
extern const QUuidEx TaskModelCreate;
extern const QUuidEx TaskModelEdit;
extern const QUuidEx TaskModelDelete;
extern const QUuidEx TaskModelInfo;
extern const QUuidEx TaskModelList;
extern const QUuidEx TaskScoreCreate;
extern const QUuidEx TaskScoreEdit;
extern const QUuidEx TaskScoreDelete;
extern const QUuidEx TaskScoreInfo;
extern const QUuidEx TaskScoreList;
extern const QUuidEx TaskContentCreate;
extern const QUuidEx TaskAlert;
extern const QUuidEx SyncProgress;

// report
extern const QUuidEx TaskReportCreate;
extern const QUuidEx ReportEdit;
extern const QUuidEx ReportDelete;
extern const QUuidEx ReportInfo;
extern const QUuidEx ReportList;
extern const QUuidEx ReportData;

// report_fed
extern const QUuidEx TaskReportFedCreate;
extern const QUuidEx ReportFedEdit;
extern const QUuidEx ReportFedDelete;
extern const QUuidEx ReportFedInfo;
extern const QUuidEx ReportFedList;
extern const QUuidEx ReportFedName;
extern const QUuidEx TaskReportFedNow;
extern const QUuidEx TaskReportFedInfo;
extern const QUuidEx TaskReportFedEdit;

// sync_data
extern const QUuidEx TaskSyncDataNow;
extern const QUuidEx TaskSyncDataStop;
extern const QUuidEx TaskSyncDataInfo;
extern const QUuidEx TaskSyncDataEdit;
extern const QUuidEx GetSyncData;
extern const QUuidEx SyncDataCheck;
extern const QUuidEx SyncDataCount;

// send_score
extern const QUuidEx NeedSendScore;
extern const QUuidEx SendScore;
extern const QUuidEx SendScoreCheck;
extern const QUuidEx SendScoreCrcOk;

// dorn
extern const QUuidEx DornEcho;

// The registrations run in the static initialiser of the catalogue unit. A
// static library leaves out of the link an object file that nothing refers
// to, and its registrations with it; every unit that includes this header
// calls into the catalogue unit, so the unit is always linked in.
int catalogueLink();
[[maybe_unused]] static const int catalogueLinked = catalogueLink();

} // namespace command

namespace data {

// Connection test; the responder answers with a fresh random uuid
struct SpeedTest : Data<command::SpeedTest, Message::Type::Command, Message::Type::Answer>
{
    QUuidEx uuid;

    J_SERIALIZE_ONE(uuid)
};

// A test mail to the given addresses
struct SendMailDebug : Data<command::SendMailDebug, Message::Type::Command>
{
    QList<QString> addresses;
    QString subject;
    QString body;

    J_SERIALIZE_BEGIN
        J_SERIALIZE_ITEM(addresses)
        J_SERIALIZE_ITEM(subject)
        J_SERIALIZE_ITEM(body)
    J_SERIALIZE_END
};

} // namespace data
} // namespace communication
