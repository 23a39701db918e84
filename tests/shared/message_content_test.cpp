// Typed contents, versioned binary records and the framework's messages

#include "message_support.h"
#include "test_support.h"

#include "shared/qt/communication/functions.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

using namespace communication;
using communication::serialization::bproto::ByteArray;
using communication::serialization::bproto::RawVector;

namespace communication {
namespace command {
// Registers the two test commands under fixed identifiers. The names SpeedTest and Progress appear
// in the expected error and log texts below, so renaming a command changes those strings.
REGISTRY_COMMAND_SINGLPROC(SpeedTest, "a36e9a2e-7d5c-4a1f-b2cc-5e2f3a4b6c7d")
REGISTRY_COMMAND_SINGLPROC(Progress, "0f5e6d7c-8b9a-4c3d-9e2f-1a2b3c4d5e6f")
} // namespace command

namespace detail {
// Lets the tests set the socket descriptor that a message came from. UnreadableContentSendsError
// uses it to check that the error reply is addressed back to that descriptor.
struct MessageAccess
{
    static void setSocketDescriptor(Message& m, SocketDescriptor d) { m.setSocketDescriptor(d); }
};
} // namespace detail

namespace data {

// JSON-only type, like the application's
struct SpeedTest : Data<command::SpeedTest, Message::Type::Command, Message::Type::Answer>
{
    // Only the JSON form is declared; there is no toRaw or fromRaw. That is why the BProto write
    // and read in MissingBinaryFormFails fail with "not exists". The two kinds given to Data are
    // Command and Answer, and the read tests accept exactly these; an Event is rejected.
    qint32 value = {0};
    J_SERIALIZE_ONE(value)
};

// Progress's kinds are Answer and Event, with no Command. So createMessage asked for a Command
// produces an Event instead, as CreateMessageChoosesKind checks.
struct Progress : Data<command::Progress, Message::Type::Answer, Message::Type::Event>
{
    qint32 percent = {0};
    J_SERIALIZE_ONE(percent)
};

} // namespace data
} // namespace communication

namespace {

// Record with a single version holding one qint32. It reads what RecV2 writes, as far as version 1
// goes.
struct RecV1
{
    qint32 a = {0};
    RawVector toRaw() const
    {
        // Opens version 1. On the wire the record starts with a one-byte count of versions. Each
        // version then follows as a 4-byte length and its bytes: here a 4-byte a.
        B_SERIALIZE_V1(stream)
        stream << a;
        B_SERIALIZE_RETURN
    }
    void fromRaw(const RawVector& vect)
    {
        B_DESERIALIZE_V1(vect, stream)
        stream >> a;
        B_DESERIALIZE_END
    }
};

// Second version of the record. It adds b in version 2. b defaults to "unchanged" so that a reader
// can see b left untouched when the bytes carry only version 1.
struct RecV2
{
    qint32 a = {0};
    QString b = "unchanged";
    RawVector toRaw() const
    {
        B_SERIALIZE_V1(stream)
        stream << a;
        // Version 2 holds b as a 4-byte length followed by the UTF-8 bytes. "two" becomes 00000003
        // followed by 3 bytes, so this version's length is 7.
        B_SERIALIZE_V2(stream)
        B_QSTR_TO_UTF8(stream, b)
        B_SERIALIZE_RETURN
    }
    void fromRaw(const RawVector& vect)
    {
        B_DESERIALIZE_V1(vect, stream)
        stream >> a;
        // Reads version 2 only when the bytes contain it. With version-1 bytes, b keeps its
        // previous value, as VersionsReadWhatBothKnow shows.
        B_DESERIALIZE_N(vect, stream, 2)
        B_QSTR_FROM_UTF8(stream, b)
        B_DESERIALIZE_END
    }
};

// Writes count copies of "x" as separate versions. It exercises the one-byte version count: 255 is
// written, and 256 aborts.
struct ManyVersions
{
    int count = {0};
    // Each ByteArray in the RawVector becomes one version on the wire.
    RawVector toRaw() const { return RawVector(count, ByteArray("x")); }
    void fromRaw(const RawVector&) {}
};

// The NaN default gives a value that has no JSON number form, so writeJsonContent rejects it.
struct BadDouble
{
    double d = {std::numeric_limits<double>::quiet_NaN()};
    J_SERIALIZE_ONE(d)
};

// Serializes a record the same way bprotoRead reads it. Both call setupStream before any data, so
// the writer and reader use one stream setup; the expected hex below is big-endian.
template<typename T>
QByteArray bprotoOf(const T& record)
{
    QByteArray ba;
    QDataStream s {&ba, QIODevice::WriteOnly};
    communication::serialization::bproto::setupStream(s);
    communication::serialization::bproto::putToStream(s, record);
    return ba;
}

// Returns true only when the stream status is still Ok after reading. On failure the record can
// already be partly filled: ByteArrayForms sees a == 5 after a truncated version 2.
template<typename T>
bool bprotoRead(const QByteArray& ba, T& record)
{
    QDataStream s {ba};
    communication::serialization::bproto::setupStream(s);
    communication::serialization::bproto::getFromStream(s, record);
    return s.status() == QDataStream::Ok;
}

// Builds a message through its JSON form with a fresh random id. The tests read format 1 as JSON
// and format 0 as BProto, and treat 5 as unsupported.
Message::Ptr jsonMessage(const QUuidEx& command, Message::Type type, Message::ExecStatus status,
                         const QByteArray& content, quint32 format = 1)
{
    // Packs the flags word: type in the low 3 bits, exec status from bit 3 and content format from
    // bit 24. For example, format 5 contributes 5 << 24 = 83886080.
    const quint32 flags = quint32(type) | (quint32(status) << 3) | (format << 24);
    QByteArray json = "{\"id\":\"" + QUuidEx(QUuid::createUuid()).toText() + "\",\"command\":\""
                      + command.toText() + "\",\"flags\":" + QByteArray::number(flags);
    // Empty content leaves out the "content" key entirely rather than writing an empty value.
    if (!content.isEmpty())
        json += ",\"content\":" + content;
    return Message::fromJson(json + "}");
}

} // namespace

