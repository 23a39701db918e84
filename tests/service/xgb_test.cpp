// XGBoost parameter sets through the running service: the default set (nil
// id, stored as NULL) and the sets of models; changes need an administrator.

#include "models_fixture.h"

#include "commands/xgboost.h"

#include <algorithm>

using namespace communication;
using namespace communication::data;
using namespace test::service;

namespace {

// Builds one XgbParam item; value defaults to empty and enabled to true, so the Delete and Option
// tests can pass a bare name.
XgbParam param(const QString& name, const QString& value = {}, bool enabled = true)
{
    XgbParam p;
    p.name = name;
    p.value = value;
    p.enabled = enabled;
    return p;
}

// Gives every test the same five starting rows in MODEL_XGB. The default set (ID NULL) holds
// max_depth and eta for both kinds 0 and 1, with eta of kind 1 disabled. A per-test model set
// holds one kind 0 row. The rows() and items() helpers turn the database side and the answer side
// into sorted strings that the tests compare directly.
class XgbSets : public ServiceFixture
{
protected:
    void SetUp() override
    {
        // A fatal assert here stops the test before any request is sent.
        ASSERT_NE(_client, nullptr);
        _model = QUuid::createUuid();
        // The DELETE empties the whole table first, so each test starts from exactly these rows
        // whatever earlier tests changed.
        ASSERT_TRUE(
            database().exec(QString("DELETE FROM MODEL_XGB;"
                                    " INSERT INTO MODEL_XGB (ID, KIND, NAME, CONTENT, ENABLED)"
                                    "  VALUES (NULL, 0, 'max_depth', '6', 1);"
                                    " INSERT INTO MODEL_XGB (ID, KIND, NAME, CONTENT, ENABLED)"
                                    "  VALUES (NULL, 1, 'max_depth', '5', 1);"
                                    " INSERT INTO MODEL_XGB (ID, KIND, NAME, CONTENT, ENABLED)"
                                    "  VALUES (NULL, 0, 'eta', '0.3', 1);"
                                    " INSERT INTO MODEL_XGB (ID, KIND, NAME, CONTENT, ENABLED)"
                                    "  VALUES (NULL, 1, 'eta', '0.2', 0);"
                                    " INSERT INTO MODEL_XGB (ID, KIND, NAME, CONTENT, ENABLED)"
                                    "  VALUES (%1, 0, 'max_depth', '7', 1);")
                                .arg(uuidSql(_model))))
            << database().lastError().toStdString();
    }

    // Rows of a set as "kind name=content enabled", sorted
    static QStringList rows(const QUuid& id)
    {
        // A nil id selects the default set, which is stored as NULL; in SQL "ID = NULL" matches no
        // row, hence IS NULL.
        const QString where = id.isNull() ? QString("ID IS NULL")
                                          : QString("ID = %1").arg(uuidSql(id));
        QStringList res;
        for (const Row& row :
             database().select("SELECT KIND, NAME, CONTENT, ENABLED FROM MODEL_XGB WHERE " + where))
            res << QString("%1 %2=%3 %4")
                       .arg(row["KIND"], row["NAME"], row["CONTENT"], row["ENABLED"]);
        // Sorting removes any dependence on the order of the SELECT result; for example, the
        // disabled kind 1 eta row reads "1 eta=0.2 0".
        res.sort();
        return res;
    }

    // Items of an answer as "name=value enabled", sorted
    static QStringList items(const QList<XgbParam>& params)
    {
        QStringList res;
        for (const XgbParam& p : params)
            res << QString("%1=%2 %3").arg(p.name, p.value).arg(p.enabled ? 1 : 0);
        res.sort();
        return res;
    }

    // Checks a successful change: the answer content is an XgbSetId that echoes the changed set,
    // nil for the default set. Its fatal asserts return only from this helper.
    static void expectDone(const Message::Ptr& answer, const QUuid& id)
    {
        ASSERT_FALSE(answer.empty());
        ASSERT_EQ(answer->execStatus(), Message::ExecStatus::Success)
            << errorDescription(answer).toStdString();
        XgbSetId echoed;
        ASSERT_TRUE(answer->readJsonContent(echoed));
        EXPECT_EQ(QUuid(echoed.id), id);
    }

    QUuid _model;
};

} // namespace

