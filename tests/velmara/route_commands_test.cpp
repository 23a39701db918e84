// Routing of directory commands between two real connections: the sockets
// are client sockets whose far ends are raw peers of the test

#include "service/route_commands.h"

#include "log_capture.h"
#include "shared/transport_support.h"

#include "commands/kivu.h"

#include "shared/qt/communication/commands_base.h"
#include "shared/qt/communication/functions.h"

#include <gtest/gtest.h>

using namespace communication;
using namespace communication::transport;
using transport_test::ClientPair;

namespace {

// Every message in these tests is JSON, and each handshake and read uses the same format, so a
// message written by a peer decodes unchanged.
const SerializationFormat json = SerializationFormat::Json;

// A client pair whose raw peer has completed the server side of the handshake, so the routed
// socket is connected before any test writes through it.
struct ReadyPair : ClientPair
{
    ReadyPair() : ClientPair(json)
    {
        // The handshake has to come first: the wait below only ends once the socket has seen the
        // server's answer, and it records a failure after its timeout otherwise.
        conn.serverHandshake(json);
        EXPECT_TRUE(test::waitFor([&] { return socket->isConnected(); }));
    }

    // The peer sends the message; it comes back as the socket received it
    Message::Ptr receive(const Message::Ptr& m)
    {
        // The count taken before writing separates the new message from earlier ones. On timeout a
        // null pointer comes back, and the callers' empty checks then fail. back() assumes this
        // write is the only one in flight.
        const size_t before = receiver.messages().size();
        conn.write(test::packet(m->toJson()));
        if (!test::waitFor([&] { return receiver.messages().size() > before; }))
            return Message::Ptr();
        return receiver.messages().back();
    }
};

// Tag 12345 at index 0 lets the first test check that the command reaches the far end with its tag
// intact.
Message::Ptr userList(Message::Type type = Message::Type::Command)
{
    Message::Ptr m = Message::create(command::KivuUserList, json);
    m->setType(type);
    m->setTag(12345, 0);
    return m;
}

// The answer of a command as the other end would send it
Message::Ptr answerOf(const Message::Ptr& command)
{
    // The test below checks that the answer's id equals the request's, so the clone keeps the
    // command's id while turning it into an answer.
    Message::Ptr answer = command->cloneForAnswer();
    answer->setExecStatus(Message::ExecStatus::Success);
    return answer;
}

// Returns an empty string for a null message, another command or unreadable content, so a
// comparison with the expected text fails instead of dereferencing null.
QString routeErrorText(const Message::Ptr& m)
{
    data::Error error;
    if (m.empty() || m->command() != command::Error || !readFromMessage(m, error))
        return QString();
    return error.description;
}

class RouteTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Only these two commands are routed. Point 1 is named "Marlet" and point 2 "Web Server",
        // and these names appear in the log and error texts the tests match.
        route.init({command::KivuUserList, command::KivuUserAuth}, "Marlet", "Web Server");
        route.setPoint1Socket(marlet.socket);
        route.setPoint2Socket(web.socket);
        // The route reads time through this lambda, so a test ages pending commands by changing
        // `now` instead of sleeping.
        route.setClock([this] { return now; });
    }

    ReadyPair marlet;
    ReadyPair web;
    RouteCommands route;
    time_t now = {1700000000};
};

} // namespace

// A command from web reaches marlet and its answer goes back to web. Forwarding the same answer a
// second time is refused as timed out, the refusal is logged, marlet is sent an error, and web
// gets nothing more.
TEST_F(RouteTest, CommandAndItsAnswerPassOnce)
{
    const Message::Ptr request = web.receive(userList());
    ASSERT_FALSE(request.empty());
    ASSERT_TRUE(route.forwarding(request));

    // marlet gets the command unchanged
    const Message::Ptr atMarlet = marlet.conn.readMessage(json);
    ASSERT_FALSE(atMarlet.empty());
    EXPECT_EQ(atMarlet->id(), request->id());
    EXPECT_EQ(atMarlet->tag(0), 12345u);

    const Message::Ptr answer = marlet.receive(answerOf(atMarlet));
    EXPECT_TRUE(route.awaitsAnswer(answer));
    ASSERT_TRUE(route.forwarding(answer));
    const Message::Ptr atWeb = web.conn.readMessage(json);
    ASSERT_FALSE(atWeb.empty());
    EXPECT_EQ(atWeb->id(), request->id());
    EXPECT_EQ(atWeb->type(), Message::Type::Answer);

    // The same answer again is refused and marlet is told
    test::LogCapture::Ptr log = test::LogCapture::attach(alog::Error);
    EXPECT_FALSE(route.awaitsAnswer(answer));
    EXPECT_FALSE(route.forwarding(answer));
    EXPECT_TRUE(log->contains(". Timeout has expired. Message id: "));
    const Message::Ptr error = marlet.conn.readMessage(json);
    EXPECT_EQ(
        routeErrorText(error),
        "Unable forwarding message to socket 'Web Server'. Timeout for this message has expired");
    EXPECT_TRUE(web.conn.silentFor(200));
    log->detach();
}