TEST(BProto, VersionsReadWhatBothKnow)
{
    RecV2 v2;
    v2.a = 5;
    v2.b = "two";
    const QByteArray bytes2 = bprotoOf(v2);
    // Count 02, then version 1 with length 4 holding a = 5, then version 2 with length 7. Version
    // 2 holds the string length 3 and the 3 bytes of "two".
    EXPECT_EQ(bytes2.toHex(), QByteArray("02"
                                         "00000004"
                                         "00000005"
                                         "00000007"
                                         "00000003"
                                         "74776f"));

    // A reader that knows only version 1 skips version 2 by its length and still ends with status
    // Ok.
    RecV1 v1;
    EXPECT_TRUE(bprotoRead(bytes2, v1));
    EXPECT_EQ(v1.a, 5);

    // The opposite direction: a version-2 reader given version-1 bytes fills a and leaves b at its
    // default.
    RecV1 w1;
    w1.a = 9;
    RecV2 r2;
    EXPECT_TRUE(bprotoRead(bprotoOf(w1), r2));
    EXPECT_EQ(r2.a, 9);
    EXPECT_EQ(r2.b, QString("unchanged"));

    // A version shorter than its fields: the missing ones read as 0
    RecV2 r3;
    // a is set to 77 first, so the 0 read back cannot be mistaken for the default. The stream
    // stays Ok even though version 1 holds 2 bytes and the qint32 needs 4.
    r3.a = 77;
    EXPECT_TRUE(bprotoRead(QByteArray::fromHex("01"
                                               "00000002"
                                               "0001"),
                           r3));
    EXPECT_EQ(r3.a, 0);
}

