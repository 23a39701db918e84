// Federal report messages

#include "commands_support.h"

#include "commands/report_fed.h"

#include <gtest/gtest.h>

using namespace communication;

namespace {

const char* const userUuid = "9b3765ab-0a25-4ab8-a321-fbddad7aaff7";
const char* const scoreUuid = "f93ac937-acc1-49c7-8cc4-8f48d6d087cc";

const QByteArray emptyRange = "{\"begin\":null,\"end\":null}";

// The smallest object TaskReportFedCreate accepts: userId, scoreId and isCorrection. Every other
// key keeps its default.
QByteArray minimalCreate()
{
    return "{\"userId\":\"" + QByteArray(userUuid) + "\",\"scoreId\":\"" + QByteArray(scoreUuid)
           + "\",\"isCorrection\":true}";
}

} // namespace

TEST(ReportFed, MinimalCreateReads)
{
    // Taken before construction so the constructor's createDate can be bounded from below.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    data::TaskReportFedCreate create;
    ASSERT_TRUE(bool(create.fromJson(minimalCreate())));
    // Absent keys keep the defaults: null ids, empty strings, createDate set at construction, an
    // invalid period, execStatus Undefined and progress values of -1.
    EXPECT_TRUE(create.id.isNull());
    EXPECT_TRUE(create.taskId.isNull());
    EXPECT_EQ(create.userId, QUuid(userUuid));
    EXPECT_TRUE(create.name.isEmpty());
    EXPECT_TRUE(create.xmlData.isEmpty());
    EXPECT_GE(create.createDate.toMSecsSinceEpoch(), before);
    EXPECT_FALSE(create.period.begin.isValid());
    EXPECT_FALSE(create.isPeriodic);
    EXPECT_TRUE(create.isCorrection);
    EXPECT_EQ(create.orderNum, 0);
    EXPECT_EQ(create.execStatus, data::ReportFed::ExecStatus::Undefined);
    EXPECT_EQ(create.progressCurrent, -1);
    EXPECT_EQ(create.progressTotal, -1);

    // Every key is written, the period as an object with null bounds
    create.createDate = QDateTime::fromMSecsSinceEpoch(1546300800000);
    // Every key is written even when unset. Undefined execStatus appears as 0.
    EXPECT_EQ(create.toJson(),
              "{\"id\":null,\"taskId\":null,\"userId\":\"" + QByteArray(userUuid) + "\","
              "\"scoreId\":\"" + QByteArray(scoreUuid) + "\",\"name\":null,"
              "\"createDate\":1546300800000,\"period\":" + emptyRange + ",\"xmlData\":null,"
              "\"isPeriodic\":false,\"isCorrection\":true,\"orderNum\":0,\"execStatus\":0,"
              "\"progressCurrent\":-1,\"progressTotal\":-1,\"scoreName\":null}");
}

TEST(ReportFed, RequiredKeysAndPeriod)
{
    const QByteArray base = minimalCreate();
    // Input without isCorrection, without userId, with a period holding only begin, or with a null
    // period. period is optional, but when present it must be an object with both bounds.
    const QByteArray cases[] = {
        QByteArray(base).replace(",\"isCorrection\":true", ""),
        QByteArray(base).replace("\"userId\":\"" + QByteArray(userUuid) + "\",", ""),
        QByteArray(base).replace("}", ",\"period\":{\"begin\":null}}"),
        QByteArray(base).replace("}", ",\"period\":null}"),
    };
    for (const QByteArray& json : cases)
        EXPECT_FALSE(bool(data::TaskReportFedCreate().fromJson(json))) << json.constData();

    data::TaskReportFedCreate create;
    // Base has a single closing brace, so the replace appends the period and orderNum at the end.
    // A null end bound is allowed.
    ASSERT_TRUE(bool(create.fromJson(QByteArray(base).replace(
        "}", ",\"period\":{\"begin\":1546300800000,\"end\":null},\"orderNum\":3}"))));
    EXPECT_EQ(create.period.begin.toMSecsSinceEpoch(), 1546300800000);
    EXPECT_EQ(create.orderNum, 3);
}

TEST(ReportFed, List)
{
    // The request carries no items and is still accepted.
    const QByteArray request =
        "{\"filter\":{\"id\":null},\"paging\":{\"limit\":10,\"offset\":20,\"total\":-1}}";
    data::ReportFedList list;
    ASSERT_TRUE(bool(list.fromJson(request)));
    EXPECT_EQ(list.paging.offset, 20u);
    EXPECT_TRUE(list.items.isEmpty());

    // The answer always carries items
    list.paging.total = 0;
    EXPECT_EQ(list.toJson(),
              "{\"filter\":{\"id\":null,\"userId\":null,\"name\":null,\"createDate\":" + emptyRange +
              ",\"dataPeriod\":" + emptyRange + ",\"scoreId\":null},"
              "\"paging\":{\"limit\":10,\"offset\":20,\"total\":0},\"items\":[]}");

    // In order: a filter without id, null items, a createDate range without end, and no paging at
    // all. Each one fails.
    const QByteArray failing[] = {
        "{\"filter\":{},\"paging\":{\"limit\":10,\"offset\":20,\"total\":-1}}",
        "{\"filter\":{\"id\":null},\"paging\":{\"limit\":10,\"offset\":20,\"total\":-1},\"items\":null}",
        "{\"filter\":{\"id\":null,\"createDate\":{\"begin\":null}},"
        "\"paging\":{\"limit\":10,\"offset\":20,\"total\":-1}}",
        "{\"filter\":{\"id\":null}}",
    };
    for (const QByteArray& json : failing)
        EXPECT_FALSE(bool(data::ReportFedList().fromJson(json))) << json.constData();

    // A list item in the minimal create form is accepted, so items follow the same required keys
    // as TaskReportFedCreate.
    ASSERT_TRUE(bool(list.fromJson(
        "{\"filter\":{\"id\":null},\"paging\":{\"limit\":0,\"offset\":0,\"total\":-1},"
        "\"items\":["
        + minimalCreate() + "]}")));
    ASSERT_EQ(list.items.count(), 1);
    EXPECT_TRUE(list.items[0].isCorrection);
}

