// Reference lists and the event log through the running service: whole
// tables and the values of one score, searches by code and name, the event
// filters and paging, and a stop while a list worker fetches rows.

#include "admin_test_support.h"

#include "commands/event_log.h"
#include "commands/nsi.h"

#include <algorithm>
#include <functional>

using namespace communication;
using namespace test::service;

namespace {

// The score whose SCORE_DATA rows seed() inserts; the tests pass it as scoreId to narrow each
// reference list to the codes that occur in that score.
const QUuidEx scoreId {QUuid("5c0e0000-0000-4000-8000-000000000001")};
const QUuidEx otherUserId {QUuid("22222222-2222-4222-8222-222222222222")};
const QUuidEx taskId {QUuid("33333333-3333-4333-8333-333333333333")};
const QUuidEx bulkTaskId {QUuid("44444444-4444-4444-8444-444444444444")};

// The plain user's id (its USERS row)
const QUuidEx plainUserId =
    QUuidEx(QUuid::fromRfc4122(QByteArray::fromHex("0A0B0C0D0E0F10111213141516171819")));

// Start of the seeded events; events() falls back to the hour from here, which keeps the lines the
// service writes while it runs out of the window.
const QDateTime eventBase {QDate(2020, 3, 1), QTime(10, 0)};

// Builds one INSERT into SCORE_DATA for scoreId, with GKEY taken from GEN_UUID(); a null pointer
// becomes SQL NULL and any other text is quoted.
QString scoreRow(const char* vidmp, const char* profil, const char* lpu, const char* mkb)
{
    auto text = [](const char* v) { return v ? quoted(QString::fromUtf8(v)) : QString("NULL"); };
    return QString(
               "INSERT INTO SCORE_DATA (SCORE_ID, GKEY, VID_MP, PROFIL, CODE_LPU, MKB1)"
               " VALUES (%1, GEN_UUID(), %2, %3, %4, %5);")
        .arg(uuidLiteral(scoreId), text(vidmp), text(profil), text(lpu), text(mkb));
}

// 42 events a minute apart from eventBase: 30 of the plain user (the first
// 10 of them with the task), 5 of a user unknown to USERS, 7 without a user
QString eventRows()
{
    QString sql;
    for (int i = 0; i < 42; ++i)
    {
        // Line i belongs to the plain user for 0–29, to otherUserId for 30–34 and to no user for
        // 35–41; the filter tests count against this split.
        const QString user = (i < 30)   ? uuidLiteral(plainUserId)
                             : (i < 35) ? uuidLiteral(otherUserId)
                                        : QString("NULL");
        const QString task = (i < 10) ? uuidLiteral(taskId) : QString("NULL");
        sql += QString(
                   "INSERT INTO EVENT_LOG (CREATE_DATE, USER_ID, TASK_ID, LOG_LEVEL,"
                   " DESCRIPTION, LOCATION) VALUES ('%1', %2, %3, %4, 'event %5', 'file.cpp:%5');")
                   .arg(eventBase.addSecs(60 * i).toString("yyyy-MM-dd HH:mm:ss"), user, task)
                   .arg(1 + i % 5)
                   .arg(i);
    }
    return sql;
}

QString seed()
{
    // The reference rows go in out of code order, so the lists below check that the service sorts
    // them; the empty name of kind 3 and the apostrophes test quoting.
    QString sql =
        "INSERT INTO NSI_VIDMP VALUES (10, 'дневной стационар');"
        "INSERT INTO NSI_VIDMP VALUES (1, 'амбулаторная помощь');"
        "INSERT INTO NSI_VIDMP VALUES (2, 'Стационар');"
        "INSERT INTO NSI_VIDMP VALUES (3, '');"
        "INSERT INTO NSI_PROFILE VALUES (5, 'хирургия');"
        "INSERT INTO NSI_PROFILE VALUES (3, 'терапия');"
        "INSERT INTO NSI_LPU VALUES (1201, 'ПОЛИКЛИНИКА N1', 'П1');"
        "INSERT INTO NSI_LPU VALUES (500123, 'Больница 12', 'Б12');"
        "INSERT INTO NSI_LPU VALUES (777, 'CLINIC O''BRIEN', 'OB');"
        "INSERT INTO NSI_LPU VALUES (300, 'Hospital', 'H');"
        "INSERT INTO NSI_LPU VALUES (4401, 'ГОРОДСКАЯ БОЛЬНИЦА N4', 'ГБ4');"
        "INSERT INTO NSI_MKB VALUES ('A01', 'Брюшной тиф');"
        "INSERT INTO NSI_MKB VALUES ('A01.0', 'Брюшной тиф уточненный');"
        "INSERT INTO NSI_MKB VALUES ('A02', 'Другие сальмонеллезные инфекции');"
        "INSERT INTO NSI_MKB VALUES ('J45', 'Астма');"
        "INSERT INTO NSI_MKB VALUES ('J45.0', 'Астма с аллергическим компонентом');"
        "INSERT INTO NSI_MKB VALUES ('K29', 'Гастрит и дуоденит неуточненный хронический');"
        "INSERT INTO NSI_MKB VALUES ('Z''1', 'Код с апострофом');"
        "INSERT INTO TASK (ID, NAME) VALUES ("
        + uuidLiteral(taskId) + ", 'Задача 1');";
    // Across these rows VID_MP holds 2, 2, 10, 7, NULL, 'A1' and '2147483648'; the score tests
    // expect 2, 7 and 10 back, so the NULL, the letters and the value beyond qint32 give no item.
    sql += scoreRow("2", nullptr, "1201", "A01");
    sql += scoreRow("2", "5", "1201", "J45");
    sql += scoreRow("10", "3", "9999", "A01");
    // Code 7 is absent from NSI_VIDMP and LPU 9999 from NSI_LPU: they show how a score's code
    // without a reference row comes back.
    sql += scoreRow("7", "5", "500123", nullptr);
    sql += scoreRow(nullptr, "3", nullptr, "J45");
    // Codes of the fund server that are no numbers of the reference tables
    sql += scoreRow("A1", "Б2", "99999999999", nullptr);
    sql += scoreRow("2147483648", " ", "1O1", nullptr);
    return sql + eventRows();
}

// All tests of the suite share one running service and one seeded database; StopWhileFetching
// stops the service and so must run last.
class Nsi : public AdminService
{
protected:
    static void SetUpTestSuite() { startService(seed()); }
    static void TearDownTestSuite() { stopService(); }

