// The users cache: loads, change notices and the comparison with velmara's
// list, in emulation mode; notices are caught before the listener.

#include "account_manager/account_manager.h"
#include "account_manager/users_cache.h"
#include "marlet_test_support.h"

#include <gtest/gtest.h>

using namespace communication;

namespace {

// One entry of emulation_users; its group is matched against root_group or user_group to decide
// isAdmin.
struct User
{
    QString sid;
    QString login;
    QString name;
    QString group;
};

// Builds the YAML the cache reads in emulation mode. Every value but group is quoted, so names
// with spaces or Cyrillic text stay single scalars.
QString emulationConfig(const QList<User>& users)
{
    QString text =
        "active_directory:\n  root_group: Admins\n  user_group: Users\n"
        "emulation_users:\n";
    for (const User& u : users)
        text += "  - {login: \"" + u.login + "\", name: \"" + u.name + "\", group: " + u.group
                + ", sid: \"" + u.sid + "\"}\n";
    return text;
}

// Listed out of sid order, so the sorted results in the tests show that kivuUsers orders by sid.
const QList<User> initialUsers = {
    {"s2", "ivanov", "Иванов", "Users"},
    {"s1", "root", "Root", "Admins"},
    {"s3", "petrova", "Петрова", "Users"},
};

class UsersCache : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // emulationMode is a global flag: on, actualize reads emulation_users instead of the
        // directory. TearDown must switch it off, because other tests run in the same process.
        emulationMode = true;
        // Captures Debug lines prefixed with their module, so the messages read "UsersCache: ...".
        _log = test::LogCapture::attach(alog::Debug, test::LogCapture::Form::Module);
        // Takes the place of network delivery: each notice is appended to _sent, where takeNotice
        // reads it.
        _cache.setSender([this](const Message::Ptr& m) { _sent.push_back(m); });
        ASSERT_TRUE(_config.write(emulationConfig(initialUsers)));
    }
    void TearDown() override
    {
        _log->detach();
        emulationMode = false;
    }

    // Loads the users of the configuration text
    void load(const QList<User>& users)
    {
        ASSERT_TRUE(_config.write(emulationConfig(users)));
        // actualize re-reads the file just written; after the first successful load, each load
        // that changes something sends one notice.
        _cache.actualize();
    }

    // The single notice sent since the last call
    bool takeNotice(data::KivuChangesNotify& notice)
    {
        // Exactly one notice is expected. Zero or several is a failure, and _sent is cleared
        // either way, so the next call starts fresh.
        if (_sent.size() != 1)
        {
            ADD_FAILURE() << _sent.size() << " notices sent";
            _sent.clear();
            return false;
        }
        Message::Ptr m = _sent.front();
        _sent.clear();
        EXPECT_EQ(m->type(), Message::Type::Event);
        EXPECT_EQ(m->command(), command::KivuChangesNotify);
        // False when the content does not parse as a KivuChangesNotify.
        return bool(readFromMessage(m, notice));
    }

    static QStringList sids(const QList<data::KivuUserInfo>& items)
    {
        QStringList res;
        for (const data::KivuUserInfo& i : items)
            res << i.sid;
        return res;
    }

    static data::KivuUserInfo info(const QString& sid, const QString& login, const QString& name,
                                   bool isAdmin, bool isValid)
    {
        data::KivuUserInfo i;
        i.sid = sid;
        i.login = login;
        i.name = name;
        i.isAdmin = isAdmin;
        i.isValid = isValid;
        return i;
    }

    // A new cache for each test, so loaded() starts false.
    user::Cache _cache;
    std::vector<Message::Ptr> _sent;
    test::ConfigFile _config;
    test::LogCapture::Ptr _log;
};

} // namespace

