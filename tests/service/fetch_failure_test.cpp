// A list whose rows fail to be read part-way answers the statement error,
// not the rows read so far as a success. The program's database serves
// NSI_VIDMP and REPORT_DATA through views whose later rows fail a conversion.
// USERS, SCORE and NOTIFY_ADDRESS are views too: a row whose BROKEN text is
// not a number fails when one of its columns is read. Such rows are put in by
// the tests, after the service has read its tables at the start; a decision
// that rests on an unread row answers the statement error and changes nothing.

#include "admin_test_support.h"

#include "commands/group.h"
#include "commands/notify.h"
#include "commands/nsi.h"
#include "commands/report.h"
#include "commands/task.h"

#include <functional>

using namespace communication;
using namespace test::service;

namespace {

// The report that seed() inserts into REPORT. Each of the three REPORT_DATA rows points to it, so
// the ReportData request must walk all three, including the one that fails.
const QUuidEx reportId {QUuid("7e900000-0000-4000-8000-000000000001")};

// Builds the script given to startService and fills every %1 with the literal of reportId. Each
// reshaped table becomes a text-backed view. In NSI_VIDMP, '1' and '2' cast to INTEGER but 'A1'
// does not, so the third fetched row fails. In REPORT_DATA, '0.5' and '1.5' cast to DOUBLE
// PRECISION and 'x' fails. In USERS, SCORE and NOTIFY_ADDRESS, IIF yields the same column on both
// branches, so values are unchanged, but CAST(BROKEN AS INTEGER) is evaluated. The default '0'
// passes and 'x' fails.
QString seed()
{
    // Existing USERS rows are copied into USERS_ROWS with BROKEN left at '0' before USERS is
    // dropped. Users present before the seed therefore stay readable through the new view.
    return QString(
               "DROP TABLE NSI_VIDMP;"
               "CREATE TABLE NSI_VIDMP_TEXT (ID VARCHAR(16), VMPNAME VARCHAR(100));"
               "CREATE VIEW NSI_VIDMP (ID, VMPNAME) AS"
               " SELECT CAST(ID AS INTEGER), VMPNAME FROM NSI_VIDMP_TEXT;"
               "INSERT INTO NSI_VIDMP_TEXT VALUES ('1', 'one');"
               "INSERT INTO NSI_VIDMP_TEXT VALUES ('2', 'two');"
               "INSERT INTO NSI_VIDMP_TEXT VALUES ('A1', 'foreign');"
               "INSERT INTO REPORT (ID, NAME) VALUES (%1, 'report');"
               "DROP TABLE REPORT_DATA;"
               "CREATE TABLE REPORT_DATA_TEXT (ID CHAR(16) CHARACTER SET OCTETS,"
               " REPORT_ID CHAR(16) CHARACTER SET OCTETS, RESULT_NAME VARCHAR(100),"
               " RESULT_CODE VARCHAR(64), RESULT_VALUE VARCHAR(16), RESULT_COUNT INTEGER,"
               " CODE_LPU VARCHAR(32), NAME_LPU VARCHAR(100));"
               "CREATE VIEW REPORT_DATA AS SELECT ID, REPORT_ID, RESULT_NAME, RESULT_CODE,"
               " CAST(RESULT_VALUE AS DOUBLE PRECISION) AS RESULT_VALUE, RESULT_COUNT,"
               " CODE_LPU, NAME_LPU FROM REPORT_DATA_TEXT;"
               "INSERT INTO REPORT_DATA_TEXT VALUES (GEN_UUID(), %1, 'n1', 'c1', '0.5', 1, 'l1',"
               " 'nl1');"
               "INSERT INTO REPORT_DATA_TEXT VALUES (GEN_UUID(), %1, 'n2', 'c2', '1.5', 1, 'l2',"
               " 'nl2');"
               "INSERT INTO REPORT_DATA_TEXT VALUES (GEN_UUID(), %1, 'n3', 'c3', 'x', 1, 'l3',"
               " 'nl3');"
               "CREATE TABLE USERS_ROWS (ID CHAR(16) CHARACTER SET OCTETS NOT NULL,"
               " HASH_ID BIGINT NOT NULL, LOGIN VARCHAR(256), NAME VARCHAR(512), SID VARCHAR(256),"
               " IS_ACTIVE SMALLINT DEFAULT 1, IS_VALID SMALLINT DEFAULT 1,"
               " IS_ADMIN SMALLINT DEFAULT 0, GROUP_ID CHAR(16) CHARACTER SET OCTETS,"
               " LAST_LOGON TIMESTAMP, BROKEN VARCHAR(8) DEFAULT '0', PRIMARY KEY (ID));"
               "INSERT INTO USERS_ROWS (ID, HASH_ID, LOGIN, NAME, SID, IS_ACTIVE, IS_VALID,"
               " IS_ADMIN, GROUP_ID, LAST_LOGON) SELECT ID, HASH_ID, LOGIN, NAME, SID, IS_ACTIVE,"
               " IS_VALID, IS_ADMIN, GROUP_ID, LAST_LOGON FROM USERS;"
               "COMMIT;"
               "DROP TABLE USERS;"
               "CREATE VIEW USERS (ID, HASH_ID, LOGIN, NAME, SID, IS_ACTIVE, IS_VALID, IS_ADMIN,"
               " GROUP_ID, LAST_LOGON) AS SELECT ID, HASH_ID, LOGIN, NAME, SID, IS_ACTIVE,"
               " IS_VALID, IS_ADMIN, IIF(CAST(BROKEN AS INTEGER) = 0, GROUP_ID, GROUP_ID),"
               " LAST_LOGON FROM USERS_ROWS;"
               "DROP TABLE SCORE;"
               "CREATE TABLE SCORE_ROWS (ID CHAR(16) CHARACTER SET OCTETS NOT NULL,"
               " TASK_ID CHAR(16) CHARACTER SET OCTETS, USER_ID CHAR(16) CHARACTER SET OCTETS,"
               " MODEL_ID CHAR(16) CHARACTER SET OCTETS, NAME VARCHAR(256),"
               " DESCRIPTION VARCHAR(2048), CREATE_DATE TIMESTAMP DEFAULT CURRENT_TIMESTAMP,"
               " PERIOD_BEGIN TIMESTAMP, PERIOD_END TIMESTAMP, IS_PUBLIC SMALLINT DEFAULT 0,"
               " IS_ARCHIVE SMALLINT DEFAULT 0, OUTDATED_ROWS INTEGER DEFAULT 0,"
               " SEND_STATUS INTEGER DEFAULT 0, BROKEN VARCHAR(8) DEFAULT '0', PRIMARY KEY (ID));"
               "CREATE VIEW SCORE (ID, TASK_ID, USER_ID, MODEL_ID, NAME, DESCRIPTION, CREATE_DATE,"
               " PERIOD_BEGIN, PERIOD_END, IS_PUBLIC, IS_ARCHIVE, OUTDATED_ROWS, SEND_STATUS) AS"
               " SELECT ID, TASK_ID, USER_ID, MODEL_ID, NAME, DESCRIPTION, CREATE_DATE,"
               " PERIOD_BEGIN, PERIOD_END, IS_PUBLIC,"
               " IIF(CAST(BROKEN AS INTEGER) = 0, IS_ARCHIVE, IS_ARCHIVE), OUTDATED_ROWS,"
               " SEND_STATUS FROM SCORE_ROWS;"
               "DROP TABLE NOTIFY_ADDRESS;"
               "CREATE TABLE NOTIFY_ADDRESS_ROWS (ID CHAR(16) CHARACTER SET OCTETS NOT NULL,"
               " NAME VARCHAR(256), EMAIL VARCHAR(256), BROKEN VARCHAR(8) DEFAULT '0',"
               " PRIMARY KEY (ID));"
               "CREATE VIEW NOTIFY_ADDRESS (ID, NAME, EMAIL) AS SELECT ID,"
               " IIF(CAST(BROKEN AS INTEGER) = 0, NAME, NAME), EMAIL FROM NOTIFY_ADDRESS_ROWS;"
               "COMMIT;")
        .arg(uuidLiteral(reportId));
}

// One service serves the whole suite. Rows that a test inserts are never removed, so later cases
// share them.
class FetchFailure : public AdminService
{
protected:
    static void SetUpTestSuite() { startService(seed()); }
    static void TearDownTestSuite() { stopService(); }
};

} // namespace

