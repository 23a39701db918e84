// A stop in the middle of a month's packets, by the service's stop or by a
// user's interrupt of the waiting data task: the transaction of the month is
// abandoned, SYNC_DATA keeps nothing of it.

#include "sync_support.h"

#include "commands/task.h"

#include "shared/qt/communication/functions.h"

#include <memory>

using namespace communication;
using namespace test::service;
using test::Client;
using test::waitFor;

namespace {

const int claims = 600;

// Slow answers, so that the stop lands between two packets of the one
// transaction of the month
std::unique_ptr<SyncPeers> slowMonth()
{
    DornOptions options;
    options.claimsFrom = currentMonth();
    options.claimsPerMonth = claims;
    options.answerDelayMs = 700;
    return std::make_unique<SyncPeers>(options, [](Config& c) {
        c.set("dorn.sync_packet_size", 100);
        c.set("dorn.sync_buffer_size", 100000);
    });
}

bool packetsStaged(SyncPeers& peers, int count)
{
    return waitFor([&] { return peers.dorn.count("served GetSyncData 100") >= count; }, 60000);
}

} // namespace

TEST(SyncStop, ServiceStopMidMonthLeavesNothing)
{
    const std::unique_ptr<SyncPeers> peers = slowMonth();
    ASSERT_TRUE(peers->started) << logTail(peers->velmara.log());
    ASSERT_TRUE(packetsStaged(*peers, 2)) << logTail(peers->velmara.log());

    EXPECT_EQ(peers->velmara.stop(), 0) << logTail(peers->velmara.log());
    EXPECT_EQ(peers->dorn.count("served SyncDataCheck"), 0);
    EXPECT_EQ(peers->syncRows(), 0);
}

TEST(SyncStop, TaskInterruptMidMonthLeavesNothing)
{
    const std::unique_ptr<SyncPeers> peers = slowMonth();
    ASSERT_TRUE(peers->started) << logTail(peers->velmara.log());
    Client client;
    ASSERT_TRUE(connectAuthorized(client, peers->velmara));
    ASSERT_TRUE(packetsStaged(*peers, 2)) << logTail(peers->velmara.log());

    const QString taskId = peers->db.scalar("SELECT ID FROM TASK WHERE TASK_TYPE = 'sync_data'");
    ASSERT_EQ(
        peers->db.scalar("SELECT EXEC_STATUS FROM TASK WHERE TASK_TYPE = 'sync_data'").trimmed(),
        "7");
    data::TaskInterrupt interrupt;
    interrupt.taskId = QUuidEx(QUuid::fromRfc4122(QByteArray::fromHex(taskId.trimmed().toLatin1())));
    Message::Ptr request = createMessage(interrupt);
    request->setTag(client.hashId(), 0);
    Message::Ptr answer = client.request(request);
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(answer->execStatus(), Message::ExecStatus::Success);

    // The interrupted task and its abandoned month
    EXPECT_TRUE(waitFor([&] {
        return peers->db.scalar("SELECT EXEC_STATUS FROM TASK WHERE TASK_TYPE = 'sync_data'")
                   .trimmed()
               == "6";
    }));
    EXPECT_TRUE(waitEventRow(peers->db, "Ошибка синхронизации данных для задачи"))
        << logTail(peers->velmara.log());
    const int linesBefore = int(peers->dorn.lines().count());
    EXPECT_FALSE(peers->dorn.waitLine("served GetSyncData", 3000, linesBefore));
    EXPECT_EQ(peers->dorn.count("served SyncDataCheck"), 0);
    EXPECT_EQ(peers->syncRows(), 0);
}
