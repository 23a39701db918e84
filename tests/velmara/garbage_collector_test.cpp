/*
 * Runs the garbage collector against the shared database and checks which rows it removes and
 * which it keeps. The fixture seeds users, event lines, models, scores, reports, tasks and sync
 * plans under fresh ids, runs one pass on the collector's thread and counts the rows left per
 * table. Every id made by newId and every event text is recorded, and TearDown deletes them from
 * all the tables after waiting for the collector. The log is captured at Info level by module, and
 * collectorLines keeps the collector's lines in order so a test can see whether a pass finished or
 * broke. A parameterised fixture holds a MODEL_DATA row from a second connection, making a pass
 * fail in its model-data step by an update conflict or by a stop.
 */
#include "db_test_env.h"
#include "log_capture.h"
#include "test_support.h"

#include "service/garbage_collector.h"

#include "commands/hash64.h"
#include "database/connect.h"
#include "database/sql_func.h"

#include "shared/qt/quuidex.h"

#include <QSqlQuery>
#include <QThread>

#include <string>
#include <vector>

using namespace db::firebird;

namespace {

// A complete pass logs started, running, finished and stopped in that order. A broken one logs its
// error line, then broken, then stopped.
const char* const started = "GarbageCollector: Started";
const char* const running = "GarbageCollector: Процесс сборки мусора запущен";
const char* const finished = "GarbageCollector: Процесс сборки мусора завершен";
const char* const broken = "GarbageCollector: Процесс сборки мусора прерван";
const char* const stopped = "GarbageCollector: Stopped";

// What one seeded model, score or report consists of
struct Model
{
    // The model's id also keys its MODEL_DATA and MODEL_XGB rows, and it is the MODEL_ID of its
    // dictionaries.
    QUuidEx id;
};
struct Score
{
    QUuidEx id;
};
struct Report
{
    QUuidEx id;
    // The id of the report's own REPORT_DATA row, whose REPORT_ID is the report's id.
    QUuidEx dataId;
};

// The test programs share one database and the collector deletes by rules:
// the tests seed rows with fresh ids, look only at those, and remove what
// stays. No other test program may leave invalid users with an old logon,
// archived models or scores, or rows of users that do not exist.
class GarbageCollectorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dbtest::loadDatabaseConfig();
        _drv = dbtest::openDriver();
        _log = test::LogCapture::attach(alog::Info, test::LogCapture::Form::Module);
    }

    void TearDown() override
    {
        // Waiting first keeps the cleanup from running alongside a pass that is still going.
        garbageCollector().wait(60000);
        _log->detach();
        const char* cleanup[] = {
            "DELETE FROM USERS WHERE ID = ?",
            "DELETE FROM EVENT_LOG WHERE USER_ID = ?",
            "DELETE FROM MODEL WHERE ID = ?",
            "DELETE FROM MODEL_DATA WHERE ID = ?",
            "DELETE FROM MODEL_XGB WHERE ID = ?",
            "DELETE FROM MODEL_DICTIONARY WHERE MODEL_ID = ?",
            "DELETE FROM MODEL_DICTIONARY_MOST_FREQ WHERE MODEL_ID = ?",
            "DELETE FROM SCORE WHERE ID = ?",
            "DELETE FROM SCORE_DATA WHERE SCORE_ID = ?",
            "DELETE FROM REPORT WHERE ID = ?",
            "DELETE FROM REPORT_FED WHERE ID = ?",
            "DELETE FROM REPORT_DATA WHERE REPORT_ID = ?",
            "DELETE FROM TASK WHERE ID = ?",
            "DELETE FROM SYNC_PLANNING WHERE TASK_ID = ?",
        };
        // Every seeded id is tried against every delete. An id matches rows only in the tables it
        // was used in; in the others the delete removes nothing.
        for (const QUuidEx& id : _seeded)
            for (const char* sql : cleanup)
                exec(sql, id);
        // Event lines carry no seeded id, so they are found by their unique text.
        for (const QString& text : _events)
            exec("DELETE FROM EVENT_LOG WHERE DESCRIPTION = ?", text);
        dbpool().close();
    }

    template<typename... Args>
    void exec(const char* sql, const Args&... args)
    {
        QSqlQuery q {createResult(_drv)};
        // A failed ASSERT here returns only from this helper; the test itself goes on.
        ASSERT_TRUE(sql::exec(q, sql, args...)) << sql;
    }

    template<typename... Args>
    int count(const QString& sql, const Args&... args)
    {
        QSqlQuery q {createResult(_drv)};
        // -1 means the query failed or gave no row, so it never equals an expected 0 or 1.
        if (!sql::exec(q, sql, args...) || !q.next())
            return -1;
        return q.value(0).toInt();
    }

    // Rows of the table whose column holds the id
    int rows(const char* table, const char* column, const QUuidEx& id)
    {
        // The table and column names are pasted into the text; only the id is bound.
        return count(QString("SELECT COUNT(*) FROM %1 WHERE %2 = ?").arg(table, column), id);
    }

    QUuidEx newId()
    {
        const QUuidEx id = QUuid::createUuid();
        // Every id goes into the cleanup list, including the ids of report data and tasks.
        _seeded << id;
        return id;
    }

    static QDateTime monthsAgo(int months)
    {
        // The age is measured from the moment of the call. The age rules are therefore tested with
        // 4 and 5 months against 1 and 3, well away from any boundary.
        return QDateTime::currentDateTime().addMonths(-months);
    }

    // A user; a null logon time is stored as NULL
    QUuidEx addUser(bool isValid, const QDateTime& lastLogon)
    {
        // HASH_ID and LOGIN are derived from the fresh id, so each seeded user gets values of its
        // own.
        const QUuidEx id = newId();
        exec(
            "INSERT INTO USERS (ID, HASH_ID, LOGIN, NAME, IS_VALID, LAST_LOGON)"
            " VALUES (?, ?, ?, 'gc', ?, ?)",
            id, hash64(id), id.toString(), isValid, lastLogon);
        return id;
    }

    // An event line; its text is returned
    QString addEvent(const QUuidEx& userId, const QDateTime& created)
    {
        // The fresh uuid in the text is what events() and TearDown find the line by.
        const QString text = "gc " + QUuid::createUuid().toString();
        _events << text;
        exec(
            "INSERT INTO EVENT_LOG (CREATE_DATE, USER_ID, LOG_LEVEL, DESCRIPTION)"
            " VALUES (?, ?, 3, ?)",
            created, userId, text);
        return text;
    }

    int events(const QString& text)
    {
        return count("SELECT COUNT(*) FROM EVENT_LOG WHERE DESCRIPTION = ?", text);
    }

    // A model with its data of both kinds, a parameter and both dictionaries
    Model addModel(const QUuidEx& userId, bool archived)
    {
        // Each model gets one MODEL row, two MODEL_DATA rows (kinds 0 and 1), one MODEL_XGB row
        // and one row in each dictionary. That is why a kept model counts {1, 2, 1, 1, 1} and a
        // removed one all zeros.
        const Model m {newId()};
        exec("INSERT INTO MODEL (ID, USER_ID, NAME, IS_ARCHIVE) VALUES (?, ?, 'gc', ?)", m.id,
             userId, archived);
        for (int kind : {0, 1})
            exec("INSERT INTO MODEL_DATA (ID, KIND, F1_MEASURE) VALUES (?, ?, 0.1)", m.id, kind);
        exec("INSERT INTO MODEL_XGB (ID, KIND, NAME, CONTENT) VALUES (?, 1, 'eta', '0.3')", m.id);
        exec("INSERT INTO MODEL_DICTIONARY (MODEL_ID) VALUES (?)", m.id);
        exec("INSERT INTO MODEL_DICTIONARY_MOST_FREQ (MODEL_ID) VALUES (?)", m.id);
        return m;
    }

    // Rows of the model and its data in MODEL, MODEL_DATA, MODEL_XGB and the
    // two dictionaries
    std::vector<int> modelRows(const Model& m)
    {
        return {rows("MODEL", "ID", m.id), rows("MODEL_DATA", "ID", m.id),
                rows("MODEL_XGB", "ID", m.id), rows("MODEL_DICTIONARY", "MODEL_ID", m.id),
                rows("MODEL_DICTIONARY_MOST_FREQ", "MODEL_ID", m.id)};
    }

    Score addScore(const QUuidEx& userId, bool archived)
    {
        const Score s {newId()};
        exec("INSERT INTO SCORE (ID, USER_ID, NAME, IS_ARCHIVE) VALUES (?, ?, 'gc', ?)", s.id,
             userId, archived);
        // Two data rows with fresh GKEYs, so a kept score counts {1, 2}.
        for (int i = 0; i < 2; ++i)
            exec("INSERT INTO SCORE_DATA (SCORE_ID, GKEY, MEE) VALUES (?, ?, 0.5)", s.id,
                 QUuidEx(QUuid::createUuid()));
        return s;
    }

    std::vector<int> scoreRows(const Score& s)
    {
        return {rows("SCORE", "ID", s.id), rows("SCORE_DATA", "SCORE_ID", s.id)};
    }

    QUuidEx addReportData(const QUuidEx& reportId)
    {
        const QUuidEx id = newId();
        // The report id need not exist anywhere, which is how a test seeds data that no report
        // owns.
        exec("INSERT INTO REPORT_DATA (ID, REPORT_ID, RESULT_VALUE) VALUES (?, ?, 1.5)", id,
             reportId);
        return id;
    }

    Report addReport(const QUuidEx& userId, const QUuidEx& scoreId)
    {
        const QUuidEx id = newId();
        exec("INSERT INTO REPORT (ID, USER_ID, SCORE_ID, NAME) VALUES (?, ?, ?, 'gc')", id, userId,
             scoreId);
        return {id, addReportData(id)};
    }

    Report addReportFed(const QUuidEx& userId, const QUuidEx& scoreId)
    {
        const QUuidEx id = newId();
        exec("INSERT INTO REPORT_FED (ID, USER_ID, SCORE_ID, NAME) VALUES (?, ?, ?, 'gc')", id,
             userId, scoreId);
        return {id, addReportData(id)};
    }

    // Rows of the report (analytic or federal) and of its data
    std::vector<int> reportRows(const char* table, const Report& r)
    {
        // The data row is counted by its own id, not by REPORT_ID.
        return {rows(table, "ID", r.id), rows("REPORT_DATA", "ID", r.dataId)};
    }

    QUuidEx addTask(const QUuidEx& userId, const QUuidEx& modelId)
    {
        const QUuidEx id = newId();
        exec("INSERT INTO TASK (ID, USER_ID, TASK_TYPE, MODEL_ID) VALUES (?, ?, 'score_calc', ?)",
             id, userId, modelId);
        return id;
    }

    void addSyncPlanning(const QUuidEx& taskId, const QUuidEx& userId)
    {
        exec("INSERT INTO SYNC_PLANNING (TASK_ID, USER_ID) VALUES (?, ?)", taskId, userId);
    }

    // One pass on the collector's thread, to its end
    void runPass()
    {
        // wait returns false if the pass takes longer than two minutes, which fails the calling
        // test.
        garbageCollector().start();
        ASSERT_TRUE(garbageCollector().wait(120000));
    }

    // The collector's own lines, in order
    std::vector<std::string> collectorLines()
    {
        std::vector<std::string> res;
        // rfind from 0 is a prefix test, so lines from other modules are dropped.
        for (const std::string& line : _log->lines())
            if (line.rfind("GarbageCollector: ", 0) == 0)
                res.push_back(line);
        return res;
    }

    // True once the collector's connection runs a statement starting with the text
    bool waitForStatement(const char* start)
    {
        // MON$STATE = 1 selects statements that are executing now. The text is pasted into a
        // quoted literal, so it must contain no quote. The poll sleeps 20 ms between counts and
        // gives up after 30 s.
        const QString sql = QString(
                                "SELECT COUNT(*) FROM MON$STATEMENTS"
                                " WHERE MON$STATE = 1 AND MON$SQL_TEXT STARTING WITH '%1'")
                                .arg(start);
        return test::waitFor(
            [&] {
                QThread::msleep(20);
                return count(sql) > 0;
            },
            30000);
    }

    Driver::Ptr _drv;
    test::LogCapture::Ptr _log;
    QList<QUuidEx> _seeded;
    QList<QString> _events;
};

