// The service killed with SIGKILL while a learning or a scoring task runs,
// then started again on the same database: the rows of the cut run are
// either gone or a whole model or score, the task ends cleanly and its next
// run succeeds.

#include "task_fixture.h"

#include "claimgen/claim_generator.h"
#include "claimgen/claim_store.h"
#include "database/firebird_driver.h"

#include "commands/error.h"
#include "commands/task.h"

#include <QSet>

#include <csignal>
#include <vector>

using namespace communication;
using namespace communication::data;
using namespace test::service;
using test::Client;
using test::waitFor;

namespace {

const int claimsPerMonth = 1500;
const int running = int(TaskExecStatus::Running);
const int succeeded = int(TaskExecStatus::Success);

// Tables holding rows of a model, with the column of the model's id
const char* modelTables[][2] = {
    {"MODEL", "ID"},
    {"MODEL_DATA", "ID"},
    {"MODEL_XGB", "ID"},
    {"MODEL_DICTIONARY", "MODEL_ID"},
    {"MODEL_DICTIONARY_MOST_FREQ", "MODEL_ID"},
    {"MODEL_AGGR", "MODEL_ID"},
};

// Where to kill a run: a progress window, or the first log line with a text
struct KillPoint
{
    const char* name;
    int progressFrom;
    int progressTo;
    const char* logText;
};

class FaultKillLearn : public TaskFixture
{
protected:
    static void SetUpTestSuite()
    {
        seedClaims();
        ServiceFixture::SetUpTestSuite();
        ASSERT_NE(_velmara, nullptr);
        _velmara->config().setBlock("xgboost", trainingXgboostBlock);
        ASSERT_EQ(_velmara->stop(), 0);
        restart();
    }

    static void seedClaims()
    {
        const FirebirdServer& server = database().server();
        db::firebird::Driver::Ptr driver = db::firebird::Driver::create();
        ASSERT_TRUE(driver->open(database().path(), server.user, server.password, server.host,
                                 server.port));
        claimgen::Options options;
        options.seed = 11;
        options.claimsPerMonth = claimsPerMonth;
        for (int month : {2, 3, 4})
        {
            QString error;
            ASSERT_TRUE(claimgen::store(driver, claimgen::month(options, 2026, month),
                                        claimgen::periodDate(2026, month), &error))
                << error.toStdString();
        }
        driver->close();
    }

    // Starts the service again on the same database and authorizes a new
    // web client
    static void restart()
    {
        delete _client;
        _client = nullptr;
        ASSERT_TRUE(_velmara->start());
        ASSERT_TRUE(_velmara->waitStarted()) << logTail(_velmara->log());
        _client = new Client;
        ASSERT_TRUE(connectAuthorized(*_client, *_velmara));
    }

    static void killService()
    {
        ASSERT_TRUE(_velmara->process().signal(SIGKILL));
        ASSERT_TRUE(_velmara->process().waitFinished(10000));
        EXPECT_TRUE(_velmara->process().crashed());
    }

    static QUuid createTask(TaskType type, int month, const QUuid& modelId = QUuid())
    {
        Task t;
        t.name = QString("killed %1").arg(type == TaskType::LearnModel ? "learning" : "scoring");
        t.description = "kill fault";
        t.userId = alice().id;
        t.isEnabled = true;
        t.skipSync = true;
        t.attemptLimit = 0;
        t.period.begin = QDateTime(QDate(2026, month, 1), QTime(0, 0));
        t.period.end = QDateTime(QDate(2026, month, 1).addMonths(1).addDays(-1), QTime(0, 0));
        t.modelId = modelId;

        Message::Ptr answer;
        if (type == TaskType::LearnModel)
        {
            TaskModelCreate c;
            static_cast<Task&>(c) = t;
            answer = requestAs(alice(), c);
        }
        else
        {
            TaskScoreCreate c;
            static_cast<Task&>(c) = t;
            answer = requestAs(alice(), c);
        }
        EXPECT_TRUE(isSuccess(answer)) << codeOf(answer).toString().toStdString();
        Task back;
        if (type == TaskType::LearnModel)
        {
            TaskModelCreate x;
            EXPECT_TRUE(isSuccess(answer) && readFromMessage(answer, x));
            back = x;
        }
        else
        {
            TaskScoreCreate x;
            EXPECT_TRUE(isSuccess(answer) && readFromMessage(answer, x));
            back = x;
        }
        return back.id;
    }

