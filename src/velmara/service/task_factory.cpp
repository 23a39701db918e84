/*
 * Turns the kind of a due task into a new, not yet started task object held by BaseTask::Ptr,
 * passing on the task id and, for the user-run kinds, the user id. The scheduler reaches it
 * through the createTask hook set in schedulerHooks().
 */
#include "task_factory.h"
#include "reports/create_report.h"
#include "reports/create_report_fed.h"
#include "xgb/learn_model.h"
#include "reports/report_fed.h"
#include "xgb/score_calc.h"
#include "sync/sync_data.h"
#include "sync/sync_nsi.h"

using namespace communication;

namespace task {

// Each task kind adds its case here. The data synchronisation, reference-data
// synchronisation and federal-report trigger tasks get the nil user already.
BaseTask::Ptr createTask(TaskType type, const QUuidEx& id, const QUuidEx& userId)
{
    (void) id;
    (void) userId;
    switch (type)
    {
        case TaskType::CreateReport:
            return BaseTask::Ptr(new CreateReport(id, userId));
        case TaskType::CreateReportFed:
            return BaseTask::Ptr(new CreateReportFed(id, userId));
        case TaskType::ReportFed:
            return BaseTask::Ptr(new ReportFed(id, QUuidEx()));
        case TaskType::SyncData:
            return BaseTask::Ptr(new SyncData(id, QUuidEx()));
        case TaskType::SyncNsi:
            return BaseTask::Ptr(new SyncNsi(id, QUuidEx()));
        case TaskType::LearnModel:
            return BaseTask::Ptr(new LearnModel(id, userId));
        case TaskType::ScoreCalc:
            return BaseTask::Ptr(new ScoreCalc(id, userId));
        // Every kind without a case here, Undefined included, yields a null pointer, which callers
        // have to test before use.
        default:
            return BaseTask::Ptr();
    }
}

} // namespace task