TEST(BProto, ByteArrayForms)
{
    // Null array: four length bytes only
    {
        // A length of ffffffff marks a null array and consumes only those four bytes. Reading next
        // as 7 proves that no payload was taken.
        QDataStream s {
            QByteArray::fromHex("ffffffff"
                                "00000007")};
        communication::serialization::bproto::setupStream(s);
        ByteArray ba = "x";
        qint32 next = 0;
        s >> ba >> next;
        EXPECT_TRUE(ba.isNull());
        EXPECT_EQ(next, 7);
        EXPECT_EQ(s.status(), QDataStream::Ok);
    }
    // A length beyond the data
    {
        // The length 0x7fffffff is far beyond the 2 bytes that follow. The read leaves the array
        // empty, and the stream reports ReadPastEnd instead of allocating that size.
        QDataStream s {
            QByteArray::fromHex("7fffffff"
                                "0102")};
        communication::serialization::bproto::setupStream(s);
        ByteArray ba = "x";
        s >> ba;
        EXPECT_TRUE(ba.isEmpty());
        EXPECT_EQ(s.status(), QDataStream::ReadPastEnd);
    }
    // Truncated record: failed stream
    RecV2 r;
    // Version 2 announces 0x10 = 16 bytes, but only one follows. The read fails, while a from the
    // complete version 1 is kept.
    EXPECT_FALSE(bprotoRead(QByteArray::fromHex("02"
                                                "00000004"
                                                "00000005"
                                                "00000010"
                                                "41"),
                            r));
    EXPECT_EQ(r.a, 5);

    // Count 255 is written
    ManyVersions mv;
    // 255 is the largest count that fits in the one-byte version count.
    mv.count = 255;
    EXPECT_EQ(quint8(bprotoOf(mv).at(0)), 255);
}

TEST(BProtoDeathTest, MoreThan255VersionsAborts)
{
    // The "threadsafe" death test style runs the dying statement in a freshly started child
    // process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ManyVersions mv;
    mv.count = 256;
    // 256 versions cannot be stored in the one-byte count, so serialization aborts instead of
    // wrapping to 0.
    EXPECT_DEATH(bprotoOf(mv), "");
}

TEST(FrameworkRecords, CloseConnectionForms)
{
    Message::Ptr m = Message::create(command::CloseConnection, SerializationFormat::BProto);
    data::CloseConnection cc;
    ASSERT_TRUE(writeToMessage(cc, m, SerializationFormat::BProto));
    // A default CloseConnection gives one version of 8 bytes. These are code 0 and a null
    // description, which is written as ffffffff.
    EXPECT_EQ(m->content().toHex(), QByteArray("01"
                                               "00000008"
                                               "00000000"
                                               "ffffffff"));
    EXPECT_EQ(m->contentFormat(), SerializationFormat::BProto);

    // createMessage with no options produces a JSON Command. The null description becomes JSON
    // null, not an empty string.
    Message::Ptr j = createMessage(cc);
    EXPECT_EQ(j->content(), QByteArray("{\"code\":0,\"description\":null}"));
    EXPECT_EQ(j->type(), Message::Type::Command);

    data::CloseConnection in;
    in.code = 3;
    in.description = QString::fromUtf8("Закрыто");
    // Round trip in both formats with non-ASCII text, checking that code and description survive
    // each encoding.
    for (SerializationFormat f : {SerializationFormat::BProto, SerializationFormat::Json})
    {
        Message::Ptr w = createMessage(in, {Message::Type::Command, f});
        data::CloseConnection out;
        ASSERT_TRUE(readFromMessage(w, out));
        EXPECT_TRUE(out.dataIsValid);
        EXPECT_EQ(out.code, 3);
        EXPECT_EQ(out.description, in.description);
    }
}

TEST(FrameworkRecords, ErrorJsonGolden)
{
    data::Error e;
    e.commandId = command::CloseConnection;
    e.group = 2;
    e.code = error::MessageContentParse;
    e.description = "bad";
    // The golden text fixes the key order and shows that an unset messageId is written as null.
    // The ids appear as uuid text.
    EXPECT_EQ(
        e.toJson(),
        QByteArray(
            "{\"commandId\":\"e71921fd-e5b3-4f9b-8be7-283e8bb2a531\",\"messageId\":null,\"group\":2,"
            "\"code\":\"d603db4a-bf1a-4a55-8df7-ab667684bf3e\",\"description\":\"bad\"}"));

    // The binary form must also carry the null messageId back as null.
    Message::Ptr b = createMessage(e, {Message::Type::Command, SerializationFormat::BProto});
    data::Error back;
    ASSERT_TRUE(readFromMessage(b, back));
    EXPECT_EQ(back.commandId, e.commandId);
    EXPECT_TRUE(back.messageId.isNull());
    EXPECT_EQ(back.group, 2);
    EXPECT_EQ(back.code, e.code);
    EXPECT_EQ(back.description, QString("bad"));
}

