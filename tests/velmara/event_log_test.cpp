/*
 * Checks the event log: the description EventLog builds from its markers, the text its attachments
 * add to a printed line, and the EventLogSaver that turns log lines carrying EventLog into
 * EVENT_LOG rows with user, task, level, location, return code and life. Each test puts a fresh
 * UUID into its descriptions, reads only rows containing it, and in TearDown deletes them along
 * with the users and tasks it added. Some tests go through the logger thread and wait for its
 * flush; others build a MessageList by hand and pass it to the saver's batch writer on the test
 * thread, so a batch can hold bad rows or meet an unreachable database.
 */
#include "db_test_env.h"
#include "log_capture.h"
#include "test_support.h"

#include "common/event_log.h"
#include "common/user_rights.h"

#include "commands/hash64.h"
#include "shared/qt/logger/logger_operators.h"
#include "database/connect.h"
#include "database/sql_func.h"

#include <QDir>
#include <QFile>
#include <QSqlQuery>

#include <algorithm>

#include <vector>

using namespace db::firebird;

namespace {

// The saver with its batch writer reachable from the test thread
class DirectSaver : public alog::EventLogSaver
{
public:
    // Name and level differ from the saver attachSaver adds, and this one is never added to the
    // logger.
    DirectSaver() : alog::EventLogSaver("eventlog-direct", alog::Verbose) {}
    using alog::EventLogSaver::flushImpl;
};

struct SeedUser
{
    QUuidEx id;
    quint64 hashId;
};

// One stored row, columns as text ("NULL" for NULL)
struct StoredRow
{
    QString userId, taskId, level, description, location, retCode, life;
    QDateTime createDate;
};

// UUIDs are printed without braces, the same form the tests use for their expected ids.
QString text(const QSqlQuery& q, int i)
{
    if (q.isNull(i))
        return "NULL";
    const QVariant v = q.value(i);
    if (v.metaType() == QMetaType::fromType<QUuidEx>())
        return v.value<QUuidEx>().toString(QUuid::WithoutBraces);
    return v.toString();
}

// Rows whose description holds the marker of the running test; removed by it.
// Test programs share the database: a test touches only its own rows.
class EventLogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Loaded before the driver opens, and again in TearDown, because one test points the
        // settings at an unreachable server.
        dbtest::loadDatabaseConfig();
        _drv = dbtest::openDriver();
        // Unique per test, so rows of other tests or test programs sharing the database never
        // match CONTAINING.
        _marker = QUuid::createUuid().toString(QUuid::WithoutBraces);
    }

    void TearDown() override
    {
        // The saver goes first, so no event line reaches the table after it is cleaned.
        alog::logger().removeSaver("eventlog");
        exec("DELETE FROM EVENT_LOG WHERE DESCRIPTION CONTAINING ?", _marker);
        for (const QUuidEx& id : _users)
            exec("DELETE FROM USERS WHERE ID = ?", id);
        for (const QUuidEx& id : _tasks)
            exec("DELETE FROM TASK WHERE ID = ?", id);
        // Restores the settings a test may have changed, such as the unreachable address used in
        // DatabaseDownGivesOneErrorLineAndNoRows.
        dbtest::loadDatabaseConfig();
        dbpool().close();
    }

    template<typename... Args>
    void exec(const char* sql, const Args&... args)
    {
        QSqlQuery q {createResult(_drv)};
        // A failed ASSERT returns only from this helper; the calling test carries on.
        ASSERT_TRUE(sql::exec(q, sql, args...)) << sql;
    }

    // The rows of this test in the order of their descriptions
    std::vector<StoredRow> rows()
    {
        std::vector<StoredRow> res;
        QSqlQuery q {createResult(_drv)};
        // ORDER BY DESCRIPTION sorts by the text after the marker, so "<marker> a" comes before
        // "<marker> b" and line(0) to line(4) keep their number order.
        EXPECT_TRUE(sql::exec(q,
                              "SELECT USER_ID, TASK_ID, LOG_LEVEL, DESCRIPTION, LOCATION,"
                              " TASK_RET_CODE, TASK_LIFE, CREATE_DATE FROM EVENT_LOG"
                              " WHERE DESCRIPTION CONTAINING ? ORDER BY DESCRIPTION",
                              _marker));
        // Every column but CREATE_DATE is read as text, NULL included, so expected values can be
        // given as strings.
        while (q.next())
            res.push_back({text(q, 0), text(q, 1), text(q, 2), text(q, 3), text(q, 4), text(q, 5),
                           text(q, 6), q.value(7).toDateTime()});
        return res;
    }

    std::vector<QString> descriptions()
    {
        std::vector<QString> res;
        for (const StoredRow& r : rows())
            res.push_back(r.description);
        return res;
    }

    // "<marker> <n>"
    QString line(int n) const { return QString("%1 %2").arg(_marker).arg(n); }

    // A user known to the rights cache
    SeedUser addUser(const QString& name)
    {
        const QUuidEx id = QUuid::createUuid();
        // The hash is taken from the id, so the USERS row and an EventUser built from the hash
        // name the same user.
        const SeedUser user {id, hash64(id)};
        _users << user.id;
        // The login is the id as text, so it is unique across runs.
        exec("INSERT INTO USERS (ID, HASH_ID, LOGIN, NAME) VALUES (?, ?, ?, ?)", user.id,
             user.hashId, user.id.toString(), name);
        // Called after the insert, so the rights cache loads the new row.
        EXPECT_TRUE(uright().updatePermissions(user.hashId));
        return user;
    }

    QUuidEx addTask(const QString& name)
    {
        const QUuidEx id = QUuid::createUuid();
        _tasks << id;
        exec("INSERT INTO TASK (ID, TASK_TYPE, NAME) VALUES (?, 'learn_model', ?)", id, name);
        return id;
    }

    static void attachSaver()
    {
        // The saver takes lines up to Verbose, so a debug line is left out, as line f of
        // EventLinesBecomeRows shows.
        alog::logger().addSaver(alog::SaverPtr(new alog::EventLogSaver("eventlog", alog::Verbose)));
        alog::logger().start();
    }

    static void waitLogger()
    {
        alog::logger().flush();
        // flush hands over what is pending and waitingFlush blocks until the logger thread has
        // written it, so the rows exist before the test reads them.
        alog::logger().waitingFlush();
    }

    // An event line of the batch writer: module "EventLog" unless given
    static alog::Message* message(const QString& text, alog::EventLogSaver::Data* data = nullptr,
                                  const char* module = "EventLog")
    {
        // Built without the logger, for batches passed straight to DirectSaver::flushImpl.
        alog::Message* m = new alog::Message;
        m->level = alog::Info;
        m->str = text.toStdString();
        m->module = module;
        m->file = "direct.cpp";
        m->line = 7;
        gettimeofday(&m->timeVal, nullptr);
        // The message takes ownership of data; with nullptr the line carries no attachment.
        m->something.reset(data);
        return m;
    }

    Driver::Ptr _drv;
    QString _marker;
    QList<QUuidEx> _users;
    QList<QUuidEx> _tasks;
};

} // namespace

