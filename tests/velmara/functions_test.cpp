// Paging of list statements and the task type of a TASK row

#include "common/functions.h"

#include <QSqlField>
#include <QSqlRecord>

#include <gtest/gtest.h>

using namespace communication;

TEST(Functions, PagingPrepare)
{
    struct Case
    {
        quint32 limit;
        quint32 offset;
        QString sql;
        QString expected;
    };
    // With limit 0 the text is left as it is, leading blank included. Otherwise the text loses its
    // leading blanks and FIRST n SKIP m plus one blank go after the first SELECT, before the
    // text's own blanks. For example, 20, 40 and " SELECT  ID FROM T" give "SELECT FIRST 20 SKIP
    // 40" followed by three blanks before ID. An offset of 0 is still written as SKIP 0.
    const Case cases[] = {
        // The leading blank goes, the blanks after SELECT stay
        {20, 40, " SELECT  ID FROM T", "SELECT FIRST 20 SKIP 40   ID FROM T"},
        {0, 40, " SELECT ID FROM T", " SELECT ID FROM T"},
        {1, 0, "SELECT ID FROM T", "SELECT FIRST 1 SKIP 0  ID FROM T"},
        // Only the first SELECT is the word
        {5, 10, "SELECT ID FROM T WHERE X IN (SELECT Y FROM U)",
         "SELECT FIRST 5 SKIP 10  ID FROM T WHERE X IN (SELECT Y FROM U)"},
        {4294967295u, 4294967295u, "SELECT ID", "SELECT FIRST 4294967295 SKIP 4294967295  ID"},
    };
    for (const Case& c : cases)
    {
        data::PagingInfo paging;
        paging.limit = c.limit;
        paging.offset = c.offset;
        QString sql = c.sql;
        pagingPrepare(paging, sql);
        EXPECT_EQ(sql, c.expected) << c.sql.toStdString();
    }
}

TEST(Functions, AssignTaskT)
{
    struct Case
    {
        QVariant text;
        TaskType expected;
    };
    // Matching ignores blanks around the text but not case, so "Learn_Model" is Undefined. Empty
    // and null texts are Undefined too.
    const Case cases[] = {
        {"sync_data", TaskType::SyncData},
        {"sync_plan", TaskType::SyncPlan},
        {"send_score", TaskType::SendScore},
        {"learn_model            ", TaskType::LearnModel},
        {"score_calc", TaskType::ScoreCalc},
        {"create_report", TaskType::CreateReport},
        {"create_report_fed", TaskType::CreateReportFed},
        {"report_fed", TaskType::ReportFed},
        {" sync_nsi ", TaskType::SyncNsi},
        {"Learn_Model", TaskType::Undefined},
        {"", TaskType::Undefined},
        {QVariant(QMetaType::fromType<QString>()), TaskType::Undefined},
    };
    for (const Case& c : cases)
    {
        QSqlRecord record;
        QSqlField field {"TASK_TYPE", QMetaType::fromType<QString>()};
        field.setValue(c.text);
        record.append(field);

        // The type starts as a defined value, so each Undefined result proves that the function
        // overwrites it rather than leaving it.
        TaskType type = TaskType::LearnModel;
        assignTaskT(type, record);
        EXPECT_EQ(type, c.expected) << c.text.toString().toStdString();
    }

    // A row without the column
    TaskType type = TaskType::SyncData;
    // A record without a TASK_TYPE field also resets the type, here from SyncData to Undefined.
    assignTaskT(type, QSqlRecord());
    EXPECT_EQ(type, TaskType::Undefined);
}
