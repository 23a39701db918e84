// The service on 127.0.0.1 in emulation mode, driven by the protocol test
// client: authorization, the gate, the Kivu commands and change notices.

#include "appl_test_support.h"
#include "account_manager/account_manager.h"
#include "account_manager/users_cache.h"

using namespace communication;
using test::Client;

namespace {

// Fixed sids of the root and user emulation entries; the user list, the KivuUserAuth answers and
// the change notices below are checked against them.
const QString sidRoot = "{00000000-0000-0000-0000-0000000000a1}";
const QString sidUser = "{00000000-0000-0000-0000-0000000000a2}";

// Builds the whole YAML config: the given line goes under "listener" (the caller passes it already
// indented), both directory sections use Admins as the root group and Users as the user group, and
// three emulation users follow, the third with no sid.
QString configText(const QString& passwordLine)
{
    return "listener:\n" + passwordLine + "\n"
           "ldap:\n  root_group: Admins\n  user_group: Users\n"
           "active_directory:\n  root_group: Admins\n  user_group: Users\n"
           "emulation_users:\n"
           "  - {login: root, passw: root-pass, name: Root, group: Admins, sid: \"" + sidRoot + "\"}\n"
           "  - {login: user, passw: user-pass, name: Пользователь, group: Users, sid: \""
           + sidUser + "\"}\n"
           "  - {login: nosid, passw: nosid-pass, name: No Sid, group: Users}\n";
}

// Password that the suite authorizes with; SetUp writes it back before each test, so tests that
// change it do not affect the others.
const QString password = "test-password";

// KivuUserAuth without "hashId"
struct UserAuthNoHash : data::Data<command::KivuUserAuth, Message::Type::Command>
{
    QString login;
    QString password;
    QString name;
    QString sid;
    QUuidEx id;
    bool isAdmin = {false};

    // Without hashId in the content, the service answers this request with a JSON parse error (see
    // UnreadableContentIsAnsweredWithParseError), so hashId is required when the service reads
    // KivuUserAuth.
    J_SERIALIZE_BEGIN
        J_SERIALIZE_ITEM(login)
        J_SERIALIZE_ITEM(password)
        J_SERIALIZE_ITEM(name)
        J_SERIALIZE_ITEM(sid)
        J_SERIALIZE_ITEM(id)
        J_SERIALIZE_ITEM(isAdmin)
    J_SERIALIZE_END
};

// KivuUserAuth without "status"
struct UserAuthNoStatus : data::Data<command::KivuUserAuth, Message::Type::Command>
{
    QString login;
    QString password;
    QString name;
    QString sid;
    QUuidEx id;
    // Set to 1 so that the required hashId is present and only "status" is missing; the service
    // still answers with status true.
    quint64 hashId = {1};
    bool isAdmin = {false};

    J_SERIALIZE_BEGIN
        J_SERIALIZE_ITEM(login)
        J_SERIALIZE_ITEM(password)
        J_SERIALIZE_ITEM(name)
        J_SERIALIZE_ITEM(sid)
        J_SERIALIZE_ITEM(id)
        J_SERIALIZE_ITEM(hashId)
        J_SERIALIZE_ITEM(isAdmin)
    J_SERIALIZE_END
};

// KivuValidUsers whose "items" is not an array
struct ValidUsersText : data::Data<command::KivuValidUsers, Message::Type::Command>
{
    // A string where the service expects an array, so reading the command fails with a parse
    // error.
    QString items = "none";
    J_SERIALIZE_ONE(items)
};

// Fixture for emulation mode: the cache is filled from emulation_users once per suite, and each
// test authorizes with the listener password and moves the clock it controls.
class ApplProtocol : public test::ApplTest
{
protected:
    static void SetUpTestSuite()
    {
        test::ApplTest::SetUpTestSuite();
        // Set before the config is written and updateUserList runs, so the cache loads the
        // emulation_users entries; the assert that follows stops the suite if no list was loaded.
        emulationMode = true;
        ASSERT_TRUE(config().write(configText("  password: " + password)));
        test::appl().updateUserList();
        ASSERT_TRUE(user::cache().loaded());
    }

    void SetUp() override
    {
        test::ApplTest::SetUp();
        // Rewritten before every test because ChangedPasswordIsUsedWithoutRestart and
        // EmptyConfiguredPasswordRefusesEveryone overwrite the file.
        ASSERT_TRUE(config().write(configText("  password: " + password)));
    }