TEST(FrameworkRecords, UnknownAddressForms)
{
    data::Unknown u;
    u.commandId = QUuidEx("00112233-4455-6677-8899-aabbccddeeff");
    u.socketType = SocketType::Tcp;
    u.socketDescriptor = 12;
    u.address = QHostAddress("127.0.0.1");
    u.port = 62062;

    Message::Ptr m = createMessage(u, {Message::Type::Command, SerializationFormat::BProto});
    // Version length 0x27 = 39 = 16 (commandId) + 4 (socketType) + 8 (descriptor) + 4 (null
    // socketName) + 1 (address tag) + 4 (IPv4 address) + 2 (port 0xf26e = 62062). Tag 00 marks the
    // IPv4 form.
    EXPECT_EQ(m->content().toHex(), QByteArray("01"
                                               "00000027"
                                               "00112233445566778899aabbccddeeff"
                                               "00000002"
                                               "000000000000000c"
                                               "ffffffff"
                                               "00"
                                               "7f000001"
                                               "f26e"));
    // In JSON, the address protocol and the scope id have their own keys; addressScopeId is null
    // when there is no scope.
    EXPECT_EQ(u.toJson(),
              QByteArray("{\"commandId\":\"00112233-4455-6677-8899-aabbccddeeff\",\"socketType\":2,"
                         "\"socketDescriptor\":12,\"socketName\":null,\"addressProtocol\":\"ip4\","
                         "\"address\":\"127.0.0.1\",\"addressScopeId\":null,\"port\":62062}"));

    data::Unknown six = u;
    six.address = QHostAddress("fe80::1");
    six.address.setScopeId("eth0");
    six.socketName = "sock";
    for (SerializationFormat f : {SerializationFormat::BProto, SerializationFormat::Json})
    {
        Message::Ptr w = createMessage(six, {Message::Type::Command, f});
        if (f == SerializationFormat::BProto)
        {
            const QByteArray c = w->content();
            // Skips the count byte and version length (5), commandId (16), socketType (4),
            // descriptor (8), and the socketName length and the 4 bytes of "sock" (4 + 4). That
            // puts the address tag at 41.
            const qsizetype tagPos = 5 + 16 + 4 + 8 + 4 + 4;
            // Tag 01 is followed by the 16 IPv6 address bytes; the scope id is not part of these
            // bytes.
            EXPECT_EQ(c.mid(tagPos, 17).toHex(), QByteArray("01"
                                                            "fe800000000000000000000000000001"));
        }
        data::Unknown back;
        ASSERT_TRUE(readFromMessage(w, back));
        EXPECT_EQ(back.address, six.address);
        EXPECT_EQ(back.address.scopeId(), QString("eth0"));
        EXPECT_EQ(back.port, 62062);
        EXPECT_EQ(back.socketType, SocketType::Tcp);
        EXPECT_EQ(back.socketName, QString("sock"));
        EXPECT_EQ(back.commandId, u.commandId);
    }
}

