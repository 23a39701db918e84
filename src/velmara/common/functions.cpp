/*
 * Small SQL helpers. pagingPrepare() hands the limit and offset of a paging record to the SQL
 * layer. execAllOrOne() builds, prepares and runs a select that covers every row or the row of one
 * id. assignTaskT() maps the trimmed TASK_TYPE text of a row to a task type.
 */
#include "functions.h"

#include "database/sql_func.h"

using namespace communication;

void pagingPrepare(const data::PagingInfo& paging, QString& sql)
{
    sql::pagingPrepare(paging.limit, paging.offset, sql);
}

bool execAllOrOne(QSqlQuery& q, const char* select, const char* byId, const char* idName,
                  const QUuidEx& id, const char* order)
{
    QString sql = QString::fromLatin1(select);
    // The byId condition goes in before the order clause so that 'order' stays last. The same nil
    // check decides the bind below, so the placeholder and its value always appear together.
    if (!id.isNull())
        sql += QString::fromLatin1(byId);
    sql += QString::fromLatin1(order);

    if (!q.prepare(sql))
        return false;
    if (!id.isNull())
        sql::bindValue(q, idName, id);
    return q.exec();
}

void assignTaskT(TaskType& type, const QSqlRecord& record)
{
    static const struct
    {
        const char* text;
        TaskType type;
    } types[] = {
        {"sync_data", TaskType::SyncData},
        {"sync_plan", TaskType::SyncPlan},
        {"send_score", TaskType::SendScore},
        {"learn_model", TaskType::LearnModel},
        {"score_calc", TaskType::ScoreCalc},
        {"create_report", TaskType::CreateReport},
        {"create_report_fed", TaskType::CreateReportFed},
        {"report_fed", TaskType::ReportFed},
        {"sync_nsi", TaskType::SyncNsi},
    };

    QString text;
    sql::assignValue(text, record, "TASK_TYPE");
    // Trimmed so that a text padded with spaces, such as 'sync_data   ', still matches. A text
    // that matches no entry leaves the type Undefined.
    text = text.trimmed();

    type = TaskType::Undefined;
    for (const auto& item : types)
        if (text == QLatin1String(item.text))
        {
            type = item.type;
            break;
        }
}
