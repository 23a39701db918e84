// JSON wire form of a message

#include "shared/qt/communication/message.h"
#include "shared/qt/communication/message_json_frame.h"
#include "shared/qt/communication/serialization/json_compact_writer.h"
#include "shared/qt/communication/serialization/json_depth.h"
#include "shared/qt/communication/serialization/json_mask.h"

#include "shared/logger/logger.h"
#include "shared/qt/logger/logger_operators.h"

#include <rapidjson/encodedstream.h>
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>

#include <cstring>

#define log_error_m alog::logger().error(alog_line_location, "Message")

namespace communication {

namespace {

typedef serialization::json::CompactWriter JWriter;
using rapidjson::SizeType;

inline void writeUuid(JWriter& writer, const QUuid& uuid)
{
    // Written without braces, e.g. 8-4-4-4-12 hex digits in 36 characters.
    const QByteArray text = uuid.toByteArray(QUuid::WithoutBraces);
    writer.String(text.constData(), SizeType(text.size()));
}

const char* parseErrorText(rapidjson::ParseErrorCode code)
{
    // Codes outside the checked range get a fixed text instead of a table lookup.
    if (code < rapidjson::kParseErrorNone || code > rapidjson::kParseErrorNumberMissExponent)
        return "Unknown error.";
    return rapidjson::GetParseError_En(code);
}

} // namespace

// Reads the members of a message object in one pass over the text. The
// "content" object is written again as compact text while it is parsed,
// so it is never built as a document.
class MessageJsonHandler
{
public:
    // The content is never longer than the text it comes from
    MessageJsonHandler(Message& m, size_t textSize)
        : _m(m), _textSize(textSize), _contentWriter(_contentBuff)
    {}

    // True only when the first event of the text opened an object.
    bool rootIsObject() const { return _rootIsObject; }

    // Copies a frame from the compact reader into the message; socket fields stay as they were and
    // the content is taken only when the frame points to one.
    static void apply(const JsonFrame& frame, Message& m)
    {
        m._id = frame.id;
        m._command = frame.command;
        m._protocolVersionLow = frame.protocolVersionLow;
        m._protocolVersionHigh = frame.protocolVersionHigh;
        m._flags = frame.flags;
        m._flags2 = frame.flags2;
        m._tags = frame.tags;
        m._maxTimeLife = frame.maxTimeLife;
        if (frame.content)
            m._content = BByteArray(frame.content, qsizetype(frame.contentSize));
    }

    // Outside the content object scalar values go to scalar for classification; inside it they are
    // re-emitted into the content writer as compact text.
    bool Null() { return _mode == Mode::Content ? _contentWriter.Null() : scalar(Kind::Other, 0); }
    bool Bool(bool b)
    {
        return _mode == Mode::Content ? _contentWriter.Bool(b) : scalar(Kind::Other, 0);
    }
    bool Int(int i)
    {
        // The reader reports non-negative integers through Uint and Uint64, so Int and Int64 see
        // negative values, widened with sign: -1 becomes 0xFFFFFFFFFFFFFFFF.
        return _mode == Mode::Content ? _contentWriter.Int(i)
                                      : scalar(Kind::Negative, quint64(qint64(i)));
    }
    bool Uint(unsigned u)
    {
        return _mode == Mode::Content ? _contentWriter.Uint(u) : scalar(Kind::Uint32, u);
    }
    bool Int64(int64_t i)
    {
        return _mode == Mode::Content ? _contentWriter.Int64(i)
                                      : scalar(Kind::Negative, quint64(i));
    }
    bool Uint64(uint64_t u)
    {
        return _mode == Mode::Content ? _contentWriter.Uint64(u) : scalar(Kind::Uint64, u);
    }
    bool Double(double d)
    {
        return _mode == Mode::Content ? _contentWriter.Double(d) : scalar(Kind::Other, 0);
    }
    // Returning false would stop the parse; the reader calls this only under
    // kParseNumbersAsStringsFlag, which these parses do not pass.
    bool RawNumber(const char*, SizeType, bool) { return false; }

    bool String(const char* str, SizeType len, bool)
    {
        if (_mode == Mode::Content)
            return _contentWriter.String(str, len);
        // Top-level id and command strings become UUIDs; text QUuid cannot parse yields a null
        // UUID.
        if (_mode == Mode::None && _depth == 1 && (_key == Field::Id || _key == Field::Command))
        {
            const QUuid u = QUuid::fromString(QLatin1String(str, int(len)));
            if (_key == Field::Id)
                _m._id = u;
            else
                _m._command = u;
            return true;
        }
        // Other strings change no field, but count as a zero tag inside the tags array.
        return scalar(Kind::Other, 0);
    }

    bool Key(const char* str, SizeType len, bool)
    {
        if (_mode == Mode::Content)
            return _contentWriter.Key(str, len);
        // Only top-level keys select a field; unknown names map to Other, so their values are
        // ignored.
        if (_depth == 1)
            _key = keyOf(str, len);
        return true;
    }

