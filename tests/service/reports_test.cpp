// Analytic reports through the running service: the order with the period
// clamped to the score's, the list with its filters and pages, the result
// rows, renaming and deletion with the owner rule.

#include "task_fixture.h"

#include "commands/report.h"
#include "commands/task.h"

using namespace communication;
using namespace communication::data;
using namespace test::service;

namespace {

// Midnight of the given day in local time; every date in these tests falls on 00:00, so each bound
// compared below is a whole day.
QDateTime at(int y, int m, int d)
{
    return QDateTime(QDate(y, m, d), QTime(0, 0));
}

// Texts of the events the service writes when it moves a bound of the ordered period to the
// score's; %1 takes the report name and %2 the new bound, both filled by the event lambda in
// CreateClampsThePeriodAndStartsItsTask.
const char* const lowerClamped = "Нижняя граница для отчета '%1' установлена в %2";
const char* const upperClamped = "Верхняя граница для отчета '%1' установлена в %2";

// Each test starts with the report, report data, task and score tables emptied, and one score
// named 'score one' whose period runs from 1 Jan to 31 Mar 2024.
class Reports : public TaskFixture
{
protected:
    void SetUp() override
    {
        // Without a connected client the test stops here, before any table is touched.
        ASSERT_NE(_client, nullptr);
        execWhenFree(
            "DELETE FROM REPORT_DATA; DELETE FROM REPORT; DELETE FROM TASK; DELETE FROM SCORE;");
        _score = QUuid::createUuid();
        // This period is the range that ordered report periods are clamped to, and its name is
        // what the created order returns as scoreName.
        exec(QString("INSERT INTO SCORE (ID, NAME, PERIOD_BEGIN, PERIOD_END)"
                     " VALUES (%1, 'score one', %2, %3);")
                 .arg(uuidSql(_score), timeSql(at(2024, 1, 1)), timeSql(at(2024, 3, 31))));
    }

    // A complete, valid order against the fixture's score; the refusal cases change only the field
    // under test, so each one fails on a single rule.
    TaskReportCreate order(const QString& name) const
    {
        TaskReportCreate r;
        r.name = name;
        r.scoreId = _score;
        r.type = ReportType::Lpu;
        r.ranging = ReportRanging::MeeRisk;
        r.present = ReportPresent::Tabular;
        // Stored as given in REPORT.CODE_LPU, which the creation test reads back.
        r.lpu = "101,102";
        return r;
    }

    // A stored report: its id; 'created' orders the list
    QUuid seedReport(const QString& name, const TestUser* owner, const QDateTime& created,
                     const QDateTime& begin, const QDateTime& end, int type = 1, int status = 2,
                     const QUuid& task = QUuid())
    {
        // The row is written straight into REPORT, bypassing the service. Type 1 comes back as
        // ReportType::Lpu and type 3 as Vidmp, and status 2 as Success (see ListFiltersAndPages).
        // Status 1 is the state that delete refuses with report_task_running. A null owner or task
        // leaves a null uuid in that column.
        const QUuid id = QUuid::createUuid();
        // The five strings fill %1 to %5, each single .arg fills the lowest marker left, and the
        // three times fill %7 to %9, so the last .arg(status) lands on %10.
        exec(QString("INSERT INTO REPORT (ID, TASK_ID, USER_ID, SCORE_ID, NAME, REPORT_TYPE,"
                     " CREATE_DATE, PERIOD_BEGIN, PERIOD_END, EXEC_STATUS)"
                     " VALUES (%1, %2, %3, %4, %5, %6, %7, %8, %9, %10);")
                 .arg(uuidSql(id), uuidSql(task), uuidSql(owner ? owner->id : QUuid()),
                      uuidSql(_score), textSql(name))
                 .arg(type)
                 .arg(timeSql(created), timeSql(begin), timeSql(end))
                 .arg(status));
        return id;
    }

    QUuid _score;
};

} // namespace

