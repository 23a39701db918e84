// Models and scores through the running service: lists with filters and
// paging, Info, Edit, Delete with dependencies and force, NeedSendScore;
// the owner rule and what a user who is no administrator may see.

#include "models_fixture.h"

#include "commands/model.h"
#include "commands/score.h"

#include <functional>

using namespace communication;
using namespace communication::data;
using namespace test::service;

namespace {

// Event texts the service writes to its event log; %1 takes the row's name, so a test can wait for
// one exact row with waitEventRow or count it with eventRows.
const char* const modelEdited = "Модель '%1' изменена";
const char* const modelDeleted = "Модель '%1' удалена";
const char* const scoreEdited = "Применение '%1' изменено";
const char* const scoreDeleted = "Применение '%1' удалено";

// One seeded row of MODEL or SCORE
struct Seed
{
    // Also the key of the row's id in _ids, so names must differ within a test; a repeated name
    // overwrites the earlier id.
    QString name;
    // Supplies USER_ID and is dereferenced by seed, so it must not be null.
    const TestUser* owner;
    bool isPublic;
    bool isArchive;
    // Goes between quotes into the SQL as it stands, so it must be text the database reads as a
    // timestamp.
    QString created;          // "yyyy-MM-dd hh:mm:ss"
    QString periodBegin = {}; // null: NULL
    QString periodEnd = {};
    // An empty key gives a NULL TASK_ID; a key that is in _ids but was never inserted into TASK
    // gives an id that no TASK row has.
    QString task = {};  // key of a seeded task, or none
    // Resolved through _ids, so the model must be seeded first; empty gives a NULL MODEL_ID.
    QString model = {}; // scores: name of the seeded model
};

// Gives an invalid QDateTime when the text does not match the format, so filter bounds must be
// written exactly like the seeds.
QDateTime dateTime(const QString& text)
{
    return QDateTime::fromString(text, "yyyy-MM-dd hh:mm:ss");
}

// Seeds rows straight into the database of the suite's running service, then checks the service's
// answers against those rows by name.
class ModelsScores : public ServiceFixture
{
public:
    // Id of a seeded row or task
    QUuid id(const QString& name) const
    {
        // An unknown key records a failure and returns the null QUuid that value() gives, so the
        // request still goes out and fails visibly.
        EXPECT_TRUE(_ids.contains(name)) << name.toStdString();
        return _ids.value(name);
    }

    using ServiceFixture::alice;
    using ServiceFixture::bob;
    using ServiceFixture::carol;

protected:
    // The service and its users live for the whole suite, so each test empties the content tables
    // and forgets its ids; USERS stays, as the service read it at start-up.
    void SetUp() override
    {
        // Null when SetUpTestSuite stopped at a failed assertion; every request goes through it.
        ASSERT_NE(_client, nullptr);
        ASSERT_TRUE(
            database().exec("DELETE FROM REPORT; DELETE FROM SCORE;"
                            " DELETE FROM MODEL; DELETE FROM TASK;"))
            << database().lastError().toStdString();
        _ids.clear();
    }

    // A task; periodic ones come first in the lists
    void seedTask(const QString& key, const QString& name, bool periodic,
                  const QString& type = "learn_model", const QString& model = {})
    {
        // REGULARITY_DAY 1 is what makes a task periodic here: ModelListRecordFields expects
        // isPeriodic for a model of the task "periodic".
        _ids[key] = QUuid::createUuid();
        // A model key must already be in _ids, so seed the model first; otherwise id() fails the
        // test and MODEL_ID becomes NULL.
        exec(QString("INSERT INTO TASK (ID, NAME, TASK_TYPE, REGULARITY_DAY, MODEL_ID)"
                     " VALUES (%1, %2, '%3', %4, %5);")
                 .arg(uuidSql(_ids[key]), textSql(name), type)
                 .arg(periodic ? 1 : 0)
                 .arg(uuidSql(model.isEmpty() ? QUuid() : id(model))));
    }

    // Builds all rows into one SQL batch; scores get two more columns, MODEL_ID and SEND_STATUS 1,
    // which ScoreListAndInfo reads back as SendScoreStatus::Created.
    void seed(const QString& table, const QList<Seed>& seeds)
    {
        QString sql;
        for (const Seed& s : seeds)
        {
            _ids[s.name] = QUuid::createUuid();
            const bool score = (table == "SCORE");
            // The nine-argument arg fills %1 to %9, then each single arg fills the lowest
            // placeholder left, %10, %11 and %12; a-arch-3 yields VALUES (its id, NULL, alice's
            // id, 'a-arch-3', 'd', '2026-01-03 10:00:00', NULL, NULL, 0, 1).
            sql += QString(
                       "INSERT INTO %1 (ID, TASK_ID, USER_ID, NAME, DESCRIPTION, CREATE_DATE,"
                       " PERIOD_BEGIN, PERIOD_END, IS_PUBLIC, IS_ARCHIVE%2)"
                       " VALUES (%3, %4, %5, %6, 'd', '%7', %8, %9, %10, %11%12);\n")
                       .arg(table, QString(score ? ", MODEL_ID, SEND_STATUS" : ""),
                            uuidSql(_ids[s.name]), uuidSql(s.task.isEmpty() ? QUuid() : id(s.task)),
                            uuidSql(s.owner->id), textSql(s.name), s.created,
                            textSql(s.periodBegin.isEmpty() ? QString() : s.periodBegin),
                            textSql(s.periodEnd.isEmpty() ? QString() : s.periodEnd))
                       .arg(s.isPublic ? 1 : 0)
                       .arg(s.isArchive ? 1 : 0)
                       .arg(score ? QString(", %1, 1").arg(uuidSql(s.model.isEmpty() ? QUuid()
                                                                                     : id(s.model)))
                                  : QString());
        }
        exec(sql);
    }