    bool StartObject()
    {
        // enter fails past the depth limit, and a false return makes the reader stop with an
        // error.
        if (_mode == Mode::Content)
            return enter() && _contentWriter.StartObject();
        if (_depth == 0)
        {
            _rootIsObject = true;
            _depth = 1;
            return true;
        }
        return startNested(true);
    }

    bool EndObject(SizeType)
    {
        if (_mode == Mode::Content)
        {
            const bool ok = _contentWriter.EndObject();
            // Back at depth 1 the content object has closed: for {"content":{"a":{}}} the root is
            // 1, content 2, the inner object 3, and the second EndObject returns to 1 and stores
            // the text.
            if (--_depth == 1)
            {
                _m._content = BByteArray(_contentBuff.GetString(),
                                         qsizetype(_contentBuff.GetSize()));
                _mode = Mode::None;
            }
            return ok;
        }
        return endNested();
    }

    bool StartArray()
    {
        if (_mode == Mode::Content)
            return enter() && _contentWriter.StartArray();
        if (_depth == 0)
        {
            // A root array is skipped entirely and leaves rootIsObject false, so fromJson rejects
            // it.
            _depth = 1;
            _mode = Mode::Skip;
            return true;
        }
        return startNested(false);
    }

    bool EndArray(SizeType)
    {
        if (_mode == Mode::Content)
        {
            // An array inside the content cannot close the content object, so no store is needed
            // here.
            --_depth;
            return _contentWriter.EndArray();
        }
        return endNested();
    }

private:
    enum class Mode
    {
        None,
        Content,
        Tags,
        Skip
    };
    enum class Field
    {
        Other,
        Id,
        Command,
        ProtocolVersionLow,
        ProtocolVersionHigh,
        Flags,
        Flags2,
        Tags,
        MaxTimeLife,
        Content
    };
    enum class Kind
    {
        Uint32,
        Uint64,
        Negative,
        Other
    };

    // One level deeper; false past the content's limit below the root
    bool enter() { return ++_depth <= serialization::json::MaxDepth + 1; }

    // Exact, case-sensitive match; comparing lengths first keeps the name flags from matching the
    // key flags2.
    static Field keyOf(const char* str, SizeType len)
    {
        static const struct
        {
            const char* name;
            Field key;
        } keys[] = {{"id", Field::Id},
                    {"command", Field::Command},
                    {"protocolVersionLow", Field::ProtocolVersionLow},
                    {"protocolVersionHigh", Field::ProtocolVersionHigh},
                    {"flags", Field::Flags},
                    {"flags2", Field::Flags2},
                    {"tags", Field::Tags},
                    {"maxTimeLife", Field::MaxTimeLife},
                    {"content", Field::Content}};
        for (const auto& k : keys)
            if (std::strlen(k.name) == len && std::memcmp(k.name, str, len) == 0)
                return k.key;
        return Field::Other;
    }

    // A number, string or literal outside the content
    bool scalar(Kind kind, quint64 value)
    {
        // Depth 2 in Tags mode means a direct element of the tags array; at most 255 are kept, as
        // setTags allows.
        if (_mode == Mode::Tags && _depth == 2)
        {
            // Negative integers give their two's complement, non-integers 0
            if (_tags.count() < 255)
                _tags.append(kind == Kind::Other ? 0 : value);
            return true;
        }
        // Values in skipped or nested structures, and a scalar root at depth 0, change nothing.
        if (_mode != Mode::None || _depth != 1)
            return true;

        // Versions and flag words accept only values reported as Uint and are then cut to their
        // width: 70000 gives protocol version 4464. maxTimeLife also takes Uint64; negative or
        // fractional values leave a field at its default.
        const bool u32 = (kind == Kind::Uint32);
        const bool u64 = u32 || (kind == Kind::Uint64);
        switch (_key)
        {
            case Field::ProtocolVersionLow:
                if (u32)
                    _m._protocolVersionLow = quint16(value);
                break;
            case Field::ProtocolVersionHigh:
                if (u32)
                    _m._protocolVersionHigh = quint16(value);
                break;
            case Field::Flags:
                if (u32)
                    _m._flags = quint32(value);
                break;
            case Field::Flags2:
                if (u32)
                    _m._flags2 = quint32(value);
                break;
            case Field::MaxTimeLife:
                if (u64)
                    _m._maxTimeLife = value;
                break;
            default:
                break;
        }
        return true;
    }

    bool startNested(bool object)
    {
        if (_mode == Mode::None && _depth == 1)
        {
            // The buffer is reserved to the whole text size, which bounds the content length.
            if (object && _key == Field::Content)
            {
                _mode = Mode::Content;
                _contentBuff.Clear();
                _contentBuff.Reserve(_textSize);
                _contentWriter.Reset(_contentBuff);
                return enter() && _contentWriter.StartObject();
            }
            // An array under tags collects tags; any other nested value at the top level, such as
            // an array under content, is skipped. Clearing _tags lets a later tags array replace
            // an earlier one.
            _mode = (!object && _key == Field::Tags) ? Mode::Tags : Mode::Skip;
            _tags.clear();
            return enter();
        }
        // An object or array as a tag counts as one tag
        if (_mode == Mode::Tags && _depth == 2 && _tags.count() < 255)
            _tags.append(0);
        return enter();
    }

