/*
 * Reads the JSON text of a message in one pass, filling a JsonFrame from the root object's members
 * without building a document. readCompactJsonFrame walks the root object, keyOf maps each member
 * name to a Key, and readMember either decodes the value (uuids, integers, and the tags array
 * through readTags and readInteger) or only measures it with compactValueLength. The content
 * object is not copied: the frame keeps a pointer and length into the caller's text, so that text
 * must outlive any use of frame.content. Any form this reader does not take yields false for the
 * general decoder, and members read before that point stay in the frame.
 */
#include "shared/qt/communication/message_json_frame.h"
#include "shared/qt/communication/serialization/json_canonical.h"
#include "shared/qt/communication/serialization/json_text.h"

#include <QLatin1String>

#include <cstring>

namespace communication {

namespace {

using serialization::json::compactStringLength;
using serialization::json::compactValueLength;

// Root members the frame keeps; Other marks every name whose value is only checked and skipped.
enum class Key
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

// Compares the raw name bytes, with no unescaping; for example "flags2" with len 6 matches only
// the Flags2 entry, because "flags" fails the length test.
Key keyOf(const char* str, size_t len)
{
    static const struct
    {
        const char* name;
        Key key;
    } keys[] = {{"id", Key::Id},
                {"command", Key::Command},
                {"protocolVersionLow", Key::ProtocolVersionLow},
                {"protocolVersionHigh", Key::ProtocolVersionHigh},
                {"flags", Key::Flags},
                {"flags2", Key::Flags2},
                {"tags", Key::Tags},
                {"maxTimeLife", Key::MaxTimeLife},
                {"content", Key::Content}};
    for (const auto& k : keys)
        if (std::strlen(k.name) == len && std::memcmp(k.name, str, len) == 0)
            return k.key;
    return Key::Other;
}

inline const char* skipSpace(const char* p, const char* end)
{
    // Only the four JSON white-space characters are skipped, and the result never passes end.
    while (p < end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t'))
        ++p;
    return p;
}

inline bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// An integer of at most 18 digits (always an integer for RapidJSON, never
// out of range); anything else gives null
const char* readInteger(const char* p, const char* end, bool& negative, quint64& value)
{
    negative = (p < end && *p == '-');
    if (negative)
        ++p;
    const char* const digits = p;
    value = 0;
    while (p < end && isDigit(*p))
        value = value * 10 + quint64(*p++ - '0');

    const ptrdiff_t count = p - digits;
    // Rejects no digits, more than 18 digits (the value then stays below 10^18 and cannot
    // overflow), and leading zeros such as "007", which JSON forbids; a lone "0" passes.
    if (count == 0 || count > 18 || (count > 1 && *digits == '0'))
        return nullptr;
    // A fraction or exponent would make the number a double, so such text goes to the general
    // decoder.
    if (p < end && (*p == '.' || *p == 'e' || *p == 'E'))
        return nullptr;
    return p;
}

// p points at '['; returns the position after the closing ']' or null.
const char* readTags(const char* p, const char* end, QVector<quint64>& tags)
{
    tags.clear();
    p = skipSpace(p + 1, end);
    if (p < end && *p == ']')
        return p + 1;
    for (;;)
    {
        bool negative;
        quint64 value;
        // Each element must be an integer: a string, float or nested value fails the whole frame.
        // Only the first 255 elements are kept, but the rest are still checked.
        p = readInteger(p, end, negative, value);
        if (!p)
            return nullptr;
        // A negative integer gives its two's complement
        if (tags.count() < 255)
            tags.append(negative ? quint64(-qint64(value)) : value);
        p = skipSpace(p, end);
        // Reaching end inside the array means the text is cut short.
        if (p >= end)
            return nullptr;
        if (*p == ']')
            return p + 1;
        if (*p != ',')
            return nullptr;
        p = skipSpace(p + 1, end);
    }
}

// The value of one member of the root object; returns its end or null
const char* readMember(Key key, const char* p, const char* end, JsonFrame& frame)
{
    if (p >= end)
        return nullptr;

    // The returned length counts both quote marks, so length - 2 is the inner uuid text; escaped
    // strings go to the general decoder.
    if ((key == Key::Id || key == Key::Command) && *p == '"')
    {
        bool escaped;
        const size_t length = compactStringLength(p, end, escaped);
        if (length == 0 || escaped)
            return nullptr;
        const QUuid uuid = serialization::json::text::uuidFromText(p + 1, length - 2);
        (key == Key::Id ? frame.id : frame.command) = uuid;
        return p + length;
    }
    // The content object is measured, not parsed, and the frame points into the input text.
    if (key == Key::Content && *p == '{')
    {
        const size_t length = compactValueLength(p, end);
        if (length == 0)
            return nullptr;
        frame.content = p;
        frame.contentSize = length;
        return p + length;
    }
    if (key == Key::Tags && *p == '[')
    {
        // The tags go into a local vector and are stored only when the whole array reads.
        QVector<quint64> tags;
        p = readTags(p, end, tags);
        if (p)
            frame.tags = tags;
        return p;
    }
    const bool numeric = (key == Key::ProtocolVersionLow || key == Key::ProtocolVersionHigh
                          || key == Key::Flags || key == Key::Flags2 || key == Key::MaxTimeLife);
    if (numeric && (*p == '-' || isDigit(*p)))
    {
        bool negative;
        quint64 value;
        p = readInteger(p, end, negative, value);
        // A negative value is valid JSON but is not stored, so the field keeps its previous value.
        if (!p || negative)
            return p;
        // Values above 32 bits leave the 16- and 32-bit fields unchanged; a value that passes u32
        // is cut by the cast, so 65537 becomes protocol version 1.
        const bool u32 = (value <= 0xFFFFFFFFull);
        switch (key)
        {
            case Key::ProtocolVersionLow:
                if (u32)
                    frame.protocolVersionLow = quint16(value);
                break;
            case Key::ProtocolVersionHigh:
                if (u32)
                    frame.protocolVersionHigh = quint16(value);
                break;
            case Key::Flags:
                if (u32)
                    frame.flags = quint32(value);
                break;
            case Key::Flags2:
                if (u32)
                    frame.flags2 = quint32(value);
                break;
            // maxTimeLife takes the value as it is, since 18 digits always fit in 64 bits.
            default:
                frame.maxTimeLife = value;
                break;
        }
        return p;
    }
    // Any other value is only checked
    const size_t length = compactValueLength(p, end);
    return length ? p + length : nullptr;
}

} // namespace

// A repeated member name overwrites the earlier value, because readMember stores each occurrence.
bool readCompactJsonFrame(const char* data, size_t size, JsonFrame& frame)
{
    const char* p = data;
    const char* const end = data + size;
    // A UTF-8 byte order mark before the root is skipped.
    if (size >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0)
        p += 3;

    p = skipSpace(p, end);
    if (p >= end || *p != '{')
        return false;
    p = skipSpace(p + 1, end);
    // An empty object is accepted and leaves the frame as it was given.
    if (p < end && *p == '}')
    {
        ++p;
    }
    else
        for (;;)
        {
            bool escaped;
            const size_t length = compactStringLength(p, end, escaped);
            // An escaped name could equal a known key once unescaped, so such text goes to the
            // general decoder.
            if (length == 0 || escaped)
                return false;
            // Dropping the two quotes, the name "id" has length 4 and gives the two bytes id.
            const Key key = keyOf(p + 1, length - 2);
            p = skipSpace(p + length, end);
            if (p >= end || *p != ':')
                return false;
            p = readMember(key, skipSpace(p + 1, end), end, frame);
            if (!p)
                return false;
            p = skipSpace(p, end);
            if (p >= end)
                return false;
            if (*p == '}')
            {
                ++p;
                break;
            }
            if (*p != ',')
                return false;
            p = skipSpace(p + 1, end);
        }
    // Nothing but white space after the root
    return skipSpace(p, end) == end;
}

} // namespace communication