    void exec(const QString& sql)
    {
        // An ASSERT here only leaves exec, so the calling test goes on; the failing SQL is added
        // to the message.
        ASSERT_TRUE(database().exec(sql)) << database().lastError().toStdString() << "\n"
                                          << sql.toStdString();
    }

    // Reads one column of the row the name maps to as trimmed text, so flags compare as "0" or
    // "1".
    QString column(const QString& table, const QString& name, const QString& col)
    {
        return database()
            .scalar(QString("SELECT %1 FROM %2 WHERE ID = %3").arg(col, table, uuidSql(id(name))))
            .trimmed();
    }

    // Eight models of three users: private, public, archived
    void seedModels()
    {
        // Only a-priv-1 belongs to a periodic task, so it heads every list it is in; the rest
        // follow newest first, created 2026-01-01 to 2026-01-08 in seed order. a-arch-3 and
        // b-pub-arch-8 are archived; a-priv-1, b-priv-4 and c-priv-7 are private.
        seedTask("periodic", "learn periodic", true);
        seed("MODEL", {
                          {"a-priv-1", &alice(), false, false, "2026-01-01 10:00:00",
                           "2025-01-01 00:00:00", "2025-01-31 00:00:00", "periodic"},
                          {"a-pub-2", &alice(), true, false, "2026-01-02 10:00:00",
                           "2025-02-01 00:00:00", "2025-02-28 00:00:00"},
                          {"a-arch-3", &alice(), false, true, "2026-01-03 10:00:00"},
                          {"b-priv-4", &bob(), false, false, "2026-01-04 10:00:00"},
                          {"b-pub-5", &bob(), true, false, "2026-01-05 10:00:00",
                           "2025-03-01 00:00:00", "2025-03-31 00:00:00"},
                          {"c-pub-6", &carol(), true, false, "2026-01-06 10:00:00"},
                          {"c-priv-7", &carol(), false, false, "2026-01-07 10:00:00"},
                          {"b-pub-arch-8", &bob(), true, true, "2026-01-08 10:00:00"},
                      });
    }

    template<typename ListT>
    static QStringList names(const ListT& list)
    {
        // Keeps the answer's order, so comparisons check the sort as well as the set.
        QStringList res;
        for (const auto& item : list.items)
            res << item.name;
        return res;
    }

    // A null user sends as the web server; on an empty answer the result stays empty after the
    // failure, so the caller's comparisons fail instead of reading a null pointer.
    template<typename ListT>
    ListT list(const TestUser* user, const ListT& request)
    {
        ListT res;
        Message::Ptr answer = requestAs(user, request);
        EXPECT_FALSE(answer.empty());
        if (answer.empty())
            return res;
        EXPECT_EQ(answer->execStatus(), Message::ExecStatus::Success);
        EXPECT_TRUE(readFromMessage(answer, res));
        return res;
    }

    // Waits for the event of a successful request made after the others, so
    // that every earlier event row is written by now
    void flushEvents()
    {
        // The new name makes the awaited event this edit's own; the helper adds a MODEL row, so
        // MODEL counts must be taken before calling it.
        seed("MODEL", {{"flush", &boss(), false, false, "2020-01-01 00:00:00"}});
        ModelEdit edit;
        edit.id = id("flush");
        edit.name = "flush-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
        ASSERT_EQ(request(edit)->execStatus(), Message::ExecStatus::Success);
        ASSERT_TRUE(waitEventRow(database(), QString(modelEdited).arg(edit.name)));
    }

    QMap<QString, QUuid> _ids;
};

struct FilterCase
{
    const char* title;
    // Gets the test too, so a lambda can read ids and users through it.
    std::function<void(ModelFilter&, ModelsScores&)> set;
    // Its length is also checked against paging.total.
    QStringList expected; // in list order
};

} // namespace

