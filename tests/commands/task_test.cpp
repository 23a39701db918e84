// Task record, task filter and the learning and scoring task commands

#include "commands_support.h"

#include "commands/task.h"

#include <gtest/gtest.h>

#include <array>

using namespace communication;

namespace {

// A date-time from milliseconds since the epoch.
QDateTime at(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms);
}

const char* const taskUuid = "50d9cc3e-c54e-42dc-9ca9-af740764d489";

// Every key of a task object, in the writer's order
const QByteArray fullTask =
    "{\"id\":\"50d9cc3e-c54e-42dc-9ca9-af740764d489\",\"userId\":null,\"parentId\":null,"
    "\"name\":\"Обучение\",\"description\":\"за квартал\",\"createDate\":1546300800000,"
    "\"runDateTime\":1546304400000,\"nextRunTime\":1546308000000,\"nextDateTime\":1546311600000,"
    "\"regularityMonth\":1,\"regularityDay\":0,\"regularityHour\":0,\"attemptLimit\":5,"
    "\"attemptCounter\":0,\"attemptInterval\":15,\"execStatus\":7,\"isEnabled\":true,"
    "\"isPublic\":true,\"period\":{\"begin\":1543622400000,\"end\":null},\"relPeriodBegin\":0,"
    "\"relPeriodDuration\":2,\"modelId\":null,\"progressCurrent\":33,\"progressTotal\":100,"
    "\"runChildTask\":true,\"parentName\":null,\"modelName\":\"Модель\",\"waitPosition\":0,"
    "\"skipSync\":true}";

// Removes every occurrence of part from a copy of the JSON; the check flags a part that is not
// there, so a case cannot silently test the unchanged text.
QByteArray without(QByteArray json, const QByteArray& part)
{
    EXPECT_TRUE(json.contains(part)) << part.constData();
    return json.replace(part, "");
}

// Whether a type may be the content of a Command, an Answer and an Event message, in that order.
typedef std::array<bool, 3> Kinds;

template<typename T>
Kinds kindsOf()
{
    return {T::forCommandMessage(), T::forAnswerMessage(), T::forEventMessage()};
}

template<typename T>
Message::Ptr messageOf(Message::Type type, const T& content)
{
    // As in the progress tests, an Answer gets Success so that only the message type can make a
    // read fail.
    Message::Ptr m = Message::create(T::command(), SerializationFormat::Json);
    m->setType(type);
    if (type == Message::Type::Answer)
        m->setExecStatus(Message::ExecStatus::Success);
    m->writeJsonContent(content);
    return m;
}

} // namespace

TEST(Task, DefaultRecord)
{
    // before and after bracket the constructor, so each of the four date-times it takes from the
    // clock must fall between them.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    data::Task task;
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    for (const QDateTime* dt :
         {&task.createDate, &task.runDateTime, &task.nextRunTime, &task.nextDateTime})
    {
        ASSERT_TRUE(dt->isValid());
        EXPECT_GE(dt->toMSecsSinceEpoch(), before);
        EXPECT_LE(dt->toMSecsSinceEpoch(), after);
    }
    EXPECT_FALSE(task.isPeriodic());

    // Pins all four date-times so that the expected JSON below is fixed.
    task.createDate = task.runDateTime = task.nextRunTime = task.nextDateTime = at(1546300800000);
    // The defaults include attemptCounter 5 with attemptLimit 0, attemptInterval 15, isEnabled
    // true and -1 for both progress fields and waitPosition.
    EXPECT_EQ(task.toJson(),
              "{\"id\":null,\"userId\":null,\"parentId\":null,\"name\":null,\"description\":null,"
              "\"createDate\":1546300800000,\"runDateTime\":1546300800000,"
              "\"nextRunTime\":1546300800000,\"nextDateTime\":1546300800000,"
              "\"regularityMonth\":0,\"regularityDay\":0,\"regularityHour\":0,"
              "\"attemptLimit\":0,\"attemptCounter\":5,\"attemptInterval\":15,\"execStatus\":0,"
              "\"isEnabled\":true,\"isPublic\":false,\"period\":{\"begin\":null,\"end\":null},"
              "\"relPeriodBegin\":0,\"relPeriodDuration\":0,\"modelId\":null,"
              "\"progressCurrent\":-1,\"progressTotal\":-1,\"runChildTask\":false,"
              "\"parentName\":null,\"modelName\":null,\"waitPosition\":-1,\"skipSync\":false}");
}

