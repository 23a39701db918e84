// Notification and monitoring messages

#include "commands_support.h"

#include "commands/commands.h"
#include "commands/monitor.h"
#include "commands/notify.h"

#include <gtest/gtest.h>

using namespace communication;

TEST(Notify, AddressAndTriggerRecords)
{
    // An empty trigger list is written as [].
    data::NotifyAddressCreate address;
    EXPECT_EQ(address.toJson(),
              QByteArray("{\"id\":null,\"name\":null,\"email\":null,\"triggers\":[]}"));
    address.email = "ops@example.org";
    // A null QUuidEx in triggers is written as null in place rather than dropped, so positions are
    // kept.
    address.triggers = {QUuidEx("a12a2a6c-e888-4b33-93fa-9d2428d29c8c"), QUuidEx()};
    EXPECT_EQ(address.toJson(),
              QByteArray("{\"id\":null,\"name\":null,\"email\":\"ops@example.org\","
                         "\"triggers\":[\"a12a2a6c-e888-4b33-93fa-9d2428d29c8c\",null]}"));

    // A new trigger defaults to threshold 50 and emissionInterval 30.
    EXPECT_EQ(data::NotifyTriggerCreate().toJson(),
              QByteArray("{\"id\":null,\"name\":null,\"type\":null,\"threshold\":50,"
                         "\"emissionInterval\":30,\"subject\":null,\"messageTemplate\":null}"));
}

TEST(Notify, EveryKeyIsRequired)
{
    data::NotifyAddressCreate address;
    // The triggers key is missing, so the read fails though the other three keys are present.
    EXPECT_FALSE(bool(address.fromJson("{\"id\":null,\"name\":\"a\",\"email\":\"b\"}")));

    // The reader does not check the trigger kind
    data::NotifyTriggerCreate trigger;
    // type is taken as free text and a negative threshold is accepted. The unknown key "extra" is
    // ignored, and a null subject reads as an empty string.
    ASSERT_TRUE(bool(trigger.fromJson(
        "{\"id\":null,\"name\":\"t\",\"type\":\"disk\",\"threshold\":-5,"
        "\"emissionInterval\":10,\"subject\":null,\"messageTemplate\":\"x\",\"extra\":1}")));
    EXPECT_EQ(trigger.type, QString("disk"));
    EXPECT_EQ(trigger.threshold, -5);
    EXPECT_TRUE(trigger.subject.isEmpty());

    data::NotifyTriggerInfo info;
    // id is required but may be null.
    EXPECT_FALSE(bool(info.fromJson("{}")));
    EXPECT_TRUE(bool(info.fromJson("{\"id\":null}")));

    data::NotifyTriggerList list;
    list.items.append(data::NotifyTrigger());
    data::NotifyTriggerList back;
    // The writer's output is accepted by the reader. The default trigger keeps emissionInterval 30
    // through the round trip.
    ASSERT_TRUE(bool(back.fromJson(list.toJson())));
    EXPECT_EQ(back.items.size(), 1);
    EXPECT_EQ(back.items[0].emissionInterval, 30);
}

TEST(Monitor, ThresholdRecord)
{
    data::MonitorThresholdEdit edit;
    // Keys inside each warn/crit pair may come in any order; cputmp gives crit first.
    ASSERT_TRUE(bool(
        edit.fromJson("{\"cpu\":{\"warn\":80,\"crit\":95},\"ram\":{\"warn\":70,\"crit\":90},"
                      "\"hdd\":{\"warn\":65,\"crit\":85},\"cputmp\":{\"crit\":75,\"warn\":50}}")));
    EXPECT_EQ(edit.cputmp.warn, 50);
    EXPECT_EQ(edit.cputmp.crit, 75);

    data::MonitorThresholdEdit partial;
    // hdd lacks crit, so the whole edit fails. Each group needs both bounds.
    EXPECT_FALSE(bool(
        partial.fromJson("{\"cpu\":{\"warn\":80,\"crit\":95},\"ram\":{\"warn\":70,\"crit\":90},"
                         "\"hdd\":{\"warn\":65},\"cputmp\":{\"warn\":50,\"crit\":75}}")));
}

TEST(Monitor, SnapshotKeyOrder)
{
    data::Monitoring m;
    // Brace initialization fills system, process and total in that order.
    m.hardware.cpu = {12, 3, 100};
    m.hardware.processName = "velmara";
    m.hardware.PID = 4242;
    m.hardware.nThreads = 17;
    m.hardware.cpuMaxCoreTemp = 48.5;
    m.software.inWork.modelCount = 1;
    m.software.errorCount = -1;
    m.software.dornIsActive = true;
    // hardware writes cpu, ram and hdd, then the process fields, with the temperature as a
    // fraction. software holds model, score and report counts for work and deferred queues. A
    // negative errorCount is written unchanged.
    EXPECT_EQ(
        m.toJson(),
        QByteArray("{\"hardware\":{\"cpu\":{\"system\":12,\"process\":3,\"total\":100},"
                   "\"ram\":{\"system\":0,\"process\":0,\"total\":0},"
                   "\"hdd\":{\"system\":0,\"process\":0,\"total\":0},"
                   "\"processName\":\"velmara\",\"PID\":4242,\"nThreads\":17,"
                   "\"cpuMaxCoreTemp\":48.5},"
                   "\"software\":{\"inWork\":{\"modelCount\":1,\"scoreCount\":0,\"reportCount\":0},"
                   "\"inDeferred\":{\"modelCount\":0,\"scoreCount\":0,\"reportCount\":0},"
                   "\"errorCount\":-1,\"dornIsActive\":true}}"));
}

TEST(SendMailDebug, Content)
{
    data::SendMailDebug mail;
    // Defaults write addresses as [] and subject and body as null.
    EXPECT_EQ(mail.toJson(), QByteArray("{\"addresses\":[],\"subject\":null,\"body\":null}"));
    ASSERT_TRUE(
        bool(mail.fromJson("{\"addresses\":[\"a@b.c\"],\"subject\":\"Тест\",\"body\":\"x\"}")));
    EXPECT_EQ(mail.addresses, QList<QString> {"a@b.c"});
    // The addresses key is required, while subject and body may be null.
    EXPECT_FALSE(bool(data::SendMailDebug().fromJson("{\"subject\":null,\"body\":null}")));
}