TEST_F(ModelsScores, ModelListFilters)
{
    // Sent as the web server, which sees every owner's rows; by default archived rows are left
    // out.
    seedModels();

    // Traces: created from 2026-01-05 keeps c-priv-7, c-pub-6 and b-pub-5 (b-pub-arch-8 is
    // archived); the period 2025-02-15 to 2025-03-05 overlaps a-pub-2 (February) and b-pub-5
    // (March), not a-priv-1 (January), and NULL periods drop out; with one end only the period
    // filters nothing.
    const FilterCase cases[] = {
        {"no filter: not archived, every owner",
         [](ModelFilter&, ModelsScores&) {},
         {"a-priv-1", "c-priv-7", "c-pub-6", "b-pub-5", "b-priv-4", "a-pub-2"}},
        {"archive all",
         [](ModelFilter& f, ModelsScores&) { f.archive = filter::Archive::All; },
         {"a-priv-1", "b-pub-arch-8", "c-priv-7", "c-pub-6", "b-pub-5", "b-priv-4", "a-arch-3",
          "a-pub-2"}},
        {"archive yes",
         [](ModelFilter& f, ModelsScores&) { f.archive = filter::Archive::Yes; },
         {"b-pub-arch-8", "a-arch-3"}},
        {"show self",
         [](ModelFilter& f, ModelsScores& t) {
             f.userId = t.alice().id;
             f.show = filter::Show::Self;
         },
         {"a-priv-1", "a-pub-2"}},
        {"show other",
         [](ModelFilter& f, ModelsScores& t) {
             // Other with a user gives only other owners' public rows: c-pub-6 and b-pub-5, not
             // b-priv-4 or c-priv-7.
             f.userId = t.alice().id;
             f.show = filter::Show::Other;
         },
         {"c-pub-6", "b-pub-5"}},
        {"show all",
         [](ModelFilter& f, ModelsScores& t) {
             f.userId = t.alice().id;
             f.show = filter::Show::All;
         },
         {"a-priv-1", "c-pub-6", "b-pub-5", "a-pub-2"}},
        {"show other of listed users",
         [](ModelFilter& f, ModelsScores& t) {
             f.userId = t.alice().id;
             f.show = filter::Show::Other;
             // Narrows the other owners to bob, leaving his one public, unarchived row.
             f.otherUsers = {t.bob().id};
         },
         {"b-pub-5"}},
        {"show all with listed users",
         [](ModelFilter& f, ModelsScores& t) {
             f.userId = t.alice().id;
             f.show = filter::Show::All;
             f.otherUsers = {t.bob().id};
         },
         {"a-priv-1", "b-pub-5", "a-pub-2"}},
        {"listed users without a user",
         [](ModelFilter& f, ModelsScores& t) {
             // With no userId the public rule does not apply, so carol's private c-priv-7 comes
             // back too.
             f.show = filter::Show::Other;
             f.otherUsers = {t.carol().id};
         },
         {"c-priv-7", "c-pub-6"}},
        {"name",
         [](ModelFilter& f, ModelsScores&) { f.name = "pub"; },
         {"c-pub-6", "b-pub-5", "a-pub-2"}},
        {"created from",
         [](ModelFilter& f, ModelsScores&) {
             f.createDate.begin = dateTime("2026-01-05 00:00:00");
         },
         {"c-priv-7", "c-pub-6", "b-pub-5"}},
        {"created until",
         [](ModelFilter& f, ModelsScores&) { f.createDate.end = dateTime("2026-01-02 23:00:00"); },
         {"a-priv-1", "a-pub-2"}},
        {"data period overlaps",
         [](ModelFilter& f, ModelsScores&) {
             f.dataPeriod.begin = dateTime("2025-02-15 00:00:00");
             f.dataPeriod.end = dateTime("2025-03-05 00:00:00");
         },
         {"b-pub-5", "a-pub-2"}},
        {"data period with one end only",
         [](ModelFilter& f, ModelsScores&) {
             f.dataPeriod.begin = dateTime("2025-02-15 00:00:00");
         },
         {"a-priv-1", "c-priv-7", "c-pub-6", "b-pub-5", "b-priv-4", "a-pub-2"}},
        {"task", [](ModelFilter& f, ModelsScores& t) { f.taskId = t.id("periodic"); }, {"a-priv-1"}},
        {"id", [](ModelFilter& f, ModelsScores& t) { f.id = t.id("b-priv-4"); }, {"b-priv-4"}},
    };
    for (const FilterCase& c : cases)
    {
        SCOPED_TRACE(c.title);
        ModelList request;
        c.set(request.filter, *this);
        const ModelList answer = list(nullptr, request);
        EXPECT_EQ(names(answer), c.expected);
        EXPECT_EQ(answer.paging.total, c.expected.count());
    }
}

// isPeriodic comes from the seeded task "periodic"; the other fields come straight from the seeded
// row.
TEST_F(ModelsScores, ModelListRecordFields)
{
    seedModels();
    ModelList request;
    request.filter.id = id("a-priv-1");
    const ModelList answer = list(nullptr, request);
    ASSERT_EQ(answer.items.count(), 1);
    const Model& m = answer.items[0];
    EXPECT_EQ(QUuid(m.id), id("a-priv-1"));
    EXPECT_EQ(QUuid(m.taskId), id("periodic"));
    EXPECT_EQ(QUuid(m.userId), alice().id);
    EXPECT_EQ(m.description, "d");
    EXPECT_EQ(m.createDate, dateTime("2026-01-01 10:00:00"));
    EXPECT_EQ(m.period.begin, dateTime("2025-01-01 00:00:00"));
    EXPECT_EQ(m.period.end, dateTime("2025-01-31 00:00:00"));
    EXPECT_TRUE(m.isPeriodic);
    EXPECT_FALSE(m.isPublic);
    EXPECT_FALSE(m.isArchive);
}