TEST_F(Reports, CreateClampsThePeriodAndStartsItsTask)
{
    struct Case
    {
        const char* name;
        QDateTime begin, end;
        QDateTime expBegin, expEnd;
        bool lowerEvent, upperEvent;
    };
    // Traced against the score's 1 Jan to 31 Mar: a null period takes both bounds and writes both
    // events; 'wider' (1 Dec to 2 Apr) is cut at both ends; 'begin after the score's end' keeps
    // its 1 May begin and only its end moves to 31 Mar, leaving begin after end.
    const Case cases[] = {
        {"null period", {}, {}, at(2024, 1, 1), at(2024, 3, 31), true, true},
        {"the score's period", at(2024, 1, 1), at(2024, 3, 31), at(2024, 1, 1), at(2024, 3, 31),
         false, false},
        {"inside", at(2024, 2, 1), at(2024, 2, 29), at(2024, 2, 1), at(2024, 2, 29), false, false},
        {"begin after the score's end", at(2024, 5, 1), at(2024, 6, 1), at(2024, 5, 1),
         at(2024, 3, 31), false, true},
        {"wider", at(2023, 12, 1), at(2024, 4, 2), at(2024, 1, 1), at(2024, 3, 31), true, true},
    };
    int n = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Leading and trailing spaces are kept on purpose: the checks on REPORT.NAME and TASK.NAME
        // show the name is stored exactly as sent, untrimmed.
        const QString name = QString(" report %1 ").arg(++n);
        TaskReportCreate r = order(name);
        // Set to bob, yet the answer and the row carry alice's id: the report belongs to the
        // sending user, not to the userId in the order.
        r.userId = bob().id;
        r.period.begin = c.begin;
        r.period.end = c.end;
        const Message::Ptr answer = requestAs(alice(), r);
        ASSERT_TRUE(isSuccess(answer)) << codeOf(answer).toString().toStdString();
        TaskReportCreate back;
        ASSERT_TRUE(readFromMessage(answer, back));
        EXPECT_FALSE(back.id.isNull());
        EXPECT_FALSE(back.taskId.isNull());
        EXPECT_EQ(back.period.begin, c.expBegin);
        EXPECT_EQ(back.period.end, c.expEnd);
        EXPECT_EQ(back.scoreName, "score one");
        EXPECT_EQ(back.userId, alice().id);

        EXPECT_EQ(field("REPORT", back.id, "NAME"), name);
        // Compared with the USERS row rather than a literal, so both columns are read back in the
        // same text form.
        EXPECT_EQ(field("REPORT", back.id, "USER_ID"), field("USERS", alice().id, "ID"));
        EXPECT_EQ(field("REPORT", back.id, "CODE_LPU"), "101,102");
        EXPECT_EQ(field("TASK", back.taskId, "TASK_TYPE"), "create_report");
        EXPECT_EQ(field("TASK", back.taskId, "IS_PERIODIC").trimmed(), "0");
        EXPECT_EQ(field("TASK", back.taskId, "NAME"), name);
        // The task's PERIOD_END follows the clamped end, not the end that was sent.
        EXPECT_EQ(timeOf(field("TASK", back.taskId, "PERIOD_END")), c.expEnd);

        // The posted start makes the task due a minute ago
        EXPECT_TRUE(test::waitFor([&] {
            // Polled, since the start is set after the answer has already arrived.
            return count(QString("SELECT COUNT(*) FROM TASK WHERE ID = %1"
                                 " AND RUN_DATETIME < CREATE_DATE")
                             .arg(uuidSql(back.taskId)))
                   == 1;
        }));

        const auto event = [&](const char* text, const QDateTime& t) {
            // For the 'wider' case the upper event ends with "31.03.2024 00:00:00.000".
            return QString(text).arg(name, t.toString("dd.MM.yyyy hh:mm:ss.zzz"));
        };
        if (c.lowerEvent)
        {
            EXPECT_TRUE(waitEventRow(database(), event(lowerClamped, c.expBegin)));
        }
        if (c.upperEvent)
        {
            EXPECT_TRUE(waitEventRow(database(), event(upperClamped, c.expEnd)));
        }
        if (!c.lowerEvent && !c.upperEvent)
        {
            // Matched by prefix up to the closing quote after the name, so only lower-bound rows
            // for this case's report are counted; upper-bound rows are not checked here.
            EXPECT_EQ(eventRows(database(), QString("Нижняя граница для отчета '%1'").arg(name)),
                      0);
        }
    }
}

