// Fund-server exchange: wait extensions, command support, reference-data
// pages and the reference-data task settings

#include "commands_support.h"

#include "commands/dorn.h"

#include <gtest/gtest.h>

using namespace communication;

// Key order is commandId, messageId, timeToAdd. The unset messageId is written as null, and the
// identifier in the expected JSON is the `GetSyncData` constant set above.
TEST(Dorn, KeepWaitCommand)
{
    data::KeepWaitCommand keep;
    keep.commandId = command::GetSyncData;
    keep.timeToAdd = 30;
    const QByteArray json =
        "{\"commandId\":\"0a4359c7-e1e0-4cb6-89be-9d798930dc2c\",\"messageId\":null,\"timeToAdd\":30}";
    EXPECT_EQ(keep.toJson(), json);

    // `createMessage` makes a command message, and reading it back restores both fields.
    Message::Ptr m = createMessage(keep);
    EXPECT_EQ(m->type(), Message::Type::Command);
    data::KeepWaitCommand read;
    ASSERT_TRUE(bool(readFromMessage(m, read)));
    EXPECT_EQ(read.commandId, command::GetSyncData);
    EXPECT_EQ(read.timeToAdd, 30);
    // A null commandId with no timeToAdd is rejected, and the type is not allowed in answers.
    EXPECT_FALSE(bool(data::KeepWaitCommand().fromJson("{\"commandId\":null,\"messageId\":null}")));
    EXPECT_FALSE(data::KeepWaitCommand::forAnswerMessage());
}

// `isSupport` defaults to false. The request is cloned into an answer and written with true, and
// the read shows the answer content carries it.
TEST(Dorn, SupportCommand)
{
    data::SupportCommand support;
    support.commandId = command::SendScoreCrcOk;
    EXPECT_EQ(
        support.toJson(),
        QByteArray("{\"commandId\":\"40f2b4a9-46e6-4186-8354-ab1d212887df\",\"isSupport\":false}"));

    Message::Ptr request = createMessage(support);
    Message::Ptr answer = request->cloneForAnswer();
    support.isSupport = true;
    ASSERT_TRUE(bool(writeToMessage(support, answer)));
    data::SupportCommand read;
    ASSERT_TRUE(bool(readFromMessage(answer, read)));
    EXPECT_TRUE(read.isSupport);
    EXPECT_FALSE(bool(data::SupportCommand().fromJson("{\"commandId\":null}")));
}

// Three items are preallocated so the test shows that reading replaces the list and does not merge
// into it. It ends up with the two items given.
TEST(Dorn, WholeReferenceTables)
{
    data::SyncNsiVidmpA vidmp;
    vidmp.items.resize(3);
    // A null name is accepted, but an item without the name key, or an object without items, is
    // rejected.
    ASSERT_TRUE(bool(vidmp.fromJson(
        "{\"items\":[{\"id\":1,\"name\":\"Первичная\"},{\"id\":2,\"name\":null}]}")));
    ASSERT_EQ(vidmp.items.count(), 2);
    EXPECT_EQ(vidmp.items[0].name, QString("Первичная"));
    EXPECT_FALSE(bool(data::SyncNsiVidmpA().fromJson("{\"items\":[{\"id\":1}]}")));
    EXPECT_FALSE(bool(data::SyncNsiProfileA().fromJson("{}")));

    data::SyncNsiProfileA profiles;
    profiles.items.append(data::NsiProfile());
    // A default profile is written with id 0 and a null name.
    EXPECT_EQ(profiles.toJson(), QByteArray("{\"items\":[{\"id\":0,\"name\":null}]}"));
    EXPECT_FALSE(data::SyncNsiProfileA::forCommandMessage());
    EXPECT_EQ(data::SyncNsiVidmpA::command(), command::SyncNsiVidmp);
}

