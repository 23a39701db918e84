// The error catalogue and the error answers built from it

#include "commands_support.h"

#include "commands/error.h"
#include "commands/group.h"
#include "commands/model.h"

#include <gtest/gtest.h>

#include <QMap>

using namespace communication;

namespace {

// Clones a JSON request into its answer, so the answer has the request's id and command.
Message::Ptr answerOf(const QUuidEx& command)
{
    Message::Ptr request = Message::create(command, SerializationFormat::Json);
    return request->cloneForAnswer();
}

} // namespace

// Two units hold copies of every entry, yet each code counts 1, so copies do not add to the pool.
// A passing `checkUnique` leaves the pool empty.
TEST(ErrorCatalogue, EveryCodeIsCountedOnceAndTheCheckPasses)
{
    // This unit and error.cpp both hold copies of every entry
    QHash<QUuidEx, qint32>& pool = error::pool();
    // ASSERT and not EXPECT, so a wrong size stops the test before the per-code loop runs.
    ASSERT_EQ(pool.size(), 61);
    for (auto it = pool.cbegin(); it != pool.cend(); ++it)
        EXPECT_EQ(it.value(), 1) << it.key().toText().constData();

    EXPECT_TRUE(error::checkUnique());
    EXPECT_TRUE(error::pool().isEmpty());
}

// Sample entries, one or more per group: group number, code text and UTF-8 description must match.
TEST(ErrorCatalogue, KnownEntries)
{
    struct Row
    {
        // Held by reference, so the rows check the catalogue entries themselves and not copies.
        const data::MessageError& entry;
        qint32 group;
        const char* code;
        const char* description;
    };
    const Row rows[] = {
        {error::connect_to_database, 10, "2361b42b-7324-4230-8d00-a1c9348d7a58",
         "Ошибка подключения к базе данных"},
        {error::select_sql_statement, 10, "f99e821c-7f40-4c6e-aea2-b64ab5ec064c",
         "Ошибка выполнения 'select' sql-запроса"},
        {error::failed_web_authoriz, 20, "d1d8705a-89a9-4dce-a332-3019f47a6391",
         "Неудачная авторизация web-сервера"},
        {error::report_not_found, 20, "5d27d4b4-c395-49c0-a8b2-dd48df2cf7b3", "Отчет не найден"},
        {error::task_inncorrect_name, 30, "ef8e4079-e598-4e9b-b681-f07b0c93e437",
         "Некорректное имя или описание задачи"},
        {error::report_type_undef, 40, "2fd27dc7-d965-4a49-83b0-11b74503539f",
         "Не определено тип для отчета"},
        {error::json_parse_error, 50, "fd665c40-c2e1-4697-b673-b15e6db9c846", "Json parse error"},
        {error::dorn_database_unavailable, 60, "60e36d14-fc4f-4e7e-a249-c7fca1aaca1b",
         "Database unavailable"},
        {error::notify_dorn_already_exists, 70, "0e4370eb-9b68-45bc-a62d-ff713c310dad",
         "Триггер 'dorn' уже существует"},
        {error::ldap_answer, 80, "66b13d1d-6ec3-4600-baca-451e3f3accf9",
         "Ошибка работы с LDAP сервером"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.code);
        EXPECT_EQ(row.entry.group, row.group);
        EXPECT_EQ(row.entry.code.toText(), QByteArray(row.code));
        EXPECT_EQ(row.entry.description.toUtf8(), QByteArray(row.description));
    }
}

// Lists every entry. The group sizes 9+10+27+6+1+1+6+1 add up to 61, the count of distinct codes
// and the pool size.
TEST(ErrorCatalogue, GroupSizes)
{
    const data::MessageError* all[] = {
        &error::connect_to_database,
        &error::begin_transaction,
        &error::commit_transaction,
        &error::rollback_transaction,
        &error::select_sql_statement,
        &error::insert_sql_statement,
        &error::update_sql_statement,
        &error::insert_or_update_sql,
        &error::delete_sql_statement,
        &error::failed_user_auth,
        &error::user_is_inactive,
        &error::user_not_found,
        &error::failed_web_authoriz,
        &error::report_not_found,
        &error::admin_privileges,
        &error::webapp_privileges,
        &error::group_not_found,
        &error::delete_group_with_users,
        &error::delete_default_group,
        &error::task_not_found,
        &error::task_identification_error,
        &error::task_already_running,
        &error::task_not_running,
        &error::task_calc_next_run,
        &error::task_inncorrect_name,
        &error::edit_running_task,
        &error::edit_task_denied,
        &error::delete_running_task,
        &error::change_run_mode_task,
        &error::syncdata_task_not_found,
        &error::syncdata_not_running,
        &error::learnmodel_task_not_found,
        &error::learnmodel_task_has_child,
        &error::learnmodel_not_running,
        &error::scorecalc_task_not_found,
        &error::scorecalc_task_has_child,
        &error::scorecalc_not_running,
        &error::learnmodel_periodic_exists,
        &error::scorecalc_periodic_exists,
        &error::reportfed_task_not_found,
        &error::syncnsi_task_not_found,
        &error::model_not_found,
        &error::model_has_child,
        &error::score_not_found,
        &error::score_has_child,
        &error::notice_not_found,
        &error::report_name_undef,
        &error::report_type_undef,
        &error::report_ranging_undef,
        &error::report_present_undef,
        &error::report_incorrect_period,
        &error::report_task_running,
        &error::json_parse_error,
        &error::dorn_database_unavailable,
        &error::notify_address_not_unique,
        &error::notify_address_not_found,
        &error::notify_trigger_not_found,
        &error::notify_dorn_already_exists,
        &error::notify_evlog_already_exists,
        &error::notify_unknown_trigger_type,
        &error::ldap_answer,
    };
    QMap<qint32, int> sizes;
    QSet<QUuidEx> codes;
    for (const data::MessageError* e : all)
    {
        // `operator[]` inserts 0 for a new group before the increment, so the first entry of a
        // group gives 1.
        ++sizes[e->group];
        codes.insert(e->code);
    }
    EXPECT_EQ(codes.size(), 61);
    const QMap<qint32, int> expected {{10, 9}, {20, 10}, {30, 27}, {40, 6},
                                      {50, 1}, {60, 1},  {70, 6},  {80, 1}};
    EXPECT_EQ(sizes, expected);
}

