// Start-up clean-up of the learning and scoring runs that a crash cut
// short: incomplete models of the tasks left running and the model and
// score rows without their MODEL or SCORE row go; everything else stays

#include "learn_test_support.h"

#include "xgb/learn_recovery.h"

#include "commands/task.h"

#include <gtest/gtest.h>

namespace {

using learntest::count;
using learntest::modelRows;

class LearnRecoveryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Every table that a run writes is emptied before each test, so the row counts start from
        // zero.
        learntest::useOwnDatabase("learn_recovery_test");
        for (const char* table :
             {"TASK", "MODEL", "MODEL_DATA", "MODEL_DICTIONARY", "MODEL_DICTIONARY_MOST_FREQ",
              "MODEL_AGGR", "SCORE", "SCORE_DATA"})
            ASSERT_TRUE(learntest::exec((QString("DELETE FROM ") + table).toUtf8().constData()));
        // Only model-bound parameter rows go. Rows with a NULL ID form the default set that the
        // recovery must leave alone.
        ASSERT_TRUE(learntest::exec("DELETE FROM MODEL_XGB WHERE ID IS NOT NULL"));
    }

    static void exec(const char* statement, const QUuidEx& a, const QUuidEx& b = QUuidEx())
    {
        QSqlQuery q {db::firebird::createResult(dbpool().connect())};
        // A nil second id selects the one-parameter form, so a nil value can never be bound as b.
        if (b.isNull())
            ASSERT_TRUE(sql::exec(q, statement, a)) << statement;
        else
            ASSERT_TRUE(sql::exec(q, statement, a, b)) << statement;
    }

    static QUuidEx task(const char* type, int status)
    {
        const QUuidEx id {QUuid::createUuid()};
        QSqlQuery q {db::firebird::createResult(dbpool().connect())};
        EXPECT_TRUE(sql::exec(
            q, "INSERT INTO TASK (ID, TASK_TYPE, NAME, EXEC_STATUS) VALUES (?, ?, 'r', ?)", id,
            QString(type), qint32(status)));
        return id;
    }

    // Rows of a model of the task (nil: no MODEL row); f1Kinds: kinds with
    // their F-measure
    static QUuidEx model(const QUuidEx& taskId, bool modelRow, int f1Kinds)
    {
        const QUuidEx id {QUuid::createUuid()};
        if (modelRow)
            exec("INSERT INTO MODEL (ID, TASK_ID) VALUES (?, ?)", id, taskId);
        for (int kind : {0, 1})
        {
            QSqlQuery q {db::firebird::createResult(dbpool().connect())};
            EXPECT_TRUE(sql::exec(
                q, "INSERT INTO MODEL_DATA (ID, KIND, RAW_DATA, F1_MEASURE) VALUES (?, ?, ?, ?)",
                id, qint32(kind), QByteArray("model"),
                kind < f1Kinds ? QVariant(0.5) : QVariant(QMetaType::fromType<double>())));
        }
        exec("INSERT INTO MODEL_XGB (ID, KIND, NAME, CONTENT) VALUES (?, 0, 'eta', '0.1')", id);
        exec(
            "INSERT INTO MODEL_DICTIONARY (MODEL_ID, FIELD_NAME, CODE, ORD) VALUES (?, 'MKB1', 'A00', 1)",
            id);
        exec(
            "INSERT INTO MODEL_DICTIONARY_MOST_FREQ (MODEL_ID, FIELD_NAME, CODE, ORD) VALUES (?, 'MKB1', 'A00', 1)",
            id);
        exec("INSERT INTO MODEL_AGGR (MODEL_ID, KIND, AGGR_TYPE, CODE) VALUES (?, 0, 'LPU', '1')",
             id);
        return id;
    }

    static QUuidEx score(const QUuidEx& taskId, bool scoreRow)
    {
        const QUuidEx id {QUuid::createUuid()};
        // A score is 2 rows (SCORE and one SCORE_DATA row), or 1 row without the SCORE row.
        if (scoreRow)
            exec("INSERT INTO SCORE (ID, TASK_ID) VALUES (?, ?)", id, taskId);
        exec("INSERT INTO SCORE_DATA (SCORE_ID, GKEY, MEE) VALUES (?, ?, 0.5)", id,
             QUuidEx(QUuid::createUuid()));
        return id;
    }

    // Rows of the default parameter set (no model id)
    static qint64 defaultParameters()
    {
        QSqlQuery q {db::firebird::createResult(dbpool().connect())};
        EXPECT_TRUE(q.exec("SELECT COUNT(*) FROM MODEL_XGB WHERE ID IS NULL") && q.first());
        return q.value(0).toLongLong();
    }

    static qint64 scoreRows(const QUuidEx& id)
    {
        return count("SELECT COUNT(*) FROM SCORE WHERE ID = ?", id)
               + count("SELECT COUNT(*) FROM SCORE_DATA WHERE SCORE_ID = ?", id);
    }
};

