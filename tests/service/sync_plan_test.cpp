// The planner's list of tasks waiting for fund data, as the web application
// reads it: single tasks before periodic ones, other tasks before the data
// task, older rows first, with the share of the period done; complete rows
// and tasks not waiting are left out.

#include "sync_support.h"

#include "commands/task.h"

#include "shared/qt/communication/functions.h"

using namespace communication;
using namespace test::service;
using test::Client;

namespace {

// A waiting task and its planning row; nothing of it runs (switched off)
QString waitingRow(const char* id, const char* type, int periodic, int minutes,
                   const char* current = nullptr, int complete = 0, int status = 7)
{
    const QString tid = "x'" + QString(id).remove('-') + "'";
    return QString(
               "INSERT INTO TASK (ID, TASK_TYPE, NAME, IS_ENABLED, EXEC_STATUS,"
               " RUN_DATETIME) VALUES (%1, '%2', 'task %2', 0, %3,"
               " DATEADD(1 YEAR TO CURRENT_TIMESTAMP));"
               "INSERT INTO SYNC_PLANNING (TASK_ID, CREATE_DATE, PERIOD_BEGIN, PERIOD_END,"
               " PERIOD_CURRENT, IS_COMPLETE, IS_PERIODIC) VALUES (%1,"
               " DATEADD(%4 MINUTE TO TIMESTAMP '2026-01-01 00:00'), '2021-01-01', '2021-03-31',"
               " %5, %6, %7);")
        .arg(tid, type)
        .arg(status)
        .arg(minutes)
        .arg(current ? QString("'%1'").arg(current) : QString("NULL"))
        .arg(complete)
        .arg(periodic);
}

} // namespace

TEST(SyncPlanner, ListInServingOrder)
{
    // No fund server: the planner waits for the link and serves nothing
    DornOptions options;
    options.refuseAuthorization = true;
    const QString switchedOff =
        "INSERT INTO TASK (ID, TASK_TYPE, NAME, IS_ENABLED, REGULARITY_DAY)"
        " VALUES (GEN_UUID(), 'sync_data', 'off', 0, 1);"
        "INSERT INTO TASK (ID, TASK_TYPE, NAME, IS_ENABLED, REGULARITY_MONTH)"
        " VALUES (GEN_UUID(), 'sync_nsi', 'off', 0, 1);";
    SyncPeers peers {options, {}, switchedOff};
    ASSERT_TRUE(peers.started) << logTail(peers.velmara.log());

    // The scheduler empties the plan at start-up: the rows come after it
    ASSERT_TRUE(peers.velmara.waitLog("Started"));
    ASSERT_TRUE(peers.db.exec(
        waitingRow("00000000-0000-0000-0000-00000000000b", "sync_data", 1, 0)
        + waitingRow("00000000-0000-0000-0000-00000000000c", "sync_data", 0, 1)
        + waitingRow("00000000-0000-0000-0000-00000000000d", "learn_model", 1, 2)
        + waitingRow("00000000-0000-0000-0000-00000000000a", "score_calc", 0, 3)
        + waitingRow("00000000-0000-0000-0000-00000000000e", "create_report", 0, 4, "2021-01-31")
        + waitingRow("00000000-0000-0000-0000-0000000000f0", "score_calc", 0, 5, nullptr, 1)
        + waitingRow("00000000-0000-0000-0000-0000000000f1", "score_calc", 0, 6, nullptr, 0, 2)))
        << peers.db.lastError().toStdString();

    Client client;
    ASSERT_TRUE(connectAuthorized(client, peers.velmara));
    Message::Ptr request = Message::create(command::SyncProgress, SerializationFormat::Json);
    request->setTag(client.hashId(), 0);
    Message::Ptr answer = client.request(request);
    ASSERT_FALSE(answer.empty());
    data::SyncProgress progress;
    ASSERT_TRUE(readFromMessage(answer, progress));

    struct Expected
    {
        const char* id;
        TaskType type;
        qint32 current;
    };
    const Expected expected[] = {
        {"00000000-0000-0000-0000-00000000000a", TaskType::ScoreCalc, 0},
        {"00000000-0000-0000-0000-00000000000e", TaskType::CreateReport, 33}, // 30 of 89 days
        {"00000000-0000-0000-0000-00000000000c", TaskType::SyncData, 0},
        {"00000000-0000-0000-0000-00000000000d", TaskType::LearnModel, 0},
        {"00000000-0000-0000-0000-00000000000b", TaskType::SyncData, 0},
    };
    ASSERT_EQ(progress.items.count(), int(std::size(expected)));
    for (int i = 0; i < progress.items.count(); ++i)
    {
        const data::SyncInfo& info = *progress.items.item(i);
        EXPECT_EQ(info.taskId, QUuidEx(QString(expected[i].id))) << i;
        EXPECT_EQ(info.taskType, expected[i].type) << i;
        EXPECT_EQ(info.current, expected[i].current) << i;
        EXPECT_EQ(info.total, 100) << i;
    }
}

