// Writes the seed corpora of the fuzz targets from the project's own
// encoders and golden messages, and the inputs that once found faults
// (files named regression-*). Other files of the directories stay.
//
// Usage: fuzz_make_corpus <corpus directory, fuzz/corpus>

#include "checks/support.h"

#include "commands/kivu.h"
#include "commands/sync_data.h"
#include "shared/qt/communication/functions.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QtEndian>

#include <cstdio>

using namespace communication;

namespace {

// Collects the seed files of all targets under one root, one subdirectory per target, and keeps a
// count of the files written and whether any write failed, so main can report both at the end.
class CorpusWriter
{
public:
    // The root is kept as given; it is neither checked nor created here, because add creates each
    // target directory together with any missing parents.
    explicit CorpusWriter(const QString& root) : _root(root) {}

    bool add(const char* target, const char* name, const QByteArray& bytes)
    {
        // The target name is the subdirectory, so each fuzz target reads its own directory of the
        // corpus.
        const QDir dir {_root + "/" + target};
        // mkpath(".") creates the directory and its parents, and it also succeeds when the
        // directory already exists, so running the program again is harmless.
        if (!dir.mkpath("."))
            return false;
        QFile f {dir.filePath(name)};
        // Truncate lets a shorter seed fully replace a longer file of the same name. A short write
        // counts as a failure just like a failed open.
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        {
            std::fprintf(stderr, "Cannot write %s\n", qPrintable(f.fileName()));
            // The failure flag stays set once raised, and later seeds are still written, so one
            // bad file does not hide the state of the rest.
            _failed = true;
            return false;
        }
        // Only files written in full are counted; the count is what main prints.
        ++_count;
        return true;
    }
    int count() const { return _count; }
    bool failed() const { return _failed; }

private:
    QString _root;
    int _count = {0};
    bool _failed = {false};
};

// A packet as it travels: 4-byte big-endian length (negative for a
// compressed body), then the body
QByteArray packetOf(const QByteArray& body, bool compressed = false)
{
    // qCompress prefixes its output with the uncompressed size, so a compressed packet holds that
    // prefix too. The length field counts the bytes on the wire, not the original body.
    const QByteArray wire = compressed ? qCompress(body, 9) : body;
    char length[4];
    // A compressed wire of 30 bytes gets the length -30, which is FFFFFFE2 big-endian; an
    // uncompressed body of 10 bytes gets 0000000A.
    qToBigEndian<qint32>(compressed ? -qint32(wire.size()) : qint32(wire.size()), length);
    return QByteArray(length, 4) + wire;
}

// The leading byte tells a multi-reader target which record type follows. Only its low 8 bits
// survive the char cast.
QByteArray selected(int selector, const QByteArray& bytes)
{
    return QByteArray(1, char(selector)) + bytes;
}

// Size limit word of the uncompress target, then the body
QByteArray limited(quint16 word, const QByteArray& body)
{
    // The uncompress check turns this word into a limit: a word below 0x8000 gives 1 + word, and a
    // word with the high bit set gives 1 + (word & 0x7FFF) * 128. For example, 10 gives 11 and
    // 0xFFFF gives 4194177.
    char w[2];
    qToBigEndian<quint16>(word, w);
    return QByteArray(w, 2) + body;
}

template<typename T>
QByteArray bytesOf(const T& record)
{
    QByteArray ba;
    QDataStream s {&ba, QIODevice::WriteOnly};
    // The stream is set up for bproto before the record is written into it.
    serialization::bproto::setupStream(s);
    serialization::bproto::putToStream(s, record);
    return ba;
}

data::DataItem syncItem(int i)
{
    data::DataItem item;
    // Version 5 identifiers from a fixed namespace and the index make the same seed bytes on every
    // run. At i = 0 both names are "0", so GKEY and IDSL are equal.
    item.GKEY = QUuid::createUuidV5(QUuid(), QString::number(i));
    item.IDSL = QUuid::createUuidV5(QUuid(), QString::number(-i));
    // Items are one second apart, so every item has its own time mark.
    item.TIME_MARK = QDateTime::fromMSecsSinceEpoch(1577826000000ll + i * 1000ll);
    item.OT_PER = "2019-12";
    item.MKB1 = "J06.9";
    // Odd items leave MKB2 null and even items set it, so both null and filled strings appear in
    // one answer.
    item.MKB2 = (i % 2) ? QString() : QString("I10");
    item.KOL_USL = 1 + i;
    item.TARIF_B = 1520.45;
    item.SUM_RUB = 1596.47 + i;
    item.EXTR = qint16(i % 2);
    item.NHISTORY = QString::fromUtf8("И-%1").arg(i);
    item.DATE_IN = 1575147600;
    item.SEX = QString::fromUtf8("М");
    item.VAL_KOEFF = 0.1;
    item.CODE_NOM1 = "B01.047.001";
    item.EKMP = -1;
    item.MEE = 1;
    return item;
}

// count is set to the number of items actually appended, so the answer is self-consistent.
data::GetSyncData syncAnswer(int items)
{
    data::GetSyncData answer;
    answer.period.begin = QDateTime(QDate(2019, 12, 1), QTime(0, 0));
    answer.period.end = QDateTime(QDate(2019, 12, 31), QTime(0, 0));
    answer.timeMark = QDateTime(QDate(1900, 1, 1), QTime(0, 0));
    answer.count = items;
    for (int i = 0; i < items; ++i)
        answer.items.append(syncItem(i));
    return answer;
}

// The scope id is applied only when one is passed, so IPv4 seeds carry none.
data::Unknown unknownRecord(const char* address, const char* scopeId = nullptr)
{
    data::Unknown u;
    // Fixed field values keep the record bytes the same on every run.
    u.commandId = QUuid("00112233-4455-6677-8899-aabbccddeeff");
    u.socketType = SocketType::Tcp;
    u.socketDescriptor = 12;
    u.address = QHostAddress(QString::fromLatin1(address));
    if (scopeId)
        u.address.setScopeId(QString::fromLatin1(scopeId));
    u.port = 62062;
    return u;
}

data::KivuUserAuth userAuth()
{
    data::KivuUserAuth auth;
    auth.login = "ivanov";
    auth.password = "secret";
    auth.name = QString::fromUtf8("Иванов И. И.");
    auth.sid = "S-1-5-21-1";
    auth.id = QUuid("00112233-4455-6677-8899-aabbccddeeff");
    auth.hashId = 1234567890123ull;
    auth.isAdmin = true;
    auth.status = true;
    return auth;
}

data::KivuValidUsers validUsers()
{
    data::KivuValidUsers users;
    for (int i = 0; i < 3; ++i)
    {
        data::KivuUserInfo info;
        info.sid = QString("S-1-5-21-%1").arg(i);
        info.login = QString("user%1").arg(i);
        // User 1 has a null name and only user 0 is an admin, so both states of each field appear.
        info.name = (i == 1) ? QString() : QString::fromUtf8("Пользователь %1").arg(i);
        info.isAdmin = (i == 0);
        info.isValid = true;
        users.items.append(info);
    }
    return users;
}

template<typename T>
Message::Ptr commandOf(const T& value, SerializationFormat format)
{
    return createMessage(value, {Message::Type::Command, format});
}

// The answer is built from raw binary-form bytes with JSON content, so a status and content can be
// set without a typed record.
Message::Ptr answerOf(const QUuidEx& command, Message::ExecStatus status, const QByteArray& content)
{
    return Message::fromBProto(fuzz::binaryMessage(command, Message::Type::Answer, status,
                                                   SerializationFormat::Json, content));
}

// A message with every optional part of the binary form
Message::Ptr allParts(SerializationFormat format)
{
    // The message starts as a command and is then turned into an answer, so that type, priority,
    // flags, tags and lifetime all differ from their defaults.
    Message::Ptr m = commandOf(data::CloseConnection(), format);
    m->setType(Message::Type::Answer);
    m->setPriority(Message::Priority::Low);
    m->setFlags2(5);
    // quint64(-1) is the largest 64-bit value, 18446744073709551615, so the widest tag is covered.
    m->setTags({7, 9, quint64(-1)});
    m->setMaxTimeLife(60);
    return m;
}

void messageSeeds(CorpusWriter& w)
{
    const char* bin = "message_binary";
    const auto bproto = SerializationFormat::BProto;
    const auto json = SerializationFormat::Json;

    w.add(bin, "seed-empty-command",
          packetOf(Message::create(command::ProtocolCompatible, bproto)->toBProto()));
    w.add(bin, "seed-all-parts", packetOf(allParts(bproto)->toBProto()));
    w.add(bin, "seed-all-parts-compressed", packetOf(allParts(bproto)->toBProto(), true));
    // The message is cut to 50 bytes before framing, so the length field matches: the frame is
    // whole and only the message inside it is truncated.
    w.add(bin, "seed-truncated", packetOf(allParts(bproto)->toBProto().left(50)));

    data::CloseConnection close;
    close.code = 3;
    close.description = QString::fromUtf8("Закрыто");
    w.add(bin, "seed-close-binary", packetOf(commandOf(close, bproto)->toBProto()));
    // This is a binary frame whose content is serialized as JSON.
    w.add(bin, "seed-close-json-content", packetOf(commandOf(close, json)->toBProto()));
    w.add(bin, "seed-close-default",
          packetOf(commandOf(data::CloseConnection(), bproto)->toBProto()));
    w.add(bin, "seed-unknown-ip6",
          packetOf(commandOf(unknownRecord("fe80::1", "eth0"), bproto)->toBProto()));
    w.add(bin, "seed-unknown-ip4-json",
          packetOf(commandOf(unknownRecord("127.0.0.1"), json)->toBProto()));

    data::Error error;
    error.commandId = command::CloseConnection;
    error.code = error::MessageContentParse;
    error.description = "Failed parse json";
    w.add(bin, "seed-error", packetOf(commandOf(error, bproto)->toBProto()));

    // The same failure content feeds both the binary frame and the JSON frame below.
    const QByteArray failed = data::MessageFailed(20, QUuid(), "Группа не найдена").toJson();
    w.add(bin, "seed-failed-answer",
          packetOf(
              answerOf(command::CloseConnection, Message::ExecStatus::Failed, failed)->toBProto()));

    // A binary content compressed in the message
    data::CloseConnection longClose;
    // 200 repeats of a 7-character word give a 1400-character description, long enough for the
    // message compression to act on.
    longClose.description = QString("reason ").repeated(200);
    Message::Ptr zipped = commandOf(longClose, bproto);
    // The content is compressed inside the message, unlike the packet-level compression of
    // packetOf.
    zipped->compress(9);
    w.add(bin, "seed-close-zip-content", packetOf(zipped->toBProto()));

    const char* js = "message_json";
    Message::Ptr sync = Message::create(command::GetSyncData, json);
    sync->setType(Message::Type::Answer);
    sync->setExecStatus(Message::ExecStatus::Success);
    // The content is written after the type and status are set, so the seed is a successful answer
    // carrying two items.
    writeToMessage(syncAnswer(2), sync);
    w.add(js, "seed-sync-answer", packetOf(sync->toJson()));
    w.add(js, "seed-sync-answer-compressed", packetOf(sync->toJson(), true));
    w.add(js, "seed-close", packetOf(commandOf(close, json)->toJson()));
    w.add(js, "seed-unknown",
          packetOf(commandOf(unknownRecord("fe80::1", "eth0"), json)->toJson()));
    w.add(js, "seed-all-parts", packetOf(allParts(json)->toJson()));
    w.add(js, "seed-failed-answer",
          packetOf(
              answerOf(command::CloseConnection, Message::ExecStatus::Failed, failed)->toJson()));
    // A byte order mark, spacing and line breaks around the tokens, tags that are negative,
    // fractional, a string or a nested array, and escapes in a string all go through the frame
    // parser in one input.
    w.add(js, "seed-spaced",
          packetOf("\xEF\xBB\xBF{ \"id\" : \"{00112233-4455-6677-8899-AABBCCDDEEFF}\",\n"
                   "  \"command\": \"e71921fd-e5b3-4f9b-8be7-283e8bb2a531\", \"flags\": 1,\n"
                   "  \"protocolVersionLow\": 0, \"protocolVersionHigh\": 3,\n"
                   "  \"tags\": [1, -1, 2.5, \"x\", [3]], \"maxTimeLife\": 60,\n"
                   "  \"content\": { \"code\" : 0, \"description\" : \"a\\u0041\\n\" } }"));
    // The root is an array rather than an object.
    w.add(js, "seed-root-array", packetOf("[1,2,3]"));
}

void contentSeeds(CorpusWriter& w)
{
    const char* t = "content_json";
    // Selectors here: 0 sync answer, 1 user auth, 2 valid users, 3 unknown record, 4 close
    // connection.
    w.add(t, "seed-sync-answer", selected(0, syncAnswer(3).toJson()));
    w.add(t, "seed-user-auth", selected(1, userAuth().toJson()));
    w.add(t, "seed-valid-users", selected(2, validUsers().toJson()));
    w.add(t, "seed-unknown-ip4", selected(3, unknownRecord("127.0.0.1").toJson()));
    w.add(t, "seed-unknown-ip6", selected(3, unknownRecord("fe80::1", "eth0").toJson()));
    data::CloseConnection close;
    close.description = "bye";
    w.add(t, "seed-close", selected(4, close.toJson()));
}

void uncompressSeeds(CorpusWriter& w)
{
    const char* t = "uncompress";
    const QByteArray text = QByteArray("Государственное бюджетное учреждение ").repeated(30);
    w.add(t, "seed-text", limited(0xFFFF, qCompress(text)));
    w.add(t, "seed-text-small-limit", limited(quint16(text.size() - 1), qCompress(text)));
    w.add(t, "seed-text-exact-limit", limited(quint16(text.size()), qCompress(text)));
    w.add(t, "seed-zeros", limited(0x8000 | 200, qCompress(QByteArray(100000, '\0'))));
    w.add(t, "seed-empty", limited(10, qCompress(QByteArray())));
    w.add(t, "seed-stored", limited(2000, qCompress(QByteArray(1500, 'x'), 0)));
    w.add(t, "seed-truncated", limited(0xFFFF, qCompress(text).chopped(5)));
}

void recordSeeds(CorpusWriter& w)
{
    const char* t = "records";
    // Selectors here: 0 unknown record, 1 error, 2 close connection, 3 message error, 4 message
    // failed.
    w.add(t, "seed-unknown-ip4", selected(0, bytesOf(unknownRecord("127.0.0.1"))));
    w.add(t, "seed-unknown-ip6", selected(0, bytesOf(unknownRecord("fe80::1", "eth0"))));
    data::Error error;
    error.commandId = command::CloseConnection;
    error.messageId = QUuid("00112233-4455-6677-8899-aabbccddeeff");
    error.group = 2;
    error.code = error::MessageContentParse;
    error.description = "bad";
    w.add(t, "seed-error", selected(1, bytesOf(error)));
    data::CloseConnection close;
    close.code = 3;
    close.description = QString::fromUtf8("Закрыто");
    w.add(t, "seed-close", selected(2, bytesOf(close)));
    w.add(t, "seed-message-error",
          selected(3, bytesOf(data::MessageError(20, QUuid(), "Группа не найдена"))));
    w.add(t, "seed-message-failed", selected(4, bytesOf(data::MessageFailed(20, QUuid(), "x"))));
}

// Inputs that found faults of the decoders
void regressions(CorpusWriter& w)
{
    // 200000 nested array openings; compressed, the packet stays small while the nesting stays
    // deep.
    const QByteArray deep = QByteArray("[").repeated(200000);
    const QByteArray frameStart =
        "{\"id\":\"00112233-4455-6677-8899-aabbccddeeff\","
        "\"command\":\"e71921fd-e5b3-4f9b-8be7-283e8bb2a531\",\"flags\":1,\"content\":";

    // Stack overflow of the frame parse and of the typed read
    w.add("message_json", "regression-deep-arrays-compressed", packetOf(deep, true));
    // Each repeat opens one more nested object under the content key.
    w.add("message_json", "regression-deep-content-compressed",
          packetOf(frameStart + QByteArray("{\"a\":").repeated(200000), true));
    w.add("message_binary", "regression-close-deep-content-compressed",
          packetOf(fuzz::binaryMessage(command::CloseConnection, Message::Type::Command,
                                       Message::ExecStatus::Unknown, SerializationFormat::Json,
                                       deep),
                   true));

    // Arrays read on after their first item failed, with room for the whole length
    QByteArray numbers = QByteArray("0,").repeated(30000);
    // Removing the trailing comma leaves a well-formed list of 30000 items (59999 bytes), so only
    // the item types are wrong, not the syntax.
    numbers.chop(1);
    QByteArray empties = QByteArray("{},").repeated(20000);
    empties.chop(1);
    const QByteArray syncStart =
        "{\"period\":{\"begin\":null,\"end\":null},\"timeMark\":null,"
        "\"count\":1,\"items\":[";
    // count says 1 while the items array is far longer, and no item is an object.
    w.add("content_json", "regression-sync-number-items", selected(0, syncStart + numbers + "]}"));
    w.add("content_json", "regression-sync-empty-items", selected(0, syncStart + empties + "]}"));

    // Output reserved at the announced size (the limit of this word,
    // 4194177 bytes) for a few bytes of input
    QByteArray announcing = qCompress(QByteArray("abc"));
    // The size prefix that qCompress wrote is overwritten. 4194177 is 1 + 0x7FFF * 128, exactly
    // the limit of word 0xFFFF, so the announced size does not exceed the limit.
    qToBigEndian<quint32>(4194177, announcing.data());
    w.add("uncompress", "regression-announced-much", limited(0xFFFF, announcing));

    // A stored block one byte past the limit of 1000 (announcing 100), then a
    // block of the invalid type 3: broken in the step that passes the limit
    QByteArray stored = QByteArray::fromHex(
        "00000064"
        "7801"
        "00"
        "e903"
        "16fc");
    stored += QByteArray(1001, 'x') + QByteArray(1, char(0x07));
    // Word 999 gives the limit 1000 (1 + word).
    w.add("uncompress", "regression-broken-past-limit", limited(999, stored));

    // Round trips: a null description, a scope id with '%', a record without address
    w.add("records", "regression-close-null-description",
          selected(2, QByteArray::fromHex("01"
                                          "00000008"
                                          "00000000"
                                          "ffffffff")));
    w.add("records", "regression-unknown-scope-percent",
          selected(0, QByteArray::fromHex("01"
                                          "00000038"
                                          "00112233445566778899aabbccddeeff"
                                          "00000002"
                                          "000000000000000c"
                                          "ffffffff"
                                          "01"
                                          "fe800000000000000000000000000001"
                                          "00000001"
                                          "25"
                                          "f26e")));
    w.add("records", "regression-unknown-no-address",
          selected(0, QByteArray::fromHex("01"
                                          "00000023"
                                          "00112233445566778899aabbccddeeff"
                                          "00000002"
                                          "000000000000000c"
                                          "ffffffff"
                                          "02"
                                          "f26e")));
    // Selector 3 reads an unknown record; here its JSON form carries the same '%' scope id.
    w.add("content_json", "regression-unknown-scope-percent",
          selected(3,
                   "{\"commandId\":null,\"socketType\":2,\"socketDescriptor\":12,"
                   "\"socketName\":null,\"addressProtocol\":\"ip6\",\"address\":\"fe80::1\","
                   "\"addressScopeId\":\"%\",\"port\":1}"));
}

} // namespace

// Exit codes: 2 for wrong usage, 1 when any file failed to write, 0 otherwise.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2)
    {
        std::fprintf(stderr, "Usage: %s <corpus directory>\n", argv[0]);
        return 2;
    }
    // The directory argument is decoded with the local 8-bit encoding.
    CorpusWriter w {QString::fromLocal8Bit(argv[1])};
    // The seed groups run in a fixed order, and each runs even after an earlier write has failed.
    messageSeeds(w);
    contentSeeds(w);
    uncompressSeeds(w);
    recordSeeds(w);
    regressions(w);
    // The printed number counts only files written in full.
    std::printf("%d files written\n", w.count());
    return w.failed() ? 1 : 0;
}