TEST_F(Reports, CreateRefusals)
{
    struct Case
    {
        const char* name;
        QString reportName;
        ReportType type;
        ReportRanging ranging;
        ReportPresent present;
        bool knownScore;
        QUuid code;
    };
    // Together the cases fix the order of checks: the blank name comes first, and 'no type,
    // unknown score' gets report_type_undef, so the type is checked before the score is looked up.
    // A 300-character name passes every check and fails only when the row is inserted.
    const Case cases[] = {
        {"blank name", "   ", ReportType::Lpu, ReportRanging::MeeRisk, ReportPresent::Tabular, true,
         error::report_name_undef.code},
        {"no type, unknown score", "r", ReportType::Undefined, ReportRanging::MeeRisk,
         ReportPresent::Tabular, false, error::report_type_undef.code},
        {"no ranging", "r", ReportType::Mkb, ReportRanging::Undefined, ReportPresent::Tabular, true,
         error::report_ranging_undef.code},
        {"no presentation", "r", ReportType::Mkb, ReportRanging::EkmpRisk, ReportPresent::Undefined,
         true, error::report_present_undef.code},
        {"unknown score", "r", ReportType::Mkb, ReportRanging::EkmpRisk, ReportPresent::Linear,
         false, error::score_not_found.code},
        {"name too long for the row", QString(300, 'n'), ReportType::Mkb, ReportRanging::EkmpRisk,
         ReportPresent::Linear, true, error::insert_sql_statement.code},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TaskReportCreate r = order(c.reportName);
        r.type = c.type;
        r.ranging = c.ranging;
        r.present = c.present;
        if (!c.knownScore)
            r.scoreId = QUuid::createUuid();
        EXPECT_EQ(codeOf(request(r)), c.code);
        // Even the failed insert leaves no REPORT or TASK row behind, so no task exists without
        // its report.
        EXPECT_EQ(count("SELECT COUNT(*) FROM REPORT"), 0);
        EXPECT_EQ(count("SELECT COUNT(*) FROM TASK"), 0);
    }
}

TEST_F(Reports, ListFiltersAndPages)
{
    // Created on 1 to 4 May, with monthly periods from January to April and types 1, 2, 1, 3; the
    // list is ordered by the created date, newest first.
    const QUuid r1 = seedReport("Alpha clinic", &alice(), at(2024, 5, 1), at(2024, 1, 1),
                                at(2024, 1, 31), 1);
    const QUuid r2 = seedReport("beta", &bob(), at(2024, 5, 2), at(2024, 2, 1), at(2024, 2, 29), 2);
    const QUuid r3 = seedReport("gamma ALPHA", &alice(), at(2024, 5, 3), at(2024, 3, 1),
                                at(2024, 3, 31), 1);
    const QUuid r4 = seedReport("delta", &bob(), at(2024, 5, 4), at(2024, 4, 1), at(2024, 4, 30),
                                3);
    const QUuid otherScore = QUuid::createUuid();
    // The second score has no period; moving r4 to it gives the score filter a single match.
    exec(QString("INSERT INTO SCORE (ID, NAME) VALUES (%1, 'score two');"
                 "UPDATE REPORT SET SCORE_ID = %1 WHERE ID = %2;")
             .arg(uuidSql(otherScore), uuidSql(r4)));

    struct Case
    {
        const char* name;
        std::function<void(ReportList&)> set;
        QList<QUuid> expected; // newest first
        int total;
    };
    // Traced from these cases: the total counts every match whatever the page (4 for an offset
    // past the end); the name filter is a case-insensitive substring, so "alpha" matches both
    // "Alpha clinic" and "gamma ALPHA"; both created-date bounds are inclusive, since r2 (2 May)
    // appears in both of those cases; a period ending 29 Feb and one beginning 1 Mar both overlap
    // 29 Feb to 1 Mar; and a period filter with only one bound set does not filter at all.
    const Case cases[] = {
        {"everything", [](ReportList&) {}, {r4, r3, r2, r1}, 4},
        {"page of two after one",
         [](ReportList& l) {
             l.paging.limit = 2;
             l.paging.offset = 1;
         },
         {r3, r2},
         4},
        {"page past the end",
         [](ReportList& l) {
             l.paging.limit = 10;
             l.paging.offset = 20;
         },
         {},
         4},
        {"name, any case", [](ReportList& l) { l.filter.name = "alpha"; }, {r3, r1}, 2},
        {"user", [this](ReportList& l) { l.filter.userId = bob().id; }, {r4, r2}, 2},
        {"type", [](ReportList& l) { l.filter.type = ReportType::Lpu; }, {r3, r1}, 2},
        {"score", [otherScore](ReportList& l) { l.filter.scoreId = otherScore; }, {r4}, 1},
        {"id", [r2](ReportList& l) { l.filter.id = r2; }, {r2}, 1},
        {"created from May 2",
         [](ReportList& l) { l.filter.createDate.begin = at(2024, 5, 2); },
         {r4, r3, r2},
         3},
        {"created up to May 2",
         [](ReportList& l) { l.filter.createDate.end = at(2024, 5, 2); },
         {r2, r1},
         2},
        {"period overlapping, ends included",
         [](ReportList& l) {
             l.filter.dataPeriod.begin = at(2024, 2, 29);
             l.filter.dataPeriod.end = at(2024, 3, 1);
         },
         {r3, r2},
         2},
        {"only one end of the period",
         [](ReportList& l) { l.filter.dataPeriod.begin = at(2024, 4, 1); },
         {r4, r3, r2, r1},
         4},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ReportList l;
        c.set(l);
        // Carol owns none of the seeded reports, yet every case lists reports owned by alice and
        // bob.
        const Message::Ptr answer = requestAs(carol(), l);
        ASSERT_TRUE(isSuccess(answer));
        ReportList back;
        ASSERT_TRUE(readFromMessage(answer, back));
        QList<QUuid> ids;
        for (const Report& r : back.items)
            ids.append(r.id);
        EXPECT_EQ(ids, c.expected);
        EXPECT_EQ(back.paging.total, c.total);
        // The filter comes back in the answer as it was sent.
        EXPECT_EQ(back.filter.name, l.filter.name);
    }

    ReportInfo info;
    info.id = r4;
    const Message::Ptr shown = request(info);
    ReportInfoA a;
    ASSERT_TRUE(readFromMessage(shown, a));
    EXPECT_EQ(a.name, "delta");
    EXPECT_EQ(a.scoreName, "score two");
    // Type 3 and status 2 as stored by seedReport.
    EXPECT_EQ(a.type, ReportType::Vidmp);
    EXPECT_EQ(a.execStatus, Report::ExecStatus::Success);
    info.id = QUuid::createUuid();
    EXPECT_EQ(codeOf(request(info)), QUuid(error::report_not_found.code));
}