// A page holds the rows of its place in the order; the total counts the rows
// of the same filter, also when other users' rows are narrowed to a list
TEST_F(ModelsScores, ModelListPaging)
{
    // Alice's 25 rows are dated 2026-02-01 to 2026-02-25 with every even one public; bob and carol
    // each get 12 public rows in March, an hour apart.
    QList<Seed> seeds;
    for (int i = 1; i <= 25; ++i)
        seeds.append({QString("own-%1").arg(i, 2, 10, QChar('0')), &alice(), i % 2 == 0, false,
                      QString("2026-02-%1 10:00:00").arg(i, 2, 10, QChar('0'))});
    for (int i = 1; i <= 12; ++i)
    {
        seeds.append({QString("bob-%1").arg(i, 2, 10, QChar('0')), &bob(), true, false,
                      QString("2026-03-%1 10:00:00").arg(i, 2, 10, QChar('0'))});
        seeds.append({QString("carol-%1").arg(i, 2, 10, QChar('0')), &carol(), true, false,
                      QString("2026-03-%1 11:00:00").arg(i, 2, 10, QChar('0'))});
    }
    seed("MODEL", seeds);

    // Newest first, offset 20 of 25 leaves the five oldest, own-05 to own-01; offset 30 is past
    // the end and gives an empty page while the total stays 25.
    const struct
    {
        quint32 limit;
        quint32 offset;
        QStringList expected;
    } pages[] = {
        {10, 20, {"own-05", "own-04", "own-03", "own-02", "own-01"}},
        {3, 0, {"own-25", "own-24", "own-23"}},
        {10, 30, {}},
    };
    for (const auto& page : pages)
    {
        SCOPED_TRACE(page.offset);
        ModelList request;
        request.filter.userId = alice().id;
        request.filter.show = filter::Show::Self;
        request.paging.limit = page.limit;
        request.paging.offset = page.offset;
        const ModelList answer = list(nullptr, request);
        EXPECT_EQ(names(answer), page.expected);
        // The total ignores paging, and limit and offset come back as sent.
        EXPECT_EQ(answer.paging.total, 25);
        EXPECT_EQ(answer.paging.limit, page.limit);
        EXPECT_EQ(answer.paging.offset, page.offset);
    }

    ModelList all;
    all.filter.userId = alice().id;
    all.filter.show = filter::Show::Self;
    // Without paging all 25 rows come back.
    EXPECT_EQ(list(nullptr, all).items.count(), 25);

    // Bob's public rows only: the page is full and the total is bob's count
    ModelList others;
    others.filter.userId = alice().id;
    others.filter.show = filter::Show::Other;
    // Without the list carol's 12 public rows would also count; with it the total is 12 and the
    // page the five newest of bob.
    others.filter.otherUsers = {bob().id};
    others.paging.limit = 5;
    const ModelList answer = list(nullptr, others);
    EXPECT_EQ(names(answer), QStringList({"bob-12", "bob-11", "bob-10", "bob-09", "bob-08"}));
    EXPECT_EQ(answer.paging.total, 12);
}

// A user who is no administrator sees his own rows and public ones, whatever
// user the filter names
TEST_F(ModelsScores, UserSeesOwnAndPublicModels)
{
    // As alice, a user who is no administrator.
    seedModels();

    // With no filter alice gets her unarchived a-priv-1 and a-pub-2 plus the public c-pub-6 and
    // b-pub-5; Archive All adds her archived a-arch-3 and the public archived b-pub-arch-8, never
    // the private b-priv-4 or c-priv-7.
    const FilterCase cases[] = {
        {"no filter",
         [](ModelFilter&, ModelsScores&) {},
         {"a-priv-1", "c-pub-6", "b-pub-5", "a-pub-2"}},
        {"archive all",
         [](ModelFilter& f, ModelsScores&) { f.archive = filter::Archive::All; },
         {"a-priv-1", "b-pub-arch-8", "c-pub-6", "b-pub-5", "a-arch-3", "a-pub-2"}},
        {"another user's rows",
         [](ModelFilter& f, ModelsScores& t) {
             // Naming bob with Self still shows alice only bob's public row, not b-priv-4.
             f.userId = t.bob().id;
             f.show = filter::Show::Self;
         },
         {"b-pub-5"}},
        {"listed users",
         [](ModelFilter& f, ModelsScores& t) {
             f.userId = t.alice().id;
             f.show = filter::Show::All;
             f.otherUsers = {t.bob().id, t.carol().id};
         },
         {"a-priv-1", "c-pub-6", "b-pub-5", "a-pub-2"}},
    };
    for (const FilterCase& c : cases)
    {
        SCOPED_TRACE(c.title);
        ModelList request;
        c.set(request.filter, *this);
        const ModelList answer = list(&alice(), request);
        EXPECT_EQ(names(answer), c.expected);
        EXPECT_EQ(answer.paging.total, c.expected.count());
    }

    // An administrator among the users sees everything
    ModelList request;
    // boss has IS_ADMIN 1 in USERS, so as a user he gets the same six unarchived rows as the web
    // server.
    EXPECT_EQ(list(&boss(), request).items.count(), 6);
}

TEST_F(ModelsScores, ModelInfo)
{
    seedModels();
    // A row the caller may not see is answered like an id with no row, model_not_found.
    const struct
    {
        const char* title;
        const TestUser* user;
        QString name; // empty: an id without a row
        bool found;
    } cases[] = {
        {"private row for the web server", nullptr, "b-priv-4", true},
        {"archived row", nullptr, "a-arch-3", true},
        {"unknown id", nullptr, "", false},
        {"own private row", &alice(), "a-priv-1", true},
        {"public row of another user", &alice(), "b-pub-5", true},
        {"private row of another user", &alice(), "b-priv-4", false},
        {"private row for an administrator", &boss(), "c-priv-7", true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.title);
        ModelInfo info;
        // An empty name stands for a fresh random id that no row has.
        info.id = c.name.isEmpty() ? QUuid::createUuid() : id(c.name);
        // The content names the sending user; the web server sends a null userId.
        info.userId = c.user ? c.user->id : QUuid();
        Message::Ptr answer = requestAs(c.user, info);
        ASSERT_FALSE(answer.empty());
        if (!c.found)
        {
            EXPECT_EQ(errorCode(answer), QUuid(error::model_not_found.code));
            continue;
        }
        ASSERT_EQ(answer->execStatus(), Message::ExecStatus::Success);
        ModelInfoA model;
        ASSERT_TRUE(readFromMessage(answer, model));
        EXPECT_EQ(model.name, c.name);
        // a-arch-3 is the only archived row among the cases.
        EXPECT_EQ(model.isArchive, c.name == "a-arch-3");
    }
}

