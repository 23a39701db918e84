// Analytic report messages

#include "commands_support.h"

#include "commands/report.h"

#include <gtest/gtest.h>

using namespace communication;

namespace {

// Same UUID as the id inside fullReport, so the read id can be compared.
const char* const reportUuid = "147b9b31-c4a5-468f-ae5d-b930f9cfc1d1";

// Every key is set. type 1 is Lpu, ranging 2 MeeRisk, present 3 Tabular, sort 1 Ascending and
// execStatus 2 Success. lpu holds several codes in one string.
const QByteArray fullReport =
    "{\"id\":\"147b9b31-c4a5-468f-ae5d-b930f9cfc1d1\",\"taskId\":null,\"userId\":null,"
    "\"scoreId\":null,\"type\":1,\"name\":\"ЛПУ\",\"createDate\":1546300800000,"
    "\"period\":{\"begin\":1543622400000,\"end\":1546214400000},\"lpu\":\"470001, 470002\","
    "\"mkb\":null,\"vidmp\":null,\"medProfile\":null,\"threshold\":0.75,\"recordCount\":20,"
    "\"ranging\":2,\"present\":3,\"sort\":1,\"execStatus\":2,\"scoreName\":\"Применение\"}";

// The keys of fullReport in written order; each is removed in turn.
const char* const reportKeys[] = {
    "id",      "taskId",  "userId", "scoreId",    "type",       "name",      "createDate",
    "period",  "lpu",     "mkb",    "vidmp",      "medProfile", "threshold", "recordCount",
    "ranging", "present", "sort",   "execStatus", "scoreName",
};

const QByteArray emptyRange = "{\"begin\":null,\"end\":null}";

} // namespace

TEST(Report, DefaultRecord)
{
    // createDate is stamped at construction, so it is at least this value.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    data::Report report;
    EXPECT_GE(report.createDate.toMSecsSinceEpoch(), before);
    report.createDate = QDateTime();
    // Defaults write threshold 0.5, recordCount 10 and every enumeration as 0.
    EXPECT_EQ(report.toJson(),
              "{\"id\":null,\"taskId\":null,\"userId\":null,\"scoreId\":null,\"type\":0,"
              "\"name\":null,\"createDate\":null,\"period\":" + emptyRange + ",\"lpu\":null,"
              "\"mkb\":null,\"vidmp\":null,\"medProfile\":null,\"threshold\":0.5,"
              "\"recordCount\":10,\"ranging\":0,\"present\":0,\"sort\":0,\"execStatus\":0,"
              "\"scoreName\":null}");
}

TEST(Report, EveryKeyIsRequired)
{
    data::TaskReportCreate create;
    ASSERT_TRUE(bool(create.fromJson(fullReport)));
    EXPECT_EQ(create.id, QUuid(reportUuid));
    EXPECT_EQ(create.type, ReportType::Lpu);
    EXPECT_EQ(create.ranging, ReportRanging::MeeRisk);
    EXPECT_EQ(create.present, ReportPresent::Tabular);
    EXPECT_EQ(create.sort, ReportSort::Ascending);
    EXPECT_EQ(create.execStatus, data::Report::ExecStatus::Success);
    EXPECT_EQ(create.threshold, 0.75);
    // Writing back gives exactly the input bytes, including key order and 0.75.
    EXPECT_EQ(create.toJson(), fullReport);

    const QString text = QString::fromUtf8(fullReport);
    for (const char* key : reportKeys)
    {
        // Cut the key with its value out of the object
        const qsizetype start = text.indexOf(QString("\"%1\":").arg(key));
        ASSERT_GE(start, 0) << key;
        // Cuts from the key to just past the next comma. For period it cuts to past the "}," that
        // closes its object, whose own comma is inside. For "type", the cut removes "\"type\":1,"
        // whole.
        qsizetype end = text.indexOf(QString(key) == "period" ? "}," : ",", start);
        end = (QString(key) == "period") ? end + 2 : end + 1;
        QString cut = text;
        // scoreName is last. The cut starts at its preceding comma (start − 1) and closes the
        // object again.
        if (QString(key) == "scoreName")
            cut = text.left(start - 1) + "}";
        else
            cut.remove(start, end - start);
        // Removing any single key makes TaskReportCreate reject the object.
        EXPECT_FALSE(bool(data::TaskReportCreate().fromJson(cut.toUtf8()))) << key;
    }

    // Enumeration values outside their lists are read unchanged
    QByteArray json = fullReport;
    // 7 has no named value but is read and kept as 7.
    json.replace("\"type\":1", "\"type\":7");
    ASSERT_TRUE(bool(create.fromJson(json)));
    EXPECT_EQ(quint32(create.type), 7u);
}

