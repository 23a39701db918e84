// The reference-data task against the fund-server stand-in: the four lists
// replace the tables, clinics and diagnoses in pages; a failure in the last
// list leaves all four tables as they were.

#include "sync_support.h"

#include "commands/nsi.h"

#include "shared/qt/communication/functions.h"

using namespace communication;
using namespace test::service;
using test::Client;
using test::waitFor;

namespace {

const char* nsiDone = "Задача 'Регулярная синхронизации справочников НСИ' завершена успешно";
const char* nsiFailed = "Задача 'Регулярная синхронизации справочников НСИ' завершена";

const char* oldRows =
    "INSERT INTO NSI_VIDMP (ID, VMPNAME) VALUES (901, 'old');"
    "INSERT INTO NSI_PROFILE (ID, PRNAME) VALUES (902, 'old');"
    "INSERT INTO NSI_LPU (CODE, FULL_NAME, SHORT_NAME) VALUES (903, 'old', 'old');"
    "INSERT INTO NSI_MKB (MKB_CODE, MKB_NAME) VALUES ('Z99.9', 'old');";

// The standing task is there before the service starts, with attempts left:
// its first run may come before the fund server has accepted the service's
// authorization, and then fails for want of a link; the next attempt is due
// at the scheduler's next load of due tasks (once a minute)
const char* nsiTaskWithAttempts =
    "INSERT INTO TASK (ID, TASK_TYPE, NAME, IS_ENABLED, REGULARITY_MONTH, RUN_DATETIME,"
    " ATTEMPT_LIMIT, ATTEMPT_INTERVAL)"
    " VALUES (GEN_UUID(), 'sync_nsi', 'Регулярная синхронизации справочников НСИ', 1, 1,"
    " DATEADD(-1 DAY TO CURRENT_TIMESTAMP), 5, 0);";

// The standing task there before the service starts, not due by itself: the
// test starts it once the fund server has accepted the service, so that the
// run meets the fault of the stand-in and not a missing link
const char* nsiTaskNotDue =
    "INSERT INTO TASK (ID, TASK_TYPE, NAME, IS_ENABLED, REGULARITY_MONTH, RUN_DATETIME)"
    " VALUES (GEN_UUID(), 'sync_nsi', 'Регулярная синхронизации справочников НСИ', 1, 1,"
    " DATEADD(1 MONTH TO CURRENT_TIMESTAMP));";

QString counts(Database& db)
{
    return db
        .scalar(
            "SELECT (SELECT COUNT(*) FROM NSI_VIDMP) || ' '"
            " || (SELECT COUNT(*) FROM NSI_PROFILE) || ' '"
            " || (SELECT COUNT(*) FROM NSI_LPU) || ' '"
            " || (SELECT COUNT(*) FROM NSI_MKB) FROM RDB$DATABASE")
        .trimmed();
}

} // namespace

TEST(SyncNsi, ListsReplaceTheTablesInPages)
{
    struct Case
    {
        int size;
        QStringList lpuRequests;
    };
    const Case cases[] = {
        // Exactly one page: a second request finds nothing
        {5000, {"served SyncNsiLpu from 0", "served SyncNsiLpu from 135094"}},
        {12, {"served SyncNsiLpu from 0"}},
    };
    for (const Case& c : cases)
    {
        DornOptions options;
        options.nsiSize = c.size;
        SyncPeers peers {options, {}, QString(oldRows) + nsiTaskWithAttempts};
        ASSERT_TRUE(peers.started) << logTail(peers.velmara.log());

        ASSERT_TRUE(waitEventRow(peers.db, nsiDone, 150000)) << logTail(peers.velmara.log());
        EXPECT_EQ(counts(peers.db), QString("5 7 %1 %1").arg(c.size)) << c.size;
        EXPECT_EQ(peers.dorn.count("served SyncNsiLpu"), c.lpuRequests.count()) << c.size;
        for (const QString& line : c.lpuRequests)
            EXPECT_EQ(peers.dorn.count(line), 1) << line.toStdString();
        // The diagnosis requests carry the last code received
        EXPECT_EQ(peers.dorn.count("served SyncNsiMkb after "), c.lpuRequests.count());
        EXPECT_EQ(peers.db.scalar("SELECT COUNT(*) FROM NSI_MKB WHERE MKB_CODE = 'Z99.9'").trimmed(),
                  "0");
    }
}

TEST(SyncNsi, FailureInTheLastListLeavesEveryTableAsItWas)
{
    struct Case
    {
        const char* fault;
    };
    const Case cases[] = {
        {"failed:SyncNsiMkb:0:1"},    // the second page of diagnoses
        {"broken-json:SyncNsiMkb:1"}, // the first page unreadable
    };
    for (const Case& c : cases)
    {
        DornOptions options;
        options.nsiSize = 6000;
        options.faults = QStringList {c.fault};
        SyncPeers peers {options, {}, QString(oldRows) + nsiTaskNotDue};
        ASSERT_TRUE(peers.started) << logTail(peers.velmara.log());
        ASSERT_TRUE(peers.velmara.waitLog(events::dornAuthorized)) << logTail(peers.velmara.log());
        Client web;
        ASSERT_TRUE(connectAuthorized(web, peers.velmara));
        const Message::Ptr started = startStandingTask(web, command::TaskSyncNsiNow);
        ASSERT_FALSE(started.empty()) << c.fault;
        ASSERT_EQ(started->execStatus(), Message::ExecStatus::Success) << c.fault;

        ASSERT_TRUE(waitEventRow(peers.db, nsiFailed, 60000)) << c.fault;
        EXPECT_GE(peers.dorn.count("served SyncNsiMkb"), 1) << c.fault;
        EXPECT_EQ(eventRows(peers.db, nsiDone), 0) << c.fault;
        EXPECT_EQ(counts(peers.db), "1 1 1 1") << c.fault;
        EXPECT_EQ(peers.db.scalar("SELECT VMPNAME FROM NSI_VIDMP").trimmed(), "old") << c.fault;
    }
}
