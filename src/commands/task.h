#pragma once

// Background tasks: the task record with its list filter, the commands of
// learning and scoring tasks, and the task control and progress messages

#include "commands/commands.h"
#include "commands/time_range.h"

#include "shared/list.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>

#include <type_traits>

namespace communication {

enum class TaskType : quint32
{
    Undefined = 0,
    SyncData = 1,
    SyncPlan = 2,
    SendScore = 3,
    LearnModel = 4,
    ScoreCalc = 5,
    CreateReport = 6,
    CreateReportFed = 7,
    ReportFed = 8,
    SyncNsi = 9
};

enum class TaskExecStatus : quint32
{
    NotRun = 0,
    Running = 1,
    Success = 2,
    Attempt = 3,
    Failed = 4,
    Deffered = 5,
    Interrupted = 6,
    WaitSync = 7
};

// Which tasks a task list selects by periodicity
enum class TaskMode : quint32
{
    All = 0,
    OneTime = 1,
    Periodic = 2
};

// Text under which a task type is stored (column TASK_TYPE); empty for
// Undefined and for values outside the enumeration
QString getTaskString(TaskType);

// Share in percent of a period's days already fetched from the fund server.
// `reached` is the last day fetched, null while nothing is fetched yet. The
// days from `begin` to `reached` are divided in single precision by the days
// from `begin` to `end` and truncated. A period whose span is not positive
// (one day, or reversed) gives 0 before its day is fetched and 100 after;
// the result always lies in 0..100.
qint32 syncProgressPercent(const QDate& begin, const QDate& end, const QDate& reached);

namespace data {

struct Task
{
    QUuidEx id;
    QUuidEx userId;
    QUuidEx parentId;
    QString name;
    QString description;
    QDateTime createDate = {QDateTime::currentDateTime()};
    QDateTime runDateTime = {QDateTime::currentDateTime()};
    QDateTime nextRunTime = {QDateTime::currentDateTime()};  // stored next start, reported only
    QDateTime nextDateTime = {QDateTime::currentDateTime()}; // next start set by a request
    qint16 regularityMonth = {0};
    qint16 regularityDay = {0};
    qint16 regularityHour = {0};
    qint16 attemptLimit = {0};
    qint16 attemptCounter = {5};
    qint16 attemptInterval = {15};
    TaskExecStatus execStatus = {TaskExecStatus::NotRun};
    bool isEnabled = {true};
    bool isPublic = {false};
    TimeRange period;
    quint16 relPeriodBegin = {0}; // carried in JSON only
    quint16 relPeriodDuration = {0};
    QUuidEx modelId;
    qint32 progressCurrent = {-1};
    qint32 progressTotal = {-1};
    bool runChildTask = {false};
    QString parentName;
    QString modelName;
    qint32 waitPosition = {-1};
    bool skipSync = {false};

    bool isPeriodic() const
    {
        return (regularityMonth != 0) || (regularityDay != 0) || (regularityHour != 0);
    }

    J_SERIALIZE_BEGIN
        J_SERIALIZE_ITEM(id)
        J_SERIALIZE_ITEM(userId)
        J_SERIALIZE_ITEM(parentId)
        J_SERIALIZE_ITEM(name)
        J_SERIALIZE_ITEM(description)
        J_SERIALIZE_ITEM(createDate)
        J_SERIALIZE_ITEM(runDateTime)
        J_SERIALIZE_ITEM(nextRunTime)
        J_SERIALIZE_OPT(nextDateTime)
        J_SERIALIZE_ITEM(regularityMonth)
        J_SERIALIZE_ITEM(regularityDay)
        J_SERIALIZE_ITEM(regularityHour)
        J_SERIALIZE_ITEM(attemptLimit)
        J_SERIALIZE_ITEM(attemptCounter)
        J_SERIALIZE_ITEM(attemptInterval)
        J_SERIALIZE_ITEM(execStatus)
        J_SERIALIZE_ITEM(isEnabled)
        J_SERIALIZE_ITEM(isPublic)
        J_SERIALIZE_ITEM(period)
        J_SERIALIZE_ITEM(relPeriodBegin)
        J_SERIALIZE_ITEM(relPeriodDuration)
        J_SERIALIZE_ITEM(modelId)
        J_SERIALIZE_ITEM(progressCurrent)
        J_SERIALIZE_ITEM(progressTotal)
        J_SERIALIZE_ITEM(runChildTask)
        J_SERIALIZE_ITEM(parentName)
        J_SERIALIZE_ITEM(modelName)
        J_SERIALIZE_OPT(waitPosition)
        J_SERIALIZE_OPT(skipSync)
    J_SERIALIZE_END
};

// Selection of a task list
struct TaskFilter
{
    QUuidEx id;
    QUuidEx userId;
    TaskMode mode = {TaskMode::All};
    QUuidEx modelId;
    QUuidEx parentId;
    bool showOtherUsers = {false};