// A peer's record read and written again gives the bytes it came in
TEST(FrameworkRecords, BinaryRecordsReadAndWrittenAgainKeepTheirBytes)
{
    struct Case
    {
        const char* name;
        QByteArray hex;
        std::function<QByteArray(const QByteArray&)> reencode;
    };
    // Takes the record by value and returns a mutable lambda that owns that copy. mutable is
    // needed because bprotoRead fills the captured record before it is serialized again.
    const auto reencode = [](auto record) {
        return [record](const QByteArray& bytes) mutable {
            EXPECT_TRUE(bprotoRead(bytes, record));
            return bprotoOf(record);
        };
    };
    // The cases include pairs that differ only in null versus empty description (ffffffff against
    // 00000000), and address forms without an address and with an IPv6 scope. Each must come back
    // byte for byte.
    const Case cases[] = {
        {"closeNullDescription",
         "01"
         "00000008"
         "00000000"
         "ffffffff",
         reencode(data::CloseConnection())},
        {"closeEmptyDescription",
         "01"
         "00000008"
         "00000000"
         "00000000",
         reencode(data::CloseConnection())},
        {"errorNullDescription",
         "01"
         "00000038"
         "00000000000000000000000000000000"
         "00000000000000000000000000000000"
         "00000002"
         "00000000000000000000000000000000"
         "ffffffff",
         reencode(data::Error())},
        {"unknownWithoutAddress",
         "01"
         "00000023"
         "00112233445566778899aabbccddeeff"
         "00000002"
         "000000000000000c"
         "ffffffff"
         "ff"
         "f26e",
         reencode(data::Unknown())},
        {"unknownIPv6Scope",
         "01"
         "00000038"
         "00112233445566778899aabbccddeeff"
         "00000002"
         "000000000000000c"
         "ffffffff"
         "01"
         "fe800000000000000000000000000001"
         "00000001"
         "25"
         "f26e",
         reencode(data::Unknown())},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Comparing hex text instead of raw bytes makes a mismatch readable in the failure output.
        EXPECT_EQ(c.reencode(QByteArray::fromHex(c.hex)).toHex(), c.hex);
    }

    data::CloseConnection cc;
    ASSERT_TRUE(bprotoRead(QByteArray::fromHex("01"
                                               "00000008"
                                               "00000000"
                                               "ffffffff"),
                           cc));
    // ffffffff must read as a null QString, not merely an empty one, which is what lets it be
    // written back as ffffffff.
    EXPECT_TRUE(cc.description.isNull());
    data::Unknown u;
    // The address is preset so the test can see that tag 02 clears it to null. Reading the port as
    // 62062 afterwards shows that tag 02 consumed no address bytes.
    u.address = QHostAddress("10.0.0.1");
    ASSERT_TRUE(bprotoRead(QByteArray::fromHex("01"
                                               "00000023"
                                               "00112233445566778899aabbccddeeff"
                                               "00000002"
                                               "000000000000000c"
                                               "ffffffff"
                                               "02"
                                               "f26e"),
                           u));
    EXPECT_TRUE(u.address.isNull());
    EXPECT_EQ(u.port, 62062);
}

// A scope id with '%' would make the address text unreadable: it travels
// in "addressScopeId" only
TEST(FrameworkRecords, UnknownScopeIdOutsideTheAddressText)
{
    struct Case
    {
        const char* scopeId;
        const char* addressText;
    };
    // A scope id containing '%' is left out of the address text. One without it, even " x" with
    // its leading space, is appended after '%'.
    const Case cases[] = {
        {"eth0", "fe80::1%eth0"},
        {"%", "fe80::1"},
        {"a%b", "fe80::1"},
        {" x", "fe80::1% x"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.scopeId);
        data::Unknown u;
        u.address = QHostAddress("fe80::1");
        u.address.setScopeId(c.scopeId);
        u.port = 7;
        const QByteArray json = u.toJson();
        // Searches the JSON for the exact "address" value and prints the whole JSON on failure.
        EXPECT_NE(json.indexOf("\"address\":\"" + QByteArray(c.addressText) + "\""), -1)
            << json.constData();

        data::Unknown back;
        ASSERT_TRUE(back.fromJson(json));
        EXPECT_EQ(back.address, u.address);
        EXPECT_EQ(back.address.scopeId(), QString(c.scopeId));
        // Writing the read record again must give the same JSON, so the scope id kept in
        // addressScopeId alone survives a round trip.
        EXPECT_EQ(back.toJson(), json);
    }
}

TEST(FrameworkRecords, MessageErrorFromUtf8Text)
{
    const QUuidEx code = QUuid::createUuid();
    // A plain char literal and QString::fromUtf8 give the same description, so the literal
    // constructor treats its text as UTF-8.
    data::MessageError a {20, code, "Группа не найдена"};
    data::MessageError b {20, code, QString::fromUtf8("Группа не найдена")};
    EXPECT_EQ(a.description, b.description);
    EXPECT_EQ(a.toJson(), b.toJson());
}