TEST(Task, FullRecordRoundTrip)
{
    data::Task task;
    ASSERT_TRUE(bool(task.fromJson(fullTask)));
    EXPECT_EQ(task.id, QUuid(taskUuid));
    EXPECT_EQ(task.name, QString("Обучение"));
    // execStatus 7 reads as WaitSync.
    EXPECT_EQ(task.execStatus, TaskExecStatus::WaitSync);
    EXPECT_EQ(task.nextDateTime.toMSecsSinceEpoch(), 1546311600000);
    // "end":null gives an invalid date-time.
    EXPECT_FALSE(task.period.end.isValid());
    EXPECT_EQ(task.relPeriodDuration, 2);
    // A regularityMonth of 1 is enough to make the task periodic.
    EXPECT_TRUE(task.isPeriodic());
    EXPECT_EQ(task.toJson(), fullTask);
}

TEST(Task, OptionalKeys)
{
    // Absent: nextDateTime keeps the construction time, the others their defaults
    QByteArray json = without(fullTask, "\"nextDateTime\":1546311600000,");
    // Keys at the end are cut together with their leading comma, so the remaining JSON stays
    // valid.
    json = without(json, ",\"waitPosition\":0");
    json = without(json, ",\"skipSync\":true");
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    data::Task task;
    ASSERT_TRUE(bool(task.fromJson(json)));
    EXPECT_GE(task.nextDateTime.toMSecsSinceEpoch(), before);
    EXPECT_EQ(task.waitPosition, -1);
    EXPECT_FALSE(task.skipSync);

    // An explicit null gives a null date-time
    data::Task nulled;
    json = fullTask;
    json.replace("\"nextDateTime\":1546311600000", "\"nextDateTime\":null");
    ASSERT_TRUE(bool(nulled.fromJson(json)));
    EXPECT_FALSE(nulled.nextDateTime.isValid());
}

TEST(Task, ReadingFails)
{
    test::LogCapture log;
    // Each case must fail: period or either of its keys absent, runChildTask absent, period null,
    // an integer for a bool and a quoted number for an integer.
    const QByteArray cases[] = {
        without(fullTask, "\"period\":{\"begin\":1543622400000,\"end\":null},"),
        without(fullTask, "\"begin\":1543622400000,"),
        without(fullTask, ",\"end\":null"),
        without(fullTask, "\"runChildTask\":true,"),
        QByteArray(fullTask).replace("\"period\":{\"begin\":1543622400000,\"end\":null}",
                                     "\"period\":null"),
        QByteArray(fullTask).replace("\"isEnabled\":true", "\"isEnabled\":1"),
        QByteArray(fullTask).replace("\"attemptLimit\":5", "\"attemptLimit\":\"5\""),
    };
    for (const QByteArray& json : cases)
    {
        SCOPED_TRACE(json.constData());
        data::Task task;
        const SResult res = task.fromJson(json);
        EXPECT_FALSE(bool(res));
        // Every failure comes back in the result with the same description prefix.
        EXPECT_TRUE(res.description().startsWith("Failed parse json. JIndex: "));
    }
    // The log names the cause: either the missing key, or the wrong kind together with the field.
    EXPECT_TRUE(log.contains("Field 'runChildTask' not found"));
    EXPECT_TRUE(log.contains("Stack top is not 'bool' type. Field: isEnabled"));
}

TEST(Task, ArrayOfTasks)
{
    // Starts with three default tasks, so the empty-array read shows the list is replaced, not
    // appended to.
    QList<data::Task> tasks(3);
    {
        communication::serialization::json::Reader reader;
        ASSERT_TRUE(reader.parse("[]"));
        // operator& reads the parsed array into the list; the same operator on a Writer writes it
        // below.
        reader& tasks;
        EXPECT_TRUE(bool(reader.result()));
    }
    EXPECT_TRUE(tasks.isEmpty());

    communication::serialization::json::Reader reader;
    ASSERT_TRUE(reader.parse("[" + fullTask + "," + fullTask + "]"));
    reader& tasks;
    // The list emptied above now holds exactly the two parsed tasks.
    ASSERT_TRUE(bool(reader.result()));
    ASSERT_EQ(tasks.count(), 2);
    EXPECT_EQ(tasks[1].modelName, QString("Модель"));

    communication::serialization::json::Writer writer;
    writer& tasks;
    // The writer reproduces the input text exactly.
    EXPECT_EQ(QByteArray(writer.getString()), "[" + fullTask + "," + fullTask + "]");
}

