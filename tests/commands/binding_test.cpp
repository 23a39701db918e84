// Binding of the data types to their commands and message kinds

#include "commands_support.h"

#include "commands/group.h"
#include "commands/kivu.h"
#include "commands/model.h"
#include "commands/monitor.h"

#include <gtest/gtest.h>

using namespace communication;

namespace {

// Builds a bare message of the given command and type; content is written by each test. JSON is
// the default format.
Message::Ptr messageOf(const QUuidEx& command, Message::Type type,
                       SerializationFormat format = SerializationFormat::Json)
{
    Message::Ptr m = Message::create(command, format);
    m->setType(type);
    return m;
}

} // namespace

// BProto reading needs a `fromRaw` method that `ModelList` lacks. The read fails with a
// description naming that method, leaves `dataIsValid` false, and logs the same text.
TEST(Binding, BinaryContentHasNoReadingForm)
{
    test::LogCapture log;
    Message::Ptr m = messageOf(command::ModelList, Message::Type::Command,
                               SerializationFormat::BProto);
    data::ModelList list;
    const SResult res = readFromMessage(m, list);
    EXPECT_FALSE(bool(res));
    EXPECT_EQ(res.description(),
              QString("Method communication::data::ModelList::fromRaw not exists"));
    EXPECT_FALSE(list.dataIsValid);
    EXPECT_TRUE(log.contains("Method communication::data::ModelList::fromRaw not exists"));
}

// JSON content is written first so the test can show that a failed BProto write leaves both the
// content bytes and the content format as they were.
TEST(Binding, BinaryContentHasNoWritingForm)
{
    Message::Ptr m = messageOf(command::GroupList, Message::Type::Command);
    m->writeJsonContent(data::GroupList());
    const QByteArray before = test::content(m);

    const SResult res = writeToMessage(data::GroupList(), m, SerializationFormat::BProto);
    EXPECT_FALSE(bool(res));
    EXPECT_EQ(res.description(),
              QString("Method communication::data::GroupList::toRaw not exists"));
    EXPECT_EQ(test::content(m), before);
    EXPECT_EQ(m->contentFormat(), SerializationFormat::Json);
}

// Writing into a cloned answer sets `Success`. An event built by `createMessage` takes the type's
// command, is of type `Event` and keeps the `Unknown` status. A default threshold record gives
// warn and crit of 0 for each of the four keys.
TEST(Binding, ExecStatusFollowsTheKind)
{
    Message::Ptr request = messageOf(command::Monitoring, Message::Type::Command);
    Message::Ptr answer = request->cloneForAnswer();
    ASSERT_TRUE(bool(writeToMessage(data::Monitoring(), answer)));
    EXPECT_EQ(answer->execStatus(), Message::ExecStatus::Success);

    Message::Ptr event = createMessage(data::MonitorThresholdInfo());
    EXPECT_EQ(event->command(), command::MonitorThresholdInfo);
    EXPECT_EQ(event->type(), Message::Type::Event);
    EXPECT_EQ(event->execStatus(), Message::ExecStatus::Unknown);
    EXPECT_EQ(test::content(event),
              QByteArray("{\"cpu\":{\"warn\":0,\"crit\":0},\"ram\":{\"warn\":0,\"crit\":0},"
                         "\"hdd\":{\"warn\":0,\"crit\":0},\"cputmp\":{\"warn\":0,\"crit\":0}}"));
}

// Each case pairs a type with a message kind it does not allow, and reading must fail: a notify
// sent as a command, `ModelInfo` as an answer, and a `GroupList` answer whose status is `Failed`
// instead of `Success`.
TEST(Binding, KindsThatATypeDoesNotPermitAreRejected)
{
    struct Case
    {
        const char* name;
        std::function<SResult()> read;
    };
    // Each case builds its message inside a lambda, so every case starts from a fresh message and
    // record.
    const Case cases[] = {
        {"KivuChangesNotify as Command",
         [] {
             Message::Ptr m = messageOf(command::KivuChangesNotify, Message::Type::Command);
             m->writeJsonContent(data::KivuChangesNotify());
             data::KivuChangesNotify d;
             return readFromMessage(m, d);
         }},
        {"ModelInfo as Answer",
         [] {
             Message::Ptr m = messageOf(command::ModelInfo, Message::Type::Answer);
             m->setExecStatus(Message::ExecStatus::Success);
             m->writeJsonContent(data::ModelInfo());
             data::ModelInfo d;
             return readFromMessage(m, d);
         }},
        {"GroupList answer that is not Success",
         [] {
             Message::Ptr m = messageOf(command::GroupList, Message::Type::Answer);
             m->setExecStatus(Message::ExecStatus::Failed);
             m->writeJsonContent(data::GroupList());
             data::GroupList d;
             return readFromMessage(m, d);
         }},
    };
    for (const Case& c : cases)
    {
        // The trace names the case, so a failing expectation shows which pairing let the read
        // through.
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(bool(c.read()));
    }
}

// The allowed counterparts of the rejected cases: a notify as an event is read and marked valid,
// and a `GroupList` answer written with `writeToMessage` (status `Success`) is read.
TEST(Binding, PermittedKindsAreRead)
{
    Message::Ptr event = messageOf(command::KivuChangesNotify, Message::Type::Event);
    event->writeJsonContent(data::KivuChangesNotify());
    data::KivuChangesNotify notify;
    EXPECT_TRUE(bool(readFromMessage(event, notify)));
    EXPECT_TRUE(notify.dataIsValid);

    Message::Ptr answer = messageOf(command::GroupList, Message::Type::Answer);
    ASSERT_TRUE(bool(writeToMessage(data::GroupList(), answer)));
    data::GroupList list;
    EXPECT_TRUE(bool(readFromMessage(answer, list)));
}

// The static binding of a type: its command constant and the kinds of message it may travel in.
// Answer types report no command kind.
TEST(Binding, CommandAndKindsOfTheTypes)
{
    EXPECT_EQ(data::ModelInfoA::command(), command::ModelInfo);
    EXPECT_TRUE(data::ModelInfoA::forAnswerMessage());
    EXPECT_FALSE(data::ModelInfoA::forCommandMessage());
    EXPECT_EQ(data::GroupInfoA::command(), command::GroupInfo);
    EXPECT_TRUE(data::MonitorThresholdInfo::forEventMessage());
    EXPECT_FALSE(data::MonitorThresholdInfo::forCommandMessage());
    EXPECT_FALSE(data::MonitorThresholdEdit::forAnswerMessage());
}
