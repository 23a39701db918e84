// Authorization, speed test, user-directory and user messages

#include "commands_support.h"

#include "commands/authorization.h"
#include "commands/commands.h"
#include "commands/hash64.h"
#include "commands/kivu.h"
#include "commands/user.h"

#include <gtest/gtest.h>

using namespace communication;

namespace {

// Builds a KivuUserAuth with every field set away from its default, so each key shows up with a
// distinct value. hashId is 18446744073709551615 (2^64−1, the largest unsigned 64-bit value). Its
// exact expected text therefore shows the writer keeps the full width, with no sign or rounding.
data::KivuUserAuth filledAuth()
{
    data::KivuUserAuth auth;
    auth.login = "ivanov";
    auth.password = "secret";
    auth.name = "Иванов И.И.";
    auth.sid = "S-1-5-21";
    auth.id = QUuidEx("00112233-4455-6677-8899-aabbccddeeff");
    auth.hashId = 18446744073709551615ull;
    auth.isAdmin = true;
    auth.status = true;
    return auth;
}

} // namespace

// The expected values fit XOR-ing the two 64-bit halves. For the first UUID, data1..data3 read
// little-endian give 0x6677445500112233. data4 read with its first byte lowest gives
// 0xffeeddccbbaa9988. Their XOR is 0x99999999bbbbbbbb.
TEST(Hash64, TestVectors)
{
    // data1..data3 little-endian, then data4 with its first byte lowest
    EXPECT_EQ(hash64(QUuid("00112233-4455-6677-8899-aabbccddeeff")), 0x99999999bbbbbbbbull);
    // data1 = 1 lands in the lowest byte of the first half and the second half is zero, so the
    // result is 1.
    EXPECT_EQ(hash64(QUuid("00000001-0000-0000-0000-000000000000")), 1ull);
    // Here the only set byte is the first byte of data4, which is the lowest byte of the second
    // half. It also yields 1, so this position and the low byte of data1 collide.
    EXPECT_EQ(hash64(QUuid("00000000-0000-0000-0100-000000000000")), 1ull);
    // The null UUID has only zero bytes in both halves and hashes to 0.
    EXPECT_EQ(hash64(QUuid()), 0ull);
}

TEST(Authorization, PasswordMessages)
{
    data::KivuAuthorization kivu;
    kivu.password = "pw";
    // An unset password is written as null rather than as an empty string. The object carries no
    // other key.
    EXPECT_EQ(kivu.toJson(), QByteArray("{\"password\":\"pw\"}"));
    EXPECT_EQ(data::DornAuthorization().toJson(), QByteArray("{\"password\":null}"));

    // createMessage takes the command id from the data type. It yields a Command whose exec status
    // stays Unknown until an answer is made from it.
    Message::Ptr m = createMessage(kivu);
    EXPECT_EQ(m->command(), command::KivuAuthorization);
    EXPECT_EQ(m->type(), Message::Type::Command);
    EXPECT_EQ(m->execStatus(), Message::ExecStatus::Unknown);

    data::WebAuthorization web;
    // The password key is required, so an empty object is rejected. A successful read keeps the
    // value verbatim, including the trailing space, so nothing is trimmed.
    EXPECT_FALSE(bool(web.fromJson("{}")));
    EXPECT_TRUE(bool(web.fromJson("{\"password\":\"Secret \"}")));
    EXPECT_EQ(web.password, QString("Secret "));
}

TEST(SpeedTest, UuidIsRequired)
{
    data::SpeedTest st;
    // The default uuid is written as null. Reading needs the key "uuid" exactly, so an object
    // holding only "id" fails. The accepted value equals command::SpeedTest, so the payload
    // carries that command's own id.
    EXPECT_EQ(st.toJson(), QByteArray("{\"uuid\":null}"));
    EXPECT_FALSE(bool(st.fromJson("{\"id\":null}")));
    EXPECT_TRUE(bool(st.fromJson("{\"uuid\":\"b2e4557e-80eb-4b86-8bfa-7a12caade6d0\"}")));
    EXPECT_EQ(st.uuid, command::SpeedTest);
}