TEST(FrameworkRecords, ErrorDescription)
{
    const Message::Ptr cmd = Message::create(command::SpeedTest, SerializationFormat::Json);
    // A command, an event and a successful answer yield an empty description. Only error or failed
    // answers carry one.
    EXPECT_TRUE(errorDescription(cmd).isEmpty());
    EXPECT_TRUE(errorDescription(jsonMessage(command::SpeedTest, Message::Type::Event,
                                             Message::ExecStatus::Unknown, "{}"))
                    .isEmpty());
    EXPECT_TRUE(errorDescription(cmd->cloneForAnswer()).isEmpty());

    EXPECT_EQ(errorDescription(jsonMessage(command::SpeedTest, Message::Type::Answer,
                                           Message::ExecStatus::Failed,
                                           "{\"group\":20,\"code\":null,\"description\":\"x\"}")),
              QString("x"));
    // Content whose group is not a number does not parse, and the result is empty rather than an
    // error.
    EXPECT_TRUE(errorDescription(jsonMessage(command::SpeedTest, Message::Type::Answer,
                                             Message::ExecStatus::Failed, "{\"group\":\"bad\"}"))
                    .isEmpty());

    Message::Ptr err = cmd->cloneForAnswer();
    // Writing a MessageError turns the answer's status into Error. Writing a MessageFailed further
    // down turns it into Failed, even in the BProto form.
    writeToMessage(data::MessageError(1, QUuid::createUuid(), "ошибка"), err);
    EXPECT_EQ(err->type(), Message::Type::Answer);
    EXPECT_EQ(err->execStatus(), Message::ExecStatus::Error);
    EXPECT_EQ(errorDescription(err), QString::fromUtf8("ошибка"));

    Message::Ptr failed = cmd->cloneForAnswer();
    writeToMessage(data::MessageFailed(1, QUuid::createUuid(), "нет"), failed,
                   SerializationFormat::BProto);
    EXPECT_EQ(failed->execStatus(), Message::ExecStatus::Failed);
    EXPECT_EQ(errorDescription(failed), QString::fromUtf8("нет"));
}

TEST(FrameworkRecords, ProtocolCompatible)
{
    struct Case
    {
        quint16 low, high;
        bool ok;
    };
    // Only these pairs are checked: low 0 passes with high 0 or 65535, while low 1 or 3 fails with
    // any high given here.
    const Case cases[] = {
        {0, 0, true}, {0, 65535, true}, {1, 1, false}, {1, 0, false}, {3, 2, false}};
    for (const Case& c : cases)
        EXPECT_EQ(protocolCompatible(c.low, c.high), c.ok) << c.low << "-" << c.high;
}

TEST(TypedContent, ReadRulesByKindAndStatus)
{
    // Captures log lines from Debug level up, so each case can assert the exact lines logged.
    test::LogCapture log {alog::Debug};
    struct Case
    {
        const char* name;
        Message::Type type;
        Message::ExecStatus status;
        const char* error; // null: read succeeds
    };
    // The failure texts are compared exactly with both the result description and the single
    // logged line. The unknown status shows in them as its number, 0.
    const Case cases[] = {
        {"command", Message::Type::Command, Message::ExecStatus::Unknown, nullptr},
        {"answer", Message::Type::Answer, Message::ExecStatus::Success, nullptr},
        {"event", Message::Type::Event, Message::ExecStatus::Unknown,
         "Message SpeedTest with type 'Event' cannot write data to struct "
         "communication::data::SpeedTest. Mismatched types"},
        {"error answer", Message::Type::Answer, Message::ExecStatus::Error,
         "Message is error. Type of data must be derived from communication::data::MessageError"
         ". Command: SpeedTest. Struct: communication::data::SpeedTest"},
        {"failed answer", Message::Type::Answer, Message::ExecStatus::Failed,
         "Message is failed. Type of data must be derived from communication::data::MessageFailed"
         ". Command: SpeedTest. Struct: communication::data::SpeedTest"},
        {"unknown status", Message::Type::Answer, Message::ExecStatus::Unknown,
         "Message exec status is unknown: 0. Command: SpeedTest. Struct: communication::data::SpeedTest"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Message::Ptr m = jsonMessage(command::SpeedTest, c.type, c.status, "{\"value\":4}");
        data::SpeedTest st;
        // dataIsValid is preset to true so a failed read is seen clearing it; value staying 0
        // shows nothing was parsed.
        st.dataIsValid = true;
        const SResult res = readFromMessage(m, st);
        const std::vector<std::string> lines = log.takeLines();
        if (c.error == nullptr)
        {
            EXPECT_TRUE(res);
            EXPECT_TRUE(st.dataIsValid);
            EXPECT_EQ(st.value, 4);
            EXPECT_TRUE(lines.empty());
        }
        else
        {
            EXPECT_FALSE(res);
            EXPECT_FALSE(st.dataIsValid);
            EXPECT_EQ(st.value, 0);
            EXPECT_EQ(res.description().toStdString(), c.error);
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0], c.error);
        }
    }
}

