// The write helper of the handlers: every failing step answers once with its
// catalogue entry and leaves nothing of the transaction behind

#include "handlers/handler_write.h"

#include "database/connect.h"
#include "db_test_env.h"

#include "commands/error.h"
#include "commands/group.h"

#include "shared/qt/communication/functions.h"

#include <QSqlQuery>

#include <gtest/gtest.h>

using namespace communication;

namespace {

// Collects every answer the write sends, so a test can count them.
struct Answers
{
    QList<Message::Ptr> list;
    HandlerWrite::AnswerFunc func()
    {
        return [this](const Message::Ptr& m) { list.append(m); };
    }
};

Message::Ptr request()
{
    return Message::create(command::GroupCreate, SerializationFormat::Json);
}

// The read runs through a pool connection and query of its own, not through the write under test.
// -1 means the query failed or gave no row.
int groupCount(const QUuidEx& id)
{
    QSqlQuery q {db::firebird::createResult(dbpool().connect())};
    if (!sql::exec(q, "SELECT COUNT(*) FROM GROUPS WHERE ID = ?", id) || !q.first())
        return -1;
    qint32 count = -1;
    // The field is read by the name COUNT, the name Firebird gives an unaliased COUNT(*) column.
    sql::assignValue(count, q.record(), "COUNT");
    return count;
}

const char* insertGroup = "INSERT INTO GROUPS (ID, NAME) VALUES (?, ?)";

} // namespace

class HandlerWriteTest : public ::testing::Test
{
protected:
    // Runs once for the suite, so the pool is initialised before any test.
    static void SetUpTestSuite()
    {
        dbtest::loadDatabaseConfig();
        ASSERT_TRUE(dbpool().init());
    }
};

TEST_F(HandlerWriteTest, CommitKeepsEveryStatement)
{
    Answers answers;
    const QUuidEx id {QUuid::createUuid()};
    {
        HandlerWrite write {request(), answers.func()};
        ASSERT_TRUE(write.begin());
        QSqlQuery q = write.query();
        // Each exec takes the catalogue entry to answer with if that statement fails, followed by
        // the values to bind.
        ASSERT_TRUE(write.exec(q, insertGroup, error::insert_sql_statement, id, QString("w1")));
        ASSERT_TRUE(write.exec(q, "UPDATE GROUPS SET NAME = ? WHERE ID = ?",
                               error::update_sql_statement, QString("w2"), id));
        // A successful commit answers nothing. The row stays, so the test deletes it itself below.
        ASSERT_TRUE(write.commit());
        EXPECT_FALSE(write.failed());
    }
    EXPECT_TRUE(answers.list.isEmpty());
    EXPECT_EQ(groupCount(id), 1);
    QSqlQuery q {db::firebird::createResult(dbpool().connect())};
    EXPECT_TRUE(sql::exec(q, "DELETE FROM GROUPS WHERE ID = ?", id));
}

TEST_F(HandlerWriteTest, FailedStatementAnswersItsEntryAndRollsBack)
{
    Answers answers;
    const QUuidEx id {QUuid::createUuid()};
    const Message::Ptr req = request();
    {
        HandlerWrite write {req, answers.func()};
        ASSERT_TRUE(write.begin());
        QSqlQuery q = write.query();
        ASSERT_TRUE(write.exec(q, insertGroup, error::insert_sql_statement, id, QString("w1")));

        // The same key again fails at the server
        EXPECT_FALSE(write.exec(q, insertGroup, error::insert_sql_statement, id, QString("w1")));
        EXPECT_TRUE(write.failed());

        // Later failures of the same write answer nothing more
        write.fail(error::delete_sql_statement);
    }
    // Exactly one answer, for the first failing statement; the later fail call added none.
    ASSERT_EQ(answers.list.size(), 1);
    const Message::Ptr answer = answers.list.first();
    // The answer is tied to the request by its id and carries the first failure's catalogue code
    // and description.
    EXPECT_EQ(answer->id(), req->id());
    EXPECT_EQ(answer->type(), Message::Type::Answer);
    EXPECT_EQ(answer->execStatus(), Message::ExecStatus::Error);

    data::MessageError err;
    ASSERT_TRUE(readFromMessage(answer, err));
    EXPECT_EQ(err.code, error::insert_sql_statement.code);
    EXPECT_EQ(err.description, error::insert_sql_statement.description);

    // Nothing of the transaction is left
    EXPECT_EQ(groupCount(id), 0);
}

TEST_F(HandlerWriteTest, LeftWithoutCommitRollsBack)
{
    Answers answers;
    const QUuidEx id {QUuid::createUuid()};
    {
        HandlerWrite write {request(), answers.func()};
        ASSERT_TRUE(write.begin());
        QSqlQuery q = write.query();
        // Leaving the scope without a commit rolls the insert back and sends no answer.
        ASSERT_TRUE(write.exec(q, insertGroup, error::insert_sql_statement, id, QString("w1")));
    }
    EXPECT_TRUE(answers.list.isEmpty());
    EXPECT_EQ(groupCount(id), 0);
}