TEST_F(ModelsScores, ScoreListAndInfo)
{
    seedModels();
    // The scoring task refers to a-pub-2, so it comes after seedModels; it is not periodic.
    seedTask("calc", "Применение январь", false, "score_calc", "a-pub-2");
    seed("SCORE",
         {
             {"s-a-1", &alice(), false, false, "2026-02-01 10:00:00", {}, {}, "calc", "a-pub-2"},
             {"s-b-2", &bob(), false, false, "2026-02-02 10:00:00", {}, {}, {}, "b-pub-5"},
             {"s-b-3", &bob(), true, false, "2026-02-03 10:00:00", {}, {}, {}, "a-pub-2"},
             {"s-c-4", &carol(), true, true, "2026-02-04 10:00:00", {}, {}, {}, "a-pub-2"},
         });

    ScoreList byModel;
    // s-c-4 also uses a-pub-2 but is archived, and s-b-2 uses b-pub-5, so two rows remain.
    byModel.filter.modelId = id("a-pub-2");
    // A score whose task row is there comes before those without one (the
    // task's IS_PERIODIC is NULL for them and sorts last)
    ScoreList answer = list(nullptr, byModel);
    EXPECT_EQ(names(answer), QStringList({"s-a-1", "s-b-3"}));
    EXPECT_EQ(answer.paging.total, 2);
    ASSERT_EQ(answer.items.count(), 2);
    const Score& s = answer.items[0];
    EXPECT_EQ(QUuid(s.modelId), id("a-pub-2"));
    EXPECT_EQ(s.modelName, "a-pub-2");
    EXPECT_EQ(s.taskName, "Применение январь");
    EXPECT_EQ(QUuid(s.taskId), id("calc"));
    // The seeds wrote SEND_STATUS 1.
    EXPECT_EQ(s.sendStatus, SendScoreStatus::Created);

    // A user: own and public scores only
    ScoreList all;
    all.filter.archive = filter::Archive::All;
    // alice gets s-a-1 first for its task row, then the public s-c-4 and s-b-3 newest first; bob's
    // private s-b-2 stays hidden even with archives shown.
    answer = list(&alice(), all);
    EXPECT_EQ(names(answer), QStringList({"s-a-1", "s-c-4", "s-b-3"}));
    EXPECT_EQ(answer.paging.total, 3);

    // The web server reads bob's private s-b-2; alice gets score_not_found for it but may read
    // carol's public, archived s-c-4.
    const struct
    {
        const TestUser* user;
        QString name;
        bool found;
    } infos[] = {
        {nullptr, "s-b-2", true},
        {nullptr, "", false},
        {&alice(), "s-b-2", false},
        {&alice(), "s-c-4", true},
    };
    for (const auto& c : infos)
    {
        SCOPED_TRACE(c.name.toStdString());
        ScoreInfo info;
        info.id = c.name.isEmpty() ? QUuid::createUuid() : id(c.name);
        Message::Ptr reply = requestAs(c.user, info);
        ASSERT_FALSE(reply.empty());
        if (!c.found)
        {
            EXPECT_EQ(errorCode(reply), QUuid(error::score_not_found.code));
            continue;
        }
        ScoreInfoA score;
        ASSERT_TRUE(readFromMessage(reply, score));
        EXPECT_EQ(score.name, c.name);
    }
}

