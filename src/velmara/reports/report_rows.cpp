#include "report_rows.h"

#include "database/sql_func.h"

using namespace communication;

namespace task {

void readReportRow(const QSqlRecord& r, data::Report& t)
{
    sql::assignValue(t.id, r, "ID");
    sql::assignValue(t.taskId, r, "TASK_ID");
    sql::assignValue(t.userId, r, "USER_ID");
    sql::assignValue(t.scoreId, r, "SCORE_ID");
    sql::assignValue(t.name, r, "NAME");
    sql::assignValue(t.type, r, "REPORT_TYPE");
    sql::assignValue(t.createDate, r, "CREATE_DATE");
    sql::assignValue(t.period.begin, r, "PERIOD_BEGIN");
    sql::assignValue(t.period.end, r, "PERIOD_END");
    sql::assignValue(t.lpu, r, "CODE_LPU");
    sql::assignValue(t.mkb, r, "CODE_MKB");
    sql::assignValue(t.vidmp, r, "VIDMP");
    sql::assignValue(t.medProfile, r, "MED_PROFILE");
    sql::assignValue(t.threshold, r, "THRESHOLD");
    sql::assignValue(t.recordCount, r, "RECORD_COUNT");
    sql::assignValue(t.ranging, r, "RANGING_TYPE");
    sql::assignValue(t.present, r, "PRESENT_TYPE");
    sql::assignValue(t.sort, r, "SORT_TYPE");
    sql::assignValue(t.execStatus, r, "EXEC_STATUS");
    sql::assignValue(t.scoreName, r, "SCORE_NAME");
}

void readReportFedRow(const QSqlRecord& r, data::ReportFed& t)
{
    sql::assignValue(t.id, r, "ID");
    sql::assignValue(t.taskId, r, "TASK_ID");
    sql::assignValue(t.userId, r, "USER_ID");
    sql::assignValue(t.scoreId, r, "SCORE_ID");
    sql::assignValue(t.name, r, "NAME");
    sql::assignValue(t.createDate, r, "CREATE_DATE");
    sql::assignValue(t.period.begin, r, "PERIOD_BEGIN");
    sql::assignValue(t.period.end, r, "PERIOD_END");
    sql::assignValue(t.isPeriodic, r, "IS_PERIODIC");
    sql::assignValue(t.isCorrection, r, "IS_CORRECTION");
    sql::assignValue(t.orderNum, r, "ORDER_NUM");
    sql::assignValue(t.execStatus, r, "EXEC_STATUS");
    sql::assignValue(t.scoreName, r, "SCORE_NAME");
}

} // namespace task
