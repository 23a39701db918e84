// Reference lists, XGBoost parameters, event log and version

#include "commands_support.h"

#include "commands/event_log.h"
#include "commands/nsi.h"
#include "commands/version.h"
#include "commands/xgboost.h"

#include <gtest/gtest.h>

using namespace communication;

TEST(Nsi, RecordsAndLists)
{
    data::NsiLpuList lpu;
    // Brace order is code, fullName, shortName. A null shortName is written as null.
    lpu.items.append({101, "Поликлиника №1", "П1"});
    lpu.items.append({102, "Больница", QString()});
    // The filter is written with scoreId and lpuSearch even when both are unset.
    EXPECT_EQ(lpu.toJson(),
              QByteArray("{\"filter\":{\"scoreId\":null,\"lpuSearch\":null},\"items\":["
                         "{\"code\":101,\"fullName\":\"Поликлиника №1\",\"shortName\":\"П1\"},"
                         "{\"code\":102,\"fullName\":\"Больница\",\"shortName\":null}]}"));

    data::NsiMkbList mkb;
    // parentId defaults to -1 and is written that way.
    EXPECT_EQ(mkb.filter.parentId, -1);
    EXPECT_EQ(mkb.toJson(),
              QByteArray("{\"filter\":{\"scoreId\":null,\"parentId\":-1,\"onlyMkbCode\":false,"
                         "\"mkbSearch\":null},\"items\":[]}"));
    // The second item lacks mkbName, so the whole list fails even though the filter is valid.
    EXPECT_FALSE(bool(mkb.fromJson(
        "{\"filter\":{\"scoreId\":null,\"parentId\":0,\"onlyMkbCode\":true,\"mkbSearch\":\"J\"},"
        "\"items\":[{\"mkbCode\":\"J00\",\"mkbName\":\"Назофарингит\"},{\"mkbCode\":\"J01\"}]}")));

    data::NsiVidmpList vidmp;
    // Item keys may come in any order, and a null name reads as an empty string.
    ASSERT_TRUE(bool(vidmp.fromJson(
        "{\"scoreId\":null,\"items\":[{\"name\":\"Первичная\",\"id\":1},{\"id\":2,\"name\":null}]}")));
    ASSERT_EQ(vidmp.items.size(), 2);
    EXPECT_EQ(vidmp.items[0].id, 1);
    EXPECT_TRUE(vidmp.items[1].name.isEmpty());
    // NsiProfileList needs items next to scoreId.
    EXPECT_FALSE(bool(data::NsiProfileList().fromJson("{\"scoreId\":null}")));
}

TEST(Xgboost, ParameterSets)
{
    data::ModelXgbInfoA info;
    // Brace order is name, value, enabled. A null value is written as null.
    info.items.append({"max_depth", "6", true});
    info.items.append({"eta", QString(), false});
    EXPECT_EQ(
        info.toJson(),
        QByteArray(
            "{\"id\":null,\"items\":[{\"name\":\"max_depth\",\"value\":\"6\",\"enabled\":true},"
            "{\"name\":\"eta\",\"value\":null,\"enabled\":false}]}"));
    // ModelXgbEditA writes only id.
    EXPECT_EQ(data::ModelXgbEditA().toJson(), QByteArray("{\"id\":null}"));

    // Items of a delete still carry every key
    data::ModelXgbDelete del;
    // Delete items need value and enabled too; one with only name fails.
    EXPECT_FALSE(bool(del.fromJson("{\"id\":null,\"items\":[{\"name\":\"eta\"}]}")));

    data::ModelXgbOption option;
    // enable defaults to true, yet the reader requires the key.
    EXPECT_TRUE(option.enable);
    EXPECT_FALSE(bool(option.fromJson("{\"id\":null,\"name\":\"eta\"}")));
    ASSERT_TRUE(bool(option.fromJson("{\"id\":null,\"name\":\"eta\",\"enable\":false}")));
    EXPECT_FALSE(option.enable);
}

TEST(EventLog, EntryAndList)
{
    data::EventLog entry;
    // A new entry has a valid createDate and level Info, written as 3.
    EXPECT_TRUE(entry.createDate.isValid());
    EXPECT_EQ(entry.level, alog::Level::Info);
    entry.createDate = QDateTime::fromMSecsSinceEpoch(1700000000123);
    entry.description = "Задача завершена";
    entry.location = "scheduler.cpp:120";
    EXPECT_EQ(
        entry.toJson(),
        QByteArray("{\"createDate\":1700000000123,\"userId\":null,\"taskId\":null,"
                   "\"userName\":null,\"taskName\":null,\"level\":3,"
                   "\"description\":\"Задача завершена\",\"location\":\"scheduler.cpp:120\"}"));

    data::EventLogList list;
    list.filter.userId = QUuidEx("00112233-4455-6677-8899-aabbccddeeff");
    // The filter holds taskId, userId, selectAll, descendSort and a createDate range. paging.total
    // starts at -1.
    EXPECT_EQ(list.toJson(),
              QByteArray(
                  "{\"filter\":{\"taskId\":null,\"userId\":\"00112233-4455-6677-8899-aabbccddeeff\","
                  "\"selectAll\":false,\"descendSort\":false,"
                  "\"createDate\":{\"begin\":null,\"end\":null}},"
                  "\"paging\":{\"limit\":0,\"offset\":0,\"total\":-1},\"items\":[]}"));

    data::EventLogList read;
    // The written list reads back with the same userId.
    ASSERT_TRUE(bool(read.fromJson(list.toJson())));
    EXPECT_EQ(read.filter.userId, list.filter.userId);
    // The input lacks items, so the read fails.
    EXPECT_FALSE(bool(data::EventLogList().fromJson(
        "{\"filter\":{\"taskId\":null,\"userId\":null,\"selectAll\":true,\"descendSort\":true,"
        "\"createDate\":{\"begin\":null,\"end\":null}},\"paging\":{\"limit\":0,\"offset\":0,\"total\":0}}")));
}

TEST(Version, AnswerOnly)
{
    data::ZaphVersion version;
    version.major = 0;
    version.minor = 9;
    version.patch = 29;
    version.strver = "0.9.29";
    version.gitrev = "3d34ebe";
    // Version parts are written as integers. strver is a separate string that is not checked
    // against them.
    EXPECT_EQ(
        version.toJson(),
        QByteArray(
            "{\"major\":0,\"minor\":9,\"patch\":29,\"strver\":\"0.9.29\",\"gitrev\":\"3d34ebe\"}"));
    // ZaphVersion may only appear in answers.
    EXPECT_TRUE(data::ZaphVersion::forAnswerMessage());
    EXPECT_FALSE(data::ZaphVersion::forCommandMessage());
    EXPECT_FALSE(data::ZaphVersion::forEventMessage());
}