    static int status(const QUuid& taskId)
    {
        return field("TASK", taskId, "EXEC_STATUS").trimmed().toInt();
    }

    // Progress of the running task; -1 when it is not running
    static int progress(const QUuid& taskId)
    {
        TaskProgressC request;
        request.id = taskId;
        const Message::Ptr answer = requestAs(alice(), request);
        TaskProgress p;
        if (!isSuccess(answer) || !readFromMessage(answer, p)
            || p.taskExecStatus != TaskExecStatus::Running)
            return -1;
        return p.current;
    }

    // Waits for the kill point of the running task; false when the task
    // ended before it
    static bool waitKillPoint(const QUuid& taskId, const KillPoint& point, int logFrom)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 120000)
        {
            if (point.logText)
            {
                const QStringList lines = _velmara->log().lines().mid(logFrom);
                for (const QString& line : lines)
                    if (line.contains(QString::fromUtf8(point.logText)))
                        return true;
            }
            // The database is asked only while the service holds no run
            const int p = progress(taskId);
            if (!point.logText && p >= point.progressFrom && p <= point.progressTo)
                return true;
            if (p < 0)
            {
                const int s = status(taskId);
                if (s != running && s != int(TaskExecStatus::NotRun))
                    return false;
            }
            pause(5);
        }
        return false;
    }

    // Started again by the scheduler after the restart, or by a start-now
    // request when it is not
    static void resume(const QUuid& taskId)
    {
        if (waitFor([&] { return status(taskId) != int(TaskExecStatus::NotRun); }, 10000))
            return;
        TaskStartNow start;
        start.taskId = taskId;
        // The scheduler may still take it first: then it is already running
        const Message::Ptr answer = requestAs(alice(), start);
        EXPECT_TRUE(isSuccess(answer) || codeOf(answer) == error::task_already_running.code)
            << codeOf(answer).toString().toStdString();
    }

    static QSet<QString> ids(const QString& sql)
    {
        QSet<QString> set;
        for (const Row& row : database().select(sql))
            set.insert(row.value("V").trimmed());
        return set;
    }

    // Every model id found in the model tables
    static QSet<QString> modelIds()
    {
        QSet<QString> set;
        for (const auto& t : modelTables)
            set += ids(QString("SELECT DISTINCT UUID_TO_CHAR(%1) AS V FROM %2 WHERE %1 IS NOT NULL")
                           .arg(t[1], t[0]));
        return set;
    }

    // A model row with the trained bytes and the F-measure of both kinds
    static bool wholeModel(const QString& id)
    {
        const QString where = QString("CHAR_TO_UUID('%1')").arg(id);
        return count("SELECT COUNT(*) FROM MODEL WHERE ID = " + where) == 1
               && count("SELECT COUNT(*) FROM MODEL_DATA WHERE ID = " + where
                        + " AND KIND IN (0, 1) AND RAW_DATA IS NOT NULL"
                          " AND F1_MEASURE IS NOT NULL")
                      == 2;
    }

    static int modelRows(const QString& id)
    {
        int n = 0;
        for (const auto& t : modelTables)
            n += count(QString("SELECT COUNT(*) FROM %1 WHERE %2 = CHAR_TO_UUID('%3')")
                           .arg(t[0], t[1], id));
        return n;
    }

    static QSet<QString> scoreIds()
    {
        return ids("SELECT DISTINCT UUID_TO_CHAR(SCORE_ID) AS V FROM SCORE_DATA")
               + ids("SELECT UUID_TO_CHAR(ID) AS V FROM SCORE");
    }

    static int scoreRows(const QString& id)
    {
        return count(QString("SELECT COUNT(*) FROM SCORE WHERE ID = CHAR_TO_UUID('%1')").arg(id))
               + count(QString("SELECT COUNT(*) FROM SCORE_DATA WHERE SCORE_ID = CHAR_TO_UUID('%1')")
                           .arg(id));
    }

    // A score row and a score of both kinds on each of its claims
    static bool wholeScore(const QString& id)
    {
        const QString where = QString("CHAR_TO_UUID('%1')").arg(id);
        const int claims = count("SELECT COUNT(*) FROM SCORE_DATA WHERE SCORE_ID = " + where);
        return count("SELECT COUNT(*) FROM SCORE WHERE ID = " + where) == 1 && claims > 0
               && count("SELECT COUNT(*) FROM SCORE_DATA WHERE SCORE_ID = " + where
                        + " AND MEE IS NOT NULL AND EKMP IS NOT NULL")
                      == claims;
    }

    // Kills the service at each point of the task's runs in turn and starts
    // it again: the rows the cut run left (ids: the ids of the kind's rows,
    // whole: a complete model or score, rows: the rows of an id) are gone or
    // whole, and the task runs again; in the end a run succeeds
    template<typename Ids, typename Whole, typename Rows>
    static void killEachPoint(const QUuid& taskId, const std::vector<KillPoint>& points,
                              int logFrom, Ids ids, Whole whole, Rows rows)
    {
        const QString ended = QString::fromUtf8(u8"Задача завершена из-за перезапуска приложения");
        for (const KillPoint& point : points)
        {
            SCOPED_TRACE(point.name);
            ASSERT_TRUE(waitKillPoint(taskId, point, logFrom))
                << "the run ended first" << logTail(_velmara->log());
            killService();

            EXPECT_EQ(status(taskId), running);
            const QSet<QString> before = ids();
            const int endedBefore = eventRows(database(), ended);
            restart();
            logFrom = 0;

            // The start-up ends the run of the killed service
            EXPECT_TRUE(waitFor([&] { return eventRows(database(), ended) > endedBefore; }));
            for (const QString& id : before)
                EXPECT_TRUE(whole(id) || rows(id) == 0) << "half-written " << id.toStdString();
            resume(taskId);
        }
        ASSERT_TRUE(waitFor([&] { return status(taskId) == succeeded; }, 180000))
            << logTail(_velmara->log());
        for (const QString& id : ids())
            EXPECT_TRUE(whole(id)) << "half-written " << id.toStdString();
    }

    // The model of a learning task that has run to its end
    static QUuid learntModel()
    {
        const QUuid taskId = createTask(TaskType::LearnModel, 3);
        EXPECT_TRUE(waitFor([&] { return status(taskId) == succeeded; }, 180000))
            << logTail(_velmara->log());
        return QUuid(
            database()
                .scalar(QString("SELECT FIRST 1 UUID_TO_CHAR(ID) FROM MODEL WHERE TASK_ID = %1")
                            .arg(uuidSql(taskId)))
                .trimmed());
    }
};