typedef std::vector<int> Counts;

} // namespace

TEST_F(GarbageCollectorTest, PassLogsItsStartAndEnd)
{
    runPass();
    EXPECT_EQ(collectorLines(), (std::vector<std::string> {started, running, finished, stopped}));
}

TEST_F(GarbageCollectorTest, OldInvalidUsersGoWithEverythingTheyOwned)
{
    struct Owned
    {
        QUuidEx user;
        QString event;
        Model model;
        Score score;
        Report report;
        Report reportFed;
        QUuidEx task;
    };
    // The owner's event is dated now, so only the rule on its user can remove it.
    auto seedOwner = [&](bool isValid, const QDateTime& lastLogon) {
        Owned o;
        o.user = addUser(isValid, lastLogon);
        o.event = addEvent(o.user, QDateTime::currentDateTime());
        o.model = addModel(o.user, false);
        o.score = addScore(o.user, false);
        o.report = addReport(o.user, o.score.id);
        o.reportFed = addReportFed(o.user, o.score.id);
        o.task = addTask(o.user, o.model.id);
        addSyncPlanning(o.task, o.user);
        return o;
    };

    std::vector<Owned> gone;
    // Invalid users whose last logon was five months ago are the ones to go.
    for (int i = 0; i < 3; ++i)
        gone.push_back(seedOwner(false, monthsAgo(5)));

    const struct
    {
        const char* name;
        Owned owned;
    } staying[] = {
        {"invalid, never logged on", seedOwner(false, QDateTime())},
        {"invalid, logged on a month ago", seedOwner(false, monthsAgo(1))},
        {"valid, logged on long ago", seedOwner(true, monthsAgo(5))},
    };

    runPass();
    // The third line of a pass is its end line, so this checks that the pass finished and did not
    // break.
    EXPECT_EQ(collectorLines().at(2), finished);

    for (const Owned& o : gone)
    {
        EXPECT_EQ(rows("USERS", "ID", o.user), 0);
        EXPECT_EQ(events(o.event), 0);
        EXPECT_EQ(modelRows(o.model), (Counts {0, 0, 0, 0, 0}));
        EXPECT_EQ(scoreRows(o.score), (Counts {0, 0}));
        EXPECT_EQ(reportRows("REPORT", o.report), (Counts {0, 0}));
        EXPECT_EQ(reportRows("REPORT_FED", o.reportFed), (Counts {0, 0}));
        EXPECT_EQ(rows("TASK", "ID", o.task), 0);
        EXPECT_EQ(rows("SYNC_PLANNING", "TASK_ID", o.task), 0);
    }
    for (const auto& s : staying)
    {
        SCOPED_TRACE(s.name);
        const Owned& o = s.owned;
        EXPECT_EQ(rows("USERS", "ID", o.user), 1);
        EXPECT_EQ(events(o.event), 1);
        // A staying owner keeps everything, including both MODEL_DATA rows and both SCORE_DATA
        // rows.
        EXPECT_EQ(modelRows(o.model), (Counts {1, 2, 1, 1, 1}));
        EXPECT_EQ(scoreRows(o.score), (Counts {1, 2}));
        EXPECT_EQ(reportRows("REPORT", o.report), (Counts {1, 1}));
        EXPECT_EQ(reportRows("REPORT_FED", o.reportFed), (Counts {1, 1}));
        EXPECT_EQ(rows("TASK", "ID", o.task), 1);
        EXPECT_EQ(rows("SYNC_PLANNING", "TASK_ID", o.task), 1);
    }
}