TEST(TypedContent, UnsupportedFormatIsRejectedWithoutReply)
{
    test::LogCapture log {alog::Debug};
    // Format 5 is not a known serialization format.
    Message::Ptr m = jsonMessage(command::SpeedTest, Message::Type::Command,
                                 Message::ExecStatus::Unknown, "{\"value\":4}", 5);
    int sent = 0;
    data::SpeedTest st;
    // The callback sends replies; it must not be called here, since an unsupported format is only
    // logged and returned.
    const SResult res = readFromMessage(m, st, [&](const Message::Ptr&) { ++sent; });
    EXPECT_FALSE(res);
    EXPECT_EQ(res.description(), QString("Unsupported message serialization format"));
    EXPECT_EQ(sent, 0);
    EXPECT_EQ(log.takeLines(),
              std::vector<std::string>({"Unsupported message serialization format"}));
}

TEST(TypedContent, UnreadableContentSendsError)
{
    // A string where value expects a number makes the JSON parse fail.
    Message::Ptr m = jsonMessage(command::SpeedTest, Message::Type::Command,
                                 Message::ExecStatus::Unknown, "{\"value\":\"x\"}");
    // The error reply takes its destination from the incoming message's socket descriptor, so 17
    // must appear in destinationSocketDescriptors.
    detail::MessageAccess::setSocketDescriptor(*m, 17);
    QVector<Message::Ptr> sent;
    data::SpeedTest st;
    EXPECT_FALSE(readFromMessage(m, st, [&](const Message::Ptr& e) { sent.append(e); }));
    ASSERT_EQ(sent.count(), 1);

    const Message::Ptr& e = sent[0];
    EXPECT_EQ(e->command(), command::Error);
    EXPECT_EQ(e->type(), Message::Type::Command);
    EXPECT_EQ(e->contentFormat(), SerializationFormat::Json);
    EXPECT_EQ(e->destinationSocketDescriptors(), SocketDescriptorSet({17}));

    // The reply is a JSON Error command whose content names the failed command, its message id,
    // group 0 and the MessageContentParse code.
    data::Error err;
    ASSERT_TRUE(readFromMessage(e, err));
    EXPECT_EQ(err.code, error::MessageContentParse);
    EXPECT_EQ(err.commandId, command::SpeedTest);
    EXPECT_EQ(err.messageId, m->id());
    EXPECT_EQ(err.group, 0);
    EXPECT_TRUE(err.description.startsWith("Failed parse json. JIndex: "));
}

TEST(TypedContent, EmptyBinaryContentReadsAsSuccess)
{
    // A new BProto message has empty content. Reading it succeeds and leaves the existing code 8
    // as it was.
    Message::Ptr m = Message::create(command::CloseConnection, SerializationFormat::BProto);
    data::CloseConnection cc;
    cc.code = 8;
    EXPECT_TRUE(readFromMessage(m, cc));
    EXPECT_TRUE(cc.dataIsValid);
    EXPECT_EQ(cc.code, 8);
}

TEST(TypedContent, WriteSetsStatusByKind)
{
    Message::Ptr cmd = Message::create(command::SpeedTest, SerializationFormat::Json);
    data::SpeedTest st;
    st.value = 3;
    ASSERT_TRUE(writeToMessage(st, cmd));
    EXPECT_EQ(cmd->type(), Message::Type::Command);
    EXPECT_EQ(cmd->execStatus(), Message::ExecStatus::Unknown);
    EXPECT_EQ(cmd->content(), QByteArray("{\"value\":3}"));

    Message::Ptr ans = cmd->cloneForAnswer();
    // The status is preset to Error to show that writing plain data into an answer sets Success.
    ans->setExecStatus(Message::ExecStatus::Error);
    ASSERT_TRUE(writeToMessage(st, ans));
    EXPECT_EQ(ans->type(), Message::Type::Answer);
    EXPECT_EQ(ans->execStatus(), Message::ExecStatus::Success);
}

