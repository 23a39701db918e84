// A list whose rows fail to be read part-way answers the statement error,
// not the rows read so far as a success. The program's database serves
// NSI_VIDMP and REPORT_DATA through views whose later rows fail a conversion.

#include "admin_test_support.h"

#include "commands/nsi.h"
#include "commands/report.h"

using namespace communication;
using namespace test::service;

namespace {

const QUuidEx reportId {QUuid("7e900000-0000-4000-8000-000000000001")};

QString seed()
{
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
               "COMMIT;")
        .arg(uuidLiteral(reportId));
}

class FetchFailure : public AdminService
{
protected:
    static void SetUpTestSuite() { startService(seed()); }
    static void TearDownTestSuite() { stopService(); }
};

} // namespace

TEST_F(FetchFailure, ListAnswersTheStatementError)
{
    const Message::Ptr answer = request(data::NsiVidmpList(), 30000);
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(errorCode(answer), error::select_sql_statement.code);
    EXPECT_TRUE(test::waitFor(
        [&] { return _velmara->log().text().contains("Could not fetch next item"); }, 30000));
}

TEST_F(FetchFailure, ReportDataAnswersTheStatementError)
{
    data::ReportData request;
    request.reportId = reportId;
    request.reportSort = ReportSort::Ascending;
    const Message::Ptr answer = this->request(request, 30000);
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(errorCode(answer), error::select_sql_statement.code);
}
