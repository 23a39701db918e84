// Model and score messages

#include "commands_support.h"

#include "commands/model.h"
#include "commands/score.h"

#include <gtest/gtest.h>

using namespace communication;

namespace {

// How a range whose two bounds are invalid QDateTime values is written.
const QByteArray emptyRange = "{\"begin\":null,\"end\":null}";

// Dates travel in JSON as milliseconds since the epoch; this builds the matching QDateTime.
QDateTime at(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms);
}

// Filter keys shared by model and score lists, without a closing brace so callers can append
// modelId or close the object. show is 1, which reads back as Show::Other.
const QByteArray filterHead =
    "\"id\":null,\"taskId\":null,\"userId\":null,\"name\":null,\"show\":1,"
    "\"otherUsers\":[],\"createDate\":{\"begin\":null,\"end\":null},"
    "\"dataPeriod\":{\"begin\":null,\"end\":null}";

} // namespace

TEST(Model, RecordForm)
{
    data::Model model;
    // A new Model already has a valid createDate. The test overwrites it so the expected text is
    // fixed.
    EXPECT_TRUE(model.createDate.isValid());
    model.createDate = at(1546300800000);
    model.period.begin = at(1543622400000);
    model.name = "Модель";
    model.rowsOutdated = 12;
    // The unset period end is written as null inside the period object. periodReal is written as
    // an object even though it was never set.
    EXPECT_EQ(model.toJson(),
              "{\"id\":null,\"taskId\":null,\"userId\":null,\"name\":\"Модель\",\"description\":null,"
              "\"createDate\":1546300800000,\"period\":{\"begin\":1543622400000,\"end\":null},"
              "\"periodReal\":" + emptyRange + ",\"isPublic\":false,\"isArchive\":false,"
              "\"isPeriodic\":false}");
}

TEST(Model, OptionalKeysKeepTheirValues)
{
    // Leaves out periodReal, isArchive and isPeriodic. Both period bounds are present, 0 and
    // 86400000 ms.
    const QByteArray minimal =
        "{\"id\":null,\"taskId\":null,\"userId\":null,\"name\":null,\"description\":null,"
        "\"createDate\":null,\"period\":{\"begin\":0,\"end\":86400000},\"isPublic\":true}";
    data::ModelInfoA model;
    // Set before the read to show that an absent optional key keeps the value already held instead
    // of resetting it.
    model.isArchive = true;
    ASSERT_TRUE(bool(model.fromJson(minimal)));
    EXPECT_TRUE(model.isArchive);
    EXPECT_FALSE(model.isPeriodic);
    EXPECT_FALSE(model.periodReal.begin.isValid());
    // A null createDate replaces the constructor's timestamp with an invalid QDateTime.
    EXPECT_FALSE(model.createDate.isValid());
    EXPECT_EQ(model.period.end.toMSecsSinceEpoch(), 86400000);

    // period is required, and so are both of its bounds
    data::Model noPeriod;
    QByteArray json = minimal;
    // Removes the whole period pair together with its comma, so the JSON stays well-formed and
    // only the missing key causes the failure.
    json.replace("\"period\":{\"begin\":0,\"end\":86400000},", "");
    EXPECT_FALSE(bool(noPeriod.fromJson(json)));
    json = minimal;
    // Leaves {"begin":0}; a range lacking either bound is rejected.
    json.replace(",\"end\":86400000", "");
    EXPECT_FALSE(bool(noPeriod.fromJson(json)));
}

TEST(Score, KeyOrder)
{
    data::Score score;
    // Cleared so createDate is written as null.
    score.createDate = QDateTime();
    score.sendStatus = SendScoreStatus::IsSent;
    score.taskName = "Задача";
    // sendStatus is written as its integer, 3 for IsSent. Score adds modelId after userId, and
    // sendStatus, taskName and modelName before isPeriodic.
    EXPECT_EQ(score.toJson(),
              "{\"id\":null,\"taskId\":null,\"userId\":null,\"modelId\":null,\"name\":null,"
              "\"description\":null,\"createDate\":null,\"period\":" + emptyRange + ","
              "\"periodReal\":" + emptyRange + ",\"isPublic\":false,\"isArchive\":false,"
              "\"sendStatus\":3,\"taskName\":\"Задача\",\"modelName\":null,\"isPeriodic\":false}");
}