TEST(ReportFed, IdentifiersNamesAndSettings)
{
    EXPECT_EQ(data::ReportFedEdit().toJson(),
              QByteArray("{\"id\":null,\"userId\":null,\"name\":null}"));
    // name is required in ReportFedEdit.
    EXPECT_FALSE(bool(data::ReportFedEdit().fromJson("{\"id\":null,\"userId\":null}")));
    // ReportFedDelete needs userId, while ReportFedInfo reads with only id and userId.
    EXPECT_FALSE(bool(data::ReportFedDelete().fromJson("{\"id\":null}")));
    EXPECT_TRUE(bool(data::ReportFedInfo().fromJson("{\"id\":null,\"userId\":null}")));

    data::ReportFedNameA names;
    names.rpeName = "RPE01_0001";
    names.rpeIndex = 1;
    names.dornCode = "01";
    // Unset rpesName is written as null and rpesIndex as 0; indexes sit between the names and
    // dornCode.
    EXPECT_EQ(names.toJson(),
              QByteArray("{\"rpeName\":\"RPE01_0001\",\"rpesName\":null,\"rpeIndex\":1,"
                         "\"rpesIndex\":0,\"dornCode\":\"01\"}"));
    data::ReportFedNameA readNames;
    // Only rpeName and rpesName are required; indexes and dornCode are optional.
    EXPECT_TRUE(bool(readNames.fromJson("{\"rpeName\":null,\"rpesName\":null}")));
    EXPECT_FALSE(bool(readNames.fromJson("{\"rpeName\":null}")));

    data::TaskReportFedEdit edit;
    // storeDir and dornCode may be absent, but parentId is required, as the following failing read
    // shows.
    ASSERT_TRUE(bool(edit.fromJson(
        "{\"isEnabled\":true,\"parentId\":null,\"runDateTime\":null,\"nextDateTime\":1546300800000}")));
    EXPECT_TRUE(edit.storeDir.isEmpty());
    EXPECT_TRUE(edit.isEnabled);
    EXPECT_FALSE(bool(data::TaskReportFedEdit().fromJson(
        "{\"isEnabled\":true,\"runDateTime\":null,\"nextDateTime\":null}")));

    data::TaskReportFedInfoA info;
    // Both dates are cleared so they are written as null.
    info.runDateTime = info.nextDateTime = QDateTime();
    info.storeDir = "/var/opt/velmara/reportfed";
    EXPECT_EQ(info.toJson(),
              QByteArray("{\"isEnabled\":false,\"parentId\":null,\"runDateTime\":null,"
                         "\"nextDateTime\":null,\"dornCode\":null,"
                         "\"storeDir\":\"/var/opt/velmara/reportfed\",\"parentName\":null}"));

    // ReportFedNameA is answer-only under ReportFedName. TaskReportFedInfoA reuses the
    // TaskReportFedInfo command id.
    EXPECT_EQ(data::ReportFedNameA::command(), command::ReportFedName);
    EXPECT_FALSE(data::ReportFedNameA::forCommandMessage());
    EXPECT_FALSE(data::ReportFedInfo::forAnswerMessage());
    EXPECT_FALSE(data::TaskReportFedEdit::forAnswerMessage());
    EXPECT_EQ(data::TaskReportFedInfoA::command(), command::TaskReportFedInfo);
}

TEST(ReportFed, TriggerCommand)
{
    // The trigger posts a Command with JSON content written by the content writer
    data::TaskReportFedCreate create;
    create.name = "Task Report Fed";
    create.isPeriodic = true;
    // Built by hand rather than through createMessage: JSON format, type Command and status
    // Unknown are set before the content is written.
    Message::Ptr m = Message::create(command::TaskReportFedCreate, SerializationFormat::Json);
    m->setType(Message::Type::Command);
    m->setExecStatus(Message::ExecStatus::Unknown);
    ASSERT_TRUE(bool(m->writeJsonContent(create)));

    data::TaskReportFedCreate read;
    // readFromMessage accepts the hand-built command and sets dataIsValid.
    ASSERT_TRUE(bool(readFromMessage(m, read)));
    EXPECT_TRUE(read.dataIsValid);
    EXPECT_EQ(read.name, QString("Task Report Fed"));
    EXPECT_TRUE(read.isPeriodic);
}