TEST_F(RouteTest, ExpiryOfPendingCommands)
{
    struct Case
    {
        const char* name;
        quint64 maxTimeLife; // 0: not set
        int answerAfter;     // seconds
        bool passes;
    };
    // Without its own life time a command may be answered up to 10 s after it was sent: 10 s
    // passes and 11 s is refused. With setMaxTimeLife the limit becomes the absolute time now +
    // 60, so 11 s passes and 61 s does not.
    const Case cases[] = {
        {"default 10 s, at 10 s", 0, 10, true},
        {"default 10 s, at 11 s", 0, 11, false},
        {"own life time 60 s", 60, 11, true},
        {"own life time, late", 60, 61, false},
    };
    for (const Case& c : cases)
    {
        Message::Ptr command = userList();
        if (c.maxTimeLife != 0)
            command->setMaxTimeLife(quint64(now) + c.maxTimeLife);
        const Message::Ptr request = web.receive(command);
        ASSERT_TRUE(route.forwarding(request)) << c.name;
        const Message::Ptr atMarlet = marlet.conn.readMessage(json);
        ASSERT_FALSE(atMarlet.empty()) << c.name;

        // The send time is saved so the reset at the end of the loop does not depend on
        // answerAfter.
        const time_t sent = now;
        now += c.answerAfter;
        const Message::Ptr answer = marlet.receive(answerOf(atMarlet));
        EXPECT_EQ(route.forwarding(answer), c.passes) << c.name;
        // A passing answer arrives at web. A refused one causes an Error to go back to marlet, the
        // answer's sender.
        const Message::Ptr next = c.passes ? web.conn.readMessage(json)
                                           : marlet.conn.readMessage(json);
        ASSERT_FALSE(next.empty()) << c.name;
        EXPECT_EQ(next->command(), c.passes ? command::KivuUserList : command::Error) << c.name;
        // The next case starts 100 s after this case's send, past every life time in the table.
        now = sent + 100;
    }
}

TEST_F(RouteTest, MissingEndIsReportedToTheSender)
{
    // With point 1 cleared, a command from web has nowhere to go. The error returned to web
    // carries the command id and the id of the refused message.
    route.setPoint1Socket(base::Socket::Ptr());

    test::LogCapture::Ptr log = test::LogCapture::attach(alog::Error);
    const Message::Ptr request = web.receive(userList());
    EXPECT_FALSE(route.forwarding(request));
    EXPECT_TRUE(
        log->contains("Unable forwarding command KivuUserList from socket 'Web Server'"
                      " to socket 'Marlet'; Socket 'Marlet' is not available"));
    log->detach();

    const Message::Ptr error = web.conn.readMessage(json);
    EXPECT_EQ(routeErrorText(error),
              "Unable forwarding message to socket 'Marlet'. Socket is not available");

    data::Error content;
    ASSERT_TRUE(readFromMessage(error, content));
    EXPECT_EQ(content.commandId, command::KivuUserList);
    EXPECT_EQ(content.messageId, request->id());
}

TEST_F(RouteTest, EventsPassWithoutBookkeepingAndOthersAreLeft)
{
    // An event from marlet reaches web without first being entered as a pending command.
    const Message::Ptr event = marlet.receive(userList(Message::Type::Event));
    EXPECT_TRUE(route.forwarding(event));
    const Message::Ptr atWeb = web.conn.readMessage(json);
    ASSERT_FALSE(atWeb.empty());
    EXPECT_EQ(atWeb->type(), Message::Type::Event);

    // A command that is not routed
    Message::Ptr other = Message::create(command::KivuValidUsers, json);
    // KivuValidUsers is not in the routed list, so forwarding returns false and marlet receives
    // nothing.
    EXPECT_FALSE(route.forwarding(web.receive(other)));
    EXPECT_TRUE(marlet.conn.silentFor(200));

    // A routed command from neither end
    test::LogCapture::Ptr log = test::LogCapture::attach(alog::Error);
    // With point 2 cleared, web's socket is neither end, so the routed command is refused under a
    // different log text.
    route.setPoint2Socket(base::Socket::Ptr());
    EXPECT_FALSE(route.forwarding(web.receive(userList())));
    EXPECT_TRUE(log->contains("Failed forwarding message KivuUserList"));
    log->detach();
}
