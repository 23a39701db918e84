// Task control and progress messages

#include "commands_support.h"

#include "commands/task.h"

#include <gtest/gtest.h>

using namespace communication;

namespace {

const char* const taskUuid = "3088861b-f6ff-456f-9c6c-0325344898c2";
const char* const userUuid = "903ccdae-443f-4aaa-89d2-6eb4f787ebb3";

// Builds a message of any type by hand, since createMessage forces a type chosen by the content
// class. An Answer gets Success so that its execution status cannot be why a read is refused; only
// the type decides.
template<typename T>
Message::Ptr messageOf(Message::Type type, const T& content)
{
    Message::Ptr m = Message::create(T::command(), SerializationFormat::Json);
    m->setType(type);
    if (type == Message::Type::Answer)
        m->setExecStatus(Message::ExecStatus::Success);
    m->writeJsonContent(content);
    return m;
}

} // namespace

TEST(TaskControl, StartAndInterrupt)
{
    data::TaskStartNow start;
    start.taskId = QUuid(taskUuid);
    // An unset userId is written as null.
    EXPECT_EQ(start.toJson(), "{\"taskId\":\"" + QByteArray(taskUuid) + "\",\"userId\":null}");

    // userId is required although the scheduler does not use it
    EXPECT_FALSE(bool(data::TaskStartNow().fromJson("{\"taskId\":null}")));
    // TaskInterrupt also refuses a body without userId.
    EXPECT_FALSE(bool(data::TaskInterrupt().fromJson("{\"taskId\":null}")));
    data::TaskInterrupt interrupt;
    // With userId present, the null taskId is accepted.
    ASSERT_TRUE(bool(interrupt.fromJson("{\"taskId\":null,\"userId\":\"" + QByteArray(userUuid)
                                        + "\"}")));
    EXPECT_EQ(interrupt.userId, QUuid(userUuid));

    // A posted TaskStartNow is always a Command
    Message::Ptr posted = createMessage(start, CreateMessageParams(Message::Type::Event,
                                                                   SerializationFormat::Json));
    EXPECT_EQ(posted->command(), command::TaskStartNow);
    EXPECT_EQ(posted->type(), Message::Type::Command);
    EXPECT_EQ(posted->execStatus(), Message::ExecStatus::Unknown);
    EXPECT_EQ(test::content(posted), start.toJson());

    // ... and may not arrive as an Event
    data::TaskStartNow read;
    // The same content is refused from an Event but read from an Answer.
    EXPECT_FALSE(bool(readFromMessage(messageOf(Message::Type::Event, start), read)));
    EXPECT_TRUE(bool(readFromMessage(messageOf(Message::Type::Answer, start), read)));
}

TEST(TaskControl, ProgressRequestAndRecord)
{
    data::TaskProgressC request;
    // A progress request carries only the id.
    EXPECT_EQ(request.toJson(), QByteArray("{\"id\":null}"));
    // The request is refused from an Answer and read from a Command.
    EXPECT_FALSE(bool(readFromMessage(messageOf(Message::Type::Answer, request), request)));
    EXPECT_TRUE(bool(readFromMessage(messageOf(Message::Type::Command, request), request)));

    const QByteArray defaults =
        "{\"taskType\":0,\"taskId\":null,\"taskName\":null,\"taskDescript\":null,"
        "\"taskCreateDate\":null,\"taskExecStatus\":0,\"userId\":null,\"isPeriodic\":false,"
        "\"current\":-1,\"total\":-1,\"waitPosition\":-1}";
    // The numeric progress fields default to -1 and both enums to 0.
    EXPECT_EQ(data::TaskProgress().toJson(), defaults);

    data::TaskProgress progress;
    // ScoreCalc and WaitSync are written as 5 and 7.
    progress.taskType = TaskType::ScoreCalc;
    progress.taskName = "Применение";
    progress.taskCreateDate = QDateTime::fromMSecsSinceEpoch(1546300800000);
    progress.taskExecStatus = TaskExecStatus::WaitSync;
    progress.current = 33;
    progress.total = 100;
    progress.waitPosition = 0;

    // An event whatever the caller asks for
    Message::Ptr event = createMessage(progress);
    // Without parameters createMessage gives an Event.
    EXPECT_EQ(event->type(), Message::Type::Event);
    EXPECT_EQ(test::content(event),
              QByteArray("{\"taskType\":5,\"taskId\":null,\"taskName\":\"Применение\","
                         "\"taskDescript\":null,\"taskCreateDate\":1546300800000,"
                         "\"taskExecStatus\":7,\"userId\":null,\"isPeriodic\":false,"
                         "\"current\":33,\"total\":100,\"waitPosition\":0}"));

    // isPeriodic may be absent when read
    QByteArray json = defaults;
    json.replace("\"isPeriodic\":false,", "");
    data::TaskProgress read;
    EXPECT_TRUE(bool(read.fromJson(json)));
    // The misspelled key counts as a missing waitPosition and the read fails, so that key is
    // required while isPeriodic is not.
    json.replace("\"waitPosition\":-1", "\"waitPositio\":-1");
    EXPECT_FALSE(bool(read.fromJson(json)));
}

