// Command pool, handler tables and the receiving protocol

#include "message_support.h"
#include "test_support.h"

#include "shared/qt/communication/commands_base.h"
#include "shared/qt/communication/func_invoker.h"
#include "shared/qt/communication/functions.h"

#include <QObject>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace communication;

namespace communication {
namespace command {
// These two registrations put TestSingle (single-process) and TestMulti (multi-process) into the
// pool before main runs. That is why the pool test below counts seven commands: the five framework
// ones plus these two.
REGISTRY_COMMAND_SINGLPROC(TestSingle, "11111111-2222-4333-8444-555555555555")
REGISTRY_COMMAND_MULTIPROC(TestMulti, "66666666-7777-4888-9999-aaaaaaaaaaaa")
} // namespace command
} // namespace communication

namespace {

// A receiver following the receiving protocol
class Receiver : public QObject
{
public:
    // With withHandlers false the invoker stays empty, so findCommand fails for every message. The
    // "none" receiver in the dispatch test relies on this to do nothing and, above all, to leave
    // the message unmarked.
    explicit Receiver(bool withHandlers)
    {
        if (withHandlers)
        {
            _invoker.registration(command::TestSingle, &Receiver::command_TestSingle, this);
            _invoker.registration(command::TestMulti, &Receiver::command_TestMulti, this);
        }
    }

    // A message that was already claimed is skipped, and so is a command with no handler here. A
    // single-process message is marked before its handler runs, so any receiver whose slot runs
    // later sees it as processed and drops it.
    void message(const Message::Ptr& message)
    {
        if (message->processed())
            return;
        const lst::FindResult fr = _invoker.findCommand(message->command());
        if (fr.failed())
            return;
        // Multi-process commands are never marked here, so every receiver that has a handler gets
        // them. In the dispatch test, TestMulti reaches both the direct and the queued receiver,
        // while TestSingle reaches only the direct one.
        if (!command::pool().commandIsMultiproc(message->command()))
            message->markAsProcessed();
        _invoker.call(message, fr);
    }

    void command_TestSingle(const Message::Ptr&) { ++single; }
    void command_TestMulti(const Message::Ptr&) { ++multi; }

    // Per-command call counters, read back by the dispatch test after the event loop has run.
    int single = {0};
    int multi = {0};

private:
    FunctionInvoker _invoker;
};

// Q_OBJECT for a class declared in this .cpp is why the moc output is included at the end of the
// file.
class Sender : public QObject
{
    Q_OBJECT
signals:
    void message(const communication::Message::Ptr&);
};

// calls records the order in which handlers ran. throwStd and throwOther cover the two kinds of
// exception the invoker logs differently.
struct Handlers
{
    void first(const Message::Ptr&) { calls.append(1); }
    void second(const Message::Ptr&) { calls.append(2); }
    void throwStd(const Message::Ptr&) { throw std::runtime_error("x"); }
    void throwOther(const Message::Ptr&) { throw 42; }
    QVector<int> calls;
};

} // namespace