TEST_F(GarbageCollectorTest, EventLinesOlderThanThreeMonthsGo)
{
    const QUuidEx validUser = addUser(true, QDateTime::currentDateTime());
    // Lines without a user are aged out as well. A four-month-old line goes and a three-month-old
    // one stays.
    const QString fourMonths = addEvent(QUuidEx(), monthsAgo(4));
    const QString fourMonthsOfUser = addEvent(validUser, monthsAgo(4));
    const QString threeMonths = addEvent(QUuidEx(), monthsAgo(3));
    const QString now = addEvent(validUser, QDateTime::currentDateTime());

    const char* tallyRows = "SELECT COUNT(*) FROM EVENT_LOG_TALLY WHERE USER_ID = ?";
    const char* tallySum = "SELECT COALESCE(SUM(N), 0) FROM EVENT_LOG_TALLY WHERE USER_ID = ?";
    // Each line written for the user adds to its tally, so the two lines sum to 2 before the pass.
    // After the pass one row remains with a sum of 1, as the four-month-old line is gone.
    EXPECT_EQ(count(tallySum, validUser), 2);

    runPass();
    EXPECT_EQ(events(fourMonths), 0);
    EXPECT_EQ(events(fourMonthsOfUser), 0);
    EXPECT_EQ(events(threeMonths), 1);
    EXPECT_EQ(events(now), 1);

    // The user's lines written and deleted are folded into one tally row
    EXPECT_EQ(count(tallyRows, validUser), 1);
    EXPECT_EQ(count(tallySum, validUser), 1);
}