    // Sends any list command and reads the answer back into the same type; on a failed answer it
    // returns a default-constructed T, so the test's own checks fail instead of reading a missing
    // body.
    template<typename T>
    T list(const T& request)
    {
        T result;
        Message::Ptr answer = AdminService::request(request, 30000);
        EXPECT_TRUE(isSuccess(answer));
        if (isSuccess(answer))
        {
            EXPECT_TRUE(readFromMessage(answer, result));
        }
        return result;
    }

    // Missing date bounds become the seeded hour, eventBase to eventBase + 3600 s; a limit of 0
    // gives every matching line, as EventFilters expects all 42 with it.
    data::EventLogList events(const data::EventFilter& filter, quint32 limit = 0,
                              quint32 offset = 0)
    {
        data::EventLogList request;
        request.filter = filter;
        if (!request.filter.createDate.begin.isValid())
            request.filter.createDate.begin = eventBase;
        if (!request.filter.createDate.end.isValid())
            request.filter.createDate.end = eventBase.addSecs(3600);
        request.paging.limit = limit;
        request.paging.offset = offset;
        return list(request);
    }
};

// Collects the id of each item in answer order, so one comparison checks both content and sorting.
template<typename Item>
QList<qint32> idsOf(const QList<Item>& items)
{
    QList<qint32> ids;
    for (const Item& item : items)
        ids << item.id;
    return ids;
}

} // namespace