// The framework commands are registered statically and must already be present when the first test
// runs.
TEST(CommandPool, FrameworkCommandsKnownBeforeMain)
{
    struct Case
    {
        const QUuidEx* id;
        const char* uuid;
        const char* name;
    };
    const Case cases[] = {
        {&command::Unknown, "4aef29d6-5b1a-4323-8655-ef0d4f1bb79d", "Unknown"},
        {&command::Error, "b18b98cc-b026-4bfe-8e33-e7afebfbe78b", "Error"},
        {&command::ProtocolCompatible, "173cbbeb-1d81-4e01-bf3c-5d06f9c878c3",
         "ProtocolCompatible"},
        {&command::CloseConnection, "e71921fd-e5b3-4f9b-8be7-283e8bb2a531", "CloseConnection"},
        {&error::MessageContentParse, "d603db4a-bf1a-4a55-8df7-ab667684bf3e",
         "error_MessageContentParse"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.id->toText(), QByteArray(c.uuid));
        EXPECT_STREQ(command::pool().commandName(*c.id), c.name);
        EXPECT_TRUE(command::pool().commandIsMultiproc(*c.id));
        // commandExists returns a count, not a bool: 2 for each framework command and 1 for
        // TestSingle. checkUnique still passes, which matches the test below, where registering
        // the same id again with the same name and flag is no conflict.
        EXPECT_EQ(command::pool().commandExists(*c.id), 2u);
    }
    EXPECT_EQ(command::pool().commandExists(command::TestSingle), 1u);
    EXPECT_FALSE(command::pool().commandIsMultiproc(command::TestSingle));
    EXPECT_TRUE(command::pool().checkUnique());

    // An id that was never registered counts 0. Its name is a non-null empty string, because
    // EXPECT_STREQ treats null and "" as different.
    const QUuidEx unknown = QUuid::createUuid();
    EXPECT_EQ(command::pool().commandExists(unknown), 0u);
    EXPECT_STREQ(command::pool().commandName(unknown), "");

    // commands() returns each id once, in strictly ascending QUuidEx order. That order is pinned
    // down by the UuidOrder test.
    const QVector<QUuidEx> all = command::pool().commands();
    EXPECT_EQ(all.count(), 7);
    for (int i = 1; i < all.count(); ++i)
        EXPECT_LT(all[i - 1], all[i]);
}

TEST(CommandPool, CheckUniqueReportsSharedIdentifier)
{
    test::LogCapture log {alog::Debug};
    QUuidEx id {"01234567-89ab-4def-8123-456789abcdef"};

    // Adding an id twice with the same name and multiproc flag still counts as unique.
    command::Pool same;
    same.add(&id, "One", false);
    same.add(&id, "One", false);
    EXPECT_TRUE(same.checkUnique());

    command::Pool dup;
    dup.add(&id, "One", false);
    dup.add(&id, "Two", true);
    // When one id is given two different name/flag pairs, lookup keeps the first name and the
    // count stays at 1. checkUnique fails and logs a single line listing every pair. The expected
    // text, including its grammar, must match the log exactly.
    EXPECT_STREQ(dup.commandName(id), "One");
    EXPECT_EQ(dup.commandExists(id), 1u);
    EXPECT_FALSE(dup.checkUnique());
    const std::vector<std::string> lines = log.takeLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "Identifier 01234567-89ab-4def-8123-456789abcdef was be assigned to several "
              "commands: name=One, multiproc=false; name=Two, multiproc=true;");
}

TEST(CommandPool, UuidOrder)
{
    // First 8 bytes of the record as a little-endian number, then the last 8
    const QUuidEx a {"00000001-0000-0000-0000-000000000000"};
    const QUuidEx b {"00000000-0000-0001-0000-000000000000"};
    const QUuidEx c {"00000000-0000-0000-0000-000000000001"};
    const QUuidEx d {"00000000-0000-0000-0100-000000000000"};
    // a has byte 3 set, worth 2^24 in a little-endian first half; b has byte 7 set, worth 2^56, so
    // a < b. In the second half, d has byte 8 set (worth 1) and c has byte 15 set (worth 2^56), so
    // d < c. c has an all-zero first half, so c < a.
    EXPECT_LT(a, b);
    EXPECT_LT(d, c);
    EXPECT_LT(c, a);
    // Text with braces parses to the same value as text without them.
    EXPECT_EQ(a, QUuidEx("{00000001-0000-0000-0000-000000000000}"));
    EXPECT_GT(b, a);
}

TEST(CommandPool, CommandNameLogForms)
{
    test::LogCapture log {alog::Debug};
    const QUuidEx unknown {"01234567-89ab-4def-8123-456789abcdef"};
    // With true a known id prints only its name; with false it prints name/uuid. An unknown id
    // prints only its uuid, whatever the flag.
    log_error << CommandNameLog(command::Error, true);
    log_error << CommandNameLog(command::Error, false);
    log_error << CommandNameLog(unknown, true);
    EXPECT_EQ(log.takeLines(),
              std::vector<std::string>({"Error", "Error/b18b98cc-b026-4bfe-8e33-e7afebfbe78b",
                                        "01234567-89ab-4def-8123-456789abcdef"}));
}

