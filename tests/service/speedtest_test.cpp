// SpeedTest through the running service: a new uuid for every request, and
// the json_parse_error answer to a content that cannot be read.

#include "service_test_support.h"

#include "commands/error.h"

using namespace communication;
using namespace test::service;
using test::Client;

namespace {

// Fixture that shares one service process across every test of the suite. SetUpTestSuite starts it
// once, TearDownTestSuite stops it, and SetUp gives each test a fresh client connected to it.
class SpeedTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        _velmara = new Velmara(sandbox());
        _velmara->useDatabase(database());
        ASSERT_TRUE(_velmara->start());
        // A start that never completes prints the service's whole log with the failure.
        ASSERT_TRUE(_velmara->waitStarted()) << _velmara->log().text().toStdString();
    }

    static void TearDownTestSuite()
    {
        // The service must stop with exit code 0. The pointer is reset so that no later code
        // reaches a deleted object.
        EXPECT_EQ(_velmara->stop(), 0);
        delete _velmara;
        _velmara = nullptr;
    }

    // A failed connection or authorization aborts the test before its body runs.
    void SetUp() override { ASSERT_TRUE(connectAuthorized(_client, *_velmara)); }

    // A SpeedTest whose content is the given JSON text
    QUuidEx sendContent(const QByteArray& content)
    {
        // Builds a normal command, serializes it and chops the final character, which is expected
        // to be the closing brace. The raw content field is then appended and the object closed
        // again. Example: a message "{...}" becomes "{...,\"content\":{\"uuid\":5}}". This lets a
        // test send content the service's reader rejects. The returned id is what waitAnswer
        // matches on.
        Message::Ptr m = Message::create(command::SpeedTest, SerializationFormat::Json);
        m->setType(Message::Type::Command);
        m->setTag(_client.hashId());
        QByteArray json = m->toJson();
        json.chop(1);
        _client.sendJson(json + ",\"content\":" + content + "}");
        return m->id();
    }

    // Static so that all tests in the suite share the one service; it is null before set-up and
    // after tear-down.
    static inline Velmara* _velmara = {nullptr};
    Client _client;
};

} // namespace

TEST_F(SpeedTest, NewUuidEveryTime)
{
    QSet<QUuidEx> seen;
    for (int i = 0; i < 3; ++i)
    {
        data::SpeedTest request;
        request.uuid = QUuidEx::createUuid();
        Message::Ptr m = _client.command(request);
        Message::Ptr answer = _client.request(m);
        ASSERT_FALSE(answer.empty());
        EXPECT_EQ(answer->command(), command::SpeedTest);
        EXPECT_EQ(answer->type(), Message::Type::Answer);
        EXPECT_EQ(answer->execStatus(), Message::ExecStatus::Success);

        data::SpeedTest reply;
        ASSERT_TRUE(readFromMessage(answer, reply));
        EXPECT_FALSE(reply.uuid.isNull());
        // The service must generate a new uuid, not echo the one in the request.
        EXPECT_NE(reply.uuid, request.uuid);
        // The set collects the replies so that all three uuids are shown to differ.
        EXPECT_FALSE(seen.contains(reply.uuid));
        seen.insert(reply.uuid);
    }
    // After the loop, no further SpeedTest message may arrive within 300 ms, which shows each
    // request got exactly one answer.
    EXPECT_TRUE(_client.noneFor({command::SpeedTest}, 300)) << "one answer per request";
}

TEST_F(SpeedTest, UnreadableContent)
{
    // Both are valid JSON whose uuid field is not a uuid: a number and an array.
    for (const QByteArray& content : {QByteArray("{\"uuid\":5}"), QByteArray("{\"uuid\":[]}")})
    {
        const QUuidEx id = sendContent(content);
        Message::Ptr answer = _client.waitAnswer(id);
        ASSERT_FALSE(answer.empty()) << content.constData();
        EXPECT_EQ(answer->execStatus(), Message::ExecStatus::Error);
        data::MessageError error;
        readFromMessage(answer, error);
        EXPECT_EQ(error.code, error::json_parse_error.code) << content.constData();
        EXPECT_FALSE(error.description.isEmpty());
        // The error code matches the catalogue entry, but the text is the reader's own message.
        EXPECT_NE(error.description, error::json_parse_error.description)
            << "the reader's text, not the catalogue's";
    }

    // The connection goes on
    data::SpeedTest request;
    // After two error answers, an ordinary request on the same connection is still answered.
    EXPECT_FALSE(_client.request(request).empty());
}