TEST_F(Nsi, VidmpAndProfile)
{
    const data::NsiVidmpList vidmp = list(data::NsiVidmpList());
    // Sorted by number, not by text: 10 comes after 3.
    EXPECT_EQ(idsOf(vidmp.items), (QList<qint32> {1, 2, 3, 10}));
    ASSERT_EQ(vidmp.items.count(), 4);
    // The seeded names start with a small letter; the expected names start with a capital, which
    // the service must supply.
    EXPECT_EQ(vidmp.items[0].name, u8"Амбулаторная помощь");
    EXPECT_EQ(vidmp.items[1].name, u8"Стационар");
    EXPECT_EQ(vidmp.items[2].name, "");
    EXPECT_EQ(vidmp.items[3].name, u8"Дневной стационар");

    // Of the score: each kind once, one unknown to the table without a name;
    // texts that are no codes are left out
    data::NsiVidmpList ofScore;
    ofScore.scoreId = scoreId;
    const data::NsiVidmpList vidmpOfScore = list(ofScore);
    EXPECT_EQ(vidmpOfScore.scoreId, scoreId);
    // 7 stays, though NSI_VIDMP lacks it, with an empty name (checked below); 2 occurs twice in
    // the score yet appears once.
    EXPECT_EQ(idsOf(vidmpOfScore.items), (QList<qint32> {2, 7, 10}));
    ASSERT_EQ(vidmpOfScore.items.count(), 3);
    EXPECT_EQ(vidmpOfScore.items[1].name, "");

    // Profiles of the score keep the missing one, first
    data::NsiProfileList profiles;
    profiles.scoreId = scoreId;
    const data::NsiProfileList profileOfScore = list(profiles);
    // The missing profile comes back as id 0 with an empty name, sorted ahead of the known codes.
    EXPECT_EQ(idsOf(profileOfScore.items), (QList<qint32> {0, 3, 5}));
    ASSERT_EQ(profileOfScore.items.count(), 3);
    EXPECT_EQ(profileOfScore.items[0].name, "");
    EXPECT_EQ(profileOfScore.items[1].name, u8"Терапия");

    EXPECT_EQ(idsOf(list(data::NsiProfileList()).items), (QList<qint32> {3, 5}));
}

TEST_F(Nsi, LpuSearch)
{
    struct Case
    {
        QUuidEx score;
        const char* search;
        QList<qint32> codes;
    };
    // A search of 5 digits or fewer matches a code prefix or a name; a longer one matches names
    // only, so '12345678901234567890' and the mixed code-and-name text find nothing.
    const Case cases[] = {
        {QUuidEx(), "", {300, 777, 1201, 4401, 500123}},
        {QUuidEx(), "12", {1201, 500123}}, // code prefix or name
        {QUuidEx(), "50012", {500123}},
        {QUuidEx(), "hosp", {300}},  // lower case matches upper
        {QUuidEx(), "O'BRI", {777}}, // an apostrophe is a character
        // Longer than any code: a name, or nothing
        {QUuidEx(), "городская больница", {4401}},
        {QUuidEx(), "ГОРОДСКАЯ БОЛЬНИЦА N4", {4401}},
        {QUuidEx(), "12345678901234567890", {}},
        {QUuidEx(), "1201 ПОЛИКЛИНИКА N1", {}},
        {QUuidEx(), "*", {}}, // 5000 characters
        {scoreId, "", {1201, 9999, 500123}},
        {scoreId, "поли", {1201}},
        {scoreId, "99", {}}, // unknown to the table
        {scoreId, "ПОЛИКЛИНИКА N1 ГОРОДСКАЯ", {}},
    };
    for (const Case& c : cases)
    {
        data::NsiLpuList request;
        request.filter.scoreId = c.score;
        request.filter.lpuSearch = QString::fromUtf8(c.search);
        // "*" stands for a search of 5000 characters, longer than any code or name; it must give
        // an empty list rather than an error.
        if (request.filter.lpuSearch == "*")
            request.filter.lpuSearch = QString(5000, QChar(u'Б'));
        const data::NsiLpuList result = list(request);
        QList<qint32> codes;
        for (const data::NsiLpu& item : result.items)
            codes << item.code;
        EXPECT_EQ(codes, c.codes) << c.search << (c.score.isNull() ? "" : " of the score");
        // The filter comes back with the search exactly as sent, including the 5000-character one.
        EXPECT_EQ(result.filter.lpuSearch, request.filter.lpuSearch);
    }

    data::NsiLpuList whole;
    const data::NsiLpuList all = list(whole);
    // In code order 300, 777, 1201, … the third item is 1201, whose two names are checked here.
    ASSERT_EQ(all.items.count(), 5);
    EXPECT_EQ(all.items[2].fullName, u8"ПОЛИКЛИНИКА N1");
    EXPECT_EQ(all.items[2].shortName, u8"П1");
}