TEST(EventLogText, ArgumentsFillTheMarkersInOrder)
{
    const QUuidEx id {"{5e0b7c8a-1d2f-4a6b-9c3d-7e8f9a0b1c2d}"};
    // Dates print day first as dd.MM.yyyy, and a date-time adds the time with milliseconds.
    const struct
    {
        QString made;
        QString expected;
    } cases[] = {
        {EventLog("Нет маркеров").descript(), "Нет маркеров"},
        {EventLog("%1 и %2", 5, id).descript(), "5 и 5e0b7c8a-1d2f-4a6b-9c3d-7e8f9a0b1c2d"},
        // each argument takes the lowest-numbered marker left
        {EventLog("%2-%1", "a", "b").descript(), "b-a"},
        {EventLog("Группа '%1'", "Тест").descript(), "Группа 'Тест'"},
        {EventLog("[%1]", QString("строка")).descript(), "[строка]"},
        {EventLog("%1", QDateTime(QDate(2020, 2, 1), QTime(8, 30, 0, 250))).descript(),
         "01.02.2020 08:30:00.250"},
        {EventLog("%1", QDate(2020, 2, 1)).descript(), "01.02.2020"},
        {EventLog("%1", -3).descript(), "-3"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.made, c.expected);
}

TEST_F(EventLogTest, AttachmentTextOfAPrintedLine)
{
    const SeedUser user = addUser("Иван Петров");
    const QUuidEx task {"{11111111-2222-3333-4444-555555555555}"};
    const QUuidEx content {"{66666666-7777-8888-9999-000000000000}"};

    // Only the fields set here are printed; the user's name comes from the user id added by
    // addUser.
    alog::EventLogSaver::Data all;
    all.taskId = task;
    all.taskName = "Обучение";
    all.contentId = content;
    all.userId = user.id;

    alog::EventLogSaver::Data unknownUser;
    unknownUser.userId = QUuid::createUuid();

    alog::EventLogSaver::Data codesOnly;
    codesOnly.taskRetCode = 0;
    codesOnly.taskLife = 1;

    EXPECT_TRUE(all.canModifyMessage());
    // The task id is printed without braces and the content id with them, in the order task, task
    // name, content, user.
    EXPECT_EQ(all.modifyMessage("Текст"),
              "Текст. TaskId: 11111111-2222-3333-4444-555555555555. TaskName: 'Обучение'"
              ". ContentId: {66666666-7777-8888-9999-000000000000}. User: 'Иван Петров'");
    // A user missing from USERS still gets the User part, with an empty name.
    EXPECT_EQ(unknownUser.modifyMessage("Текст"), "Текст. User: ''");
    // Return code and life add nothing to the printed text.
    EXPECT_EQ(codesOnly.modifyMessage("Текст"), "Текст");
}

TEST_F(EventLogTest, InactiveLineIsLeftAlone)
{
    attachSaver();
    {
        // A debug line whose toLogger is false; streaming into it must attach nothing.
        alog::Line l = alog::logger().debug(alog_line_location, nullptr);
        ASSERT_FALSE(l.toLogger());
        l << EventLog("%1", line(1)) << EventUser(QUuidEx(QUuid::createUuid()))
          << EventContent(QUuid::createUuid());
        // Neither module nor attachment was set, so the line carries nothing for the saver to
        // store.
        EXPECT_EQ(l.impl->module, nullptr);
        EXPECT_FALSE(l.impl->something);
    }
    waitLogger();
    EXPECT_TRUE(rows().empty());
}

TEST_F(EventLogTest, EventLinesBecomeRows)
{
    const SeedUser user = addUser("Мария");
    const QUuidEx task = addTask("Задача теста");
    const QUuidEx content = QUuid::createUuid();
    const QUuidEx unknownUser = QUuid::createUuid();

    // Named by the marker, so no two test runs share the file.
    const QString logPath = QDir::temp().filePath(_marker + ".log");
    // A file saver beside the event saver, for checking the printed text with its attachments.
    alog::logger().addSaver(alog::SaverPtr(
        new alog::SaverFile("eventlog-file", logPath.toStdString(), alog::Verbose, false)));
    attachSaver();

    // The location of row a is checked against this line number.
    const int lineA = __LINE__ + 1;
    log_info << EventLog("%1 a", _marker) << EventUser(user.hashId) << EventTask(task, 0, 1)
             << EventContent(content);
    log_error << EventLog("%1 b", _marker);
    // The hash belongs to an id missing from USERS, so the row stores no user id; a return code
    // and life of -1 are stored as NULL.
    log_verbose << EventLog("%1 c", _marker) << EventTask(task, -1, -1)
                << EventUser(hash64(unknownUser));
    // A return code of 5 and a life of 0 are stored as given, unlike -1.
    log_warn << EventLog("%1 d", _marker) << EventTask(task, 5, 0);
    // Not events: no EventLog, or a level no saver takes
    log_info << _marker << " e" << EventUser(user.id) << EventContent(content);
    log_debug << EventLog("%1 f", _marker);
    waitLogger();
    // Removed only after the wait, so the file holds every line before it is read.
    alog::logger().removeSaver("eventlog-file");

    const QString t = task.toString(QUuid::WithoutBraces);
    const QString u = user.id.toString(QUuid::WithoutBraces);
    const QString location = QString("event_log_test.cpp:%1").arg(lineA);
    const std::vector<StoredRow> stored = rows();
    // Four rows, since lines e and f are not stored as events.
    ASSERT_EQ(stored.size(), 4u);

    // Levels are stored as numbers: error 1, warning 2, info 3, verbose 4.
    const struct
    {
        QString userId, taskId, level, description, retCode, life;
    } expected[] = {
        {u, t, "3", _marker + " a", "0", "1"},
        {"NULL", "NULL", "1", _marker + " b", "NULL", "NULL"},
        {"NULL", t, "4", _marker + " c", "NULL", "NULL"},
        {"NULL", t, "2", _marker + " d", "5", "0"},
    };
    for (size_t i = 0; i < stored.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(stored[i].userId, expected[i].userId);
        EXPECT_EQ(stored[i].taskId, expected[i].taskId);
        EXPECT_EQ(stored[i].level, expected[i].level);
        EXPECT_EQ(stored[i].description, expected[i].description);
        EXPECT_EQ(stored[i].retCode, expected[i].retCode);
        EXPECT_EQ(stored[i].life, expected[i].life);
        // Within a minute of now, which leaves room for a slow database.
        EXPECT_LT(qAbs(stored[i].createDate.secsTo(QDateTime::currentDateTime())), 60);
    }
    // Only row a is checked for location: the file name and the line of its log_info.
    EXPECT_EQ(stored[0].location, location);

    // The log file shows the attachments after the text
    QFile f {logPath};
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString printed = QString::fromUtf8(f.readAll());
    f.close();
    // The file is removed right after reading, before the checks.
    f.remove();
    EXPECT_TRUE(printed.contains(QString("%1 a. TaskId: %2. TaskName: 'Задача теста'"
                                         ". ContentId: %3. User: 'Мария'")
                                     .arg(_marker, t, content.toString())));
    // Line e stores no row, yet its printed text still carries the content and user attachments.
    EXPECT_TRUE(printed.contains(
        QString("%1 e. ContentId: %2. User: 'Мария'").arg(_marker, content.toString())));
}

TEST_F(EventLogTest, TaskNameIsQueriedAgainWhileEmpty)
{
    const QUuidEx id = QUuid::createUuid();
    // An id not yet in TASK gives an empty name.
    EXPECT_TRUE(EventTask(id, -1, -1).name().isEmpty());

    _tasks << id;
    exec("INSERT INTO TASK (ID, TASK_TYPE, NAME) VALUES (?, 'score_calc', 'Поздняя задача')", id);
    // Built after the insert, it finds the name, since an empty name is looked up again rather
    // than kept.
    const EventTask task {id, 3, 1};
    EXPECT_EQ(task.name(), "Поздняя задача");
    EXPECT_EQ(task.id(), id);
    EXPECT_EQ(task.retCode(), 3);
    EXPECT_EQ(task.isLife(), 1);
}

TEST_F(EventLogTest, BadRowInABatchLosesOnlyItself)
{
    // A description longer than the column fails its insert
    const QString tooLong(9000, QLatin1Char('x'));
    // Bad rows first, in the middle, last, at two places, and at all five.
    const std::vector<std::vector<int>> badRows = {{0}, {2}, {4}, {1, 3}, {0, 1, 2, 3, 4}};

    for (const std::vector<int>& bad : badRows)
    {
        SCOPED_TRACE(::testing::PrintToString(bad));
        // Rows of the previous case are removed, so each case checks only its own.
        exec("DELETE FROM EVENT_LOG WHERE DESCRIPTION CONTAINING ?", _marker);

        alog::MessageList batch;
        std::vector<QString> expected;
        for (int i = 0; i < 5; ++i)
        {
            const bool isBad = std::find(bad.begin(), bad.end(), i) != bad.end();
            // The long text follows line(i), so a bad row would still sort at its place.
            const QString text = line(i) + (isBad ? tooLong : QString());
            auto data = new alog::EventLogSaver::Data;
            // Odd rows store their index as return code, even rows -1, which is stored as NULL.
            data->taskRetCode = (i % 2) ? i : -1; // rows of two column sets
            batch.add(message(text, data));
            if (!isBad)
                expected.push_back(text);
        }
        // A line of another module is not an event, so expected does not list it.
        batch.add(message(line(9), nullptr, "Application"));

        // A new saver for each case; its flushImpl writes the batch on this thread.
        DirectSaver saver;
        saver.flushImpl(batch);
        // Only the good rows remain, in order; when all five are bad the list is empty.
        EXPECT_EQ(descriptions(), expected);
    }
}

TEST_F(EventLogTest, DatabaseDownGivesOneErrorLineAndNoRows)
{
    // Captures the saver's own error lines, which are counted by text below.
    test::LogCapture log {alog::Error};
    const dbtest::Connection c = dbtest::connection();
    // Port 1 on the local address, so the connection fails while user and database file stay as in
    // the real settings.
    ASSERT_TRUE(config::base().readString(
        QString(
            "database:\n  address: 127.0.0.1\n  port: 1\n  user: %1\n  password: x\n  file: %2\n")
            .arg(c.user, c.database)
            .toStdString()));
    // The pool is closed so the next connection uses the unreachable settings.
    dbpool().close();

    alog::MessageList batch;
    batch.add(message(line(1)));
    batch.add(message(line(2)));
    DirectSaver saver;
    saver.flushImpl(batch);

    // One error line for the whole batch of two, not one per line.
    EXPECT_EQ(log.count("Failed save to EventLog. Database not connected"), 1);
    dbtest::loadDatabaseConfig();
    dbpool().close();
    // rows() uses _drv, opened on the real database in SetUp.
    EXPECT_TRUE(rows().empty());
}

TEST_F(EventLogTest, LargeBurstIsStoredWhole)
{
    const QUuidEx task = addTask("Пакет");
    attachSaver();
    // 2500 lines written through the logger thread; every one must end up as a row.
    const int count = 2500;
    for (int i = 0; i < count; ++i)
        log_verbose << EventLog("%1 %2", _marker, i) << EventTask(task, i % 3 - 1, i % 2);
    waitLogger();

    QSqlQuery q {createResult(_drv)};
    ASSERT_TRUE(sql::exec(q,
                          "SELECT COUNT(*), COUNT(TASK_RET_CODE), COUNT(TASK_LIFE)"
                          " FROM EVENT_LOG WHERE DESCRIPTION CONTAINING ?",
                          _marker));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toInt(), count);
    // Of 0 to 2499, 834 values have i % 3 == 0, so 1666 rows hold a code, which is 2500 * 2 / 3 in
    // integer division.
    EXPECT_EQ(q.value(1).toInt(), count * 2 / 3); // codes 0 and 1 of each three
    // Life is 0 or 1 on every line, so all 2500 rows count.
    EXPECT_EQ(q.value(2).toInt(), count);
}