TEST_F(Reports, DataInBothOrders)
{
    const QUuid id = seedReport("with data", &alice(), at(2024, 5, 1), at(2024, 1, 1),
                                at(2024, 1, 31));
    // Inserted out of order, so the expected orders can only come from sorting; %3 puts the value
    // into every text column, e.g. 2.5 gives 'n2.5', 'c2.5' and 'nl2.5'.
    for (double v : {0.5, 2.5, 1.5})
        exec(QString(
                 "INSERT INTO REPORT_DATA (ID, REPORT_ID, RESULT_NAME, RESULT_CODE, RESULT_VALUE,"
                 " CODE_LPU, NAME_LPU) VALUES (%1, %2, 'n%3', 'c%3', %3, 'l%3', 'nl%3');")
                 .arg(uuidSql(QUuid::createUuid()), uuidSql(id))
                 .arg(v));

    struct Case
    {
        ReportSort sort;
        QList<double> values;
        QUuid report;
    };
    const Case cases[] = {
        {ReportSort::Ascending, {0.5, 1.5, 2.5}, id},
        {ReportSort::Descending, {2.5, 1.5, 0.5}, id},
        {ReportSort::Descending, {}, QUuid::createUuid()},
    };
    for (const Case& c : cases)
    {
        ReportData d;
        d.reportId = c.report;
        d.reportSort = c.sort;
        const Message::Ptr answer = request(d);
        ASSERT_TRUE(isSuccess(answer));
        ReportData back;
        ASSERT_TRUE(readFromMessage(answer, back));
        QList<double> values;
        for (const ReportDataItem& item : back.items)
            values.append(item.value);
        EXPECT_EQ(values, c.values);
        // The prefixes show that the name, LPU code and LPU name columns reach the matching fields
        // of the item.
        if (!back.items.isEmpty())
        {
            EXPECT_TRUE(back.items[0].codeLpu.startsWith("l"));
            EXPECT_TRUE(back.items[0].nameLpu.startsWith("nl"));
            EXPECT_TRUE(back.items[0].name.startsWith("n"));
        }
    }
}