// Pages of models and scores under several filters against the whole order
// of the list's plain statement on the same rows (rows of a periodic task,
// of another task, then of no task row, each newest first and an unknown
// date last): every page is that order's slice and the total its length,
// across the groups' borders and past the end
TEST_F(ModelsScores, PagesFollowTheWholeOrder)
{
    // Two periodic and two one-time tasks: rows are grouped by the kind of their task, not by the
    // task itself.
    seedTask("periodic", "learn periodic", true);
    seedTask("periodic-2", "learn periodic 2", true);
    seedTask("once", "learn once", false);
    seedTask("once-2", "learn once 2", false);
    // In _ids but never inserted into TASK, so the left join finds no row for it, the same as for
    // no task.
    _ids["gone"] = QUuid::createUuid(); // a task row that no longer exists

    // 3 rows of periodic tasks, 12 of other tasks, 7 of no task row; an
    // archived row and a row of bob in each group, dates interleaved
    const char* const tasks[] = {"periodic", "once",   "once-2",   "once", "gone", "periodic-2",
                                 "once",     "",       "once-2",   "gone", "once", "once",
                                 "",         "once-2", "periodic", "once", "",     "once-2",
                                 "once",     "",       "once",     ""};
    QList<Seed> seeds;
    int n = 0;
    // Row n (x-01 to x-22) takes the n-th task: periodic at 1, 6 and 15; gone or none at 5, 8, 10,
    // 13, 17, 20 and 22; other tasks at the remaining 12.
    for (const char* task : tasks)
    {
        ++n;
        // Bob owns rows 5, 10, 15 and 20, rows 7, 14 and 21 are archived, and every row is public.
        seeds.append({QString("x-%1").arg(n, 2, 10, QChar('0')),
                      (n % 5 == 0) ? &bob() : &alice(),
                      true,
                      n % 7 == 0,
                      QString("2026-04-%1 10:00:00").arg(n, 2, 10, QChar('0')),
                      {},
                      {},
                      QString::fromLatin1(task)});
    }

    // The same rows go into each table in turn; for SCORE the empty model key gives a NULL
    // MODEL_ID.
    for (const QString table : {"MODEL", "SCORE"})
    {
        SCOPED_TRACE(table.toStdString());
        // Clears the rows of the previous round; seed then maps each name to a new id.
        exec("DELETE FROM SCORE; DELETE FROM MODEL;");
        seed(table, seeds);
        // An unknown date in the groups of a task and of none
        exec(QString("UPDATE %1 SET CREATE_DATE = NULL WHERE NAME IN ('x-03', 'x-13');").arg(table));

        // Each filter comes with the WHERE text that selects the same rows, so the plain
        // statement's order, including where the NULL dates fall, is the expected one.
        const struct
        {
            const char* title;
            std::function<void(ModelFilter&)> set;
            QString condition; // of the plain statement
        } filters[] = {
            {"no filter", [](ModelFilter&) {}, " AND C.IS_ARCHIVE = 0"},
            {"archive all", [](ModelFilter& f) { f.archive = filter::Archive::All; }, ""},
            {"own rows",
             [this](ModelFilter& f) {
                 f.userId = alice().id;
                 f.show = filter::Show::Self;
             },
             " AND C.USER_ID = " + uuidSql(alice().id) + " AND C.IS_ARCHIVE = 0"},
            {"name", [](ModelFilter& f) { f.name = "x-1"; },
             " AND C.NAME CONTAINING 'x-1' AND C.IS_ARCHIVE = 0"},
        };
        for (const auto& f : filters)
        {
            SCOPED_TRACE(f.title);
            QStringList whole;
            for (const Row& row : database().select(
                     QString("SELECT C.NAME FROM %1 C LEFT JOIN TASK T ON T.ID = C.TASK_ID"
                             " WHERE (1 = 1)%2 ORDER BY T.IS_PERIODIC DESC, C.CREATE_DATE DESC")
                         .arg(table, f.condition)))
                whole << row.value("NAME");
            // An empty list would make every page check trivial; it also shows a failed query.
            ASSERT_FALSE(whole.isEmpty()) << database().lastError().toStdString();

            // With archives shown, 3 periodic rows, 12 of other tasks and 7 without a task row put
            // the group borders at 3 and 15, which offsets 2, 3, 14, 15 and 16 straddle; 21 is the
            // last of 22 rows and 30 is past the end; limit 0 means the whole list.
            for (quint32 limit : {1u, 2u, 3u, 5u, 50u, 0u})
                for (quint32 offset : {0u, 1u, 2u, 3u, 5u, 14u, 15u, 16u, 21u, 30u})
                {
                    SCOPED_TRACE(QString("limit %1 offset %2").arg(limit).arg(offset).toStdString());
                    PagingInfo paging;
                    paging.limit = limit;
                    paging.offset = offset;
                    QStringList page;
                    // -2 matches no real total, so a branch that set nothing fails.
                    int total = -2;
                    if (table == "MODEL")
                    {
                        ModelList request;
                        f.set(request.filter);
                        request.paging = paging;
                        const ModelList answer = list(nullptr, request);
                        page = names(answer);
                        total = answer.paging.total;
                    }
                    else
                    {
                        ScoreList request;
                        f.set(request.filter);
                        request.paging = paging;
                        const ScoreList answer = list(nullptr, request);
                        page = names(answer);
                        total = answer.paging.total;
                    }
                    // mid gives an empty list for an offset past the end, which is the expected
                    // page there.
                    EXPECT_EQ(page, limit == 0 ? whole : whole.mid(int(offset), int(limit)));
                    EXPECT_EQ(total, whole.count());
                }
        }
    }
}