TEST(KivuUserAuth, CommandKeepsThePasswordAnswerNeverCarriesIt)
{
    const data::KivuUserAuth auth = filledAuth();
    // Request and answer share every key after the password, so the pair differs only in the first
    // two keys.
    const QByteArray tail =
        ",\"name\":\"Иванов И.И.\",\"sid\":\"S-1-5-21\","
        "\"id\":\"00112233-4455-6677-8899-aabbccddeeff\","
        "\"hashId\":18446744073709551615,\"isAdmin\":true,\"status\":true}";

    Message::Ptr request = createMessage(auth);
    // As a command the password travels as set.
    EXPECT_EQ(test::content(request), "{\"login\":\"ivanov\",\"password\":\"secret\"" + tail);

    Message::Ptr answer = request->cloneForAnswer();
    // writeToMessage on a clone made by cloneForAnswer sets the status to Success. The content it
    // writes has the password replaced by null.
    ASSERT_TRUE(bool(writeToMessage(auth, answer)));
    EXPECT_EQ(answer->execStatus(), Message::ExecStatus::Success);
    EXPECT_EQ(test::content(answer), "{\"login\":\"ivanov\",\"password\":null" + tail);

    // Written directly, the answer drops the password as well
    Message::Ptr direct = request->cloneForAnswer();
    // Calling writeJsonContent directly on an answer yields the same bytes as writeToMessage. The
    // password is dropped either way.
    direct->writeJsonContent(auth);
    EXPECT_EQ(test::content(direct), test::content(answer));

    data::KivuUserAuth read;
    // Reading the answer back sets dataIsValid and turns the null password into an empty string.
    // hashId comes back at full 64-bit width.
    ASSERT_TRUE(bool(readFromMessage(answer, read)));
    EXPECT_TRUE(read.dataIsValid);
    EXPECT_TRUE(read.password.isEmpty());
    EXPECT_EQ(read.hashId, auth.hashId);
}

TEST(KivuUserAuth, StatusIsTheOnlyOptionalKey)
{
    // The eight keys of KivuUserAuth in written order. Each pass of the loop drops exactly one of
    // them.
    const char* keys[] = {"login", "password", "name", "sid", "id", "hashId", "isAdmin", "status"};
    for (const char* missing : keys)
    {
        // Builds an object from every key except the dropped one. isAdmin and status get true,
        // hashId gets 7 and the rest get null. For example, dropping "status" yields
        // {"login":null,"password":null,...,"hashId":7,"isAdmin":true}.
        QByteArray json = "{";
        for (const char* key : keys)
            if (std::strcmp(key, missing) != 0)
            {
                const bool isBool = !std::strcmp(key, "isAdmin") || !std::strcmp(key, "status");
                const bool isNumber = !std::strcmp(key, "hashId");
                json += QByteArray("\"") + key + "\":"
                        + (isBool     ? "true"
                           : isNumber ? "7"
                                      : "null")
                        + ",";
            }
        // Removes the comma left after the last appended pair.
        json.chop(1);
        json += "}";

        SCOPED_TRACE(missing);
        data::KivuUserAuth auth;
        const bool ok = bool(auth.fromJson(json));
        // Only the object lacking "status" parses; dropping any of the other seven keys fails the
        // whole read.
        EXPECT_EQ(ok, std::strcmp(missing, "status") == 0);
        if (ok)
        {
            // With status absent, the field stays false as on a fresh object, even though every
            // other boolean in the input is true.
            EXPECT_FALSE(auth.status);
        }
    }
}

TEST(KivuUserAuth, HashIdMustBeAnUnsignedInteger)
{
    // Fills the five string and UUID keys with null and stops right before hashId's value. status
    // is left out because it is optional.
    const QByteArray head =
        "{\"login\":null,\"password\":null,\"name\":null,\"sid\":null,\"id\":null,\"hashId\":";
    // A negative number, a fraction and a numeric string are each rejected, so hashId must be a
    // non-negative JSON integer.
    for (const char* bad : {"-1", "1.5", "\"1\""})
    {
        SCOPED_TRACE(bad);
        data::KivuUserAuth auth;
        EXPECT_FALSE(bool(auth.fromJson(head + bad + ",\"isAdmin\":false}")));
    }
}

