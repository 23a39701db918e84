#pragma once

// The task and report commands of the web application. Application enters
// them in the scheduler's handler table, so they run on the scheduler
// thread one at a time; each answers its request once through Env::send.

#include "tasks/scheduler.h"

#include "commands/report.h"
#include "commands/report_fed.h"
#include "commands/task.h"

#include "shared/qt/communication/message.h"

#include <QList>
#include <QSqlQuery>

#include <functional>

namespace task {

// Number of periodic TASK rows of the type over all users, on the caller's
// query (and transaction); -1 when the statement fails
qint32 periodicTaskCount(QSqlQuery&, communication::TaskType);

// The analytic reports that the filter selects, newest first, one page
// when paging.limit is not 0; sets paging.total. False when the statement fails
bool reportList(communication::data::PagingInfo&, const communication::data::ReportFilter&,
                QList<communication::data::Report>& reports);

// The same for federal reports, with the live progress of the report tasks
// that the scheduler holds; scheduler thread only
bool reportFedList(const Scheduler&, communication::data::PagingInfo&,
                   const communication::data::ReportFedFilter&,
                   QList<communication::data::ReportFed>& reports);

namespace cmd {

// What the handlers reach outside themselves
struct Env
{
    Scheduler* scheduler = {nullptr};

    // Answers and events for the web server
    std::function<void(const communication::Message::Ptr&)> send;

    // The synchronisation planner: its waiting list, its current entry, its
    // interruption and the retry of its failed rows
    std::function<QList<communication::data::SyncInfo>()> syncList;
    std::function<service::SyncPlanEntry()> syncPlanEntry;
    std::function<void()> syncPlanInterrupt;
    std::function<void()> syncPlanRetryNow;
};

// task::scheduler(), webCon() and the planner's seams
const Env& serviceEnv();

// A task or report command handler
using Handler = void (*)(const Env&, const communication::Message::Ptr&);

// Task control
void taskStartNow(const Env&, const communication::Message::Ptr&);
void taskInterrupt(const Env&, const communication::Message::Ptr&);
void taskProgress(const Env&, const communication::Message::Ptr&);

// Learning and scoring tasks: one set of handlers serves both families
extern const Handler taskModelCreate;
extern const Handler taskModelEdit;
extern const Handler taskModelDelete;
extern const Handler taskModelInfo;
extern const Handler taskModelList;
extern const Handler taskScoreCreate;
extern const Handler taskScoreEdit;
extern const Handler taskScoreDelete;
extern const Handler taskScoreInfo;
extern const Handler taskScoreList;

// Standing tasks: data and reference-data synchronisation, federal-report trigger
void taskSyncDataNow(const Env&, const communication::Message::Ptr&);
void taskSyncDataStop(const Env&, const communication::Message::Ptr&);
void taskSyncDataInfo(const Env&, const communication::Message::Ptr&);
void taskSyncDataEdit(const Env&, const communication::Message::Ptr&);
void taskSyncNsiNow(const Env&, const communication::Message::Ptr&);
void taskSyncNsiInfo(const Env&, const communication::Message::Ptr&);
void taskSyncNsiEdit(const Env&, const communication::Message::Ptr&);
void taskReportFedNow(const Env&, const communication::Message::Ptr&);
void taskReportFedInfo(const Env&, const communication::Message::Ptr&);
void taskReportFedEdit(const Env&, const communication::Message::Ptr&);

// Analytic reports
void taskReportCreate(const Env&, const communication::Message::Ptr&);
void reportInfo(const Env&, const communication::Message::Ptr&);
void reportList(const Env&, const communication::Message::Ptr&);
void reportData(const Env&, const communication::Message::Ptr&);
void reportEdit(const Env&, const communication::Message::Ptr&);
void reportDelete(const Env&, const communication::Message::Ptr&);

// Federal reports
void taskReportFedCreate(const Env&, const communication::Message::Ptr&);
void reportFedName(const Env&, const communication::Message::Ptr&);
void reportFedInfo(const Env&, const communication::Message::Ptr&);
void reportFedList(const Env&, const communication::Message::Ptr&);
void reportFedEdit(const Env&, const communication::Message::Ptr&);
void reportFedDelete(const Env&, const communication::Message::Ptr&);

} // namespace cmd
} // namespace task