    static test::ConfigFile& config()
    {
        // A function-local static, so SetUpTestSuite and every test write the same file.
        static test::ConfigFile file;
        return file;
    }

    // Fixed name, sid, id and hashId; the tests expect all but sid, status and isAdmin to come
    // back unchanged, while the service replaces sid with its own value or an empty one.
    static data::KivuUserAuth userAuth(const QString& login, const QString& passw)
    {
        data::KivuUserAuth auth;
        auth.login = login;
        auth.password = passw;
        auth.name = "Name";
        auth.sid = "sent-sid";
        auth.id = QUuidEx("9b0c1a5e-39c0-4c2e-8a53-2f4cbb6a8d11");
        // 12345678901234567890 is above 2^63 - 1 (9223372036854775807) and below 2^64, so the
        // round trip shows that an unsigned 64-bit value keeps its full range.
        auth.hashId = 12345678901234567890ull;
        return auth;
    }

    // A valid entry for the lists sent with KivuValidUsers.
    static data::KivuUserInfo info(const QString& sid, const QString& login, const QString& name,
                                   bool isAdmin)
    {
        data::KivuUserInfo i;
        i.sid = sid;
        i.login = login;
        i.name = name;
        i.isAdmin = isAdmin;
        i.isValid = true;
        return i;
    }
};

} // namespace

TEST_F(ApplProtocol, AuthorizationRight)
{
    Client client;
    ASSERT_TRUE(connect(client));
    Message::Ptr answer = authorize(client, password);
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(answer->type(), Message::Type::Answer);
    EXPECT_EQ(answer->execStatus(), Message::ExecStatus::Success);
    EXPECT_TRUE(answer->contentIsEmpty());
    // A successful authorization takes the socket off the unauthorized list.
    EXPECT_TRUE(test::appl().unauthorizedSockets().isEmpty());
    EXPECT_TRUE(_log->contains("Application: Success authorization. Remote host: 127.0.0.1:"));

    // Served from then on, also after the deadline
    _now += 10;
    // With the clock 10 s on, which is past any authorization deadline, the timer ticks at least
    // once; an authorized client must still be served after that.
    tick();
    client.send(Message::create(command::KivuUserList, SerializationFormat::Json));
    Message::Ptr list = client.waitCommand(command::KivuUserList);
    ASSERT_FALSE(list.empty());
    data::KivuUserList userList;
    ASSERT_TRUE(readFromMessage(list, userList));
    // The expected order puts the sid-less entry first, then root, then user.
    ASSERT_EQ(userList.items.size(), 3);
    EXPECT_EQ(userList.items[0].sid, ""); // the entry without sid
    EXPECT_EQ(userList.items[0].login, "nosid");
    EXPECT_EQ(userList.items[1].sid, sidRoot);
    EXPECT_TRUE(userList.items[1].isAdmin);
    // A Cyrillic name checks that non-ASCII text survives the JSON round trip.
    EXPECT_EQ(userList.items[2].name, "Пользователь");
}

TEST_F(ApplProtocol, ChangedPasswordIsUsedWithoutRestart)
{
    // The password is changed on disk only, with no reload call, so the next authorization must
    // read the current value.
    ASSERT_TRUE(config().write(configText("  password: changed")));
    Client oldPassword;
    ASSERT_TRUE(connect(oldPassword));
    EXPECT_EQ(authorize(oldPassword, password)->execStatus(), Message::ExecStatus::Failed);

    Client newPassword;
    ASSERT_TRUE(connect(newPassword));
    EXPECT_EQ(authorize(newPassword, "changed")->execStatus(), Message::ExecStatus::Success);
}