TEST(FunctionInvoker, RegistrationReplacesAndCalls)
{
    Handlers h;
    FunctionInvoker invoker;
    invoker.registration(command::TestSingle, &Handlers::first, &h);
    invoker.registration(command::TestMulti, &Handlers::first, &h);
    invoker.registration(command::Error, &Handlers::first, &h);
    // Registering a command again replaces its handler, so TestSingle now calls second.
    invoker.registration(command::TestSingle, &Handlers::second, &h);

    EXPECT_TRUE(invoker.containsCommand(command::TestSingle));
    EXPECT_FALSE(invoker.containsCommand(command::Unknown));

    // Unknown has no handler, so calling it does nothing. TestMulti is registered but never
    // called. Traced through: TestSingle appends 2, Unknown nothing, Error appends 1, giving {2,
    // 1}.
    invoker.call(Message::create(command::TestSingle, SerializationFormat::Json));
    invoker.call(Message::create(command::Unknown, SerializationFormat::Json));
    invoker.call(Message::create(command::Error, SerializationFormat::Json));
    EXPECT_EQ(h.calls, QVector<int>({2, 1}));
}

TEST(FunctionInvoker, HandlerExceptionsAreLogged)
{
    test::LogCapture log {alog::Debug};
    Handlers h;
    FunctionInvoker invoker;
    invoker.registration(command::TestSingle, &Handlers::throwStd, &h);
    invoker.registration(command::TestMulti, &Handlers::throwOther, &h);
    invoker.registration(command::Error, &Handlers::first, &h);

    // call catches a handler's exception and logs it. A std::exception adds "Detail: " and its
    // what() text; anything else logs "Unknown error". The invoker keeps working afterwards, so
    // the Error handler still appends 1.
    invoker.call(Message::create(command::TestSingle, SerializationFormat::Json));
    invoker.call(Message::create(command::TestMulti, SerializationFormat::Json));
    invoker.call(Message::create(command::Error, SerializationFormat::Json));
    EXPECT_EQ(h.calls, QVector<int>({1}));
    EXPECT_EQ(log.takeLines(),
              std::vector<std::string>(
                  {"Handler of command TestSingle throw a exception. Detail: x",
                   "Handler of command TestMulti throw a exception. Unknown error"}));
}

TEST(FunctionInvoker, SingleAndMultiProcessDispatch)
{
    Sender sender;
    Receiver none {false};
    Receiver direct {true};
    Receiver queued {true};
    QObject::connect(&sender, &Sender::message, &none, &Receiver::message, Qt::DirectConnection);
    QObject::connect(&sender, &Sender::message, &direct, &Receiver::message, Qt::DirectConnection);
    QObject::connect(&sender, &Sender::message, &queued, &Receiver::message, Qt::QueuedConnection);
    // The queued connection copies Message::Ptr through the event queue, so the metatypes are
    // registered before the first emit.
    registrationQtMetatypes();

    emit sender.message(Message::create(command::TestSingle, SerializationFormat::Json));
    emit sender.message(Message::create(command::TestMulti, SerializationFormat::Json));
    Message::Ptr done = Message::create(command::TestMulti, SerializationFormat::Json);
    done->markAsProcessed();
    // This message is marked processed before it is sent, so every receiver drops it even though
    // it is multi-process. That keeps each multi count at 1, not 2.
    emit sender.message(done);
    // The direct slots have already run inside each emit; this call delivers the queued ones. By
    // then the queued receiver finds TestSingle already marked by the direct one.
    QCoreApplication::processEvents();

    EXPECT_EQ(direct.single, 1);
    EXPECT_EQ(queued.single, 0);
    EXPECT_EQ(direct.multi, 1);
    EXPECT_EQ(queued.multi, 1);
}

#include "commands_pool_test.moc"
