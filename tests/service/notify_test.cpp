// Notification addresses and triggers through the running service: type
// validation, the single "dorn" and "evlog" triggers, unique mail addresses,
// links replaced and removed with their rows, and administrator rights.

#include "admin_test_support.h"

#include "commands/notify.h"

using namespace communication;
using namespace test::service;

namespace {

// All tests share one running service and its database, so rows from earlier tests stay behind.
// Tests therefore compare counts taken before and after a request rather than absolute numbers.
class Notify : public AdminService
{
protected:
    static void SetUpTestSuite() { startService(); }
    static void TearDownTestSuite() { stopService(); }

    // Sends a create request and returns the trigger read back from the answer, which carries the
    // assigned id. On a refused answer, the failure is recorded and a default-constructed trigger
    // is returned.
    data::NotifyTrigger createTrigger(const QString& name, const QString& type,
                                      qint16 threshold = 50, qint16 interval = 30)
    {
        data::NotifyTriggerCreate trigger;
        trigger.name = name;
        trigger.type = type;
        trigger.threshold = threshold;
        trigger.emissionInterval = interval;
        trigger.subject = "Subject " + name;
        trigger.messageTemplate = "Text of " + name;
        Message::Ptr answer = request(trigger);
        EXPECT_TRUE(isSuccess(answer)) << name.toStdString();
        data::NotifyTriggerCreate stored;
        if (isSuccess(answer))
        {
            EXPECT_TRUE(readFromMessage(answer, stored));
        }
        return stored;
    }

    // Same pattern as createTrigger: the given trigger ids become rows in NOTIFY_ADDRESS_LINK for
    // the new address.
    data::NotifyAddress createAddress(const QString& name, const QString& email,
                                      const QList<QUuidEx>& triggers = {})
    {
        data::NotifyAddressCreate address;
        address.name = name;
        address.email = email;
        address.triggers = triggers;
        Message::Ptr answer = request(address);
        EXPECT_TRUE(isSuccess(answer)) << email.toStdString();
        data::NotifyAddressCreate stored;
        if (isSuccess(answer))
        {
            EXPECT_TRUE(readFromMessage(answer, stored));
        }
        return stored;
    }

    // Counts link rows straight from the database, so tests see what the service actually
    // committed and not what it answered.
    static int linkCount(const QUuidEx& addressId)
    {
        return count("SELECT COUNT(*) FROM NOTIFY_ADDRESS_LINK WHERE ADDRESS_ID = "
                     + uuidLiteral(addressId));
    }

    static int triggerRows() { return count("SELECT COUNT(*) FROM NOTIFY_TRIGGER"); }
    static int addressRows() { return count("SELECT COUNT(*) FROM NOTIFY_ADDRESS"); }
};

} // namespace

TEST_F(Notify, TriggerTypes)
{
    struct Case
    {
        const char* type;
        bool accepted;
    };
    // Only the four lower-case names pass. Different case, another word, the empty string and a
    // leading space are all refused, so the type is compared exactly, with no trimming or case
    // folding.
    const Case cases[] = {
        {"cpu", true},  {"ram", true},   {"hdd", true}, {"cputmp", true}, {"CPU", false},
        {"Ram", false}, {"disk", false}, {"", false},   {" cpu", false},
    };
    for (const Case& c : cases)
    {
        const int before = triggerRows();
        data::NotifyTriggerCreate trigger;
        trigger.name = QString("type %1").arg(c.type);
        trigger.type = c.type;
        Message::Ptr answer = request(trigger);
        // Checks that an answer came back at all before errorCode reads it.
        ASSERT_FALSE(answer.empty()) << c.type;
        if (c.accepted)
        {
            EXPECT_TRUE(isSuccess(answer)) << c.type;
            EXPECT_EQ(triggerRows(), before + 1) << c.type;
        }
        else
        {
            // A refused type must also leave the trigger row count unchanged.
            EXPECT_EQ(errorCode(answer), error::notify_unknown_trigger_type.code) << c.type;
            EXPECT_EQ(triggerRows(), before) << c.type;
        }
    }

    // An edit is checked the same way
    data::NotifyTrigger stored = createTrigger("edit type", "ram");
    data::NotifyTriggerEdit edit;
    // Assigning through the base reference copies the id and every stored field into the edit, so
    // only the type differs. The column still reading "ram" shows that the refused edit wrote
    // nothing.
    static_cast<data::NotifyTrigger&>(edit) = stored;
    edit.type = "RAM";
    EXPECT_EQ(errorCode(request(edit)), error::notify_unknown_trigger_type.code);
    EXPECT_EQ(database()
                  .scalar("SELECT TRIGGER_TYPE FROM NOTIFY_TRIGGER WHERE ID = "
                          + uuidLiteral(stored.id))
                  .trimmed(),
              "ram");
}