TEST_F(Reports, RenameAndDeleteFollowTheOwner)
{
    const QUuid task = seedTask({"create_report", &alice(), "report task"});
    // Only this report is linked to a task and given a data row, so the final checks show that
    // deleting it removes both.
    const QUuid mine = seedReport("mine", &alice(), at(2024, 5, 1), at(2024, 1, 1), at(2024, 1, 31),
                                  1, 2, task);
    const QUuid building = seedReport("building", &alice(), at(2024, 5, 2), at(2024, 1, 1),
                                      at(2024, 1, 31), 1, 1);
    const QUuid ofBob = seedReport("of bob", &bob(), at(2024, 5, 3), at(2024, 1, 1),
                                   at(2024, 1, 31));
    exec(QString("INSERT INTO REPORT_DATA (ID, REPORT_ID) VALUES (%1, %2);")
             .arg(uuidSql(QUuid::createUuid()), uuidSql(mine)));

    struct RenameCase
    {
        const char* name;
        QUuid id;
        const TestUser* by;
        QString newName;
        QUuid code;
    };
    // The cases run in order against the same rows: an empty name is accepted and stored as empty,
    // which is the name 'mine' has when the delete cases run.
    const RenameCase renames[] = {
        {"own report", mine, &alice(), "mine renamed", QUuid()},
        {"empty name", mine, &alice(), "", QUuid()},
        {"another user's report", ofBob, &alice(), "taken", error::report_not_found.code},
        {"no such report", QUuid::createUuid(), nullptr, "x", error::report_not_found.code},
        {"administrator", ofBob, nullptr, "bob's, renamed", QUuid()},
    };
    for (const RenameCase& c : renames)
    {
        SCOPED_TRACE(c.name);
        ReportEdit e;
        e.id = c.id;
        // Alice's id in every case, so only the sender changes the outcome: alice on bob's report
        // gets report_not_found, while the case sent with a null user renames it.
        e.userId = alice().id;
        e.name = c.newName;
        const Message::Ptr answer = requestBy(c.by, e);
        EXPECT_EQ(codeOf(answer), c.code);
        if (c.code.isNull())
        {
            EXPECT_EQ(field("REPORT", c.id, "NAME"), c.newName);
        }
    }
    EXPECT_EQ(field("REPORT", ofBob, "NAME"), "bob's, renamed");

    struct DeleteCase
    {
        const char* name;
        QUuid id;
        const TestUser* by;
        QUuid code;
        bool gone;
    };
    // Order matters: 'building' has status 1 and is refused, and bob's report is refused for
    // alice, both rows kept; deleting an id that does not exist still succeeds and still writes
    // the deleted event with that id.
    const DeleteCase deletes[] = {
        {"being built", building, &alice(), error::report_task_running.code, false},
        {"another user's report", ofBob, &alice(), error::report_not_found.code, false},
        {"own report", mine, &alice(), QUuid(), true},
        {"no such report", QUuid::createUuid(), &alice(), QUuid(), true},
    };
    for (const DeleteCase& c : deletes)
    {
        SCOPED_TRACE(c.name);
        ReportDelete d;
        d.id = c.id;
        d.userId = alice().id;
        const Message::Ptr answer = requestBy(c.by, d);
        EXPECT_EQ(codeOf(answer), c.code);
        // field gives a null value when the row does not exist, so an unknown id counts as gone.
        EXPECT_EQ(field("REPORT", c.id, "ID").isNull(), c.gone);
        if (c.code == QUuid(error::report_task_running.code))
        {
            // This refusal is marked Failed in the message itself, besides carrying the error
            // code.
            EXPECT_EQ(answer->execStatus(), Message::ExecStatus::Failed);
        }
        if (c.gone)
        {
            EXPECT_TRUE(waitEventRow(
                database(), QString("Отчет '%1' удален").arg(c.id.toString(QUuid::WithoutBraces))));
        }
    }
    // The task linked to 'mine' went with it, and none of its data rows are left.
    EXPECT_TRUE(field("TASK", task, "ID").isNull());
    EXPECT_EQ(
        count(QString("SELECT COUNT(*) FROM REPORT_DATA WHERE REPORT_ID = %1").arg(uuidSql(mine))),
        0);
}