TEST_F(ApplProtocol, AuthorizationWrong)
{
    Client client;
    ASSERT_TRUE(connect(client));
    Message::Ptr answer = authorize(client, "wrong");
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(answer->type(), Message::Type::Answer);
    EXPECT_EQ(answer->execStatus(), Message::ExecStatus::Failed);
    EXPECT_EQ(errorDescription(answer), "Failed authorization");

    // A failed authorization also brings a CloseConnection with code 0 and the same text as the
    // answer.
    Message::Ptr close = client.waitCommand(command::CloseConnection);
    ASSERT_FALSE(close.empty());
    data::CloseConnection closeConnection;
    ASSERT_TRUE(readFromMessage(close, closeConnection));
    EXPECT_EQ(closeConnection.code, 0);
    EXPECT_EQ(closeConnection.description, "Failed authorization");
    EXPECT_TRUE(_log->contains("Application: Failed authorization. Remote host: 127.0.0.1:"));

    // Ignored meanwhile, even with the right password now
    Message::Ptr list = Message::create(command::KivuUserList, SerializationFormat::Json);
    client.send(list);
    // Once authorization has failed, commands get no answer, not even an error.
    EXPECT_TRUE(client.noAnswerFor(list->id(), 300));
    // The right password still gets a Success answer, yet the next command is ignored all the
    // same: the connection stays marked for closing.
    EXPECT_EQ(authorize(client, password)->execStatus(), Message::ExecStatus::Success);
    list = Message::create(command::KivuUserList, SerializationFormat::Json);
    client.send(list);
    EXPECT_TRUE(client.noAnswerFor(list->id(), 300));

    // A further wrong password does not move the deadline (now + 3) on
    _now += 2;
    // Failing again at start + 2 sends a new Failed answer and a new CloseConnection, but the
    // close deadline is not moved.
    EXPECT_EQ(authorize(client, "wrong")->execStatus(), Message::ExecStatus::Failed);
    EXPECT_FALSE(client.waitCommand(command::CloseConnection).empty());
    tick();
    // At start + 2 the deadline (start + 3) has not passed, so the socket stays open after a tick.
    EXPECT_FALSE(client.waitClosed(100));
    // At start + 4 the start + 3 deadline has passed and the socket is closed; if the second
    // failure had moved the deadline to start + 4 + 1, this close would not happen yet.
    _now += 2;
    EXPECT_TRUE(client.waitClosed(3000));
    EXPECT_TRUE(_log->contains("Application: Force close of connection. Remote host: 127.0.0.1:"));
}

TEST_F(ApplProtocol, AuthorizationLate)
{
    Client client;
    ASSERT_TRUE(connect(client));

    // Nothing is served before the authorization
    client.send(Message::create(command::KivuUserList, SerializationFormat::Json));
    // Before authorization, neither KivuUserAuth nor KivuValidUsers is answered, and no
    // CloseConnection is sent either.
    client.send(createMessage(userAuth("root", "root-pass")));
    data::KivuValidUsers validUsers;
    client.send(createMessage(validUsers));
    EXPECT_TRUE(client.noneFor({command::KivuUserList, command::KivuUserAuth,
                                command::KivuValidUsers, command::CloseConnection},
                               300));

    // At connect time + 5 the deadline equals the clock; the test expects no close, so the
    // deadline must be strictly passed.
    _now += 5;
    tick();
    EXPECT_TRUE(client.noneFor({command::CloseConnection}, 100))
        << "the deadline is now + 5, not yet passed";

    // At connect time + 6 the next tick sends CloseConnection with the timeout text.
    _now += 1;
    Message::Ptr close = client.waitCommand(command::CloseConnection);
    ASSERT_FALSE(close.empty());
    data::CloseConnection closeConnection;
    ASSERT_TRUE(readFromMessage(close, closeConnection));
    EXPECT_EQ(closeConnection.description, "Authorization timeout expired");
    EXPECT_TRUE(
        _log->contains("Application: Authorization timeout expired. Remote host: 127.0.0.1:"));
    EXPECT_TRUE(_log->contains(". Connection will be closed"));

    // The socket itself is dropped only after the clock moves further, here to connect time + 10.
    _now += 4;
    EXPECT_TRUE(client.waitClosed(3000));
}

TEST_F(ApplProtocol, EmptyConfiguredPasswordRefusesEveryone)
{
    // Both an empty password value and a listener section with no password at all (only a port)
    // count as "not set", and then even an empty password is refused.
    const QString lines[] = {"  password: \"\"", "  port: 62063"};
    for (const QString& line : lines)
    {
        ASSERT_TRUE(config().write(configText(line)));
        // Cleared on each pass so the log check proves that this case wrote the line.
        _log->clear();

        Client client;
        ASSERT_TRUE(connect(client));
        Message::Ptr answer = authorize(client, "");
        ASSERT_FALSE(answer.empty());
        EXPECT_EQ(answer->execStatus(), Message::ExecStatus::Failed) << line.toStdString();
        EXPECT_TRUE(_log->contains("Application: Parameter 'listener.password' is not set"));
        EXPECT_FALSE(client.waitCommand(command::CloseConnection).empty());
    }
}