TEST(Kivu, ValidUsersAndChangesNotify)
{
    data::KivuValidUsers valid;
    // An empty list is written as [] rather than omitted or null.
    EXPECT_EQ(valid.toJson(), QByteArray("{\"items\":[]}"));

    data::KivuUserInfo user;
    user.sid = "S-1";
    user.login = "petrov";
    user.isValid = true;
    valid.items.append(user);
    // KivuUserInfo writes sid, login, name, isAdmin, isValid in that order. The unset name becomes
    // null and isAdmin stays false.
    EXPECT_EQ(valid.toJson(),
              QByteArray("{\"items\":[{\"sid\":\"S-1\",\"login\":\"petrov\",\"name\":null,"
                         "\"isAdmin\":false,\"isValid\":true}]}"));

    data::KivuChangesNotify notify;
    // deleteUsers holds plain sid strings, not user objects as the other two lists do.
    EXPECT_TRUE(bool(notify.fromJson(
        "{\"changeUsers\":[],\"newUsers\":[{\"sid\":\"S-2\",\"login\":\"a\",\"name\":\"A\","
        "\"isAdmin\":true,\"isValid\":true}],\"deleteUsers\":[\"S-3\",\"S-4\"]}")));
    ASSERT_EQ(notify.newUsers.size(), 1);
    EXPECT_TRUE(notify.newUsers[0].isAdmin);
    EXPECT_EQ(notify.deleteUsers, (QList<QString> {"S-3", "S-4"}));

    // Without deleteUsers the whole event is unreadable
    data::KivuChangesNotify partial;
    // All three lists are required. A missing one fails the read even when the others are present
    // and empty.
    EXPECT_FALSE(bool(partial.fromJson("{\"changeUsers\":[],\"newUsers\":[]}")));

    data::KivuUserList list;
    list.items.append(user);
    // KivuUserList and KivuValidUsers write identical JSON for the same items.
    EXPECT_EQ(list.toJson(), valid.toJson());
}

TEST(User, RecordAndActiveFlag)
{
    data::User user;
    // A default User writes hashId 0, every boolean false and the UUIDs and strings as null.
    EXPECT_EQ(user.toJson(),
              QByteArray("{\"id\":null,\"hashId\":0,\"login\":null,\"name\":null,\"isActive\":false,"
                         "\"isValid\":false,\"isAdmin\":false,\"groupId\":null}"));

    data::UserActiveStatus status;
    data::UserActiveSet set;
    // Both active-flag messages default value to true.
    EXPECT_TRUE(status.value);
    EXPECT_TRUE(set.value);
    EXPECT_TRUE(
        bool(set.fromJson("{\"value\":false,\"id\":\"00112233-4455-6677-8899-aabbccddeeff\"}")));
    EXPECT_FALSE(set.value);
    // The writer puts id before value, whatever order the input used.
    EXPECT_EQ(set.toJson(),
              QByteArray("{\"id\":\"00112233-4455-6677-8899-aabbccddeeff\",\"value\":false}"));

    data::UserList list;
    list.filterByLogin = "ivanov";
    EXPECT_EQ(list.toJson(), QByteArray("{\"filterByLogin\":\"ivanov\",\"items\":[]}"));
    // items is required and must be an array. Both null and absence are rejected.
    EXPECT_FALSE(bool(data::UserList().fromJson("{\"filterByLogin\":null,\"items\":null}")));
    EXPECT_FALSE(bool(data::UserList().fromJson("{\"filterByLogin\":null}")));
    data::UserList nullFilter;
    // filterByLogin may be null and then reads as an empty string.
    EXPECT_TRUE(bool(nullFilter.fromJson("{\"filterByLogin\":null,\"items\":[]}")));
    EXPECT_TRUE(nullFilter.filterByLogin.isEmpty());
}