TEST_F(Notify, OneDornAndOneEvlogTrigger)
{
    struct Case
    {
        const char* type;
        // The error code expected for the second create of the same type.
        QUuidEx exists;
    };
    const Case cases[] = {
        {"dorn", error::notify_dorn_already_exists.code},
        {"evlog", error::notify_evlog_already_exists.code},
    };
    for (const Case& c : cases)
    {
        // The first trigger of each type must succeed; createTrigger records a failure if it does
        // not.
        createTrigger(QString("first %1").arg(c.type), c.type, 1);

        data::NotifyTriggerCreate second;
        second.name = QString("second %1").arg(c.type);
        second.type = c.type;
        // The second create is refused with a type-specific code, and exactly one row of that type
        // remains.
        EXPECT_EQ(errorCode(request(second)), c.exists) << c.type;
        EXPECT_EQ(count(QString("SELECT COUNT(*) FROM NOTIFY_TRIGGER WHERE TRIGGER_TYPE = '%1'")
                            .arg(c.type)),
                  1)
            << c.type;
    }

    // An edit may still turn another trigger into one of them
    data::NotifyTrigger other = createTrigger("becomes dorn", "hdd");
    data::NotifyTriggerEdit edit;
    // The edit keeps the id of an existing "hdd" trigger and changes only its type.
    static_cast<data::NotifyTrigger&>(edit) = other;
    edit.type = "dorn";
    EXPECT_TRUE(isSuccess(request(edit)));
}

TEST_F(Notify, TriggerStoredWithNextEmission)
{
    const data::NotifyTrigger stored = createTrigger(u8"Процессор 90", "cpu", 90, 45);
    ASSERT_FALSE(stored.id.isNull());

    // EMISSION_NEXT is the save time plus the interval (local time of the service)
    const QDateTime now = QDateTime::currentDateTime();
    const QString next =
        database()
            .scalar("SELECT CAST(EMISSION_NEXT AS VARCHAR(30)) FROM NOTIFY_TRIGGER WHERE ID = "
                    + uuidLiteral(stored.id))
            .trimmed();
    // The cast text starts with a stamp in the form yyyy-MM-dd HH:mm:ss.zzz, which is 23
    // characters. left(23) keeps exactly that prefix for fromString and drops anything after it.
    const QDateTime emissionNext = QDateTime::fromString(next.left(23), "yyyy-MM-dd HH:mm:ss.zzz");
    ASSERT_TRUE(emissionNext.isValid()) << next.toStdString();
    // The interval is in minutes: 45 gives 2700 s. The stamp may differ from now plus 2700 s by up
    // to 30 s, to cover the time between saving and reading.
    EXPECT_LE(qAbs(now.secsTo(emissionNext) - 45 * 60), 30);

    data::NotifyTriggerInfo info;
    info.id = stored.id;
    Message::Ptr answer = request(info);
    ASSERT_TRUE(isSuccess(answer));
    data::NotifyTriggerInfoA read;
    ASSERT_TRUE(readFromMessage(answer, read));
    EXPECT_EQ(read.name, stored.name);
    EXPECT_EQ(read.type, "cpu");
    EXPECT_EQ(read.threshold, 90);
    EXPECT_EQ(read.emissionInterval, 45);
    EXPECT_EQ(read.subject, stored.subject);
    EXPECT_EQ(read.messageTemplate, stored.messageTemplate);

    // Creating a trigger also writes an event row that contains its name.
    EXPECT_TRUE(waitEventRow(database(),
                             QString(u8"Создан триггер уведомления '%1'").arg(stored.name)));

    // The list comes ordered by type, then name
    Message::Ptr list = request(data::NotifyTriggerList());
    ASSERT_TRUE(isSuccess(list));
    data::NotifyTriggerList triggers;
    ASSERT_TRUE(readFromMessage(list, triggers));
    ASSERT_FALSE(triggers.items.isEmpty());
    // Each neighbouring pair must be ordered by type, then by name when types are equal. Equal
    // names are allowed.
    for (int i = 1; i < triggers.items.count(); ++i)
    {
        const data::NotifyTrigger& a = triggers.items[i - 1];
        const data::NotifyTrigger& b = triggers.items[i];
        EXPECT_TRUE(a.type < b.type || (a.type == b.type && a.name <= b.name))
            << a.type.toStdString() << " " << b.type.toStdString();
    }
}