// Edit of models and scores under the owner rule; a request that changes no
// row is answered not-found and logs nothing
TEST_F(ModelsScores, Edit)
{
    seedModels();
    seed("SCORE",
         {
             {"s-a-1", &alice(), false, false, "2026-02-01 10:00:00", {}, {}, {}, "a-pub-2"},
             {"s-b-2", &bob(), false, false, "2026-02-02 10:00:00", {}, {}, {}, "a-pub-2"},
         });

    // A public row of another user is readable but not editable: alice gets model_not_found for
    // b-pub-5, and naming bob in the content instead gets admin_privileges.
    const struct
    {
        const char* title;
        bool score;
        const TestUser* user;    // null: the web server
        const TestUser* claimed; // userId of the content
        QString target;          // empty: an id without a row
        QUuid error;             // null: done
    } cases[] = {
        {"web server, any row", false, nullptr, nullptr, "b-priv-4", {}},
        {"administrator, another user's row", false, &boss(), &boss(), "c-priv-7", {}},
        {"own row", false, &alice(), &alice(), "a-priv-1", {}},
        {"another user's row", false, &alice(), &alice(), "b-pub-5", error::model_not_found.code},
        {"another user's id in the content", false, &alice(), &bob(), "b-pub-5",
         error::admin_privileges.code},
        {"unknown id", false, nullptr, nullptr, "", error::model_not_found.code},
        {"own score", true, &alice(), &alice(), "s-a-1", {}},
        {"another user's score", true, &alice(), &alice(), "s-b-2", error::score_not_found.code},
        {"unknown score", true, nullptr, nullptr, "", error::score_not_found.code},
    };

    // Event texts of refused edits, checked only after flushEvents so that a late row would still
    // be counted.
    QStringList unlogged;
    int n = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.title);
        RecordEdit edit;
        edit.id = c.target.isEmpty() ? QUuid::createUuid() : id(c.target);
        edit.userId = c.claimed ? c.claimed->id : QUuid();
        // A new name per case makes each event text unique, so a row written for one case cannot
        // satisfy or spoil the check of another.
        edit.name = QString("edited-%1").arg(++n);
        edit.description = "new description";
        edit.isPublic = true;

        Message::Ptr answer;
        if (c.score)
        {
            ScoreEdit e;
            // Copies the shared RecordEdit part into the command type.
            static_cast<RecordEdit&>(e) = edit;
            answer = requestAs(c.user, e);
        }
        else
        {
            ModelEdit e;
            static_cast<RecordEdit&>(e) = edit;
            answer = requestAs(c.user, e);
        }
        ASSERT_FALSE(answer.empty());
        const QString event = QString(c.score ? scoreEdited : modelEdited).arg(edit.name);
        const QString table = c.score ? "SCORE" : "MODEL";
        if (c.error.isNull())
        {
            ASSERT_EQ(answer->execStatus(), Message::ExecStatus::Success)
                << errorDescription(answer).toStdString();
            // ModelEdit and ScoreEdit are read into their own types and then sliced to RecordEdit
            // for the shared checks.
            RecordEdit echoed;
            ModelEdit me;
            ScoreEdit se;
            if (c.score)
            {
                ASSERT_TRUE(readFromMessage(answer, se));
                echoed = se;
            }
            else
            {
                ASSERT_TRUE(readFromMessage(answer, me));
                echoed = me;
            }
            EXPECT_EQ(echoed.name, edit.name);
            EXPECT_EQ(column(table, c.target, "NAME"), edit.name);
            // Every target that succeeds starts private, so "1" shows isPublic was written.
            EXPECT_EQ(column(table, c.target, "IS_PUBLIC"), "1");
            EXPECT_TRUE(waitEventRow(database(), event));
        }
        else
        {
            EXPECT_EQ(errorCode(answer), c.error);
            if (!c.target.isEmpty())
            {
                // A refused edit leaves the seeded name, which equals the key.
                EXPECT_EQ(column(table, c.target, "NAME"), c.target);
            }
            unlogged << event;
        }
    }

    flushEvents();
    for (const QString& event : unlogged)
        EXPECT_EQ(eventRows(database(), event), 0) << event.toStdString();
}

// Delete archives the row; dependants refuse it unless forced
TEST_F(ModelsScores, Delete)
{
    seedModels();
    // A scoring task on b-pub-5 makes it a dependant; the learning task on c-pub-6 does not.
    seedTask("uses-b-pub-5", "calc", false, "score_calc", "b-pub-5");
    seedTask("learn-uses-c-pub-6", "learn", false, "learn_model", "c-pub-6");
    seed("SCORE",
         {
             {"s-a-1", &alice(), false, false, "2026-02-01 10:00:00", {}, {}, {}, "a-pub-2"},
             {"s-b-2", &bob(), false, false, "2026-02-02 10:00:00", {}, {}, {}, "a-pub-2"},
             {"s-c-3", &carol(), false, false, "2026-02-03 10:00:00", {}, {}, {}, "a-pub-2"},
         });
    // The report on s-c-3 is what makes that score refuse deletion.
    exec(QString("INSERT INTO REPORT (ID, SCORE_ID, NAME) VALUES (%1, %2, 'r');")
             .arg(uuidSql(QUuid::createUuid()), uuidSql(id("s-c-3"))));

    // Cases run in order: b-pub-5 and s-c-3 are refused first and then forced on the same rows,
    // and force never overrides the owner rule.
    const struct
    {
        const char* title;
        bool score;
        const TestUser* user;
        const TestUser* claimed;
        QString target;
        bool force;
        QUuid error;
    } cases[] = {
        {"used by a scoring task", false, nullptr, nullptr, "b-pub-5", false,
         error::model_has_child.code},
        {"forced in spite of the scoring task", false, nullptr, nullptr, "b-pub-5", true, {}},
        {"a learning task is no dependant", false, nullptr, nullptr, "c-pub-6", false, {}},
        {"own row", false, &alice(), &alice(), "a-priv-1", false, {}},
        {"another user's row", false, &alice(), &alice(), "b-priv-4", false,
         error::model_not_found.code},
        {"another user's row, forced", false, &alice(), &alice(), "b-priv-4", true,
         error::model_not_found.code},
        {"another user's id in the content", false, &alice(), &bob(), "b-priv-4", false,
         error::admin_privileges.code},
        {"unknown id", false, nullptr, nullptr, "", false, error::model_not_found.code},
        {"score used by a report", true, nullptr, nullptr, "s-c-3", false,
         error::score_has_child.code},
        {"score forced", true, nullptr, nullptr, "s-c-3", true, {}},
        {"own score", true, &alice(), &alice(), "s-a-1", false, {}},
        {"another user's score", true, &alice(), &alice(), "s-b-2", false,
         error::score_not_found.code},
        {"unknown score", true, &boss(), &boss(), "", true, error::score_not_found.code},
    };

    QStringList unlogged;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.title);
        RecordDelete del;
        del.id = c.target.isEmpty() ? QUuid::createUuid() : id(c.target);
        del.userId = c.claimed ? c.claimed->id : QUuid();
        del.force = c.force;

        Message::Ptr answer;
        if (c.score)
        {
            ScoreDelete d;
            static_cast<RecordDelete&>(d) = del;
            answer = requestAs(c.user, d);
        }
        else
        {
            ModelDelete d;
            static_cast<RecordDelete&>(d) = del;
            answer = requestAs(c.user, d);
        }
        ASSERT_FALSE(answer.empty());
        const QString table = c.score ? "SCORE" : "MODEL";
        // The event holds the target name, not a unique one, so a forced delete logs the same text
        // its refused attempt would have; those two targets are kept out of unlogged below.
        const QString event = QString(c.score ? scoreDeleted : modelDeleted).arg(c.target);
        if (c.error.isNull())
        {
            EXPECT_EQ(answer->execStatus(), Message::ExecStatus::Success)
                << errorDescription(answer).toStdString();
            // Deleting archives: the row stays, with IS_ARCHIVE 1.
            EXPECT_EQ(column(table, c.target, "IS_ARCHIVE"), "1");
            EXPECT_TRUE(waitEventRow(database(), event));
        }
        else
        {
            EXPECT_EQ(errorCode(answer), c.error);
            if (!c.target.isEmpty())
            {
                // Every target starts unarchived, so "0" shows the refusal changed nothing.
                EXPECT_EQ(column(table, c.target, "IS_ARCHIVE"), "0");
            }
            if (c.target != "b-pub-5" && c.target != "s-c-3")
                unlogged << event;
        }
    }

    // The rows stay, archived; nothing else is touched
    EXPECT_EQ(database().scalar("SELECT COUNT(*) FROM TASK").trimmed(), "3");
    // Like the three TASK rows (the periodic one of seedModels and the two seeded here), the
    // report outlives the forced delete of its score.
    EXPECT_EQ(database().scalar("SELECT COUNT(*) FROM REPORT").trimmed(), "1");
    // All eight seeded models remain; this is counted before flushEvents adds a ninth.
    EXPECT_EQ(database().scalar("SELECT COUNT(*) FROM MODEL").trimmed(), "8");

    flushEvents();
    for (const QString& event : unlogged)
        EXPECT_EQ(eventRows(database(), event), 0) << event.toStdString();
}