// The list reaches the 'A1' row after two good rows. It must answer select_sql_statement rather
// than succeed with the two rows already read.
TEST_F(FetchFailure, ListAnswersTheStatementError)
{
    // A 30000 ms wait for the answer, matching the other requests in this file.
    const Message::Ptr answer = request(data::NsiVidmpList(), 30000);
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(errorCode(answer), error::select_sql_statement.code);
    // Polls the service log for up to 30000 ms, because the fetch failure may be logged after the
    // answer arrives.
    EXPECT_TRUE(test::waitFor(
        [&] { return _velmara->log().text().contains("Could not fetch next item"); }, 30000));
}

// Ascending order is requested, and the failing 'x' row must still turn the whole answer into the
// statement error.
TEST_F(FetchFailure, ReportDataAnswersTheStatementError)
{
    data::ReportData request;
    request.reportId = reportId;
    request.reportSort = ReportSort::Ascending;
    const Message::Ptr answer = this->request(request, 30000);
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(errorCode(answer), error::select_sql_statement.code);
}

// Each case puts a row with BROKEN 'x' behind a command whose outcome depends on reading that row.
// It then checks that the answer is the statement error and that the target row still exists.
TEST_F(FetchFailure, DecisionOnAnUnreadRowAnswersTheStatementError)
{
    const QUuidEx plainUserId {QUuid("0a0b0c0d-0e0f-1011-1213-141516171819")};
    const QUuidEx groupId {QUuid("7e900000-0000-4000-8000-000000000002")};
    const QUuidEx taskId {QUuid("7e900000-0000-4000-8000-000000000003")};
    const QUuidEx modelId {QUuid("7e900000-0000-4000-8000-000000000004")};
    const QUuidEx addressId {QUuid("7e900000-0000-4000-8000-000000000005")};

    // name labels the trace, rows is the SQL that plants the unreadable data, send issues the
    // command, and stays is a COUNT query that must still return 1.
    struct Case
    {
        const char* name;
        QString rows;
        std::function<Message::Ptr()> send;
        QString stays;
    };
    // Group: a user row of the group cannot be read, so its users cannot be counted. Task: its
    // model's score cannot be read. Address: the address itself cannot be read, and the answer
    // must be the statement error, not "not found". The address is counted in NOTIFY_ADDRESS_ROWS,
    // which holds the text without the cast.
    const Case cases[] = {
        {"group whose users cannot be counted",
         QString("INSERT INTO GROUPS (ID, NAME) VALUES (%1, 'with users');"
                 "INSERT INTO USERS_ROWS (ID, HASH_ID, LOGIN, GROUP_ID, BROKEN)"
                 " VALUES (GEN_UUID(), 9001, 'unread', %1, 'x');")
             .arg(uuidLiteral(groupId)),
         [&] {
             // The lambda captures by reference and runs only inside the loop, after the case's
             // rows are committed.
             data::GroupDelete c;
             c.id = groupId;
             return request(c, 30000);
         },
         "SELECT COUNT(*) FROM GROUPS WHERE ID = " + uuidLiteral(groupId)},
        {"learning task whose scores cannot be read",
         QString("INSERT INTO TASK (ID, TASK_TYPE, USER_ID, NAME, EXEC_STATUS, IS_ENABLED)"
                 " VALUES (%1, 'learn_model', %2, 'trained', 0, 0);"
                 "INSERT INTO MODEL (ID, TASK_ID, NAME) VALUES (%3, %1, 'm');"
                 "INSERT INTO SCORE_ROWS (ID, MODEL_ID, NAME, BROKEN)"
                 " VALUES (GEN_UUID(), %3, 's', 'x');")
             .arg(uuidLiteral(taskId), uuidLiteral(plainUserId), uuidLiteral(modelId)),
         [&] {
             data::TaskModelDelete c;
             c.taskId = taskId;
             // plainUserId is not inserted into USERS here; it only fills TASK.USER_ID and the
             // request's userId.
             c.userId = plainUserId;
             return request(c, 30000);
         },
         "SELECT COUNT(*) FROM TASK WHERE ID = " + uuidLiteral(taskId)},
        {"address whose name cannot be read (not \"not found\")",
         QString("INSERT INTO NOTIFY_ADDRESS_ROWS (ID, NAME, EMAIL, BROKEN)"
                 " VALUES (%1, 'unread', 'unread@example.org', 'x');")
             .arg(uuidLiteral(addressId)),
         [&] {
             data::NotifyAddressDelete c;
             c.id = addressId;
             return request(c, 30000);
         },
         "SELECT COUNT(*) FROM NOTIFY_ADDRESS_ROWS WHERE ID = " + uuidLiteral(addressId)},
    };
    // Cases run in order on the shared database, and each one plants its own rows under separate
    // ids.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // COMMIT is appended so the planted rows are committed before the request, and the
        // service's reads include them.
        ASSERT_TRUE(database().exec(c.rows + "COMMIT;")) << database().lastError().toStdString();
        const Message::Ptr answer = c.send();
        ASSERT_FALSE(answer.empty());
        EXPECT_EQ(errorCode(answer), error::select_sql_statement.code);
        // A count of 1 shows that the failed read left the target row in place.
        EXPECT_EQ(count(c.stays), 1);
    }
}