TEST_F(GarbageCollectorTest, ArchivedAndOrphanedModelsGoWithTheirData)
{
    const QUuidEx liveUser = addUser(true, QDateTime::currentDateTime());
    const QUuidEx missingUser = QUuid::createUuid();

    // A task that refers to it keeps an archived model.
    const Model archivedInUse = addModel(QUuidEx(), true);
    addTask(QUuidEx(), archivedInUse.id);
    const Model archived = addModel(liveUser, true);
    const Model ofMissingUser = addModel(missingUser, false);
    // A null USER_ID does not count as a missing user: the unowned model stays, while the model of
    // a user who does not exist goes.
    const Model withoutOwner = addModel(QUuidEx(), false);
    const Model ofLiveUser = addModel(liveUser, false);

    runPass();
    EXPECT_EQ(modelRows(archivedInUse), (Counts {1, 2, 1, 1, 1}));
    EXPECT_EQ(modelRows(archived), (Counts {0, 0, 0, 0, 0}));
    EXPECT_EQ(modelRows(ofMissingUser), (Counts {0, 0, 0, 0, 0}));
    EXPECT_EQ(modelRows(withoutOwner), (Counts {1, 2, 1, 1, 1}));
    EXPECT_EQ(modelRows(ofLiveUser), (Counts {1, 2, 1, 1, 1}));
}