TEST(Task, Periodicity)
{
    struct Case
    {
        qint16 month, day, hour;
        bool periodic;
    };
    // Any nonzero regularity makes a task periodic, a negative hour included; only all zeros does
    // not.
    const Case cases[] = {
        {0, 0, 0, false}, {0, 0, 1, true}, {0, 1, 0, true}, {1, 0, 0, true}, {0, 0, -1, true},
    };
    for (const Case& c : cases)
    {
        data::Task task;
        task.regularityMonth = c.month;
        task.regularityDay = c.day;
        task.regularityHour = c.hour;
        EXPECT_EQ(task.isPeriodic(), c.periodic) << c.month << " " << c.day << " " << c.hour;
    }
}

TEST(Task, TaskStrings)
{
    // Values 1 to 9 map to their task strings, while 0, 10 and the largest 32-bit value give an
    // empty string.
    const std::pair<quint32, const char*> cases[] = {
        {0, ""},
        {1, "sync_data"},
        {2, "sync_plan"},
        {3, "send_score"},
        {4, "learn_model"},
        {5, "score_calc"},
        {6, "create_report"},
        {7, "create_report_fed"},
        {8, "report_fed"},
        {9, "sync_nsi"},
        {10, ""},
        {0xffffffff, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(getTaskString(TaskType(c.first)), QString(c.second)) << c.first;
    EXPECT_TRUE(getTaskString(TaskType::Undefined).isEmpty());
}

TEST(TaskCommands, IdentifiersAndLists)
{
    // The delete request carries only taskId and userId.
    EXPECT_EQ(data::TaskModelDelete().toJson(), QByteArray("{\"taskId\":null,\"userId\":null}"));
    // TaskScoreInfo is refused without userId.
    EXPECT_FALSE(bool(data::TaskScoreInfo().fromJson("{\"taskId\":null}")));

    data::TaskScoreList list;
    list.filter.mode = TaskMode::Periodic;
    // TaskMode::Periodic is written as 2, and showOtherUsers is false by default.
    EXPECT_EQ(list.toJson(),
              QByteArray("{\"filter\":{\"id\":null,\"userId\":null,\"mode\":2,\"modelId\":null,"
                         "\"parentId\":null,\"showOtherUsers\":false},\"items\":[]}"));

    // A request filter without showOtherUsers, left unclosed so each case can append its own items
    // part.
    const QByteArray filter =
        "{\"filter\":{\"id\":null,\"userId\":\"" + QByteArray(taskUuid) + "\",\"mode\":1,"
        "\"modelId\":null,\"parentId\":null}";
    data::TaskModelList request;
    ASSERT_TRUE(bool(request.fromJson(filter + ",\"items\":[]}")));
    // The absent showOtherUsers reads as false, and mode 1 reads as OneTime.
    EXPECT_FALSE(request.filter.showOtherUsers);
    EXPECT_EQ(request.filter.mode, TaskMode::OneTime);
    EXPECT_EQ(request.filter.userId, QUuid(taskUuid));
    // The answer writes the absent key back as false
    EXPECT_TRUE(request.toJson().contains("\"parentId\":null,\"showOtherUsers\":false}"));

    // items is required in a request, and must be an array
    test::LogCapture log;
    // The first read has no items key and the second has null in its place; each logs its own
    // message below.
    EXPECT_FALSE(bool(data::TaskModelList().fromJson(filter + "}")));
    EXPECT_FALSE(bool(data::TaskModelList().fromJson(filter + ",\"items\":null}")));
    EXPECT_TRUE(log.contains("Field 'items' not found"));
    EXPECT_TRUE(log.contains("Stack top is not array. Field: items"));
}

TEST(TaskCommands, RecordShapedTypesAreTheTaskObject)
{
    data::TaskModelCreate create;
    ASSERT_TRUE(bool(create.fromJson(fullTask)));
    // TaskModelCreate reads and writes exactly the Task JSON.
    EXPECT_EQ(create.toJson(), fullTask);

    data::TaskScoreInfoA info;
    // The cast to Task& assigns only the task part of info from create, and info then writes the
    // same JSON.
    static_cast<data::Task&>(info) = create;
    EXPECT_EQ(info.toJson(), fullTask);
}

TEST(TaskCommands, Binding)
{
    // Command, kinds (Command, Answer, Event) of each type
    struct Case
    {
        const char* command;
        const QUuidEx& bound;
        Kinds kinds;
    };
    // The first member is the name the command pool must report for the command each type is bound
    // to; TaskModelInfo and TaskModelInfoA share one command, as do the two TaskScoreInfo types.
    const Case cases[] = {
        {"TaskModelCreate", data::TaskModelCreate::command(), kindsOf<data::TaskModelCreate>()},
        {"TaskModelEdit", data::TaskModelEdit::command(), kindsOf<data::TaskModelEdit>()},
        {"TaskModelDelete", data::TaskModelDelete::command(), kindsOf<data::TaskModelDelete>()},
        {"TaskModelInfo", data::TaskModelInfo::command(), kindsOf<data::TaskModelInfo>()},
        {"TaskModelInfo", data::TaskModelInfoA::command(), kindsOf<data::TaskModelInfoA>()},
        {"TaskModelList", data::TaskModelList::command(), kindsOf<data::TaskModelList>()},
        {"TaskScoreCreate", data::TaskScoreCreate::command(), kindsOf<data::TaskScoreCreate>()},
        {"TaskScoreEdit", data::TaskScoreEdit::command(), kindsOf<data::TaskScoreEdit>()},
        {"TaskScoreDelete", data::TaskScoreDelete::command(), kindsOf<data::TaskScoreDelete>()},
        {"TaskScoreInfo", data::TaskScoreInfo::command(), kindsOf<data::TaskScoreInfo>()},
        {"TaskScoreInfo", data::TaskScoreInfoA::command(), kindsOf<data::TaskScoreInfoA>()},
        {"TaskScoreList", data::TaskScoreList::command(), kindsOf<data::TaskScoreList>()},
    };
    const Kinds commandAnswer {true, true, false};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(QByteArray(command::pool().commandName(c.bound)), QByteArray(c.command));
        // Types named after an Info command are left out here and checked below, because the
        // request and answer types of one command allow different kinds.
        if (!QByteArray(c.command).endsWith("Info"))
        {
            EXPECT_EQ(c.kinds, commandAnswer);
        }
    }
    // The Info request is allowed only in a Command, and the Info answer only in an Answer.
    EXPECT_EQ(kindsOf<data::TaskModelInfo>(), (Kinds {true, false, false}));
    EXPECT_EQ(kindsOf<data::TaskScoreInfoA>(), (Kinds {false, true, false}));

    // An info request inside an Answer, an info answer inside a Command: refused
    data::TaskScoreInfo request;
    EXPECT_FALSE(bool(readFromMessage(messageOf(Message::Type::Answer, request), request)));
    // A refused read leaves dataIsValid false.
    EXPECT_FALSE(request.dataIsValid);
    data::TaskModelInfoA answer;
    EXPECT_FALSE(bool(readFromMessage(messageOf(Message::Type::Command, answer), answer)));

    data::TaskModelDelete del;
    del.taskId = QUuid(taskUuid);
    Message::Ptr m = messageOf(Message::Type::Command, del);
    data::TaskModelDelete read;
    ASSERT_TRUE(bool(readFromMessage(m, read)));
    // A successful read sets dataIsValid and fills the fields.
    EXPECT_TRUE(read.dataIsValid);
    EXPECT_EQ(read.taskId, del.taskId);

    // The answer of a request is a Success with the request's content
    Message::Ptr answerMessage = m->cloneForAnswer();
    ASSERT_TRUE(bool(writeToMessage(read, answerMessage)));
    EXPECT_EQ(answerMessage->execStatus(), Message::ExecStatus::Success);
    EXPECT_EQ(test::content(answerMessage), test::content(m));
}