    J_SERIALIZE_BEGIN
        J_SERIALIZE_ITEM(id)
        J_SERIALIZE_ITEM(userId)
        J_SERIALIZE_ITEM(mode)
        J_SERIALIZE_ITEM(modelId)
        J_SERIALIZE_ITEM(parentId)
        J_SERIALIZE_OPT(showOtherUsers)
    J_SERIALIZE_END
};

// A task named on behalf of a user
struct TaskIdent
{
    QUuidEx taskId;
    QUuidEx userId;

    J_SERIALIZE_BEGIN
        J_SERIALIZE_ITEM(taskId)
        J_SERIALIZE_ITEM(userId)
    J_SERIALIZE_END
};

// The tasks a filter selects; a request carries an empty items array
struct TaskListBase
{
    TaskFilter filter;
    QList<Task> items;

    J_SERIALIZE_BEGIN
        J_SERIALIZE_ITEM(filter)
        J_SERIALIZE_ITEM(items)
    J_SERIALIZE_END
};

// Learning tasks
struct TaskModelCreate
    : Task,
      Data<command::TaskModelCreate, Message::Type::Command, Message::Type::Answer>
{};

struct TaskModelEdit : Task,
                       Data<command::TaskModelEdit, Message::Type::Command, Message::Type::Answer>
{};

struct TaskModelDelete
    : TaskIdent,
      Data<command::TaskModelDelete, Message::Type::Command, Message::Type::Answer>
{};

struct TaskModelInfo : TaskIdent,
                       Data<command::TaskModelInfo, Message::Type::Command>
{};

struct TaskModelInfoA : Task,
                        Data<command::TaskModelInfo, Message::Type::Answer>
{};

struct TaskModelList : TaskListBase,
                       Data<command::TaskModelList, Message::Type::Command, Message::Type::Answer>
{};

// Scoring tasks
struct TaskScoreCreate
    : Task,
      Data<command::TaskScoreCreate, Message::Type::Command, Message::Type::Answer>
{};

struct TaskScoreEdit : Task,
                       Data<command::TaskScoreEdit, Message::Type::Command, Message::Type::Answer>
{};

struct TaskScoreDelete
    : TaskIdent,
      Data<command::TaskScoreDelete, Message::Type::Command, Message::Type::Answer>
{};

struct TaskScoreInfo : TaskIdent,
                       Data<command::TaskScoreInfo, Message::Type::Command>
{};

struct TaskScoreInfoA : Task,
                        Data<command::TaskScoreInfo, Message::Type::Answer>
{};

struct TaskScoreList : TaskListBase,
                       Data<command::TaskScoreList, Message::Type::Command, Message::Type::Answer>
{};

// Task control: the scheduler takes the acting user from the message's
// first tag and returns userId unchanged
struct TaskStartNow : TaskIdent,
                      Data<command::TaskStartNow, Message::Type::Command, Message::Type::Answer>
{};

struct TaskInterrupt : TaskIdent,
                       Data<command::TaskInterrupt, Message::Type::Command, Message::Type::Answer>
{};

// Request of a task's progress
struct TaskProgressC : Data<command::TaskProgress, Message::Type::Command>
{
    QUuidEx id;