    bool endNested()
    {
        // Leaving a top-level structure commits collected tags and returns to field parsing.
        if (--_depth == 1)
        {
            if (_mode == Mode::Tags)
                _m._tags = _tags;
            _mode = Mode::None;
        }
        return true;
    }

private:
    Message& _m;
    const size_t _textSize;
    int _depth = {0};
    bool _rootIsObject = {false};
    Mode _mode = {Mode::None};
    Field _key = {Field::Other};
    QVector<quint64> _tags;
    rapidjson::StringBuffer _contentBuff;
    JWriter _contentWriter;
};

BByteArray Message::toJson() const
{
    // Refreshes the emptiness bits so that the written flags and the optional members below agree.
    initEmptyTraits();

    rapidjson::StringBuffer buff;
    buff.Reserve(size_t(_content.size()) + 256);
    JWriter writer {buff};

    writer.StartObject();
    writer.Key("id");
    writeUuid(writer, _id);
    writer.Key("command");
    writeUuid(writer, _command);

    // Zero versions are omitted; the reader leaves them at 0 when absent.
    if (_protocolVersionLow != 0)
    {
        writer.Key("protocolVersionLow");
        writer.Uint(_protocolVersionLow);
    }
    if (_protocolVersionHigh != 0)
    {
        writer.Key("protocolVersionHigh");
        writer.Uint(_protocolVersionHigh);
    }

    writer.Key("flags");
    writer.Uint(_flags);

    if (!bit(Flags2IsEmptyShift))
    {
        writer.Key("flags2");
        writer.Uint(_flags2);
    }
    if (!bit(TagsIsEmptyShift))
    {
        writer.Key("tags");
        writer.StartArray();
        for (quint64 tag : _tags)
            writer.Uint64(tag);
        writer.EndArray();
    }
    if (!bit(MaxTimeLifeIsEmptyShift))
    {
        writer.Key("maxTimeLife");
        writer.Uint64(_maxTimeLife);
    }
    if (!bit(ContentIsEmptyShift))
    {
        // The content is a JSON object already: inserted as it stands
        writer.Key("content");
        // An empty raw value makes the writer emit the separator and count the member, then the
        // content bytes are appended straight to the buffer.
        writer.RawValue("", 0, rapidjson::kObjectType);
        const size_t len = size_t(_content.size());
        std::memcpy(buff.Push(len), _content.constData(), len);
    }
    writer.EndObject();

    return BByteArray(buff.GetString(), qsizetype(buff.GetSize()));
}

Message::Ptr Message::fromJson(const BByteArray& json)
{
    Ptr message {new Message};
    const char* data = json.constData();
    const size_t size = size_t(json.size());

    // A content in compact form is taken as it stands
    JsonFrame frame;
    // When the compact reader accepts the text, the full SAX parse is skipped.
    if (readCompactJsonFrame(data, size, frame))
    {
        MessageJsonHandler::apply(frame, *message);
        return message;
    }

    // The parser keeps its state in its own stack instead of recursing, and
    // the handler refuses a nesting past the limit
    MessageJsonHandler handler {*message, size};
    rapidjson::Reader reader;

    // A BOM or an embedded zero byte needs the length-bounded stream, since in-place parsing stops
    // at the first zero byte.
    const bool bom = (size >= 3) && (std::memcmp(data, "\xEF\xBB\xBF", 3) == 0);
    if (bom || std::memchr(data, 0, size) != nullptr)
    {
        // The encoded stream skips a leading UTF-8 byte-order mark and
        // keeps to the array's length
        rapidjson::MemoryStream ms {data, size};
        rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> is {ms};
        reader.Parse<rapidjson::kParseIterativeFlag>(is, handler);
    }
    else
    {
        // Plain text ended by its terminating zero: parsed in place on a
        // private copy, so that its strings are not copied again
        QByteArray buffer {data, qsizetype(size)};
        rapidjson::InsituStringStream is {buffer.data()};
        reader.Parse<rapidjson::kParseInsituFlag | rapidjson::kParseIterativeFlag>(is, handler);
    }

    if (reader.HasParseError())
    {
        const qsizetype offset = qsizetype(reader.GetErrorOffset());
        log_error_m << "Failed parce json."
                    << " Error: " << parseErrorText(reader.GetParseErrorCode()) << " Detail: "
                    << " at offset " << quint64(offset) << " near '"
                    << serialization::json::hidePasswordsExcerpt(json, offset, 20) << "...'";
        // The result is a message in its initial state
        return Ptr {new Message};
    }

    // A text whose root is an array or a scalar parses without error but fails here.
    if (!handler.rootIsObject())
    {
        log_error_m << "Failed json format";
        return Ptr {new Message};
    }
    return message;
}

} // namespace communication