TEST_F(UsersCache, FirstLoadIsTakenWholeWithoutNotice)
{
    EXPECT_FALSE(_cache.loaded());
    EXPECT_TRUE(_cache.kivuUsers().isEmpty());
    EXPECT_FALSE(_cache.isAdmin("root"));

    // The first successful load is taken whole. There is nothing earlier to compare with, so _sent
    // stays empty.
    _cache.actualize();
    EXPECT_TRUE(_sent.empty());
    EXPECT_TRUE(_cache.loaded());

    const QList<data::KivuUserInfo> users = _cache.kivuUsers();
    EXPECT_EQ(sids(users), QStringList({"s1", "s2", "s3"})); // sid order
    // After sorting, users[1] is s2 (ivanov) and users[0] is s1 (root, in Admins).
    EXPECT_EQ(users[1].login, "ivanov");
    EXPECT_EQ(users[1].name, "Иванов");
    EXPECT_FALSE(users[1].isAdmin);
    EXPECT_TRUE(users[1].isValid);
    EXPECT_TRUE(users[0].isAdmin);

    EXPECT_TRUE(_log->contains("UsersCache: UsersCache was actualized. Current users list is ..."));
    EXPECT_TRUE(_log->contains("UsersCache: Administrators: root; "));
    EXPECT_TRUE(_log->contains("UsersCache: Users: ivanov; petrova; "));
}

TEST_F(UsersCache, LaterLoadsNotifyDifferences)
{
    _cache.actualize();

    // Changed name of s2, s3 removed, s4 added
    load({{"s2", "ivanov", "Иванов И.", "Users"},
          {"s1", "root", "Root", "Admins"},
          {"s4", "sidorov", "", "Users"}});

    data::KivuChangesNotify notice;
    ASSERT_TRUE(takeNotice(notice));
    ASSERT_EQ(notice.changeUsers.size(), 1);
    EXPECT_EQ(notice.changeUsers[0].sid, "s2");
    EXPECT_EQ(notice.changeUsers[0].name, "Иванов И.");
    EXPECT_TRUE(notice.changeUsers[0].isValid);
    EXPECT_EQ(sids(notice.newUsers), QStringList({"s4"}));
    EXPECT_EQ(notice.deleteUsers, QList<QString>({"s3"}));

    EXPECT_EQ(sids(_cache.kivuUsers()), QStringList({"s1", "s2", "s4"}));
    EXPECT_EQ(_cache.kivuUsers()[1].name, "Иванов И.");

    // A user moved to the root group is a change of isAdmin
    load({{"s2", "ivanov", "Иванов И.", "Admins"},
          {"s1", "root", "Root", "Admins"},
          {"s4", "sidorov", "", "Users"}});
    ASSERT_TRUE(takeNotice(notice));
    ASSERT_EQ(notice.changeUsers.size(), 1);
    EXPECT_TRUE(notice.changeUsers[0].isAdmin);
    EXPECT_TRUE(_cache.isAdmin("ivanov"));

    // No difference: no notice, but the load is logged
    _log->clear();
    // A load equal to the cache: an empty difference sends no notice, yet the "actualized" line is
    // still logged.
    _cache.actualize();
    EXPECT_TRUE(_sent.empty());
    EXPECT_TRUE(_log->contains("UsersCache was actualized"));
}

TEST_F(UsersCache, NoticeJson)
{
    _cache.actualize();
    load({{"s1", "root", "", "Admins"}, {"s9", "new", "Новый", "Users"}});

    ASSERT_EQ(_sent.size(), 1u);
    // Exact wire form: the empty name of s1 is written as null, not "". s1 is in changeUsers only
    // because its name went from Root to empty, and s2 and s3 are both deleted.
    EXPECT_EQ(QByteArray(_sent.front()->content()),
              QByteArray("{\"changeUsers\":[{\"sid\":\"s1\",\"login\":\"root\",\"name\":null,"
                         "\"isAdmin\":true,\"isValid\":true}],"
                         "\"newUsers\":[{\"sid\":\"s9\",\"login\":\"new\",\"name\":\"Новый\","
                         "\"isAdmin\":false,\"isValid\":true}],"
                         "\"deleteUsers\":[\"s2\",\"s3\"]}"));
}

TEST_F(UsersCache, FailedLoadChangesNothing)
{
    _cache.actualize();
    const QList<data::KivuUserInfo> before = _cache.kivuUsers();

    // The list is missing, or is not a list: not "every user was removed"
    const char* const configs[] = {
        "active_directory:\n  user_group: Users\n",
        "active_directory:\n  user_group: Users\nemulation_users: broken\n",
    };
    for (const char* text : configs)
    {
        _log->clear();
        ASSERT_TRUE(_config.write(text));
        _cache.actualize();
        EXPECT_TRUE(_sent.empty()) << text;
        EXPECT_EQ(sids(_cache.kivuUsers()), sids(before)) << text;
        EXPECT_TRUE(_log->contains("UsersCache: Listing users failed. Detail: ")) << text;
    }
}