TEST_F(Notify, UniqueMailAddress)
{
    const data::NotifyAddress first = createAddress("First", "ops@example.org");

    // Variants that differ only in case or surrounding spaces are refused like the exact copy, so
    // addresses are compared after trimming and ignoring case.
    for (const char* email : {"OPS@example.org", "  ops@EXAMPLE.org ", "ops@example.org"})
    {
        data::NotifyAddressCreate duplicate;
        duplicate.name = "Duplicate";
        duplicate.email = email;
        EXPECT_EQ(errorCode(request(duplicate)), error::notify_address_not_unique.code) << email;
    }

    // Keeping its own address is no conflict
    data::NotifyAddressEdit edit;
    // The edit keeps first's own id and email; its success shows the uniqueness check does not
    // count the row being edited.
    static_cast<data::NotifyAddress&>(edit) = first;
    edit.name = "First renamed";
    Message::Ptr answer = request(edit);
    ASSERT_TRUE(isSuccess(answer));
    EXPECT_EQ(database()
                  .scalar("SELECT NAME FROM NOTIFY_ADDRESS WHERE ID = " + uuidLiteral(first.id))
                  .trimmed(),
              "First renamed");

    // Another address may not take it
    const data::NotifyAddress second = createAddress("Second", "second@example.org");
    data::NotifyAddressEdit steal;
    static_cast<data::NotifyAddress&>(steal) = second;
    steal.email = "Ops@Example.org";
    EXPECT_EQ(errorCode(request(steal)), error::notify_address_not_unique.code);
    // The refused edit leaves the stored email untouched.
    EXPECT_EQ(database()
                  .scalar("SELECT EMAIL FROM NOTIFY_ADDRESS WHERE ID = " + uuidLiteral(second.id))
                  .trimmed(),
              "second@example.org");
}