TEST_F(ApplProtocol, UserAuth)
{
    struct Case
    {
        QString login;
        QString password;
        bool status;
        QString sid;
        bool isAdmin;
    };
    // Logins are matched case-sensitively ("USER" fails), and an entry without a sid fails even
    // with its right password.
    const Case cases[] = {
        {"root", "root-pass", true, sidRoot, true},
        {"user", "user-pass", true, sidUser, false},
        {"user", "wrong", false, "", false},
        {"USER", "user-pass", false, "", false},
        // A member without an identifier does not get the sid it sent
        {"nosid", "nosid-pass", false, "", false},
    };

    Client client;
    ASSERT_TRUE(connectAuthorized(client, password));
    for (const Case& c : cases)
    {
        Message::Ptr request = createMessage(userAuth(c.login, c.password));
        client.send(request);
        // Each request is sent only after the previous answer, so the answer is matched to its
        // request by id.
        Message::Ptr answer = client.waitCommand(command::KivuUserAuth);
        ASSERT_FALSE(answer.empty()) << c.login.toStdString();
        EXPECT_EQ(answer->id(), request->id());
        EXPECT_EQ(answer->type(), Message::Type::Answer);
        // The command itself succeeds even when the login is refused; the outcome is carried in
        // status.
        EXPECT_EQ(answer->execStatus(), Message::ExecStatus::Success);

        data::KivuUserAuth auth;
        ASSERT_TRUE(readFromMessage(answer, auth));
        EXPECT_EQ(auth.status, c.status) << c.login.toStdString();
        EXPECT_EQ(auth.sid, c.sid) << c.login.toStdString();
        EXPECT_EQ(auth.isAdmin, c.isAdmin) << c.login.toStdString();
        // The password is never echoed: it reads back as null, and the raw JSON holds
        // "password":null.
        EXPECT_TRUE(auth.password.isNull());
        EXPECT_EQ(auth.login, c.login);
        EXPECT_EQ(auth.name, "Name");
        EXPECT_EQ(auth.id, QUuidEx("9b0c1a5e-39c0-4c2e-8a53-2f4cbb6a8d11"));
        EXPECT_EQ(auth.hashId, 12345678901234567890ull);
        EXPECT_TRUE(QByteArray(answer->content()).contains("\"password\":null"));
    }
}

TEST_F(ApplProtocol, UnreadableContentIsAnsweredWithParseError)
{
    Client client;
    ASSERT_TRUE(connectAuthorized(client, password));

    const Message::Ptr requests[] = {createMessage(UserAuthNoHash()),
                                     createMessage(ValidUsersText())};
    for (const Message::Ptr& request : requests)
    {
        client.send(request);
        Message::Ptr answer = client.waitCommand(request->command());
        ASSERT_FALSE(answer.empty());
        EXPECT_EQ(answer->id(), request->id());
        EXPECT_EQ(answer->type(), Message::Type::Answer);
        // Unreadable content is answered with Error, group 50 and the JSON parse error code, under
        // the request's id.
        ASSERT_EQ(answer->execStatus(), Message::ExecStatus::Error);
        data::MessageError error;
        ASSERT_TRUE(readFromMessage(answer, error));
        EXPECT_EQ(error.group, 50);
        EXPECT_EQ(error.code, error::json_parse_error.code);
        EXPECT_FALSE(error.description.isEmpty());
    }

    // "status" may be left out
    UserAuthNoStatus noStatus;
    // Unlike hashId, "status" may be missing; root with its right password still gets status true.
    noStatus.login = "root";
    noStatus.password = "root-pass";
    client.send(createMessage(noStatus));
    Message::Ptr answer = client.waitCommand(command::KivuUserAuth);
    ASSERT_FALSE(answer.empty());
    data::KivuUserAuth auth;
    ASSERT_TRUE(readFromMessage(answer, auth));
    EXPECT_TRUE(auth.status);
}

