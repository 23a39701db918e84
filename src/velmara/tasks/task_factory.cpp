#include "task_factory.h"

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
        case TaskType::SyncData:         // task::SyncData(id, QUuidEx())
        case TaskType::LearnModel:       // task::LearnModel(id, userId)
        case TaskType::ScoreCalc:        // task::ScoreCalc(id, userId)
        case TaskType::CreateReport:     // task::CreateReport(id, userId)
        case TaskType::CreateReportFed:  // task::CreateReportFed(id, userId)
        case TaskType::ReportFed:        // task::ReportFed(id, QUuidEx())
        case TaskType::SyncNsi:          // task::SyncNsi(id, QUuidEx())
        default:
            return BaseTask::Ptr();
    }
}

} // namespace task
