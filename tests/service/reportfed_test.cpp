// Federal reports through the running service: the yearly numbering (fresh
// database, change of year, numbers given in the order), creation with the
// period clamped to the score's, listing, renaming with the file-name check
// and deletion.

#include "task_fixture.h"

#include "commands/report_fed.h"
#include "commands/task.h"

#include <QFile>
#include <QTemporaryDir>

using namespace communication;
using namespace communication::data;
using namespace test::service;

namespace {

// Midnight of the given day, the form in which the score and report periods are stored and
// returned.
QDateTime at(int y, int m, int d)
{
    return QDateTime(QDate(y, m, d), QTime(0, 0));
}

// The two digits of the current year in the names the service gives, so the expected names follow
// the clock.
QString yy()
{
    return QDate::currentDate().toString("yy");
}

class ReportsFed : public TaskFixture
{
protected:
    // Each test starts from an empty numbering: reports go before the tasks and score their
    // TASK_ID and SCORE_ID point to, then one score for January 2024 is inserted.
    void SetUp() override
    {
        ASSERT_NE(_client, nullptr);
        execWhenFree(
            "DELETE FROM REPORT_FED; DELETE FROM TASK; DELETE FROM SCORE;"
            " DELETE FROM SETTINGS WHERE NAME STARTING WITH 'dorn.report_fed.';");
        _score = QUuid::createUuid();
        exec(QString("INSERT INTO SCORE (ID, NAME, PERIOD_BEGIN, PERIOD_END)"
                     " VALUES (%1, 'fed score', %2, %3);")
                 .arg(uuidSql(_score), timeSql(at(2024, 1, 1)), timeSql(at(2024, 1, 31))));
    }

    // Gives -1 when the setting row is absent, so a counter never written is told apart from 0.
    static int setting(const QString& name)
    {
        const QString v =
            database()
                .scalar(QString("SELECT VALUE_INT FROM SETTINGS WHERE NAME = '%1'").arg(name))
                .trimmed();
        return v.isEmpty() ? -1 : v.toInt();
    }

    // Sends the name command with no body; the answer shows the next names without storing a
    // number, as the repeated preview checks.
    static ReportFedNameA preview()
    {
        Message::Ptr m = Message::create(command::ReportFedName, SerializationFormat::Json);
        m->setType(Message::Type::Command);
        m->setTag(_client->hashId());
        ReportFedNameA names;
        EXPECT_TRUE(readFromMessage(_client->request(m), names));
        return names;
    }

    // A create order for the fixture's score; an orderNum of 0 asks for the next automatic number,
    // any other value names the number itself.
    TaskReportFedCreate order(bool correction = false, qint32 orderNum = 0) const
    {
        TaskReportFedCreate r;
        r.name = "ordered name";
        r.scoreId = _score;
        r.isCorrection = correction;
        r.orderNum = orderNum;
        return r;
    }

    // The created report as answered
    TaskReportFedCreate create(const TaskReportFedCreate& r, const TestUser* by = nullptr)
    {
        const Message::Ptr answer = requestBy(by, r);
        EXPECT_TRUE(isSuccess(answer)) << codeOf(answer).toString().toStdString();
        TaskReportFedCreate back;
        EXPECT_TRUE(readFromMessage(answer, back));
        return back;
    }

    struct Seeded
    {
        QUuid id;
        QUuid taskId;
    };

    // Inserts the report row directly, with a seeded task and a fixed name; status 1 is refused
    // for deletion as still being built, status 2 is a stored report.
    Seeded seedReport(const TestUser* owner, int status)
    {
        Seeded s {QUuid::createUuid(), seedTask({"create_report_fed", owner, "fed task"})};
        exec(QString("INSERT INTO REPORT_FED (ID, TASK_ID, USER_ID, SCORE_ID, NAME, EXEC_STATUS)"
                     " VALUES (%1, %2, %3, %4, 'RPE240001', %5);")
                 .arg(uuidSql(s.id), uuidSql(s.taskId), uuidSql(owner->id), uuidSql(_score))
                 .arg(status));
        return s;
    }

    QUuid _score;
};

} // namespace