// An entry written into an answer keeps the request's id and command, sets the `Error` status and
// writes JSON content.
TEST(ErrorAnswer, EntryGivesErrorAnswerAndAsFailedTheSameContent)
{
    const QByteArray expected =
        "{\"group\":10,\"code\":\"f99e821c-7f40-4c6e-aea2-b64ab5ec064c\","
        "\"description\":\"Ошибка выполнения 'select' sql-запроса\"}";

    Message::Ptr request = Message::create(command::ModelList, SerializationFormat::Json);
    Message::Ptr answer = request->cloneForAnswer();
    EXPECT_TRUE(bool(writeToMessage(error::select_sql_statement, answer)));
    EXPECT_EQ(answer->id(), request->id());
    EXPECT_EQ(answer->command(), command::ModelList);
    EXPECT_EQ(answer->type(), Message::Type::Answer);
    EXPECT_EQ(answer->execStatus(), Message::ExecStatus::Error);
    EXPECT_EQ(answer->contentFormat(), SerializationFormat::Json);
    EXPECT_EQ(test::content(answer), expected);

    Message::Ptr failed = answerOf(command::GroupDelete);
    // `asFailed` switches only the status, to `Failed`; the content bytes stay equal to those of
    // the plain entry.
    EXPECT_TRUE(bool(writeToMessage(error::select_sql_statement.asFailed(), failed)));
    EXPECT_EQ(failed->type(), Message::Type::Answer);
    EXPECT_EQ(failed->execStatus(), Message::ExecStatus::Failed);
    EXPECT_EQ(test::content(failed), expected);

    // The answer is read back as a `MessageError`, and its group and code match the entry.
    data::MessageError read;
    EXPECT_TRUE(bool(readFromMessage(answer, read)));
    EXPECT_EQ(read.group, 10);
    EXPECT_EQ(read.code, error::select_sql_statement.code);
}

// A copy with a new description keeps the group 50 and the code of `json_parse_error`; only the
// description changes in the content.
TEST(ErrorAnswer, CopyWithReplacedDescriptionKeepsGroupAndCode)
{
    data::MessageError err = error::json_parse_error;
    err.description = "Field 'uuid' not found";
    Message::Ptr answer = answerOf(command::GroupInfo);
    writeToMessage(err, answer);
    EXPECT_EQ(answer->execStatus(), Message::ExecStatus::Error);
    EXPECT_EQ(test::content(answer),
              QByteArray("{\"group\":50,\"code\":\"fd665c40-c2e1-4697-b673-b15e6db9c846\","
                         "\"description\":\"Field 'uuid' not found\"}"));
}

// `GroupInfo` content has no items key, so reading it as a `GroupList` fails.
TEST(ErrorAnswer, UnreadableContentIsAnsweredWithTheReadersDescription)
{
    data::GroupList list;
    Message::Ptr listRequest = Message::create(command::GroupList, SerializationFormat::Json);
    listRequest->writeJsonContent(data::GroupInfo()); // lacks "items"
    const SResult res = readFromMessage(listRequest, list);
    ASSERT_FALSE(bool(res));
    EXPECT_FALSE(list.dataIsValid);

    data::MessageError err = error::json_parse_error;
    // The reader's failure text becomes the description of a `json_parse_error` answer. Only its
    // fixed prefix is checked, since the rest depends on the parser.
    err.description = res.description();
    Message::Ptr answer = listRequest->cloneForAnswer();
    writeToMessage(err, answer);
    data::MessageError read;
    ASSERT_TRUE(bool(readFromMessage(answer, read)));
    EXPECT_EQ(read.group, 50);
    EXPECT_EQ(read.code, error::json_parse_error.code);
    EXPECT_TRUE(read.description.startsWith("Failed parse json. JIndex: "));
}

// The content comes from the entry alone, so two commands give equal bytes and each answer keeps
// its own command.
TEST(ErrorAnswer, SameEntryGivesIdenticalContentForAnyCommand)
{
    Message::Ptr a = answerOf(command::ModelInfo);
    Message::Ptr b = answerOf(command::GroupList);
    writeToMessage(error::user_not_found, a);
    writeToMessage(error::user_not_found, b);
    EXPECT_EQ(test::content(a), test::content(b));
    EXPECT_EQ(b->command(), command::GroupList);
}

// The failure fields come first and the group id is appended last. The status is `Failed` because
// the failure was built with `asFailed`.
TEST(ErrorAnswer, GroupDeleteFailCarriesTheFailureThenTheGroup)
{
    const QUuidEx groupId {"11111111-2222-3333-4444-555555555555"};
    data::GroupDeleteFail fail {error::delete_group_with_users.asFailed(), groupId};
    Message::Ptr answer = answerOf(command::GroupDelete);
    writeToMessage(fail, answer);
    EXPECT_EQ(answer->execStatus(), Message::ExecStatus::Failed);
    EXPECT_EQ(test::content(answer),
              QByteArray("{\"group\":20,\"code\":\"eb9c378b-3888-4884-b0df-faf13d7739c6\","
                         "\"description\":\"Невозможно удалить группу содержащую пользователей\","
                         "\"id\":\"11111111-2222-3333-4444-555555555555\"}"));
}