TEST(SyncPlanner, ProgressEventsReachTheWebClient)
{
    // The data task over the last three months, due only tomorrow: the web
    // client starts it once it is there to hear the first event
    const int perMonth = 300;
    const QDate today = QDate::currentDate();
    DornOptions options;
    options.claimsFrom = today.addMonths(-2).toString("yyyy-MM");
    options.claimsTo = currentMonth();
    options.claimsPerMonth = perMonth;
    const char* taskId = "00000000-0000-0000-0000-0000000000d1";
    const QString dataTask =
        "INSERT INTO TASK (ID, TASK_TYPE, NAME, REGULARITY_DAY, REL_PERIOD_DURATION,"
        " RUN_DATETIME) VALUES (x'000000000000000000000000000000d1', 'sync_data', 'data', 1, 2,"
        " DATEADD(1 DAY TO CURRENT_TIMESTAMP));";
    SyncPeers peers {options, [](Config& c) { c.set("dorn.sync_packet_size", 200); }, dataTask};
    ASSERT_TRUE(peers.started) << logTail(peers.velmara.log());
    Client client;
    ASSERT_TRUE(connectAuthorized(client, peers.velmara));
    const Message::Ptr started = startStandingTask(client, command::TaskSyncDataNow);
    ASSERT_FALSE(started.empty());
    ASSERT_EQ(started->execStatus(), Message::ExecStatus::Success);

    // The share of the period done after each month: days from the first
    // day to the month's last one, of the days of the period
    const QDate begin {today.addMonths(-2).year(), today.addMonths(-2).month(), 1};
    const QDate end {today.year(), today.month(), today.daysInMonth()};
    QList<qint32> expected {0};
    for (int m = 0; m < 3; ++m)
    {
        const QDate first = begin.addMonths(m);
        const QDate last {first.year(), first.month(), first.daysInMonth()};
        expected.append(qint32(float(begin.daysTo(last)) / float(begin.daysTo(end)) * 100.0f));
    }
    ASSERT_EQ(expected.last(), 100);

    // The events of the task while it waits: each month's share once its
    // lines are committed
    QList<qint32> seen;
    const bool done = test::waitFor(
        [&] {
            Message::Ptr m = client.waitCommand(command::TaskProgress, 1000);
            data::TaskProgress p;
            if (m.empty() || !readFromMessage(m, p) || p.taskId != QUuidEx(QString(taskId))
                || p.taskExecStatus != TaskExecStatus::WaitSync)
                return false;
            EXPECT_EQ(m->type(), Message::Type::Event);
            EXPECT_EQ(p.taskType, TaskType::SyncData);
            EXPECT_EQ(p.total, 100);
            if (seen.isEmpty() || seen.last() != p.current)
            {
                seen.append(p.current);
                const int month = int(seen.count()) - 1;
                EXPECT_GE(peers.syncRows(), month * perMonth) << "at " << p.current;
            }
            return p.current == 100;
        },
        120000);
    EXPECT_TRUE(done) << logTail(peers.velmara.log());
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(peers.syncRows(), 3 * perMonth);
}