TEST_F(ReportsFed, NumberingOfAFreshDatabase)
{
    // A preview consumes no number
    const ReportFedNameA first = preview();
    // On a fresh database both counters stand at 1, so the preview offers 2: each preview is the
    // stored index plus one.
    EXPECT_EQ(first.rpeName, "RPE" + yy() + "0002");
    EXPECT_EQ(first.rpesName, "RPES" + yy() + "0002");
    EXPECT_EQ(first.rpeIndex, 2);
    EXPECT_EQ(first.rpesIndex, 2);
    EXPECT_EQ(first.dornCode, "01");
    EXPECT_EQ(preview().rpeName, first.rpeName);
    EXPECT_EQ(setting("dorn.report_fed.current_year"), QDate::currentDate().year());

    const TaskReportFedCreate made = create(order());
    EXPECT_EQ(made.name, first.rpeName);
    EXPECT_EQ(field("REPORT_FED", made.id, "NAME"), first.rpeName);
    EXPECT_EQ(field("REPORT_FED", made.id, "ORDER_NUM").trimmed(), "0");
    EXPECT_EQ(field("TASK", made.taskId, "TASK_TYPE"), "create_report_fed");
    EXPECT_EQ(field("TASK", made.taskId, "NAME"), first.rpeName);
    // A regular report stores rpe_index 2 and leaves rpes_index at 1; the next preview then offers
    // 3 and 2.
    EXPECT_EQ(setting("dorn.report_fed.rpe_index"), 2);
    EXPECT_EQ(setting("dorn.report_fed.rpes_index"), 1);

    const ReportFedNameA next = preview();
    EXPECT_EQ(next.rpeIndex, 3);
    EXPECT_EQ(next.rpesIndex, 2);
}

TEST_F(ReportsFed, NumberingAcrossAChangeOfYearAndWithGivenNumbers)
{
    // Counters left from last year: the first report of this year restarts both, so the numbers 57
    // and 9 are not continued.
    exec(QString(
             "INSERT INTO SETTINGS (NAME, VALUE_INT) VALUES ('dorn.report_fed.current_year', %1);"
             "INSERT INTO SETTINGS (NAME, VALUE_INT) VALUES ('dorn.report_fed.rpe_index', 57);"
             "INSERT INTO SETTINGS (NAME, VALUE_INT) VALUES ('dorn.report_fed.rpes_index', 9);")
             .arg(QDate::currentDate().year() - 1));

    struct Case
    {
        const char* name;
        bool correction;
        qint32 orderNum;
        QString expName;
        int rpeAfter;
        int rpesAfter;
    };
    // The first correction gets 0002, and rpe_index becomes 1 from the restart; a given number
    // above the counter raises it (7), one below it leaves it (3 keeps 8); 12345 keeps all five
    // digits.
    const Case cases[] = {
        {"first correction of the year", true, 0, "RPES" + yy() + "0002", 1, 2},
        {"first regular report of the year", false, 0, "RPE" + yy() + "0002", 2, 2},
        {"given number", false, 7, "RPE" + yy() + "0007", 7, 2},
        {"next automatic number", false, 0, "RPE" + yy() + "0008", 8, 2},
        {"smaller given number: the counter stays", false, 3, "RPE" + yy() + "0003", 8, 2},
        {"five digits", true, 12345, "RPES" + yy() + "12345", 8, 12345},
        {"automatic after the given correction", true, 0, "RPES" + yy() + "12346", 8, 12346},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const TaskReportFedCreate made = create(order(c.correction, c.orderNum));
        EXPECT_EQ(made.name, c.expName);
        EXPECT_EQ(field("REPORT_FED", made.id, "ORDER_NUM").trimmed().toInt(), c.orderNum);
        EXPECT_EQ(setting("dorn.report_fed.rpe_index"), c.rpeAfter);
        EXPECT_EQ(setting("dorn.report_fed.rpes_index"), c.rpesAfter);
    }

    // An order that fails stores no number
    TaskReportFedCreate unknown = order();
    // An unknown score fails the order before any number is stored: rpe_index stays 8 and only the
    // seven cases' reports exist.
    unknown.scoreId = QUuid::createUuid();
    EXPECT_EQ(codeOf(request(unknown)), QUuid(error::score_not_found.code));
    EXPECT_EQ(setting("dorn.report_fed.rpe_index"), 8);
    EXPECT_EQ(count("SELECT COUNT(*) FROM REPORT_FED"), int(std::size(cases)));
}