TEST(Report, ListFilterAndData)
{
    data::ReportList list;
    // The ReportList filter writes type, both date ranges and scoreId. paging.total defaults to
    // -1.
    EXPECT_EQ(list.toJson(),
              "{\"filter\":{\"id\":null,\"userId\":null,\"name\":null,\"type\":0,"
              "\"createDate\":" + emptyRange + ",\"dataPeriod\":" + emptyRange + ","
              "\"scoreId\":null},\"paging\":{\"limit\":0,\"offset\":0,\"total\":-1},\"items\":[]}");

    // Left without a closing brace so items can be appended, or left out.
    const QByteArray request =
        "{\"filter\":{\"id\":null,\"userId\":null,\"name\":\"лпу\",\"type\":2,"
        "\"createDate\":{\"begin\":1546300800000,\"end\":null},\"dataPeriod\":" + emptyRange + ","
        "\"scoreId\":null},\"paging\":{\"limit\":10,\"offset\":0,\"total\":-1}";
    ASSERT_TRUE(bool(list.fromJson(request + ",\"items\":[" + fullReport + "]}")));
    // type 2 reads as Mkb.
    EXPECT_EQ(list.filter.type, ReportType::Mkb);
    EXPECT_EQ(list.filter.name, QString("лпу"));
    ASSERT_EQ(list.items.count(), 1);
    EXPECT_EQ(list.items[0].scoreName, QString("Применение"));
    // Reading an empty items array clears the item kept from the previous read.
    ASSERT_TRUE(bool(list.fromJson(request + ",\"items\":[]}")));
    EXPECT_TRUE(list.items.isEmpty());
    // The request alone, without items, fails.
    EXPECT_FALSE(bool(data::ReportList().fromJson(request + "}")));

    data::ReportData rows;
    // reportSort Ascending is written as 1.
    rows.reportSort = ReportSort::Ascending;
    data::ReportDataItem row;
    row.name = "Поликлиника";
    row.code = "470001";
    row.value = 12.5;
    rows.items.append(row);
    // Each row also carries nameLpu and codeLpu, written null when unset.
    const QByteArray json =
        "{\"reportId\":null,\"userId\":null,\"reportSort\":1,\"items\":[{\"name\":\"Поликлиника\","
        "\"code\":\"470001\",\"value\":12.5,\"nameLpu\":null,\"codeLpu\":null}]}";
    EXPECT_EQ(rows.toJson(), json);
    data::ReportData read;
    ASSERT_TRUE(bool(read.fromJson(json)));
    EXPECT_EQ(read.items[0].value, 12.5);
    // items is required in ReportData.
    EXPECT_FALSE(
        bool(data::ReportData().fromJson("{\"reportId\":null,\"userId\":null,\"reportSort\":0}")));
}

TEST(Report, IdentifierTypesAndBinding)
{
    EXPECT_EQ(data::ReportEdit().toJson(),
              QByteArray("{\"id\":null,\"userId\":null,\"name\":null}"));
    EXPECT_EQ(data::ReportDelete().toJson(), QByteArray("{\"id\":null,\"userId\":null}"));
    EXPECT_FALSE(bool(data::ReportEdit().fromJson("{\"id\":null,\"userId\":null}")));
    EXPECT_FALSE(bool(data::ReportInfo().fromJson("{\"id\":null}")));

    // ReportInfoA is answer-only under ReportInfo, while ReportData serves both directions.
    EXPECT_EQ(data::ReportInfoA::command(), command::ReportInfo);
    EXPECT_FALSE(data::ReportInfoA::forCommandMessage());
    EXPECT_FALSE(data::ReportInfo::forAnswerMessage());
    EXPECT_TRUE(data::ReportData::forCommandMessage());
    EXPECT_TRUE(data::ReportData::forAnswerMessage());

    // The answer of ReportInfo is the record itself
    Message::Ptr request = Message::create(command::ReportInfo, SerializationFormat::Json);
    Message::Ptr answer = request->cloneForAnswer();
    data::ReportInfoA info;
    ASSERT_TRUE(bool(info.fromJson(fullReport)));
    ASSERT_TRUE(bool(writeToMessage(info, answer)));
    EXPECT_EQ(answer->execStatus(), Message::ExecStatus::Success);
    // The answer holds the report record itself, byte for byte equal to fullReport, with no
    // wrapper.
    EXPECT_EQ(test::content(answer), fullReport);
}
