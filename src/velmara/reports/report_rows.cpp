/*
 * Copies a selected REPORT or REPORT_FED row into its record. readCommon assigns the columns both
 * tables share, then each reader assigns the columns of its own table.
 */
#include "report_rows.h"

#include "database/sql_func.h"

using namespace communication;

namespace task {

namespace {

// The columns of both report tables
template<typename Report>
void readCommon(const QSqlRecord& r, Report& t)
{
    // Each field is followed by the name of the column it is read from.
    sql::assignValues(r, t.id, "ID", t.taskId, "TASK_ID", t.userId, "USER_ID", t.scoreId,
                      "SCORE_ID", t.name, "NAME", t.createDate, "CREATE_DATE", t.period.begin,
                      "PERIOD_BEGIN", t.period.end, "PERIOD_END", t.execStatus, "EXEC_STATUS",
                      t.scoreName, "SCORE_NAME");
}

} // namespace

void readReportRow(const QSqlRecord& r, data::Report& t)
{
    readCommon(r, t);
    sql::assignValues(r, t.type, "REPORT_TYPE", t.lpu, "CODE_LPU", t.mkb, "CODE_MKB", t.vidmp,
                      "VIDMP", t.medProfile, "MED_PROFILE", t.threshold, "THRESHOLD", t.recordCount,
                      "RECORD_COUNT", t.ranging, "RANGING_TYPE", t.present, "PRESENT_TYPE", t.sort,
                      "SORT_TYPE");
}

void readReportFedRow(const QSqlRecord& r, data::ReportFed& t)
{
    readCommon(r, t);
    sql::assignValues(r, t.isPeriodic, "IS_PERIODIC", t.isCorrection, "IS_CORRECTION", t.orderNum,
                      "ORDER_NUM");
}

} // namespace task