TEST_F(LearnRecoveryTest, CutRunsOfTasksLeftRunningAreRemoved)
{
    const int running = int(communication::TaskExecStatus::Running);
    const int failed = int(communication::TaskExecStatus::Failed);
    const QUuidEx learning = task("learn_model", running);
    const QUuidEx learnt = task("learn_model", failed);
    const QUuidEx scoring = task("score_calc", running);
    // A default parameter row is added so the test can see that removeBrokenRuns leaves it in
    // place.
    ASSERT_TRUE(learntest::exec(
        "INSERT INTO MODEL_XGB (ID, KIND, NAME, CONTENT) VALUES (NULL, 0, 'eta', '0.3')"));
    const qint64 defaults = defaultParameters();

    struct Expect
    {
        const char* name;
        QUuidEx id;
        bool kept;
    };
    // A model of a task left running is removed unless both of its kinds have an F-measure. A
    // failed task's model stays even without any. Rows without a MODEL row go.
    const Expect models[] = {
        {"stored, one F-measure, task left running", model(learning, true, 1), false},
        {"stored, no F-measure, task left running", model(learning, true, 0), false},
        {"whole model of the task left running", model(learning, true, 2), true},
        {"no F-measure, task not running", model(learnt, true, 0), true},
        {"rows without a MODEL row", model(learning, false, 0), false},
    };
    const Expect scores[] = {
        {"whole score", score(scoring, true), true},
        {"data without a SCORE row", score(scoring, false), false},
    };

    EXPECT_TRUE(task::removeBrokenRuns());
    for (const Expect& m : models)
    {
        // Each model is either kept whole, with all 7 of its rows, or removed completely.
        EXPECT_EQ(modelRows(m.id), m.kept ? 7 : 0) << m.name;
    }
    for (const Expect& s : scores)
        EXPECT_EQ(scoreRows(s.id), s.kept ? 2 : 0) << s.name;
    EXPECT_EQ(defaultParameters(), defaults);
}

// Without a task left running nothing is touched: the scans are for the
// start after a crash only
TEST_F(LearnRecoveryTest, NothingIsRemovedWithoutTasksLeftRunning)
{
    const QUuidEx learnt = task("learn_model", int(communication::TaskExecStatus::Success));
    const QUuidEx scored = task("score_calc", int(communication::TaskExecStatus::Success));
    const QUuidEx orphanModel = model(learnt, false, 0);
    const QUuidEx incomplete = model(learnt, true, 0);
    const QUuidEx orphanScore = score(scored, false);

    EXPECT_TRUE(task::removeBrokenRuns());
    // The counts are 6, 7 and 1: the orphan model, the incomplete model and the orphan score data
    // all stay as they were written.
    EXPECT_EQ(modelRows(orphanModel), 6);
    EXPECT_EQ(modelRows(incomplete), 7);
    EXPECT_EQ(scoreRows(orphanScore), 1);
}

} // namespace