TEST(ModelScore, EditDeleteInfoAndSend)
{
    EXPECT_EQ(
        data::ModelEdit().toJson(),
        QByteArray(
            "{\"id\":null,\"userId\":null,\"name\":null,\"description\":null,\"isPublic\":false}"));
    EXPECT_EQ(data::ScoreDelete().toJson(),
              QByteArray("{\"id\":null,\"userId\":null,\"force\":false}"));

    data::ModelDelete del;
    // force is optional in ModelDelete and stays false when absent. userId is required, as the
    // next failing read shows.
    ASSERT_TRUE(bool(del.fromJson("{\"id\":null,\"userId\":null}")));
    EXPECT_FALSE(del.force);
    ASSERT_TRUE(bool(del.fromJson("{\"id\":null,\"userId\":null,\"force\":true}")));
    EXPECT_TRUE(del.force);
    EXPECT_FALSE(bool(data::ModelDelete().fromJson("{\"id\":null,\"force\":true}")));

    // ScoreInfo and NeedSendScore both need userId besides id.
    EXPECT_FALSE(bool(data::ScoreInfo().fromJson("{\"id\":null}")));
    EXPECT_FALSE(bool(data::NeedSendScore().fromJson("{\"id\":null}")));
    EXPECT_EQ(data::NeedSendScore().toJson(), QByteArray("{\"id\":null,\"userId\":null}"));
}

TEST(ModelScore, ListsAndFilters)
{
    data::ModelList list;
    // paging.total defaults to -1 and is written as is; limit and offset default to 0.
    EXPECT_EQ(list.paging.total, -1);
    list.filter.show = data::filter::Show::Other;
    // The archive filter is written as 0 by default and sits between show and otherUsers.
    EXPECT_EQ(list.toJson(),
              "{\"filter\":{\"id\":null,\"taskId\":null,\"userId\":null,\"name\":null,\"show\":1,"
              "\"archive\":0,\"otherUsers\":[],\"createDate\":" + emptyRange + ","
              "\"dataPeriod\":" + emptyRange + "},"
              "\"paging\":{\"limit\":0,\"offset\":0,\"total\":-1},\"items\":[]}");

    // archive is optional in the filter, modelId required only for scores
    const QByteArray paging = ",\"paging\":{\"limit\":10,\"offset\":20,\"total\":0},\"items\":[]}";
    data::ModelList models;
    // Set beforehand to show that archive is optional in the filter and keeps its value when
    // absent.
    models.filter.archive = data::filter::Archive::Yes;
    ASSERT_TRUE(bool(models.fromJson("{\"filter\":{" + filterHead + "}" + paging)));
    EXPECT_EQ(models.filter.archive, data::filter::Archive::Yes);
    EXPECT_EQ(models.filter.show, data::filter::Show::Other);
    // offset is unsigned, so it is compared against 20u.
    EXPECT_EQ(models.paging.offset, 20u);

    data::ScoreList scores;
    // The same filter is rejected for ScoreList because it lacks modelId.
    EXPECT_FALSE(bool(scores.fromJson("{\"filter\":{" + filterHead + "}" + paging)));
    ASSERT_TRUE(bool(scores.fromJson("{\"filter\":{" + filterHead
                                     + ",\"modelId\":\"829aef04-b7d0-4efa-9906-69369c0a30f0\"}"
                                     + paging)));
    EXPECT_EQ(scores.filter.modelId.toText(), QByteArray("829aef04-b7d0-4efa-9906-69369c0a30f0"));
    // ScoreList writes modelId as the last filter key.
    EXPECT_TRUE(data::ScoreList().toJson().contains("\"dataPeriod\":" + emptyRange
                                                    + ",\"modelId\":null}"));

    // paging.total is required, items too
    EXPECT_FALSE(bool(data::ModelList().fromJson(
        "{\"filter\":{" + filterHead + "},\"paging\":{\"limit\":0,\"offset\":0},\"items\":[]}")));
    // Without items the read fails as well.
    EXPECT_FALSE(bool(data::ModelList().fromJson(
        "{\"filter\":{" + filterHead + "},\"paging\":{\"limit\":0,\"offset\":0,\"total\":0}}")));
}