TEST(TypedContent, MissingBinaryFormFails)
{
    test::LogCapture log {alog::Debug};
    Message::Ptr m = Message::create(command::SpeedTest, SerializationFormat::Json);
    data::SpeedTest st;
    writeToMessage(st, m);
    const QByteArray before = m->content();

    // The failed BProto write leaves the earlier JSON content and its format untouched.
    const SResult res = writeToMessage(st, m, SerializationFormat::BProto);
    EXPECT_FALSE(res);
    EXPECT_EQ(res.description(),
              QString("Method communication::data::SpeedTest::toRaw not exists"));
    EXPECT_EQ(m->content(), before);
    EXPECT_EQ(m->contentFormat(), SerializationFormat::Json);

    // Format 0 makes the read look for fromRaw, which SpeedTest lacks.
    Message::Ptr b = jsonMessage(command::SpeedTest, Message::Type::Command,
                                 Message::ExecStatus::Unknown, "{\"value\":1}", 0);
    EXPECT_EQ(readFromMessage(b, st).description(),
              QString("Method communication::data::SpeedTest::fromRaw not exists"));
    // Each of the two failures logs one "not exists" line.
    EXPECT_EQ(test::LogCapture::count(log.takeLines(), "not exists"), 2);
}

TEST(TypedContent, CreateMessageChoosesKind)
{
    data::Progress p;
    p.percent = 50;
    Message::Ptr m = createMessage(p, {Message::Type::Command, SerializationFormat::Json});
    EXPECT_EQ(m->type(), Message::Type::Event);
    EXPECT_EQ(m->command(), command::Progress);
    EXPECT_EQ(m->content(), QByteArray("{\"percent\":50}"));
}

TEST(TypedContent, NonFiniteDoubleLeavesNoContent)
{
    BadDouble bad;
    Message::Ptr m = Message::create(command::SpeedTest, SerializationFormat::Json);
    // The failed write must leave no partial JSON behind.
    const SResult res = m->writeJsonContent(bad);
    EXPECT_FALSE(res);
    EXPECT_TRUE(m->contentIsEmpty());
}

TEST(TypedContentDeathTest, ProgrammingErrorsAbort)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    data::SpeedTest st;
    // A message of another command is a programming error: reading or writing SpeedTest through it
    // aborts.
    Message::Ptr other = Message::create(command::Progress, SerializationFormat::Json);
    EXPECT_DEATH(readFromMessage(other, st), "");
    EXPECT_DEATH(writeToMessage(st, other), "");

    Message::Ptr event = jsonMessage(command::SpeedTest, Message::Type::Event,
                                     Message::ExecStatus::Unknown, "{}");
    // Writing to an Event aborts, because SpeedTest's kinds are Command and Answer. In
    // ReadRulesByKindAndStatus, reading from an Event only returns an error.
    EXPECT_DEATH(writeToMessage(st, event), "");

    data::MessageError me;
    // Reading a MessageError from an Event aborts instead of returning a result.
    EXPECT_DEATH(readFromMessage(event, me), "");
}

TEST(FrameworkRecords, TimevalStreamForm)
{
    QByteArray ba;
    {
        QDataStream s {&ba, QIODevice::WriteOnly};
        communication::serialization::bproto::setupStream(s);
        timeval tv {5, 123456};
        // Called by its qualified name to use the data namespace's timeval operator.
        data::operator<< (s, tv);
    }
    // tv_sec is written as 8 bytes and tv_usec as 4: 123456 = 0x1e240.
    EXPECT_EQ(ba.toHex(), QByteArray("0000000000000005"
                                     "0001e240"));
    QDataStream r {ba};
    communication::serialization::bproto::setupStream(r);
    timeval back {0, 0};
    data::operator>> (r, back);
    EXPECT_EQ(back.tv_sec, 5);
    EXPECT_EQ(back.tv_usec, 123456);
}