TEST_F(Nsi, MkbSearch)
{
    struct Case
    {
        QUuidEx score;
        const char* search;
        QStringList codes;
    };
    // Codes sort as text, so 'A01.0' follows 'A01'; for the score, A01 and J45 also bring A01.0
    // and J45.0 although only A01 and J45 occur in SCORE_DATA.
    const Case cases[] = {
        {QUuidEx(), "", {"A01", "A01.0", "A02", "J45", "J45.0", "K29", "Z'1"}},
        {QUuidEx(), "a01", {"A01", "A01.0"}},
        {QUuidEx(), "астма", {"J45", "J45.0"}},
        {QUuidEx(), "z'", {"Z'1"}},
        // Longer than any code: a name, or nothing
        {QUuidEx(), "гастрит и дуоденит неуточненный хрон", {"K29"}},
        {QUuidEx(), "A01.0000000000000000000000000000000000", {}},
        {QUuidEx(), "*", {}}, // 5000 characters
        {scoreId, "", {"A01", "A01.0", "J45", "J45.0"}},
        {scoreId, "J", {"J45", "J45.0"}},
        {scoreId, "тиф", {"A01", "A01.0"}},
    };
    for (const Case& c : cases)
    {
        data::NsiMkbList request;
        request.filter.scoreId = c.score;
        request.filter.mkbSearch = QString::fromUtf8(c.search);
        if (request.filter.mkbSearch == "*")
            request.filter.mkbSearch = QString(5000, QChar(u'Б'));
        request.filter.onlyMkbCode = true;
        QStringList codes;
        for (const data::NsiMkb& item : list(request).items)
            codes << item.mkbCode;
        EXPECT_EQ(codes, c.codes) << c.search << (c.score.isNull() ? "" : " of the score");
    }
}

TEST_F(Nsi, UnreadableContent)
{
    // The same malformed body goes to every list command, so each must report a JSON parse error
    // on its own.
    const QList<QUuidEx> commands = {command::NsiVidmpList, command::NsiLpuList,
                                     command::NsiMkbList, command::EventLogList};
    for (const QUuidEx& cmd : commands)
    {
        Message::Ptr request = Message::create(cmd, SerializationFormat::Json);
        request->setTag(_client.hashId(), 0);
        // Every field has the wrong JSON type; the answer keeps the parse-error code but must
        // carry a description other than the stock one.
        Message::Ptr answer = requestWithContent(_client, request,
                                                 "{\"scoreId\": 5, \"filter\": 7, \"paging\": 1}");
        ASSERT_FALSE(answer.empty());
        EXPECT_EQ(errorCode(answer), error::json_parse_error.code);
        EXPECT_NE(errorOf(answer).description, error::json_parse_error.description);
    }
}

TEST_F(Nsi, EventFilters)
{
    struct Case
    {
        const char* what;
        QUuidEx user;
        QUuidEx task;
        bool selectAll;
        int rows;
    };
    // Without selectAll only lines with a user count (30 + 5 = 35); selectAll adds the 7 lines
    // with no user (42, or 30 + 7 = 37 for the plain user).
    const Case cases[] = {
        {"lines with a user", QUuidEx(), QUuidEx(), false, 35},
        {"all lines", QUuidEx(), QUuidEx(), true, 42},
        {"the user's lines", plainUserId, QUuidEx(), false, 30},
        {"the user's and no user's", plainUserId, QUuidEx(), true, 37},
        {"the task's lines", QUuidEx(), taskId, true, 10},
        {"another user's", otherUserId, QUuidEx(), false, 5},
    };
    for (const Case& c : cases)
    {
        data::EventFilter filter;
        filter.userId = c.user;
        filter.taskId = c.task;
        filter.selectAll = c.selectAll;
        const data::EventLogList result = events(filter);
        EXPECT_EQ(result.items.count(), c.rows) << c.what;
        // With limit 0 the whole result is one page, so the total equals the number of items.
        EXPECT_EQ(result.paging.total, c.rows) << c.what;
    }

    data::EventFilter filter;
    filter.taskId = taskId;
    const data::EventLogList taskEvents = events(filter);
    ASSERT_FALSE(taskEvents.items.isEmpty());
    const data::EventLog& first = taskEvents.items.first();
    EXPECT_EQ(first.createDate, eventBase);
    EXPECT_EQ(first.userId, plainUserId);
    EXPECT_EQ(first.taskId, taskId);
    // User and task names come from USERS and TASK joined to the event row.
    EXPECT_EQ(first.userName, "Plain User");
    EXPECT_EQ(first.taskName, u8"Задача 1");
    EXPECT_EQ(int(first.level), 1);
    EXPECT_EQ(first.description, "event 0");
    EXPECT_EQ(first.location, "file.cpp:0");
}