// Both page requests default to a count of 5000 and an empty items list.
TEST(Dorn, ReferencePages)
{
    EXPECT_EQ(data::SyncNsiLpu().toJson(), QByteArray("{\"code\":0,\"count\":5000,\"items\":[]}"));
    EXPECT_EQ(data::SyncNsiMkb().toJson(),
              QByteArray("{\"mkbCode\":null,\"count\":5000,\"items\":[]}"));

    // The answer is read into the request's record; code and mkbCode may be absent
    data::SyncNsiLpu lpu;
    lpu.code = 470001;
    // The answer has no code key, so the 470001 set before the read survives and the request is
    // still identifiable afterwards.
    ASSERT_TRUE(bool(lpu.fromJson(
        "{\"count\":2,\"items\":[{\"code\":470001,\"fullName\":\"Больница\",\"shortName\":\"ГБ\"},"
        "{\"code\":470002,\"fullName\":null,\"shortName\":null}]}")));
    EXPECT_EQ(lpu.code, 470001);
    EXPECT_EQ(lpu.count, 2);
    ASSERT_EQ(lpu.items.count(), 2);
    EXPECT_EQ(lpu.items[1].code, 470002);

    data::SyncNsiMkb mkb;
    mkb.mkbCode = "J06.9";
    ASSERT_TRUE(bool(mkb.fromJson("{\"count\":5000,\"items\":[]}")));
    EXPECT_EQ(mkb.mkbCode, QString("J06.9"));
    EXPECT_TRUE(mkb.items.isEmpty());

    // Each of these is rejected: count missing, items missing, and an item without shortName.
    const QByteArray failing[] = {
        "{\"code\":0,\"items\":[]}",
        "{\"code\":0,\"count\":5000}",
        "{\"code\":0,\"count\":5000,\"items\":[{\"code\":1,\"fullName\":null}]}",
    };
    for (const QByteArray& json : failing)
        EXPECT_FALSE(bool(data::SyncNsiLpu().fromJson(json))) << json.constData();
    // mkbCode may be absent, but a missing count is still rejected.
    EXPECT_FALSE(bool(data::SyncNsiMkb().fromJson("{\"mkbCode\":null,\"items\":[]}")));
}

// Defaults are written as attemptLimit 0 and attemptInterval 15. An invalid `QDateTime` becomes
// null, a valid one its millisecond number, and the `Failed` status the number 4.
TEST(Dorn, ReferenceTaskSettings)
{
    data::TaskSyncNsiInfoA info;
    info.runDateTime = QDateTime::fromMSecsSinceEpoch(1546300800000);
    info.nextDateTime = QDateTime();
    info.taskExecStatus = TaskExecStatus::Failed;
    EXPECT_EQ(info.toJson(),
              QByteArray("{\"taskId\":null,\"isEnabled\":false,\"runDateTime\":1546300800000,"
                         "\"nextDateTime\":null,\"attemptLimit\":0,\"attemptInterval\":15,"
                         "\"taskExecStatus\":4}"));

    const QByteArray edit =
        "{\"isEnabled\":true,\"runDateTime\":null,\"nextDateTime\":1546300800000,"
        "\"attemptLimit\":3,\"attemptInterval\":10}";
    data::TaskSyncNsiEdit read;
    ASSERT_TRUE(bool(read.fromJson(edit)));
    EXPECT_EQ(read.attemptLimit, 3);
    // Each of the first four keys is cut together with its trailing comma, and every such edit
    // must be rejected.
    for (const char* key : {"\"isEnabled\":true,", "\"runDateTime\":null,",
                            "\"nextDateTime\":1546300800000,", "\"attemptLimit\":3,"})
        EXPECT_FALSE(bool(data::TaskSyncNsiEdit().fromJson(QByteArray(edit).replace(key, ""))))
            << key;
    // attemptInterval is the last key, so it is cut with its leading comma to keep the JSON valid;
    // its absence must also be rejected.
    EXPECT_FALSE(bool(
        data::TaskSyncNsiEdit().fromJson(QByteArray(edit).replace(",\"attemptInterval\":10", ""))));

    EXPECT_FALSE(data::TaskSyncNsiEdit::forAnswerMessage());
    EXPECT_EQ(data::TaskSyncNsiInfoA::command(), command::TaskSyncNsiInfo);
}