    J_SERIALIZE_ONE(id)
};

// Progress of a task: the answer to TaskProgressC and the unasked event
struct TaskProgress : Data<command::TaskProgress, Message::Type::Answer, Message::Type::Event>
{
    TaskType taskType = {TaskType::Undefined};
    QUuidEx taskId;
    QString taskName;
    QString taskDescript;
    QDateTime taskCreateDate;
    TaskExecStatus taskExecStatus = {TaskExecStatus::NotRun};
    QUuidEx userId;
    bool isPeriodic = {false};
    qint32 current = {-1}; // progress made, of total
    qint32 total = {-1};
    qint32 waitPosition = {-1}; // place in the planner's queue while WaitSync

    J_SERIALIZE_BEGIN
        J_SERIALIZE_ITEM(taskType)
        J_SERIALIZE_ITEM(taskId)
        J_SERIALIZE_ITEM(taskName)
        J_SERIALIZE_ITEM(taskDescript)
        J_SERIALIZE_ITEM(taskCreateDate)
        J_SERIALIZE_ITEM(taskExecStatus)
        J_SERIALIZE_ITEM(userId)
        J_SERIALIZE_OPT(isPeriodic)
        J_SERIALIZE_ITEM(current)
        J_SERIALIZE_ITEM(total)
        J_SERIALIZE_ITEM(waitPosition)
    J_SERIALIZE_END
};

// A task has produced its model, score, report or federal report
struct TaskContentCreate : Data<command::TaskContentCreate, Message::Type::Event>
{
    TaskType taskType = {TaskType::Undefined};
    QUuidEx taskId;
    QUuidEx userId;
    QUuidEx contentId;
    bool isPeriodic = {false};

    J_SERIALIZE_BEGIN
        J_SERIALIZE_ITEM(taskType)
        J_SERIALIZE_ITEM(taskId)
        J_SERIALIZE_ITEM(userId)
        J_SERIALIZE_ITEM(contentId)
        J_SERIALIZE_OPT(isPeriodic)
    J_SERIALIZE_END
};

// One task that waits for fund data
struct SyncInfo
{
    QUuidEx taskId;
    QUuidEx userId;
    QString taskName;
    TaskType taskType = {TaskType::Undefined};
    bool syncStatus = {false}; // the entry whose period is being fetched now
    qint32 current = {-1};
    qint32 total = {-1};

    // Finds an entry by taskId
    struct Find
    {
        template<typename Key>
        int operator() (const Key* taskId, const SyncInfo* item, void*) const
        {
            return LIST_COMPARE_ITEM(QUuidEx(*taskId), item->taskId);
        }
    };
    typedef lst::List<SyncInfo, Find, lst::AllocatorItem<SyncInfo>> List;

    J_SERIALIZE_BEGIN
        J_SERIALIZE_ITEM(taskId)
        J_SERIALIZE_ITEM(userId)
        J_SERIALIZE_ITEM(taskName)
        J_SERIALIZE_ITEM(taskType)
        J_SERIALIZE_ITEM(syncStatus)
        J_SERIALIZE_ITEM(current)
        J_SERIALIZE_ITEM(total)
    J_SERIALIZE_END
};

// The tasks that wait for fund data, in the planner's order
struct SyncProgress : Data<command::SyncProgress, Message::Type::Answer, Message::Type::Event>
{
    SyncInfo::List items;

    SyncProgress() = default;
    SyncProgress(const SyncProgress&);
    SyncProgress& operator= (const SyncProgress&);

    J_SERIALIZE_FUNC
    template<typename Packer>
    Packer& jserialize(Packer& p)
    {
        p.startObject();
        p.member("items");
        if constexpr (std::is_same_v<Packer, serialization::json::Reader>)
        {
            QList<SyncInfo> list;
            p& list;
            items.clear();
            for (const SyncInfo& info : list)
                *items.add() = info;
        }
        else
        {
            p& items;
        }
        return p.endObject();
    }
};

} // namespace data
} // namespace communication