TEST_F(GarbageCollectorTest, ArchivedAndOrphanedScoresGoWithTheirData)
{
    const QUuidEx missingUser = QUuid::createUuid();

    const Score ofMissingUser = addScore(missingUser, false);
    const Score archivedWithReport = addScore(QUuidEx(), true);
    // An analytic report on an archived score keeps the score.
    addReport(QUuidEx(), archivedWithReport.id);
    // a federal report does not keep an archived score
    const Score archivedWithReportFed = addScore(QUuidEx(), true);
    addReportFed(QUuidEx(), archivedWithReportFed.id);
    // An unowned score stays, just like an unowned model.
    const Score withoutOwner = addScore(QUuidEx(), false);

    runPass();
    EXPECT_EQ(scoreRows(ofMissingUser), (Counts {0, 0}));
    EXPECT_EQ(scoreRows(archivedWithReport), (Counts {1, 2}));
    EXPECT_EQ(scoreRows(archivedWithReportFed), (Counts {0, 0}));
    EXPECT_EQ(scoreRows(withoutOwner), (Counts {1, 2}));
}

TEST_F(GarbageCollectorTest, ReportsOfMissingUsersAndLostReportDataGo)
{
    const QUuidEx missingUser = QUuid::createUuid();

    const Report ofMissingUser = addReport(missingUser, QUuidEx());
    // An unowned report stays, while the report of a user who does not exist goes with its data.
    const Report withoutOwner = addReport(QUuidEx(), QUuidEx());
    const Report fedOfMissingUser = addReportFed(missingUser, QUuidEx());
    const Report fedWithoutOwner = addReportFed(QUuidEx(), QUuidEx());
    // Data whose REPORT_ID matches no report is removed.
    const QUuidEx lostData = addReportData(QUuid::createUuid());

    runPass();
    EXPECT_EQ(reportRows("REPORT", ofMissingUser), (Counts {0, 0}));
    EXPECT_EQ(reportRows("REPORT", withoutOwner), (Counts {1, 1}));
    EXPECT_EQ(reportRows("REPORT_FED", fedOfMissingUser), (Counts {0, 0}));
    EXPECT_EQ(reportRows("REPORT_FED", fedWithoutOwner), (Counts {1, 1}));
    EXPECT_EQ(rows("REPORT_DATA", "ID", lostData), 0);
}