TEST_F(FaultKillLearn, KilledWhileLearning)
{
    const int logFrom = int(_velmara->log().lines().count());
    const QUuid taskId = createTask(TaskType::LearnModel, 3);
    killEachPoint(
        taskId,
        {{"building the intermediate data", 0, 0,
          u8"Процедура создания промежуточных данных начата"},
         {"training the first kind", 11, 45, nullptr},
         {"measuring the stored model", 0, 0, u8"Значение F-меры для"}},
        logFrom, [] { return modelIds(); }, [](const QString& id) { return wholeModel(id); },
        [](const QString& id) { return modelRows(id); });

    // A kill that lands after the second F-measure leaves a whole model and
    // the resumed run adds its own; no cut run leaves one
    const QSet<QString> models = ids(
        QString("SELECT UUID_TO_CHAR(ID) AS V FROM MODEL WHERE TASK_ID = %1").arg(uuidSql(taskId)));
    EXPECT_GE(models.size(), 1);
    EXPECT_LE(models.size(), 2);
    for (const QString& id : models)
        EXPECT_TRUE(wholeModel(id)) << id.toStdString();
}

TEST_F(FaultKillLearn, KilledWhileScoring)
{
    const QUuid modelId = learntModel();
    ASSERT_FALSE(modelId.isNull());

    const int logFrom = int(_velmara->log().lines().count());
    const QUuid taskId = createTask(TaskType::ScoreCalc, 4, modelId);
    killEachPoint(
        taskId,
        {{"storing the first kind", 11, 50, nullptr},
         {"storing the second kind", 61, 100, nullptr}},
        logFrom, [] { return scoreIds(); }, [](const QString& id) { return wholeScore(id); },
        [](const QString& id) { return scoreRows(id); });
    EXPECT_EQ(count(QString("SELECT COUNT(*) FROM SCORE WHERE TASK_ID = %1").arg(uuidSql(taskId))),
              1);
}

} // namespace