TEST_F(Nsi, EventPagingOrderAndBounds)
{
    data::EventFilter filter;
    filter.selectAll = true;

    const data::EventLogList page = events(filter, 10, 20);
    EXPECT_EQ(page.paging.total, 42);
    EXPECT_EQ(page.paging.limit, 10u);
    EXPECT_EQ(page.paging.offset, 20u);
    ASSERT_EQ(page.items.count(), 10);
    EXPECT_EQ(page.items.first().description, "event 20");
    EXPECT_EQ(page.items.last().description, "event 29");

    filter.descendSort = true;
    // Descending, the first of 3 lines is the newest seeded one, 41, and the total stays 42.
    const data::EventLogList last = events(filter, 3);
    ASSERT_EQ(last.items.count(), 3);
    EXPECT_EQ(last.items.first().description, "event 41");
    EXPECT_EQ(last.paging.total, 42);

    // Both bounds include the lines at them
    filter.descendSort = false;
    filter.createDate.begin = eventBase.addSecs(60 * 5);
    filter.createDate.end = eventBase.addSecs(60 * 9);
    const data::EventLogList bounded = events(filter);
    ASSERT_EQ(bounded.items.count(), 5);
    EXPECT_EQ(bounded.items.first().description, "event 5");
    EXPECT_EQ(bounded.items.last().description, "event 9");
}

// A page of each user filter in either order: the lines and the total as
// the seeded lines give them
TEST_F(Nsi, EventPagesOfEachFilterAndOrder)
{
    struct Case
    {
        const char* what;
        QUuidEx user;
        bool selectAll;
        std::function<bool(int)> match; // by the seeded line's number
    };
    const Case cases[] = {
        {"the user's lines", plainUserId, false, [](int i) { return i < 30; }},
        {"the user's and no user's", plainUserId, true, [](int i) { return i < 30 || i >= 35; }},
        {"lines with a user", QUuidEx(), false, [](int i) { return i < 35; }},
        {"all lines", QUuidEx(), true, [](int) { return true; }},
    };
    for (const Case& c : cases)
        for (bool descend : {false, true})
        {
            SCOPED_TRACE(std::string(c.what) + (descend ? ", descending" : ", ascending"));
            QStringList matching;
            for (int i = 0; i < 42; ++i)
                if (c.match(i))
                    matching << QString("event %1").arg(i);
            if (descend)
                std::reverse(matching.begin(), matching.end());

            data::EventFilter filter;
            filter.userId = c.user;
            filter.selectAll = c.selectAll;
            filter.descendSort = descend;
            // Limit 4 at offset 3 matches matching.mid(3, 4) below.
            const data::EventLogList page = events(filter, 4, 3);
            QStringList got;
            for (const data::EventLog& e : page.items)
                got << e.description;
            EXPECT_EQ(got, matching.mid(3, 4));
            EXPECT_EQ(page.paging.total, matching.count());
        }
}