TEST_F(ApplProtocol, ValidUsers)
{
    Client velmara;
    ASSERT_TRUE(connectAuthorized(velmara, password));
    // Connected but not authorized; it must not receive the notice.
    Client waiting;
    ASSERT_TRUE(connect(waiting));

    // The same list: no notice and no answer
    data::KivuValidUsers same;
    // The cache's own list: the service sends neither a notice nor an answer, since KivuValidUsers
    // is never answered.
    same.items = user::cache().kivuUsers();
    velmara.send(createMessage(same));
    EXPECT_TRUE(velmara.noneFor({command::KivuChangesNotify, command::KivuValidUsers}, 300));

    // A list that differs: one notice, to authorized connections only
    data::KivuValidUsers differs;
    // nosid is unchanged, root has another name, {gone} is not in the cache, and user is missing;
    // the notice must report root with the cache's name "Root", user as new and {gone} as deleted,
    // and nothing for nosid.
    differs.items = {info("", "nosid", "No Sid", false), info(sidRoot, "root", "Old Root", true),
                     info("{gone}", "gone", "Gone", false)};
    velmara.send(createMessage(differs));
    Message::Ptr event = velmara.waitEvent(command::KivuChangesNotify);
    ASSERT_FALSE(event.empty());
    EXPECT_EQ(event->type(), Message::Type::Event);
    data::KivuChangesNotify notice;
    ASSERT_TRUE(readFromMessage(event, notice));
    ASSERT_EQ(notice.changeUsers.size(), 1);
    EXPECT_EQ(notice.changeUsers[0].name, "Root");
    ASSERT_EQ(notice.newUsers.size(), 1);
    EXPECT_EQ(notice.newUsers[0].sid, sidUser);
    EXPECT_EQ(notice.deleteUsers, QList<QString>({"{gone}"}));

    // Exactly one notice goes out, and only to authorized connections.
    EXPECT_TRUE(velmara.noneFor({command::KivuChangesNotify}, 200));
    EXPECT_TRUE(waiting.noneFor({command::KivuChangesNotify}, 100));
}

TEST_F(ApplProtocol, SilentCommands)
{
    Client client;
    ASSERT_TRUE(connectAuthorized(client, password));
    _log->clear();

    // KivuSidVerify has no handler; unknown commands neither
    client.send(Message::create(QUuidEx("c0feaea0-eb2f-4c14-92fd-74629bdd8ea9"),
                                SerializationFormat::Json));
    // KivuUserAuth as an Event, KivuValidUsers as an Answer: logged and dropped
    Message::Ptr authEvent = createMessage(userAuth("root", "root-pass"));
    // Sent as an Event, the command cannot be read into its struct, so the service logs the type
    // mismatch and sends no answer.
    authEvent->setType(Message::Type::Event);
    client.send(authEvent);
    Message::Ptr validAnswer = createMessage(data::KivuValidUsers());
    validAnswer->setType(Message::Type::Answer);
    validAnswer->setExecStatus(Message::ExecStatus::Success);
    client.send(validAnswer);
    EXPECT_TRUE(client.noneFor({command::KivuUserAuth, command::KivuValidUsers}, 400));

    EXPECT_TRUE(
        _log->contains("Message KivuUserAuth with type 'Event' cannot write data to struct"
                       " communication::data::KivuUserAuth. Mismatched types"));
    EXPECT_TRUE(
        _log->contains("Message KivuValidUsers with type 'Answer' cannot write data to"
                       " struct communication::data::KivuValidUsers. Mismatched types"));
    // An unknown command id is dropped without any log line.
    EXPECT_FALSE(_log->contains("c0feaea0"));
}

TEST_F(ApplProtocol, AuthorizationAsEventIsDropped)
{
    Client client;
    ASSERT_TRUE(connect(client));
    data::KivuAuthorization authorization;
    authorization.password = password;
    Message::Ptr event = createMessage(authorization);
    event->setType(Message::Type::Event);
    client.send(event);
    EXPECT_TRUE(client.noneFor({command::KivuAuthorization}, 300));
    EXPECT_TRUE(
        _log->contains("Message KivuAuthorization with type 'Event' cannot write data to"
                       " struct communication::data::KivuAuthorization. Mismatched types"));
    // Because the event is dropped, the socket stays unauthorized.
    EXPECT_FALSE(test::appl().unauthorizedSockets().isEmpty());
}

TEST_F(ApplProtocol, ErrorMessageIsLogged)
{
    Client client;
    ASSERT_TRUE(connect(client)); // also before the authorization

    data::Error error;
    error.commandId = command::KivuUserList;
    error.messageId = QUuidEx("5a1d9a7c-4d4b-4d0e-9f57-3e0c7c0d2b11");
    error.group = 1;
    error.description = "Peer failed";
    // Error is taken even before authorization; the service logs the command name, message id and
    // description, and sends nothing back.
    client.send(createMessage(error));
    EXPECT_TRUE(client.noneFor({command::Error, command::KivuUserList}, 300));
    EXPECT_TRUE(
        _log->contains("Application: Error message. Command: KivuUserList"
                       ". Message id: 5a1d9a7c-4d4b-4d0e-9f57-3e0c7c0d2b11"
                       ". Detail: Peer failed"));
}