TEST_F(XgbSets, Info)
{
    // For the default set, info returns the items of both kinds, the disabled eta 0.2 included. An
    // id without rows still succeeds, with an empty list.
    const struct
    {
        const char* title;
        const TestUser* user;
        QUuid id;
        QStringList expected;
    } cases[] = {
        {"default set, both kinds",
         nullptr,
         QUuid(),
         {"eta=0.2 0", "eta=0.3 1", "max_depth=5 1", "max_depth=6 1"}},
        {"a model's set", nullptr, _model, {"max_depth=7 1"}},
        {"a set without rows", nullptr, QUuid::createUuid(), {}},
        {"a user may read",
         &alice(),
         QUuid(),
         {"eta=0.2 0", "eta=0.3 1", "max_depth=5 1", "max_depth=6 1"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.title);
        ModelXgbInfo info;
        info.id = c.id;
        Message::Ptr answer = requestAs(c.user, info);
        ASSERT_FALSE(answer.empty());
        ASSERT_EQ(answer->execStatus(), Message::ExecStatus::Success);
        ModelXgbInfoA set;
        ASSERT_TRUE(readFromMessage(answer, set));
        // The answer repeats the asked id, nil included.
        EXPECT_EQ(QUuid(set.id), c.id);
        EXPECT_EQ(items(set.items), c.expected);
    }
}

// A new name is inserted (with the schema's kind), a known one updated in
// the rows of every kind
TEST_F(XgbSets, Edit)
{
    const QUuid fresh = QUuid::createUuid();
    ModelXgbEdit edit;
    edit.id = fresh;
    edit.items = {param("max_depth", "6")};
    // The name is new to this set, so one row is inserted with kind 0.
    expectDone(request(edit), fresh);
    EXPECT_EQ(rows(fresh), QStringList({"0 max_depth=6 1"}));

    // The same name again updates content and enabled in place; the set still has one row.
    edit.items = {param("max_depth", "8", false)};
    expectDone(request(edit), fresh);
    EXPECT_EQ(rows(fresh), QStringList({"0 max_depth=8 0"}));

    // No id means the default set. Eta exists in both kinds, so both rows become 0.1 and enabled;
    // the disabled kind 1 row turns to 1. Subsample is new and gets only a kind 0 row. Max_depth
    // and the model's set are untouched.
    ModelXgbEdit defaults;
    defaults.items = {param("eta", "0.1"), param("subsample", "0.9")};
    expectDone(requestAs(boss(), defaults), QUuid());
    EXPECT_EQ(rows(QUuid()), QStringList({"0 eta=0.1 1", "0 max_depth=6 1", "0 subsample=0.9 1",
                                          "1 eta=0.1 1", "1 max_depth=5 1"}));
    EXPECT_EQ(rows(_model), QStringList({"0 max_depth=7 1"}));

    // An empty item list still answers done and changes nothing.
    ModelXgbEdit empty;
    empty.id = _model;
    expectDone(request(empty), _model);
    EXPECT_EQ(rows(_model), QStringList({"0 max_depth=7 1"}));
}

// A failing item leaves the set as it was
TEST_F(XgbSets, EditFailure)
{
    ModelXgbEdit edit;
    edit.id = _model;
    // The 200-character name makes the update fail. Alpha, sent before it, is not kept either, so
    // the set keeps only its max_depth row.
    edit.items = {param("alpha", "1"), param(QString(200, 'x'), "2"), param("gamma", "3")};
    Message::Ptr answer = request(edit);
    EXPECT_EQ(errorCode(answer), QUuid(error::update_sql_statement.code));
    EXPECT_EQ(rows(_model), QStringList({"0 max_depth=7 1"}));
}

TEST_F(XgbSets, Delete)
{
    ModelXgbDelete del;
    // Deletion goes by name alone: the value and enabled flag are not looked at. Both default rows
    // of max_depth go, while the model's max_depth row stays.
    del.items = {param("max_depth", "ignored", false)};
    expectDone(request(del), QUuid());
    EXPECT_EQ(rows(QUuid()), QStringList({"0 eta=0.3 1", "1 eta=0.2 0"}));
    EXPECT_EQ(rows(_model), QStringList({"0 max_depth=7 1"}));

    // Again, and a name without rows: done, nothing changes
    del.items = {param("max_depth"), param("unknown")};
    expectDone(request(del), QUuid());
    EXPECT_EQ(rows(QUuid()), QStringList({"0 eta=0.3 1", "1 eta=0.2 0"}));
}

TEST_F(XgbSets, Option)
{
    // Option sets the enabled flag of the rows of every kind with that name and keeps their
    // content.
    ModelXgbOption option;
    option.name = "max_depth";
    option.enable = false;
    expectDone(request(option), QUuid());
    EXPECT_EQ(rows(QUuid()),
              QStringList({"0 eta=0.3 1", "0 max_depth=6 0", "1 eta=0.2 0", "1 max_depth=5 0"}));

    option.name = "eta";
    option.enable = true;
    // Only the kind 1 eta row changes, because the kind 0 row is already enabled.
    expectDone(requestAs(boss(), option), QUuid());
    EXPECT_EQ(rows(QUuid()),
              QStringList({"0 eta=0.3 1", "0 max_depth=6 0", "1 eta=0.2 1", "1 max_depth=5 0"}));

    // An unknown name in the model's set is still done, echoes the model id and changes no row.
    option.id = _model;
    option.name = "unknown";
    expectDone(request(option), _model);
    EXPECT_EQ(rows(_model), QStringList({"0 max_depth=7 1"}));
}

// Changes of any set need an administrator
TEST_F(XgbSets, ChangesNeedAdministrator)
{
    // Snapshot taken before the refused requests, so the last check proves none of them changed
    // the default set.
    const QStringList before = rows(QUuid());

    ModelXgbEdit edit;
    edit.items = {param("eta", "0.9")};
    ModelXgbDelete del;
    del.items = {param("eta")};
    ModelXgbOption option;
    option.name = "eta";
    option.enable = false;

    // Each of the two users is refused with admin_privileges for all three commands.
    for (const TestUser* user : {&alice(), &bob()})
    {
        SCOPED_TRACE(user->login.toStdString());
        EXPECT_EQ(errorCode(requestAs(*user, edit)), QUuid(error::admin_privileges.code));
        EXPECT_EQ(errorCode(requestAs(*user, del)), QUuid(error::admin_privileges.code));
        EXPECT_EQ(errorCode(requestAs(*user, option)), QUuid(error::admin_privileges.code));
    }

    // An unknown hash identifier is no administrator either
    TestUser stranger {QUuid::createUuid(), "stranger", false};
    EXPECT_EQ(errorCode(requestAs(stranger, edit)), QUuid(error::admin_privileges.code));
    EXPECT_EQ(rows(QUuid()), before);
}