// A report name is never given twice (it names the report's file and
// archive): a number given in the order that is in use is refused, an
// automatic number moves on to the next free one
TEST_F(ReportsFed, ANameInUseIsNotGivenAgain)
{
    QTemporaryDir store;
    ASSERT_TRUE(store.isValid());
    // Names are checked against the store directory too, so an archive file there takes its
    // number.
    exec(QString("INSERT INTO SETTINGS (NAME, VALUE_STRING) VALUES"
                 " ('dorn.report_fed.store_dir', '%1');")
             .arg(store.path()));
    QFile archive {store.path() + "/RPE" + yy() + "0009.oms"};
    ASSERT_TRUE(archive.open(QIODevice::WriteOnly));
    archive.close();

    const TaskReportFedCreate five = create(order(false, 5));
    ASSERT_EQ(five.name, "RPE" + yy() + "0005");
    // Report 5 is renamed to number 7, so 7 is taken by a name while the counter stands at 5.
    exec("UPDATE REPORT_FED SET NAME = 'RPE" + yy() + "0007' WHERE ID = " + uuidSql(five.id) + ";");

    struct Case
    {
        const char* name;
        bool correction;
        qint32 orderNum;
        QString expName; // empty: refused
    };
    // RPES names are separate, so a correction may use 7; after the free 6 raises the counter, the
    // automatic order skips the taken 7 to 8, and the next skips the archived 9 to 10.
    const Case cases[] = {
        {"given number of a report", false, 7, ""},
        {"given number of an archive", false, 9, ""},
        {"the same number as a correction", true, 7, "RPES" + yy() + "0007"},
        {"a free given number", false, 6, "RPE" + yy() + "0006"},
        {"automatic: past the report of 7", false, 0, "RPE" + yy() + "0008"},
        {"automatic: past the archive of 9", false, 0, "RPE" + yy() + "0010"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const int before = count("SELECT COUNT(*) FROM REPORT_FED");
        const int rpeBefore = setting("dorn.report_fed.rpe_index");
        const Message::Ptr answer = request(order(c.correction, c.orderNum));
        if (c.expName.isEmpty())
        {
            ASSERT_FALSE(answer.empty());
            ASSERT_EQ(answer->execStatus(), Message::ExecStatus::Error);
            EXPECT_EQ(codeOf(answer), QUuid(error::report_name_undef.code));
            data::MessageError e;
            ASSERT_TRUE(readFromMessage(answer, e));
            // For orderNum 7 the text names 'RPE' plus the year plus 0007: the number is padded to
            // four digits.
            EXPECT_EQ(e.description, QString("Номер %1 уже занят: отчет 'RPE%2%3' уже существует")
                                         .arg(c.orderNum)
                                         .arg(yy())
                                         .arg(c.orderNum, 4, 10, QChar('0')));
            // A refused order adds no report and leaves rpe_index unchanged.
            EXPECT_EQ(count("SELECT COUNT(*) FROM REPORT_FED"), before);
            EXPECT_EQ(setting("dorn.report_fed.rpe_index"), rpeBefore);
            continue;
        }
        ASSERT_TRUE(isSuccess(answer)) << codeOf(answer).toString().toStdString();
        TaskReportFedCreate made;
        ASSERT_TRUE(readFromMessage(answer, made));
        EXPECT_EQ(made.name, c.expName);
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM REPORT_FED WHERE NAME = 'RPE" + yy() + "0007'"), 1);
}

TEST_F(ReportsFed, CreateFromTheTriggerTakesTheScorePeriod)
{
    // No user and no period: the report takes the score's whole period and keeps USER_ID empty,
    // and the service logs both bounds it set.
    TaskReportFedCreate r = order();
    r.name = "Task Report Fed";
    r.isPeriodic = true;
    const TaskReportFedCreate made = create(r);
    EXPECT_EQ(made.period.begin, at(2024, 1, 1));
    EXPECT_EQ(made.period.end, at(2024, 1, 31));
    EXPECT_EQ(made.scoreName, "fed score");
    EXPECT_TRUE(made.userId.isNull());
    EXPECT_TRUE(field("REPORT_FED", made.id, "USER_ID").isNull());
    EXPECT_EQ(field("REPORT_FED", made.id, "IS_PERIODIC").trimmed(), "1");
    EXPECT_TRUE(waitEventRow(database(), QString("Нижняя граница для фед-отчета 'Task Report Fed'"
                                                 " установлена в 01.01.2024 00:00:00.000")));
    EXPECT_TRUE(waitEventRow(database(), QString("Верхняя граница для фед-отчета 'Task Report Fed'"
                                                 " установлена в 31.01.2024 00:00:00.000")));

    // A user's order is the user's
    TaskReportFedCreate own = order();
    // The userId in the body names bob, but the report belongs to alice, who sends it; her period
    // lies inside the score's and is kept.
    own.userId = bob().id;
    own.period.begin = at(2024, 1, 10);
    own.period.end = at(2024, 1, 20);
    const TaskReportFedCreate mine = create(own, &alice());
    EXPECT_EQ(mine.userId, alice().id);
    EXPECT_EQ(mine.period.begin, at(2024, 1, 10));
    EXPECT_EQ(mine.period.end, at(2024, 1, 20));

    // The report without a user is left out of alice's list, so one item and a total of 1.
    ReportFedList l;
    l.filter.userId = alice().id;
    const Message::Ptr answer = request(l);
    ReportFedList back;
    ASSERT_TRUE(readFromMessage(answer, back));
    ASSERT_EQ(back.items.count(), 1);
    EXPECT_EQ(back.items[0].id, mine.id);
    EXPECT_EQ(back.paging.total, 1);

    const Seeded stored = seedReport(&alice(), 2);
    exec(QString("UPDATE REPORT_FED SET XML_DATA = '<doc>ок</doc>' WHERE ID = %1;")
             .arg(uuidSql(stored.id)));
    ReportFedInfo info;
    info.id = stored.id;
    ReportFedInfoA shown;
    ASSERT_TRUE(readFromMessage(request(info), shown));
    EXPECT_EQ(shown.xmlData, "<doc>ок</doc>");
    // A stored report with no task running shows -1 for both progress values.
    EXPECT_EQ(shown.progressCurrent, -1);
    EXPECT_EQ(shown.progressTotal, -1);
    info.id = QUuid::createUuid();
    EXPECT_EQ(codeOf(request(info)), QUuid(error::report_not_found.code));
}

TEST_F(ReportsFed, RenameAndDelete)
{
    // Stored reports whose tasks the scheduler never runs
    const Seeded mine = seedReport(&alice(), 2);
    const Seeded ofBob = seedReport(&bob(), 2);
    const Seeded building = seedReport(&alice(), 1);
    exec("INSERT INTO SETTINGS (NAME, VALUE_INT) VALUES ('dorn.report_fed.rpe_index', 4);");

    struct RenameCase
    {
        const char* name;
        QUuid id;
        const TestUser* by;
        QString newName;
        QUuid code;
    };
    // Names with a separator, or made only of dots, are refused; 'a..b' is a plain name; another
    // user's report counts as not found.
    const RenameCase renames[] = {
        {"path separator", mine.id, &alice(), "../etc/passwd", error::report_name_undef.code},
        {"trailing separator", mine.id, &alice(), "dir/", error::report_name_undef.code},
        {"dot", mine.id, &alice(), ".", error::report_name_undef.code},
        {"two dots", mine.id, &alice(), "..", error::report_name_undef.code},
        {"another user's report", ofBob.id, &alice(), "taken", error::report_not_found.code},
        {"no such report", QUuid::createUuid(), nullptr, "x", error::report_not_found.code},
        {"plain name", mine.id, &alice(), "RPE-renamed", QUuid()},
        {"dots inside a name", mine.id, &alice(), "a..b", QUuid()},
    };
    for (const RenameCase& c : renames)
    {
        SCOPED_TRACE(c.name);
        const QString before = field("REPORT_FED", c.id, "NAME");
        ReportFedEdit e;
        e.id = c.id;
        e.userId = alice().id;
        e.name = c.newName;
        EXPECT_EQ(codeOf(requestBy(c.by, e)), c.code);
        // The name changes only on success; a refused rename leaves the stored name.
        EXPECT_EQ(field("REPORT_FED", c.id, "NAME"), c.code.isNull() ? c.newName : before);
    }

    const int rpe = setting("dorn.report_fed.rpe_index");
    struct DeleteCase
    {
        const char* name;
        QUuid id;
        QUuid task;
        const TestUser* by;
        QUuid code;
        bool gone;
    };
    // A report whose task is running is refused; a successful delete removes the report and its
    // task together.
    const DeleteCase deletes[] = {
        {"being built", building.id, building.taskId, &alice(), error::report_task_running.code,
         false},
        {"another user's report", ofBob.id, ofBob.taskId, &alice(), error::report_not_found.code,
         false},
        {"own report", mine.id, mine.taskId, &alice(), QUuid(), true},
    };
    for (const DeleteCase& c : deletes)
    {
        SCOPED_TRACE(c.name);
        ReportFedDelete d;
        d.id = c.id;
        d.userId = alice().id;
        EXPECT_EQ(codeOf(requestBy(c.by, d)), c.code);
        EXPECT_EQ(field("REPORT_FED", c.id, "ID").isNull(), c.gone);
        EXPECT_EQ(field("TASK", c.task, "ID").isNull(), c.gone);
    }
    // Renames and deletes leave the numbering counter where it was.
    EXPECT_EQ(setting("dorn.report_fed.rpe_index"), rpe);
}