// Pages of the event log under each filter and order against the list's
// plain statement (the joins, the conditions, FIRST/SKIP and the order in one
// statement) on the same lines, and the total against its count
TEST_F(Nsi, EventPagesAsThePlainStatement)
{
    // The service's own lines come after the seeded ones: every case has
    // bounds, the whole seeded hour or a narrower span
    auto text = [](const QDateTime& t) { return t.toString("yyyy-MM-dd HH:mm:ss"); };
    struct Case
    {
        const char* what;
        QUuidEx user;
        QUuidEx task;
        bool selectAll;
        bool bounded;
        QString condition; // of the plain statement
    };
    // Each condition repeats in SQL what the filter asks of the service, so the page must equal
    // the statement's FIRST/SKIP result.
    const Case cases[] = {
        {"the user's lines", plainUserId, QUuidEx(), false, false,
         " AND E.USER_ID = " + uuidLiteral(plainUserId)},
        {"the user's and no user's", plainUserId, QUuidEx(), true, false,
         " AND (E.USER_ID = " + uuidLiteral(plainUserId) + " OR E.USER_ID IS NULL)"},
        {"lines with a user", QUuidEx(), QUuidEx(), false, false, " AND E.USER_ID IS NOT NULL"},
        {"all lines", QUuidEx(), QUuidEx(), true, false, ""},
        {"the task's lines", QUuidEx(), taskId, true, false,
         " AND E.TASK_ID = " + uuidLiteral(taskId)},
        {"another user's between bounds", otherUserId, QUuidEx(), true, true,
         " AND (E.USER_ID = " + uuidLiteral(otherUserId) + " OR E.USER_ID IS NULL)"},
        {"all lines between bounds", QUuidEx(), QUuidEx(), true, true, ""},
    };
    const struct
    {
        quint32 limit;
        quint32 offset;
    } pages[] = {{5, 0}, {4, 3}, {10, 25}, {3, 40}, {50, 0}};

    for (const Case& c : cases)
        for (bool descend : {false, true})
        {
            SCOPED_TRACE(std::string(c.what) + (descend ? ", descending" : ", ascending"));
            QString condition = c.condition;
            data::EventFilter filter;
            filter.userId = c.user;
            filter.taskId = c.task;
            filter.selectAll = c.selectAll;
            filter.descendSort = descend;
            // Bounded cases take minutes 3 to 38 and cut into the seeded lines; the rest take the
            // whole seeded hour.
            filter.createDate.begin = eventBase.addSecs(c.bounded ? 60 * 3 : 0);
            filter.createDate.end = eventBase.addSecs(c.bounded ? 60 * 38 : 3600);
            // Both bounds are inclusive, as EventPagingOrderAndBounds requires of the service.
            condition += " AND E.CREATE_DATE >= '" + text(filter.createDate.begin)
                         + "' AND E.CREATE_DATE <= '" + text(filter.createDate.end) + "'";
            const QString from =
                " FROM EVENT_LOG E LEFT JOIN USERS U ON E.USER_ID = U.ID"
                " LEFT JOIN TASK T ON E.TASK_ID = T.ID WHERE (1 = 1)"
                + condition;
            // A null count means the statement failed; the error is shown before any page is
            // compared.
            const QString total = database().scalar("SELECT COUNT(*)" + from);
            ASSERT_FALSE(total.isNull()) << database().lastError().toStdString();

            for (const auto& p : pages)
            {
                SCOPED_TRACE(QString("limit %1 offset %2").arg(p.limit).arg(p.offset).toStdString());
                QStringList expected;
                // Description, user name and task name are joined with '|', so a wrong join shows
                // even when the order is right.
                for (const Row& row : database().select(
                         QString("SELECT FIRST %1 SKIP %2 E.DESCRIPTION, U.NAME AS USER_NAME,"
                                 " T.NAME AS TASK_NAME")
                             .arg(p.limit)
                             .arg(p.offset)
                         + from + " ORDER BY E.CREATE_DATE" + (descend ? " DESC" : "")))
                    expected << row.value("DESCRIPTION") + "|" + row.value("USER_NAME") + "|"
                                    + row.value("TASK_NAME");

                const data::EventLogList page = events(filter, p.limit, p.offset);
                QStringList got;
                for (const data::EventLog& e : page.items)
                    got << e.description + "|" + e.userName + "|" + e.taskName;
                EXPECT_EQ(got, expected);
                EXPECT_EQ(page.paging.total, total.toInt());
            }
        }
}