TEST_F(UsersCache, FailedFirstLoadKeepsCacheEmpty)
{
    ASSERT_TRUE(_config.write("active_directory:\n  user_group: Users\n"));
    // A failed first load leaves loaded false, so the next success counts as the first and sends
    // no notice.
    _cache.actualize();
    EXPECT_FALSE(_cache.loaded());
    EXPECT_TRUE(_cache.kivuUsers().isEmpty());

    // The first load that succeeds later is taken whole
    load(initialUsers);
    EXPECT_TRUE(_sent.empty());
    EXPECT_EQ(_cache.kivuUsers().size(), 3);
}

TEST_F(UsersCache, ValidateSids)
{
    _cache.actualize();

    // s1 as stored, s2 marked invalid by velmara, s7 unknown to the
    // directory, s3 missing from velmara's list
    _cache.validateSids({info("s1", "root", "Root", true, true),
                         info("s2", "ivanov", "Иванов", false, false),
                         info("s7", "gone", "Gone", false, true)});

    data::KivuChangesNotify notice;
    ASSERT_TRUE(takeNotice(notice));
    ASSERT_EQ(notice.changeUsers.size(), 1);
    EXPECT_EQ(notice.changeUsers[0].sid, "s2");
    EXPECT_TRUE(notice.changeUsers[0].isValid); // the directory's values
    EXPECT_EQ(notice.deleteUsers, QList<QString>({"s7"}));
    EXPECT_EQ(sids(notice.newUsers), QStringList({"s3"}));
    EXPECT_EQ(notice.newUsers[0].login, "petrova");

    // The cache itself is not changed; a matching list gives no notice
    _cache.validateSids(_cache.kivuUsers());
    EXPECT_TRUE(_sent.empty());
}

TEST_F(UsersCache, ValidateSidsWaitsForFirstLoad)
{
    // Before any successful load nothing is known: no "all deleted" notice
    ASSERT_TRUE(_config.write("active_directory:\n  user_group: Users\n"));
    _cache.actualize();
    // Nothing is loaded yet, so the list is kept and nothing is sent. Against initialUsers at the
    // first successful load, s1 matches, s8 is deleted, and s2 and s3 are new.
    _cache.validateSids({info("s1", "root", "Root", true, true),
                         info("s8", "old", "Old", false, true)});
    EXPECT_TRUE(_sent.empty());

    // The first successful load runs the comparison that waited
    load(initialUsers);
    data::KivuChangesNotify notice;
    ASSERT_TRUE(takeNotice(notice));
    EXPECT_TRUE(notice.changeUsers.isEmpty());
    EXPECT_EQ(notice.deleteUsers, QList<QString>({"s8"}));
    EXPECT_EQ(sids(notice.newUsers), QStringList({"s2", "s3"}));

    // ... once
    _cache.actualize();
    // The waiting comparison runs once; if it ran again, the same notice would be sent again.
    EXPECT_TRUE(_sent.empty());
}

TEST_F(UsersCache, IsAdmin)
{
    _cache.actualize();
    EXPECT_TRUE(_cache.isAdmin("root"));
    // A "DOMAIN\" prefix is ignored and case is kept, so Root is not root.
    EXPECT_TRUE(_cache.isAdmin("DOMAIN\\root"));
    EXPECT_FALSE(_cache.isAdmin("Root"));
    EXPECT_FALSE(_cache.isAdmin("ivanov"));
    EXPECT_FALSE(_cache.isAdmin("DOMAIN\\ivanov"));
    EXPECT_FALSE(_cache.isAdmin("nobody"));
}

TEST_F(UsersCache, UnreachableDirectory)
{
    // With emulation off, actualize goes through the LDAP layer. freePort's listener closes on
    // return, so nothing listens at that address, the load fails with the library's message, and
    // the cache stays unloaded and sends nothing.
    emulationMode = false;
    test::LdapSettings settings;
    settings.address = "127.0.0.1:" + QString::number(test::freePort());
    ASSERT_TRUE(settings.apply());

    _cache.actualize();
    EXPECT_FALSE(_cache.loaded());
    EXPECT_TRUE(_cache.kivuUsers().isEmpty());
    EXPECT_TRUE(_sent.empty());
    EXPECT_TRUE(
        _log->contains("UsersCache: Listing users failed. Detail: Can't contact LDAP server"));
}