TEST_F(Notify, LinksReplacedAndRemoved)
{
    const data::NotifyTrigger t1 = createTrigger("link 1", "cpu", 70);
    const data::NotifyTrigger t2 = createTrigger("link 2", "ram", 70);
    const data::NotifyTrigger t3 = createTrigger("link 3", "hdd", 70);
    const data::NotifyAddress address = createAddress("Links", "links@example.org", {t1.id, t2.id});
    EXPECT_EQ(linkCount(address.id), 2);

    data::NotifyAddressInfo info;
    info.id = address.id;
    Message::Ptr answer = request(info);
    ASSERT_TRUE(isSuccess(answer));
    data::NotifyAddressInfoA read;
    ASSERT_TRUE(readFromMessage(answer, read));
    EXPECT_EQ(read.email, "links@example.org");
    // Compared as sets, so the order in which the answer lists triggers does not matter.
    EXPECT_EQ(QSet<QUuidEx>(read.triggers.begin(), read.triggers.end()),
              (QSet<QUuidEx> {t1.id, t2.id}));

    // An edit replaces every link
    data::NotifyAddressEdit edit;
    static_cast<data::NotifyAddress&>(edit) = address;
    edit.triggers = {t3.id};
    ASSERT_TRUE(isSuccess(request(edit)));
    // The two old links are deleted before t3 is linked, leaving one row.
    EXPECT_EQ(linkCount(address.id), 1);

    // A refused link insert (the same trigger twice) rolls the whole edit back
    edit.name = "Links changed";
    edit.triggers = {t1.id, t1.id};
    // The second insert of t1 fails. The count stays at 1 and the name stays "Links", so the old
    // link set and the address row are both restored together.
    EXPECT_EQ(errorCode(request(edit)), error::insert_sql_statement.code);
    EXPECT_EQ(linkCount(address.id), 1);
    EXPECT_EQ(database()
                  .scalar("SELECT NAME FROM NOTIFY_ADDRESS WHERE ID = " + uuidLiteral(address.id))
                  .trimmed(),
              "Links");

    // An empty list removes them all
    edit.name = "Links";
    edit.triggers.clear();
    ASSERT_TRUE(isSuccess(request(edit)));
    EXPECT_EQ(linkCount(address.id), 0);

    // Deleting a trigger removes its links, deleting an address its own
    edit.triggers = {t1.id, t2.id};
    ASSERT_TRUE(isSuccess(request(edit)));
    data::NotifyTriggerDelete triggerDelete;
    triggerDelete.id = t1.id;
    ASSERT_TRUE(isSuccess(request(triggerDelete)));
    // With t1 deleted, only the link to t2 is left.
    EXPECT_EQ(linkCount(address.id), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM NOTIFY_TRIGGER WHERE ID = " + uuidLiteral(t1.id)), 0);
    EXPECT_TRUE(waitEventRow(database(), u8"Удален триггер уведомления 'link 1'"));

    data::NotifyAddressDelete addressDelete;
    addressDelete.id = address.id;
    answer = request(addressDelete);
    ASSERT_TRUE(isSuccess(answer));
    data::NotifyAddressDelete deleted;
    ASSERT_TRUE(readFromMessage(answer, deleted));
    // The delete answer carries back the id that was removed.
    EXPECT_EQ(deleted.id, address.id);
    EXPECT_EQ(linkCount(address.id), 0);
    EXPECT_TRUE(waitEventRow(database(), u8"Удален адресат отправки уведомлений 'Links'"));
}

TEST_F(Notify, UnknownIds)
{
    // A freshly generated id, so no row can match it.
    const QUuidEx unknown = QUuidEx(QUuid::createUuid());

    data::NotifyAddressInfo addressInfo;
    addressInfo.id = unknown;
    EXPECT_EQ(errorCode(request(addressInfo)), error::notify_address_not_found.code);

    data::NotifyTriggerInfo triggerInfo;
    triggerInfo.id = unknown;
    EXPECT_EQ(errorCode(request(triggerInfo)), error::notify_trigger_not_found.code);

    // Deleting what is not there changes nothing and is answered as not found
    const int addresses = addressRows();
    const int triggers = triggerRows();
    data::NotifyAddressDelete addressDelete;
    addressDelete.id = unknown;
    EXPECT_EQ(errorCode(request(addressDelete)), error::notify_address_not_found.code);
    data::NotifyTriggerDelete triggerDelete;
    triggerDelete.id = unknown;
    EXPECT_EQ(errorCode(request(triggerDelete)), error::notify_trigger_not_found.code);
    // Refused deletes must not have removed any rows.
    EXPECT_EQ(addressRows(), addresses);
    EXPECT_EQ(triggerRows(), triggers);
}

TEST_F(Notify, ChangesNeedAdministrator)
{
    const data::NotifyTrigger trigger = createTrigger("admin only", "cputmp", 60);
    const data::NotifyAddress address = createAddress("Admin only", "admin-only@example.org",
                                                      {trigger.id});
    const int addresses = addressRows();
    const int triggers = triggerRows();

    data::NotifyTriggerCreate triggerCreate;
    triggerCreate.name = "by user";
    triggerCreate.type = "cpu";
    data::NotifyTriggerEdit triggerEdit;
    static_cast<data::NotifyTrigger&>(triggerEdit) = trigger;
    triggerEdit.name = "changed by user";
    data::NotifyTriggerDelete triggerDelete;
    triggerDelete.id = trigger.id;
    data::NotifyAddressCreate addressCreate;
    addressCreate.name = "by user";
    addressCreate.email = "user@example.org";
    data::NotifyAddressEdit addressEdit;
    static_cast<data::NotifyAddress&>(addressEdit) = address;
    addressEdit.triggers.clear();
    data::NotifyAddressDelete addressDelete;
    addressDelete.id = address.id;

    // Each of the six change requests is sent with user rather than administrator rights.
    const QList<Message::Ptr> answers = {
        requestAsUser(triggerCreate), requestAsUser(triggerEdit), requestAsUser(triggerDelete),
        requestAsUser(addressCreate), requestAsUser(addressEdit), requestAsUser(addressDelete),
    };
    for (int i = 0; i < answers.count(); ++i)
        EXPECT_EQ(errorCode(answers[i]), error::admin_privileges.code) << i;

    EXPECT_EQ(addressRows(), addresses);
    EXPECT_EQ(triggerRows(), triggers);
    // The single link to trigger survives, so the refused address edit with its cleared list
    // removed nothing.
    EXPECT_EQ(linkCount(address.id), 1);
    EXPECT_EQ(database()
                  .scalar("SELECT NAME FROM NOTIFY_TRIGGER WHERE ID = " + uuidLiteral(trigger.id))
                  .trimmed(),
              "admin only");

    // Reading is open to every user
    data::NotifyTriggerInfo info;
    info.id = trigger.id;
    // Info and list requests succeed without administrator rights.
    EXPECT_TRUE(isSuccess(requestAsUser(info)));
    EXPECT_TRUE(isSuccess(requestAsUser(data::NotifyAddressList())));
}

TEST_F(Notify, UnreadableContent)
{
    const QList<QUuidEx> commands = {command::NotifyAddressCreate, command::NotifyTriggerCreate,
                                     command::NotifyTriggerInfo};
    for (const QUuidEx& cmd : commands)
    {
        // m is used only to supply the tag for the raw request built below.
        Message::Ptr m = _client.command(data::NotifyAddressList());
        Message::Ptr request = Message::create(cmd, SerializationFormat::Json);
        request->setTag(m->tag(0), 0);
        // A number as id and an array as name cannot be read into the command's data, so each
        // command is answered with json_parse_error.
        Message::Ptr answer = requestWithContent(_client, request, "{\"id\": 17, \"name\": []}");
        ASSERT_FALSE(answer.empty());
        EXPECT_EQ(errorCode(answer), error::json_parse_error.code);
        // The description differs from the stock text of json_parse_error, so the answer carries
        // its own text for the failure.
        EXPECT_NE(errorOf(answer).description, error::json_parse_error.description);
    }
}
