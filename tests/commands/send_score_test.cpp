// Score sending messages

#include "commands_support.h"

#include "commands/send_score.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace communication;

namespace {

// Used both as the score id and as the IDSL of the first item, so the expected JSON below splices
// the same text in twice.
const char* const scoreUuid = "cbff8923-0dfe-11e9-ab14-d663bd873d93";

// The complete JSON of a default-constructed SendScore: every key is written even when unset, with
// null for ids, texts and date-times, false for both flags and an empty items array.
// IsFirstIsOptional also cuts keys out of this text to build partial input.
const QByteArray defaultScore =
    "{\"id\":null,\"name\":null,\"descript\":null,\"createDate\":null,"
    "\"period\":{\"begin\":null,\"end\":null},\"userId\":null,\"userName\":null,"
    "\"modelId\":null,\"modelName\":null,\"modelDescr\":null,"
    "\"modelPeriod\":{\"begin\":null,\"end\":null},\"isFirst\":false,\"isLast\":false,"
    "\"items\":[]}";

} // namespace

TEST(SendScore, DefaultAndFilled)
{
    data::SendScore score;
    EXPECT_EQ(score.toJson(), defaultScore);

    score.id = QUuid(scoreUuid);
    score.name = "Применение";
    // Date-times are written as milliseconds since the epoch, so the expected JSON below carries
    // these same numbers.
    score.createDate = QDateTime::fromMSecsSinceEpoch(1546300800000);
    score.modelPeriod.end = QDateTime::fromMSecsSinceEpoch(1543622400000);
    score.isFirst = true;
    score.isLast = true;
    data::SendScoreItem item;
    item.IDSL = QUuid(scoreUuid);
    item.MEE = 0.8125;
    item.EKMP = 0.03125;
    score.items.append(item);
    // A default item in the list shows that an unset IDSL is written as null and both
    // probabilities as 0.0.
    score.items.append(data::SendScoreItem());

    // Always a Command
    Message::Ptr m = createMessage(score, CreateMessageParams(Message::Type::Answer,
                                                              SerializationFormat::Json));
    // An Answer was asked for, yet the type is Command and no execution status is set.
    EXPECT_EQ(m->type(), Message::Type::Command);
    EXPECT_EQ(m->execStatus(), Message::ExecStatus::Unknown);
    EXPECT_EQ(test::content(m),
              "{\"id\":\"" + QByteArray(scoreUuid) + "\",\"name\":\"Применение\",\"descript\":null,"
              "\"createDate\":1546300800000,\"period\":{\"begin\":null,\"end\":null},"
              "\"userId\":null,\"userName\":null,\"modelId\":null,\"modelName\":null,"
              "\"modelDescr\":null,\"modelPeriod\":{\"begin\":null,\"end\":1543622400000},"
              "\"isFirst\":true,\"isLast\":true,\"items\":[{\"IDSL\":\"" + QByteArray(scoreUuid) +
              "\",\"MEE\":0.8125,\"EKMP\":0.03125},{\"IDSL\":null,\"MEE\":0.0,\"EKMP\":0.0}]}");
}

TEST(SendScore, ItemHasDefinedProbabilities)
{
    const data::SendScoreItem item;
    EXPECT_EQ(item.MEE, 0.0);
    EXPECT_EQ(item.EKMP, 0.0);
    EXPECT_EQ(item.toJson(), QByteArray("{\"IDSL\":null,\"MEE\":0.0,\"EKMP\":0.0}"));

    // A non-finite probability never becomes content
    data::SendScore score;
    data::SendScoreItem bad;
    // A NaN MEE makes the whole score write an empty result, not just the item's part of it.
    bad.MEE = std::numeric_limits<double>::quiet_NaN();
    score.items.append(bad);
    EXPECT_TRUE(score.toJson().isEmpty());
}

TEST(SendScore, IsFirstIsOptional)
{
    QByteArray json = defaultScore;
    // With isFirst cut out, the read succeeds and the field keeps the true set before the read, so
    // an absent key leaves the object as it was.
    json.replace("\"isFirst\":false,", "");
    data::SendScore score;
    score.isFirst = true;
    ASSERT_TRUE(bool(score.fromJson(json)));
    EXPECT_TRUE(score.isFirst); // absent: kept

    // Cutting isLast as well makes the read fail, so that key is required.
    json.replace("\"isLast\":false,", "");
    EXPECT_FALSE(bool(data::SendScore().fromJson(json)));

    // SendScore is not accepted as the content of an Answer message.
    EXPECT_FALSE(data::SendScore::forAnswerMessage());
}

TEST(SendScore, CheckSupportAndCrcOk)
{
    data::SendScoreCheck check;
    check.id = QUuid(scoreUuid);
    EXPECT_EQ(check.toJson(), "{\"id\":\"" + QByteArray(scoreUuid) + "\",\"count\":0,\"crc\":0}");

    // The answer of the fund server
    Message::Ptr request = createMessage(check);
    EXPECT_EQ(request->type(), Message::Type::Command);
    // The answer to the request is cloned from it, and writeToMessage fills it with the reported
    // check.
    Message::Ptr answer = request->cloneForAnswer();
    data::SendScoreCheck reported = check;
    reported.count = 50000;
    // crc is unsigned 64-bit, and the JSON below carries this value in plain decimal,
    // 18364758544493064720, which is above the signed 64-bit range.
    reported.crc = 0xfedcba9876543210ULL;
    ASSERT_TRUE(bool(writeToMessage(reported, answer)));
    EXPECT_EQ(test::content(answer), "{\"id\":\"" + QByteArray(scoreUuid)
                                         + "\",\"count\":50000,\"crc\":18364758544493064720}");
    data::SendScoreCheck read;
    ASSERT_TRUE(bool(readFromMessage(answer, read)));
    EXPECT_EQ(read.crc, 0xfedcba9876543210ULL);
    EXPECT_EQ(read.count, 50000u);
    // Without crc the read fails, so crc is required.
    EXPECT_FALSE(bool(data::SendScoreCheck().fromJson("{\"id\":null,\"count\":0}")));

    // Once the answer is marked Failed, readFromMessage refuses it although its content is
    // unchanged.
    answer->setExecStatus(Message::ExecStatus::Failed);
    EXPECT_FALSE(bool(readFromMessage(answer, read)));

    data::SendScoreCrcOk crcOk;
    crcOk.crcOk = true;
    EXPECT_EQ(crcOk.toJson(), QByteArray("{\"id\":null,\"crcOk\":true}"));
    EXPECT_EQ(data::SendScoreCrcOk::command(), command::SendScoreCrcOk);
}