TEST(TaskControl, ContentCreate)
{
    data::TaskContentCreate created;
    // CreateReportFed is written as 7.
    created.taskType = TaskType::CreateReportFed;
    created.isPeriodic = true;
    Message::Ptr event = createMessage(created);
    EXPECT_EQ(event->command(), command::TaskContentCreate);
    EXPECT_EQ(event->type(), Message::Type::Event);
    EXPECT_EQ(test::content(event),
              QByteArray("{\"taskType\":7,\"taskId\":null,\"userId\":null,\"contentId\":null,"
                         "\"isPeriodic\":true}"));

    data::TaskContentCreate read;
    read.isPeriodic = true;
    ASSERT_TRUE(
        bool(read.fromJson("{\"taskType\":4,\"taskId\":null,\"userId\":null,\"contentId\":null}")));
    EXPECT_EQ(read.taskType, TaskType::LearnModel);
    EXPECT_TRUE(read.isPeriodic); // absent: kept as it was
}

TEST(TaskControl, SyncProgressList)
{
    data::SyncProgress progress;
    EXPECT_EQ(progress.toJson(), QByteArray("{\"items\":[]}"));

    // add appends a default element and returns a pointer to it, so it is filled in place.
    data::SyncInfo* first = progress.items.add();
    first->taskId = QUuid(taskUuid);
    first->taskName = "Синхронизация";
    first->taskType = TaskType::SyncData;
    first->syncStatus = true;
    first->current = 33;
    first->total = 100;
    data::SyncInfo* second = progress.items.add();
    // Only the id of the second element is set, so it shows the defaults: null name, type 0, false
    // syncStatus and -1 progress.
    second->taskId = QUuid(userUuid);

    const QByteArray json =
        "{\"items\":[{\"taskId\":\"" + QByteArray(taskUuid) + "\",\"userId\":null,"
        "\"taskName\":\"Синхронизация\",\"taskType\":1,\"syncStatus\":true,\"current\":33,"
        "\"total\":100},{\"taskId\":\"" + QByteArray(userUuid) + "\",\"userId\":null,"
        "\"taskName\":null,\"taskType\":0,\"syncStatus\":false,\"current\":-1,\"total\":-1}]}";
    EXPECT_EQ(progress.toJson(), json);

    // Found by task id, in the order of adding
    const lst::FindResult fr = progress.items.findRef(QUuidEx(QUuid(userUuid)));
    ASSERT_TRUE(fr.success());
    EXPECT_EQ(fr.index(), 1);
    EXPECT_FALSE(progress.items.findRef(QUuidEx()).success());

    // Copies are independent
    data::SyncProgress copy = progress;
    // 50 and 33 have the same number of digits, so the copy's JSON keeps the original length, and
    // the original still reading 33 shows that the copy has its own elements.
    copy.items[0].current = 50;
    EXPECT_EQ(progress.items[0].current, 33);
    EXPECT_EQ(copy.toJson().size(), json.size());

    data::SyncProgress read;
    ASSERT_TRUE(bool(read.fromJson(json)));
    ASSERT_EQ(read.items.count(), 2);
    EXPECT_EQ(read.items[0].taskName, QString("Синхронизация"));
    EXPECT_EQ(read.toJson(), json);

    // An answer or an event, never a command
    EXPECT_FALSE(data::SyncProgress::forCommandMessage());
    Message::Ptr request = Message::create(command::SyncProgress, SerializationFormat::Json);
    Message::Ptr answer = request->cloneForAnswer();
    // The list is written into an answer cloned from a SyncProgress request, and the content
    // matches the JSON above.
    ASSERT_TRUE(bool(writeToMessage(progress, answer)));
    EXPECT_EQ(test::content(answer), json);
}

TEST(TaskControl, SyncProgressPercent)
{
    const QDate jan1(2019, 1, 1);
    const QDate mar31(2019, 3, 31);
    struct Case
    {
        const char* name;
        QDate begin, end, reached;
        qint32 percent;
    };
    // The percent is the days from begin to reached over the days from begin to end, truncated:
    // the period spans 89 days, and the end of January lies 30 days in, so 30 / 89 = 0.337 gives
    // 33 rather than 34, while 58 / 89 = 0.652 gives 65. A reached day outside the period clamps
    // to 0 or 100, an invalid one gives 0, and a one-day or reversed period gives 100 once begin
    // is reached.
    const Case cases[] = {
        {"nothing fetched", jan1, mar31, QDate(), 0},
        {"first day reached", jan1, mar31, jan1, 0},
        {"January fetched: 30 / 89 in float", jan1, mar31, QDate(2019, 1, 31), 33},
        {"February fetched: 58 / 89", jan1, mar31, QDate(2019, 2, 28), 65},
        {"whole period", jan1, mar31, mar31, 100},
        {"reached beyond the end", jan1, mar31, QDate(2019, 4, 30), 100},
        {"reached before the begin", jan1, mar31, QDate(2018, 12, 1), 0},
        {"one day, not fetched", jan1, jan1, QDate(), 0},
        {"one day, fetched", jan1, jan1, jan1, 100},
        {"reversed, not fetched", mar31, jan1, QDate(), 0},
        {"reversed, fetched", mar31, jan1, mar31, 100},
        {"no period", QDate(), QDate(), QDate(), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(syncProgressPercent(c.begin, c.end, c.reached), c.percent) << c.name;
}