// Without a task and dates the totals come from the tally by user and hour,
// and a page far down the order starts at the hour of its first line: pages
// and totals against the plain statement under each user filter and order,
// with lines over several hours written, deleted and the tally folded. The
// service writes lines of its own meanwhile (now, after every other line): a
// comparison counts when the plain statement gives the same before and after
// the request, and descending pages begin after the service's lines.
TEST_F(Nsi, EventPagesWithoutBoundsAsThePlainStatement)
{
    struct Case
    {
        const char* what;
        QUuidEx user;
        bool selectAll;
        QString condition; // of the plain statement
    };
    const Case cases[] = {
        {"the user's lines", plainUserId, false, " AND E.USER_ID = " + uuidLiteral(plainUserId)},
        {"the user's and no user's", plainUserId, true,
         " AND (E.USER_ID = " + uuidLiteral(plainUserId) + " OR E.USER_ID IS NULL)"},
        {"another user's", otherUserId, false, " AND E.USER_ID = " + uuidLiteral(otherUserId)},
        {"lines with a user", QUuidEx(), false, " AND E.USER_ID IS NOT NULL"},
        {"all lines", QUuidEx(), true, ""},
    };
    const struct
    {
        quint32 limit;
        // A descending page starts after the service's own newest lines, so they are added to the
        // offset; 100000 lies past the end and must give an empty page.
        quint32 offset; // after the service's lines when descending
    } pages[] = {{4, 0}, {4, 3}, {5, 10}, {5, 25}, {5, 100000}};
    // The seeded lines are all older than 2021, so whatever matches here was written by the
    // running service.
    const QString serviceLines = " AND E.CREATE_DATE > '2021-01-01'";
    const QString from =
        " FROM EVENT_LOG E LEFT JOIN USERS U ON E.USER_ID = U.ID"
        " LEFT JOIN TASK T ON E.TASK_ID = T.ID WHERE (1 = 1)";

    // The totals of a case (all and the service's lines), then, when 'offsets'
    // are given, its pages at those offsets: one isql run, one snapshot
    struct Plain
    {
        QString total;
        QString later;
        QList<QStringList> pages;
        // Only the counts are compared: equal totals and equal service-line counts mean that no
        // line came or went between two runs, since the service only adds lines.
        bool operator== (const Plain& other) const
        {
            return total == other.total && later == other.later;
        }
    };
    // Both counts and every page go in one script, so they all see one snapshot; page i uses
    // pages[i].limit with offsets[i], so offsets must follow the order of pages.
    auto plain = [&](const Case& c, bool descend, const QList<quint32>& offsets) {
        QString script = "SELECT (SELECT COUNT(*)" + from + c.condition
                         + ") AS TOTAL, (SELECT COUNT(*)" + from + c.condition + serviceLines
                         + ") AS LATER FROM RDB$DATABASE;";
        // PAGE_NO tags each row with its page, so rows from all the SELECTs of one script can be
        // split again below.
        for (int i = 0; i < offsets.count(); ++i)
            script += QString(
                          "SELECT FIRST %1 SKIP %2 %3 AS PAGE_NO, E.DESCRIPTION,"
                          " U.NAME AS USER_NAME, T.NAME AS TASK_NAME")
                          .arg(pages[i].limit)
                          .arg(offsets[i])
                          .arg(i)
                      + from + c.condition + " ORDER BY E.CREATE_DATE" + (descend ? " DESC" : "")
                      + ";";
        Plain result;
        // Pre-sized, so a page with no rows stays an empty list at its index.
        result.pages = QList<QStringList>(offsets.count());
        for (const Row& row : database().select(script))
        {
            // Only the counts row has a TOTAL column.
            if (row.contains("TOTAL"))
            {
                result.total = row.value("TOTAL");
                result.later = row.value("LATER");
                continue;
            }
            result.pages[row.value("PAGE_NO").toInt()] << row.value("DESCRIPTION") + "|"
                                                              + row.value("USER_NAME") + "|"
                                                              + row.value("TASK_NAME");
        }
        return result;
    };
    auto checkPages = [&](const char* stage) {
        for (const Case& c : cases)
            for (bool descend : {false, true})
            {
                SCOPED_TRACE(QString("%1, %2, %3")
                                 .arg(stage, c.what, descend ? "descending" : "ascending")
                                 .toStdString());
                bool compared = false;
                for (int attempt = 0; attempt < 20 && !compared; ++attempt)
                {
                    // Counts first, then the pages at offsets shifted by those counts, then the
                    // service's pages, then the counts again.
                    const Plain counts = plain(c, descend, {});
                    ASSERT_FALSE(counts.total.isNull()) << database().lastError().toStdString();
                    QList<quint32> offsets;
                    for (const auto& p : pages)
                        offsets << p.offset + (descend ? counts.later.toUInt() : 0);
                    const Plain expected = plain(c, descend, offsets);

                    QList<data::EventLogList> got;
                    for (int i = 0; i < offsets.count(); ++i)
                    {
                        data::EventLogList request;
                        request.filter.userId = c.user;
                        request.filter.selectAll = c.selectAll;
                        request.filter.descendSort = descend;
                        request.paging.limit = pages[i].limit;
                        request.paging.offset = offsets[i];
                        got << list(request);
                    }

                    // The service only adds lines: the same counts, the same lines
                    if (!(expected == counts) || !(plain(c, descend, {}) == counts))
                        continue;
                    for (int i = 0; i < offsets.count(); ++i)
                    {
                        SCOPED_TRACE(QString("limit %1 offset %2")
                                         .arg(pages[i].limit)
                                         .arg(offsets[i])
                                         .toStdString());
                        QStringList lines;
                        for (const data::EventLog& e : got[i].items)
                            lines << e.description + "|" + e.userName + "|" + e.taskName;
                        EXPECT_EQ(lines, expected.pages[i]);
                        EXPECT_EQ(got[i].paging.total, counts.total.toInt());
                    }
                    compared = true;
                }
                EXPECT_TRUE(compared) << "the plain statement never stood still";
            }
    };
    checkPages("as seeded");

    // Lines of the users and of none a year before the seeded ones, 25
    // minutes apart over five hours, some of them deleted again
    const QDateTime yearBefore = eventBase.addYears(-1);
    // Lines for the plain user, the other user and no user, 12 each: i runs from 10:00 to 14:35 a
    // year earlier, so they span five hours.
    QString added;
    for (const QString& user :
         {uuidLiteral(plainUserId), uuidLiteral(otherUserId), QString("NULL")})
        for (int i = 0; i < 12; ++i)
            added += QString(
                         "INSERT INTO EVENT_LOG (CREATE_DATE, USER_ID, LOG_LEVEL, DESCRIPTION)"
                         " VALUES ('%1', %2, 3, 'added %3');")
                         .arg(yearBefore.addSecs(25 * 60 * i).toString("yyyy-MM-dd HH:mm:ss"), user)
                         .arg(i);
    ASSERT_TRUE(database().exec(added)) << database().lastError().toStdString();
    // The descriptions carry no user, so this removes 'added 0' (10:00) and 'added 5' (12:05) from
    // all three groups; each hour still keeps lines.
    ASSERT_TRUE(
        database().exec("DELETE FROM EVENT_LOG WHERE DESCRIPTION IN ('added 0', 'added 5');"))
        << database().lastError().toStdString();
    checkPages("lines added and deleted");

    // The procedure folds the tally; the other user then has rows for its seeded hour and hours
    // 10–14 of the added lines, six in all.
    ASSERT_TRUE(database().exec("EXECUTE PROCEDURE EVENT_LOG_TALLY_MERGE;"))
        << database().lastError().toStdString();
    EXPECT_EQ(database().scalar("SELECT COUNT(*) FROM EVENT_LOG_TALLY WHERE USER_ID = "
                                + uuidLiteral(otherUserId)),
              "6"); // its seeded hour and the five hours of its added lines
    checkPages("tally folded");

    // All added lines go while the tally keeps their hours, so pages and totals must still match
    // the plain statement.
    ASSERT_TRUE(database().exec("DELETE FROM EVENT_LOG WHERE DESCRIPTION LIKE 'added %';"))
        << database().lastError().toStdString();
    checkPages("added lines deleted");
}

