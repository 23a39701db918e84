// Group messages

#include "commands_support.h"

#include "commands/group.h"

#include <gtest/gtest.h>

using namespace communication;

namespace {

// Default `Group` JSON: keys in record order, null id and name, all levels 0, isDefault false.
const QByteArray defaultGroup =
    "{\"id\":null,\"name\":null,\"canLearnModel\":0,\"canApplyModel\":0,\"canRWReport\":0,"
    "\"canReportFed\":0,\"canMonitoring\":0,\"isDefault\":false,\"userCount\":0}";

// A complete group object without one key
QByteArray groupWithout(const char* key)
{
    // One valid value per key, in record order; canLearnModel 2 is read as `Write` in the
    // optional-key test.
    const char* members[][2] = {{"id", "\"5fc81e1e-2b4d-43c0-983e-8e218ff9e8f9\""},
                                {"name", "\"Эксперты\""},
                                {"canLearnModel", "2"},
                                {"canApplyModel", "1"},
                                {"canRWReport", "1"},
                                {"canReportFed", "2"},
                                {"canMonitoring", "0"},
                                {"isDefault", "true"},
                                {"userCount", "3"}};
    // Every kept member is followed by a comma, and `chop` removes the last one before the closing
    // brace. If the last key is skipped, the previous member's comma is the one removed.
    QByteArray json = "{";
    for (const auto& m : members)
        if (std::strcmp(m[0], key) != 0)
            json += QByteArray("\"") + m[0] + "\":" + m[1] + ",";
    json.chop(1);
    return json + "}";
}

} // namespace

// The create request writes the same JSON as a plain group.
TEST(Group, DefaultRecordKeyOrder)
{
    EXPECT_EQ(data::Group().toJson(), defaultGroup);
    EXPECT_EQ(data::GroupCreate().toJson(), defaultGroup);
}

// Removes one key at a time; only an object without canReportFed is still read. That key then
// falls back to `Disable`, and the other values are read as given.
TEST(Group, CanReportFedIsTheOnlyOptionalKey)
{
    const char* keys[] = {"id",          "name",         "canLearnModel", "canApplyModel",
                          "canRWReport", "canReportFed", "canMonitoring", "isDefault",
                          "userCount"};
    for (const char* key : keys)
    {
        SCOPED_TRACE(key);
        data::GroupCreate group;
        const bool ok = bool(group.fromJson(groupWithout(key)));
        EXPECT_EQ(ok, std::strcmp(key, "canReportFed") == 0);
        if (ok)
        {
            EXPECT_EQ(group.canReportFed, data::Group::Level::Disable);
            EXPECT_EQ(group.canLearnModel, data::Group::Level::Write);
            EXPECT_EQ(group.userCount, 3);
        }
    }
}

// The closing brace is chopped so a canMonitoring of 7 can be appended. The level is kept as 7 and
// written back unchanged.
TEST(Group, LevelIsReadWithoutRangeCheck)
{
    data::GroupEdit group;
    QByteArray json = groupWithout("canMonitoring");
    json.chop(1);
    ASSERT_TRUE(bool(group.fromJson(json + ",\"canMonitoring\":7}")));
    EXPECT_EQ(quint32(group.canMonitoring), 7u);
    EXPECT_TRUE(group.toJson().contains("\"canMonitoring\":7,"));
}

// An empty list writes `[]`. A null or object items is rejected, an unset groupId is written as
// null, and `GroupInfo` needs its keys, so `{}` is rejected.
TEST(Group, ListsAndSmallRequests)
{
    data::GroupList list;
    EXPECT_EQ(list.toJson(), QByteArray("{\"items\":[]}"));
    list.items.append(data::Group());
    EXPECT_EQ(list.toJson(), "{\"items\":[" + defaultGroup + "]}");
    EXPECT_FALSE(bool(data::GroupList().fromJson("{\"items\":null}")));
    EXPECT_FALSE(bool(data::GroupList().fromJson("{\"items\":{}}")));

    data::AssignGroup assign;
    assign.userId = QUuidEx("00112233-4455-6677-8899-aabbccddeeff");
    EXPECT_EQ(assign.toJson(),
              QByteArray("{\"groupId\":null,\"userId\":\"00112233-4455-6677-8899-aabbccddeeff\"}"));

    EXPECT_EQ(data::GroupDelete().toJson(), QByteArray("{\"id\":null}"));
    EXPECT_FALSE(bool(data::GroupInfo().fromJson("{}")));
}