// A pass that fails in step 3 keeps what steps 1 and 2 deleted. The model's
// data row is held by an open transaction of another connection, so the pass
// waits on it; then that transaction commits (the delete meets an update
// conflict) or the collector is stopped (its statement is cancelled).
class GarbageCollectorFailure : public GarbageCollectorTest,
                                public ::testing::WithParamInterface<bool>
{};

TEST_P(GarbageCollectorFailure, PassEndsAtTheFailingStepAndKeepsEarlierSteps)
{
    // false makes the holding transaction commit, and true stops the collector.
    const bool byStop = GetParam();
    const QUuidEx oldUser = addUser(false, monthsAgo(5));
    const QString oldEvent = addEvent(QUuidEx(), monthsAgo(4));
    const Model archived = addModel(QUuidEx(), true);

    // The second connection's uncommitted update holds the archived model's MODEL_DATA rows, so
    // the collector's delete of them waits.
    Driver::Ptr other = dbtest::openDriver();
    Transaction::Ptr holder = other->createTransact();
    ASSERT_TRUE(holder->begin());
    {
        QSqlQuery q {createResult(holder)};
        ASSERT_TRUE(sql::exec(q, "UPDATE MODEL_DATA SET F1_MEASURE = 0.9 WHERE ID = ?",
                              archived.id));
    }

    garbageCollector().start();
    // Acting only once the delete is running ensures that the model-data step is the one that
    // fails.
    ASSERT_TRUE(waitForStatement("DELETE FROM MODEL_DATA WHERE MODEL_DATA.ID"));
    if (byStop)
    {
        // The collector is stopped while its delete waits, which cancels the statement. The holder
        // is rolled back only afterwards.
        EXPECT_TRUE(garbageCollector().stop(30000));
        EXPECT_TRUE(holder->rollback());
    }
    else
    {
        // The commit makes the waiting delete fail with an update conflict.
        EXPECT_TRUE(holder->commit());
        ASSERT_TRUE(garbageCollector().wait(60000));
    }

    const std::vector<std::string> lines = collectorLines();
    ASSERT_GE(lines.size(), 3u);
    // The last three lines name the failing query, then report the break and the stop.
    EXPECT_EQ(lines.at(lines.size() - 3),
              "GarbageCollector: Ошибка в запросе 'Удаление бинарных данных модели'");
    EXPECT_EQ(lines.at(lines.size() - 2), broken);
    EXPECT_EQ(lines.back(), stopped);

    // The old user and the old event line were removed by steps before the failing one, and they
    // stay removed.
    EXPECT_EQ(rows("USERS", "ID", oldUser), 0);
    EXPECT_EQ(events(oldEvent), 0);
    EXPECT_EQ(modelRows(archived), (Counts {1, 2, 1, 1, 1}));

    // The next pass finishes the work
    _log->clear();
    // Clearing the log first makes index 2 refer to this pass.
    runPass();
    EXPECT_EQ(collectorLines().at(2), finished);
    EXPECT_EQ(modelRows(archived), (Counts {0, 0, 0, 0, 0}));
}

// The instances are named Conflict for false and Stop for true.
INSTANTIATE_TEST_SUITE_P(ByConflictOrStop, GarbageCollectorFailure, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Stop" : "Conflict";
                         });