// Last: it stops the service. A stop while the worker fetches its rows
// cancels the statement; the worker sends nothing and the service ends in time
TEST_F(Nsi, StopWhileFetching)
{
    // 300000 lines of bulkTaskId, one a second from 2019-01-01, make the fetch long enough to stop
    // it midway; SET TERM lets the semicolons inside the block stand.
    ASSERT_TRUE(database().exec(
        QString("SET TERM ^ ;"
                " EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN"
                " WHILE (I < 300000) DO BEGIN"
                "  INSERT INTO EVENT_LOG (CREATE_DATE, USER_ID, TASK_ID, LOG_LEVEL, DESCRIPTION)"
                "  VALUES (DATEADD(:I SECOND TO TIMESTAMP '2019-01-01 00:00:00'), %1, %2, 3,"
                "   'bulk event ' || :I);"
                "  I = I + 1; END END^"
                " SET TERM ; ^")
            .arg(uuidLiteral(plainUserId), uuidLiteral(bulkTaskId))))
        << database().lastError().toStdString();

    const QString execLine = "Exec SQL for EventLog command";
    const QString endLine = "End func for EventLog command";
    // Counts taken before the request, so log lines of earlier commands are not mistaken for this
    // one's.
    const int executed = _velmara->log().text().count(execLine);
    const int ended = _velmara->log().text().count(endLine);

    data::EventLogList request;
    request.filter.taskId = bulkTaskId;
    Message::Ptr m = _client.command(request);
    _client.send(m);
    // The stop must come after the statement of this request has started, so the wait is on the
    // new "Exec SQL" line.
    ASSERT_TRUE(test::waitFor([&] { return _velmara->log().text().count(execLine) > executed; },
                              30000));

    QElapsedTimer timer;
    timer.start();
    // Up to 30000 for the stop, yet it must end within 15000 ms, which only a cancelled statement
    // allows.
    EXPECT_EQ(_velmara->stop(30000), 0);
    EXPECT_LT(timer.elapsed(), 15000);

    const QString log = _velmara->log().text();
    EXPECT_TRUE(log.contains("Abort sql-operation")) << log.right(6000).toStdString();
    // No new "End func" line: the worker gave up and did not finish its command, and no answer
    // reaches the client.
    EXPECT_EQ(_velmara->log().text().count(endLine), ended);
    EXPECT_TRUE(_client.noAnswerFor(m->id(), 1000));
}