TEST_F(ModelsScores, NeedSendScore)
{
    seedModels();
    seed("SCORE",
         {
             {"s-a-1", &alice(), false, false, "2026-02-01 10:00:00", {}, {}, {}, "a-pub-2"},
             {"s-b-2", &bob(), false, true, "2026-02-02 10:00:00", {}, {}, {}, "a-pub-2"},
         });
    // s-b-2 is bob's, archived and at SEND_STATUS 3 before any request.
    exec(QString("UPDATE SCORE SET SEND_STATUS = 3 WHERE ID = %1;").arg(uuidSql(id("s-b-2"))));

    // Cases run in order: the two refused requests must find status 3 unchanged before the web
    // server's request moves s-b-2 to 2; neither the archive flag nor the earlier status blocks
    // it.
    const struct
    {
        const char* title;
        const TestUser* user;
        const TestUser* claimed;
        QString target;
        QUuid error;
        QString status; // SEND_STATUS afterwards
    } cases[] = {
        {"own score", &alice(), &alice(), "s-a-1", {}, "2"},
        {"another user's score", &alice(), &alice(), "s-b-2", error::score_not_found.code, "3"},
        {"another user's id in the content", &alice(), &bob(), "s-b-2",
         error::admin_privileges.code, "3"},
        {"sent and archived score, web server", nullptr, nullptr, "s-b-2", {}, "2"},
        {"unknown id", nullptr, nullptr, "", error::score_not_found.code, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.title);
        NeedSendScore need;
        need.id = c.target.isEmpty() ? QUuid::createUuid() : id(c.target);
        need.userId = c.claimed ? c.claimed->id : QUuid();
        Message::Ptr answer = requestAs(c.user, need);
        ASSERT_FALSE(answer.empty());
        if (c.error.isNull())
        {
            ASSERT_EQ(answer->execStatus(), Message::ExecStatus::Success);
            NeedSendScore echoed;
            ASSERT_TRUE(readFromMessage(answer, echoed));
            EXPECT_EQ(QUuid(echoed.id), QUuid(need.id));
        }
        else
        {
            EXPECT_EQ(errorCode(answer), c.error);
        }
        // An unknown id has no row to read, so its expected status is never checked.
        if (!c.target.isEmpty())
        {
            EXPECT_EQ(column("SCORE", c.target, "SEND_STATUS"), c.status);
        }
    }
}

// Each content breaks the expected shape: a number where the filter object goes, an id that is no
// UUID, an array in place of an object.
TEST_F(ModelsScores, UnreadableContent)
{
    const struct
    {
        QUuid command;
        QByteArray content;
    } cases[] = {
        {command::ModelList, "{\"filter\":17,\"paging\":{}}"},
        {command::ScoreEdit, "{\"id\":\"x\"}"},
        {command::NeedSendScore, "[]"},
    };
    for (const auto& c : cases)
    {
        Message::Ptr m = Message::create(c.command, SerializationFormat::Json);
        // Tagged with the client's own hash id, as requests of the web server are.
        m->setTag(_client->hashId());
        // jsonWithContent splices the text in place of the content field, giving JSON that the
        // typed commands would not produce.
        _client->sendJson(jsonWithContent(m, c.content));
        Message::Ptr answer = _client->waitAnswer(m->id());
        ASSERT_FALSE(answer.empty());
        EXPECT_EQ(errorCode(answer), QUuid(error::json_parse_error.code));
        EXPECT_FALSE(errorDescription(answer).isEmpty());
        // The description must differ from the catalogue text, so it has to carry the detail of
        // the parse error.
        EXPECT_NE(errorDescription(answer), error::json_parse_error.description);
    }
}
