/*
 * Parses a JSON text into a RapidJSON document held in a pool allocator and lets serialization
 * code walk it with member, startObject/endObject, startArray/endArray and the operator& reads. A
 * stack of items mirrors the walk. parse pushes the root, member and startArray push children, and
 * each value read or container end pops through next, which also moves on to the next array
 * element. _error steers the calls: 1 is a failure that makes every later walking call return at
 * once, and -1 marks an absent member so that its value read is skipped. Failures are logged with
 * the reader's JIndex and, at destruction, with the whole text with passwords hidden.
 */
#include "shared/qt/communication/serialization/json.h"
#include "shared/qt/communication/serialization/json_mask.h"
#include "shared/qt/communication/serialization/json_text.h"

#include "shared/logger/logger.h"
#include "shared/qt/logger/logger_operators.h"

#include <rapidjson/error/en.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cstring>

#define log_error_m alog::logger().error(alog_line_location, "JSerialize")

namespace communication {
namespace serialization {
namespace json {

namespace {

// Shared by all readers; each reader takes the next number as its JIndex, so log lines about one
// text can be matched.
std::atomic<quint64> jsonIndexReader {0};

// The key has the bytes of the zero-terminated name and its length
inline bool keyEqual(const rapidjson::Value& key, const char* name)
{
    const char* k = key.GetString();
    const SizeType length = key.GetStringLength();
    // Stopping at the terminator of name keeps the loop inside name when name is shorter. Key
    // "idx" against name "id" fails in the loop on name[2] == '\0'. Key "id" against name "idx"
    // matches both bytes and then fails because name[2] is 'x'.
    for (SizeType i = 0; i < length; ++i)
        if (name[i] != k[i] || name[i] == '\0')
            return false;
    return name[length] == '\0';
}

quint64 load(const char* bytes, int size)
{
    // Copies `size` bytes (at most 8) into the first bytes of a zeroed word; memcpy avoids
    // unaligned loads.
    quint64 value = 0;
    std::memcpy(&value, bytes, size_t(size));
    return value;
}

// Never 0 (the empty slot of keysUnique); equal names give equal hashes
quint64 keyHash(const rapidjson::Value& key)
{
    const char* bytes = key.GetString();
    const SizeType length = key.GetStringLength();

    // Seeding with the length keeps apart names that share their sampled bytes but differ in
    // length.
    quint64 hash = 0x9e3779b97f4a7c15ull * (length + 1);
    const auto mix = [&hash](quint64 chunk) {
        hash = (hash ^ chunk) * 0xff51afd7ed558ccdull;
        hash ^= hash >> 32;
    };
    if (length >= 8)
    {
        SizeType i = 0;
        // Mixes full 8-byte chunks; a tail is covered by the last 8 bytes, overlapping the
        // previous chunk. A name of length 10 mixes bytes 0-7 and then 2-9.
        for (; i + 8 <= length; i += 8)
            mix(load(bytes + i, 8));
        if (i < length)
            mix(load(bytes + length - 8, 8));
    }
    else if (length >= 4)
    {
        // For 4 to 7 bytes, mixes the first four and the last four, which overlap when the name is
        // shorter than 8.
        mix(load(bytes, 4) | (load(bytes + length - 4, 4) << 32));
    }
    else if (length > 0)
    {
        // For 1 to 3 bytes, mixes the first, middle and last byte.
        mix(quint64(quint8(bytes[0])) | (quint64(quint8(bytes[length / 2])) << 8)
            | (quint64(quint8(bytes[length - 1])) << 16));
    }
    // A hash of 0 would read as an empty slot in keysUnique, so it is moved to 1.
    return (hash != 0) ? hash : 1;
}

// QString::fromUtf8 of a zero-terminated text. Texts of plain one- to
// three-byte sequences (Latin, Cyrillic, common signs) are decoded here in
// one pass; any other text goes to Qt, so that invalid sequences get Qt's
// replacement characters.
QString stringFromUtf8(const char* str)
{
    // Each sequence decoded here turns one to three bytes into one UTF-16 unit, so `length` units
    // are always enough; the result is shrunk at the end.
    const size_t length = std::strlen(str);
    if (length == 0)
        return QString::fromUtf8(str);

    QString result {qsizetype(length), Qt::Uninitialized};
    char16_t* out = reinterpret_cast<char16_t*>(result.data());
    char16_t* const begin = out;
    const unsigned char* in = reinterpret_cast<const unsigned char*>(str);
    const unsigned char* const end = in + length;
    while (in < end)
    {
        // The fast paths need 8 bytes. Otherwise, or when neither path matches, one sequence is
        // decoded below.
        if (end - in >= 8)
        {
            quint64 chunk;
            std::memcpy(&chunk, in, 8);
            // Eight ASCII bytes at once.
            if ((chunk & 0x8080808080808080ull) == 0)
            {
                for (int i = 0; i < 8; ++i)
                    out[i] = char16_t(in[i]);
                in += 8;
                out += 8;
                continue;
            }
            // Four two-byte sequences (Cyrillic words), none overlong
            if ((chunk & 0xC0E0C0E0C0E0C0E0ull) == 0x80C080C080C080C0ull && (chunk & 0x1Eull)
                && (chunk & (0x1Eull << 16)) && (chunk & (0x1Eull << 32))
                && (chunk & (0x1Eull << 48)))
            {
                // Each pair is a lead 110xxxxx with one of its 0x1E bits set, so not C0 or C1,
                // which would be overlong, followed by a continuation 10xxxxxx. "Привет" gives 4
                // units from its first 8 bytes here and 2 more from its last 4 bytes on the
                // byte-wise path, 6 in all.
                for (int i = 0; i < 4; ++i)
                    out[i] = char16_t(((in[2 * i] & 0x1F) << 6) | (in[2 * i + 1] & 0x3F));
                in += 8;
                out += 4;
                continue;
            }
        }
        // One sequence at a time. Four-byte sequences, stray continuation bytes, leads C0, C1, F0
        // and above, and truncated sequences hand the whole text to Qt.
        const unsigned char c = *in;
        if (c < 0x80)
        {
            *out++ = char16_t(c);
            ++in;
        }
        else if (c >= 0xC2 && c <= 0xDF && end - in >= 2 && (in[1] & 0xC0) == 0x80)
        {
            *out++ = char16_t(((c & 0x1F) << 6) | (in[1] & 0x3F));
            in += 2;
        }
        else if (c >= 0xE0 && c <= 0xEF && end - in >= 3 && (in[1] & 0xC0) == 0x80
                 && (in[2] & 0xC0) == 0x80)
        {
            // Not overlong, not a surrogate, below the byte-order mark and
            // the non-characters
            const char16_t u = char16_t(((c & 0x0F) << 12) | ((in[1] & 0x3F) << 6)
                                        | (in[2] & 0x3F));
            // Any of these hands the whole text to Qt and discards what was decoded so far; U+FEFF
            // (EF BB BF) takes this path.
            if (u < 0x800 || (u >= 0xD800 && u <= 0xDFFF) || u >= 0xFDD0)
                return QString::fromUtf8(str);
            *out++ = u;
            in += 3;
        }
        else
            return QString::fromUtf8(str);
    }
    // Shrinks the string to the units actually written.
    result.resize(qsizetype(out - begin));
    return result;
}

const char* parseErrorText(rapidjson::ParseErrorCode code)
{
    // GetParseError_En is only asked for codes inside RapidJSON's known range.
    if (code < rapidjson::kParseErrorNone || code > rapidjson::kParseErrorNumberMissExponent)
        return "Unknown error.";
    return rapidjson::GetParseError_En(code);
}

// Builds the document from the parser's events; a nesting deeper than
// MaxDepth stops the parse
class DocumentBuilder
{
public:
    explicit DocumentBuilder(rapidjson::Document& doc) : _doc(doc) {}

    bool Null() { return _doc.Null(); }
    bool Bool(bool b) { return _doc.Bool(b); }
    bool Int(int i) { return _doc.Int(i); }
    bool Uint(unsigned u) { return _doc.Uint(u); }
    bool Int64(int64_t i) { return _doc.Int64(i); }
    bool Uint64(uint64_t u) { return _doc.Uint64(u); }
    bool Double(double d) { return _doc.Double(d); }
    bool RawNumber(const char* s, SizeType n, bool c) { return _doc.RawNumber(s, n, c); }
    bool String(const char* s, SizeType n, bool c) { return _doc.String(s, n, c); }
    bool Key(const char* s, SizeType n, bool c) { return _doc.Key(s, n, c); }

    // Returning false makes RapidJSON stop with a termination error. The root object counts as
    // depth 1, so MaxDepth nested containers are accepted and one more is refused.
    bool StartObject() { return (++_depth <= MaxDepth) && _doc.StartObject(); }
    bool EndObject(SizeType n)
    {
        // Depth falls on each close, so sibling containers do not add up.
        --_depth;
        return _doc.EndObject(n);
    }
    bool StartArray() { return (++_depth <= MaxDepth) && _doc.StartArray(); }
    bool EndArray(SizeType n)
    {
        --_depth;
        return _doc.EndArray(n);
    }

private:
    rapidjson::Document& _doc;
    int _depth = {0};
};

} // namespace

// The document allocates from _pool, which starts on the reader's own buffer. fetch_add gives each
// reader a distinct JIndex, starting at 0.
Reader::Reader()
    : _pool(_poolBuffer, sizeof(_poolBuffer)),
      _document(&_pool),
      _jsonIndex(jsonIndexReader.fetch_add(1))
{}

Reader::~Reader()
{
    // Any failure during the reader's life, from parsing or from walking, logs the whole text once
    // more with passwords masked.
    if (_hasParseError)
        log_error_m << "Failed parse json"
                    << ". JIndex: " << _jsonIndex << ". Content: " << hidePasswords(_jsonContent);
}

bool Reader::parse(const QByteArray& json)
{
    // Kept for log lines, since the in-place parse overwrites _parseBuffer.
    _jsonContent = json;
    _stack.clear();
    // Budget for reserveCount, so that preallocations asked for by counts in the text stay within
    // twice the text's size.
    _reserveLeft = 2 * json.size();

    // Parsed in place on a private copy: the strings are not copied again.
    // The parser keeps its state in its own stack (taken from the pool)
    // instead of recursing, however deep the text is nested.
    _parseBuffer = QByteArray(json.constData(), json.size());
    // The document's strings point into _parseBuffer, so it must not change while the document is
    // read.
    rapidjson::InsituStringStream is {_parseBuffer.data()};
    rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, rapidjson::MemoryPoolAllocator<>>
        reader {&_pool, ParserStackSize};
    rapidjson::ParseResult parsed;
    // Populate calls this with the document and takes the built value only when it returns true.
    auto generate = [&](rapidjson::Document& doc) {
        DocumentBuilder builder {doc};
        parsed =
            reader.Parse<rapidjson::kParseInsituFlag | rapidjson::kParseIterativeFlag>(is, builder);
        return !parsed.IsError();
    };
    _document.Populate(generate);
    // The error is read from parsed, since Populate reports nothing itself.
    if (parsed.IsError())
    {
        setError(1);
        // Offset of the failure in the text; the excerpt logs 20 bytes from there, masked.
        const qsizetype offset = qsizetype(parsed.Offset());
        log_error_m << "Failed parse json"
                    << ". JIndex: " << _jsonIndex << ". Error: " << parseErrorText(parsed.Code())
                    << " Detail: "
                    << " at offset " << quint64(offset) << " near '"
                    << hidePasswordsExcerpt(_jsonContent, offset, 20) << "...'";
        return false;
    }
    _error = 0;
    // The root item has no name; the walk goes on with startObject or startArray on it.
    _stack.emplace_back(nullptr, &_document);
    return true;
}

SResult Reader::result() const
{
    // Any counted failure since construction, whether from parsing, a wrong type or a required
    // member, makes the result false.
    if (_hasParseError)
        return SResult(false, 1, QString("Failed parse json. JIndex: %1").arg(_jsonIndex));
    return SResult();
}

void Reader::setError(int error, bool optional)
{
    // An absent optional member sets _error but is not counted as a failure, so result stays true.
    _error = error;
    if (error != 0 && !optional)
    {
        _hasParseError = true;
        ++_failures;
    }
}

qsizetype Reader::reserveCount(SizeType count, size_t elementSize)
{
    // Caps a count read from the text by the remaining budget. With a 100-byte text (budget 200),
    // 1000 elements of 8 bytes give 25 and use up the budget. An elementSize of 0 divides by 1 and
    // takes nothing from the budget.
    const qsizetype n = qMin(qsizetype(count),
                             _reserveLeft / qsizetype(qMax<size_t>(elementSize, 1)));
    _reserveLeft -= n * qsizetype(elementSize);
    return n;
}

const char* Reader::stackFieldName() const
{
    // Returns the innermost named item. Array elements carry no name, so an element reports the
    // name of its array's member; the result is "" at the root.
    for (auto it = _stack.rbegin(); it != _stack.rend(); ++it)
        if (it->name)
            return it->name;
    return "";
}

void Reader::fail(const char* text)
{
    setError(1);
    log_error_m << text << ". Field: " << stackFieldName() << ". JIndex: " << _jsonIndex;
}

void Reader::next()
{
    // Drops the value just finished. When the parent is an array, its next element is pushed or,
    // after the last one, the array is marked Closed for endArray.
    _stack.pop_back();
    if (_stack.empty())
        return;

    StackItem& top = _stack.back();
    if (!top.value->IsArray())
        return;

    // A parent array must have been opened with startArray.
    if (top.state != StackItem::State::Started)
    {
        setError(1);
        log_error_m << "Stack top state is not StackItem::Started"
                    << ". JIndex: " << _jsonIndex;
        return;
    }
    const quint32 index = top.index + 1;
    // With an array of 2 whose element at index 0 is done, index 1 is pushed. After that, 2 is not
    // below Size, so the array closes.
    if (index < top.value->Size())
    {
        top.index = index;
        const rapidjson::Value* element = &(*top.value)[index];
        _stack.emplace_back(nullptr, element);
    }
    else
        top.state = StackItem::State::Closed;
}

// Types read their members mostly in the order they were written, so the
// search starts after the member found last and wraps around
SizeType Reader::findMember(StackItem& item, const char* name)
{
    const rapidjson::Value::ConstMemberIterator members = item.value->MemberBegin();
    const SizeType count = item.value->MemberCount();
    // One past the member found last, clamped to the member count.
    const SizeType hint = std::min(SizeType(item.hint), count);

    for (SizeType i = hint; i < count; ++i)
    {
        if (!keyEqual(members[i].name, name))
            continue;

        // The first occurrence unless the name also stands before the hint;
        // a few members are compared directly, more are checked once
        if (hint == 0 || (hint > 8 && keysUnique(item)))
            return i;
        // With members a, b, c read in order, the hint after a is 1. b matches at 1, and this loop
        // checks a alone before returning 1.
        for (SizeType j = 0; j < hint; ++j)
            if (keyEqual(members[j].name, name))
                return j;
        return i;
    }
    // Wraps around to the members before the hint; returning count means the name is absent.
    for (SizeType i = 0; i < hint; ++i)
        if (keyEqual(members[i].name, name))
            return i;
    return count;
}

bool Reader::keysUnique(StackItem& item)
{
    // The result is cached in the item, so each object's names are hashed at most once.
    if (item.keys != StackItem::Keys::Unchecked)
        return (item.keys == StackItem::Keys::Unique);

    // Distinct hashes prove distinct names; a shared hash only may be a repeat.
    // Open addressing over a table at most half full.
    size_t size = 16;
    // A power of two, at least 16 and at least twice the member count; 20 members give 64 slots.
    while (size < 2 * size_t(item.value->MemberCount()))
        size *= 2;
    const size_t mask = size - 1;
    _keyHashes.resize(qsizetype(size));
    // _keyHashes is scratch shared by all objects and cleared for each one.
    std::fill(_keyHashes.begin(), _keyHashes.end(), 0);

    item.keys = StackItem::Keys::Unique;
    for (auto m = item.value->MemberBegin(); m != item.value->MemberEnd(); ++m)
    {
        const quint64 hash = keyHash(m->name);
        size_t slot = size_t(hash) & mask;
        // Linear probing skips slots that hold other hashes.
        while (_keyHashes[slot] != 0 && _keyHashes[slot] != hash)
            slot = (slot + 1) & mask;
        // Equal hashes may come from distinct names, yet the object is still treated as possibly
        // repeated; this only costs findMember its backward scan.
        if (_keyHashes[slot] == hash)
        {
            item.keys = StackItem::Keys::MaybeRepeated;
            break;
        }
        _keyHashes[slot] = hash;
    }
    return (item.keys == StackItem::Keys::Unique);
}

Reader& Reader::member(const char* name, bool optional)
{
    // After a failure every walking call returns at once. The -1 left by an absent member does not
    // stop the next member lookup.
    if (_error == 1)
        return *this;

    // Members can only be looked up inside an object opened by startObject.
    if (_stack.empty() || !_stack.back().value->IsObject()
        || _stack.back().state != StackItem::State::Started)
    {
        setError(1);
        log_error_m << "Stack top is not object. JIndex: " << _jsonIndex;
        return *this;
    }

    StackItem& top = _stack.back();
    const SizeType found = findMember(top, name);
    if (found < top.value->MemberCount())
    {
        // The next lookup starts after this member.
        top.hint = found + 1;
        // Clears the -1 left by a previous absent member.
        _error = 0;
        const rapidjson::Value* value = &top.value->MemberBegin()[found].value;
        _stack.emplace_back(name, value);
        return *this;
    }

    // Nothing is pushed, so the following value read sees _error -1 and skips without popping; a
    // required member also counts as a failure.
    setError(-1, optional);
    if (!optional)
        log_error_m << "Field '" << name << "' not found"
                    << ". JIndex: " << _jsonIndex;
    return *this;
}

Reader& Reader::startObject()
{
    // Also skipped after an absent member, whose object is then not opened.
    if (_error != 0)
        return *this;

    if (_stack.empty() || !_stack.back().value->IsObject()
        || _stack.back().state != StackItem::State::BeforeStart)
    {
        fail("Stack top is not object");
        return *this;
    }
    // Member lookups need the Started state set here.
    _stack.back().state = StackItem::State::Started;
    return *this;
}

Reader& Reader::endObject()
{
    // Only a hard failure stops here; the -1 of an absent last member is cleared below.
    if (_error == 1)
        return *this;

    if (_stack.empty() || !_stack.back().value->IsObject()
        || _stack.back().state != StackItem::State::Started)
    {
        fail("Stack top is not object");
        return *this;
    }
    // An absent optional member ends with its object
    _error = 0;
    // Pops the object and moves its parent along.
    next();
    return *this;
}

Reader& Reader::startArray(SizeType* size)
{
    // The size is 0 on every early return, so a caller looping over it reads nothing.
    if (size)
        *size = 0;
    if (_error != 0)
        return *this;

    if (_stack.empty() || !_stack.back().value->IsArray()
        || _stack.back().state != StackItem::State::BeforeStart)
    {
        fail("Stack top is not array");
        return *this;
    }
    StackItem& top = _stack.back();
    top.state = StackItem::State::Started;
    const SizeType count = top.value->Size();
    if (size)
        *size = count;
    // The first element is pushed at once. An empty array is Closed right away, so endArray can
    // follow directly.
    if (count != 0)
    {
        const rapidjson::Value* element = &(*top.value)[0];
        _stack.emplace_back(nullptr, element);
    }
    else
        top.state = StackItem::State::Closed;
    return *this;
}

Reader& Reader::endArray()
{
    if (_error != 0)
        return *this;

    // The array is Closed only after every element was read, so ending it earlier fails here.
    if (_stack.empty() || !_stack.back().value->IsArray()
        || _stack.back().state != StackItem::State::Closed)
    {
        fail("Stack top is not array");
        return *this;
    }
    next();
    return *this;
}

Reader& Reader::setNull()
{
    // Counts as a failure and stops every later walking call.
    setError(1);
    return *this;
}

bool Reader::valueReady(bool kindOk, const char* errorText, bool& isNull)
{
    // Null is accepted for every kind, and the read stores the null form.
    isNull = _stack.back().value->IsNull();
    if (kindOk || isNull)
        return true;
    // A wrong kind fails without popping the value.
    fail(errorText);
    return false;
}

// Reads one value: KIND tests the DOM value, GET stores it, NULLV is the null form
#define JREAD_VALUE(KIND, ERRTEXT, GET, NULLV)        \
    if (_error != 0 || _stack.empty())                \
        return *this;                                 \
    const rapidjson::Value& v = *_stack.back().value; \
    bool isNull;                                      \
    if (!valueReady(v.KIND(), ERRTEXT, isNull))       \
        return *this;                                 \
    if (isNull)                                       \
    {                                                 \
        NULLV;                                        \
    }                                                 \
    else                                              \
    {                                                 \
        GET;                                          \
    }                                                 \
    next();                                           \
    return *this;

// Each read below is skipped on any _error, checks the kind through valueReady, stores the value
// or its null form, and pops through next.
Reader& Reader::operator& (bool& b) {
    JREAD_VALUE(IsBool, "Stack top is not 'bool' type", b = v.GetBool(), b = false)}

Reader& Reader::operator& (qint8& i) {
    // Narrowing casts keep only the low bits of values out of range.
    JREAD_VALUE(IsInt, "Stack top is not 'int' type", i = qint8(v.GetInt()), i = 0)}

Reader& Reader::operator& (qint16& i) {
    JREAD_VALUE(IsInt, "Stack top is not 'int' type", i = qint16(v.GetInt()), i = 0)}

Reader& Reader::operator& (qint32& i) {
    JREAD_VALUE(IsInt, "Stack top is not 'int' type", i = v.GetInt(), i = 0)}

Reader& Reader::operator& (quint8& i) {
    // For example, 300 read into quint8 gives 44.
    JREAD_VALUE(IsUint, "Stack top is not 'uint' type", i = quint8(v.GetUint()), i = 0)}

Reader& Reader::operator& (quint16& i) {
    JREAD_VALUE(IsUint, "Stack top is not 'uint' type", i = quint16(v.GetUint()), i = 0)}

Reader& Reader::operator& (quint32& i) {
    JREAD_VALUE(IsUint, "Stack top is not 'uint' type", i = v.GetUint(), i = 0)}

Reader& Reader::operator& (qint64& i) {
    JREAD_VALUE(IsInt64, "Stack top is not int64 type", i = v.GetInt64(), i = 0)}

Reader& Reader::operator& (quint64& i) {
    JREAD_VALUE(IsUint64, "Stack top is not uint64 type", i = v.GetUint64(), i = 0)}

Reader& Reader::operator& (double& d) {
    // Integers are accepted too and are returned as doubles.
    JREAD_VALUE(IsNumber, "Stack top is not number", d = v.GetDouble(), d = 0)}

Reader& Reader::operator& (float& f) {
    JREAD_VALUE(IsNumber, "Stack top is not number", f = float(v.GetDouble()), f = 0)}

Reader& Reader::operator& (QString& s) {
    JREAD_VALUE(IsString, "Stack top is not 'string' type",
                s = readString(v.GetString(), v.GetStringLength()), s = QString())}

Reader& Reader::operator& (QUuid& u) {
    // Uses the stored length of the string.
    JREAD_VALUE(IsString, "Stack top is not 'string' type",
                u = text::uuidFromText(v.GetString(), v.GetStringLength()), u = QUuid())}

Reader& Reader::operator& (QDate& d) {
    // The date text is measured up to its first zero byte.
    JREAD_VALUE(IsString, "Stack top is not 'string' type",
                d = text::dateFromText(v.GetString(), std::strlen(v.GetString())), d = QDate())}

Reader& Reader::operator& (QTime& t) {
    JREAD_VALUE(IsString, "Stack top is not 'string' type",
                t = text::timeFromText(v.GetString(), std::strlen(v.GetString())), t = QTime())}

Reader& Reader::operator& (QDateTime& dt) {
    // Date and time travel as milliseconds since the epoch in an int64.
    JREAD_VALUE(IsInt64, "Stack top is not int64 type",
                dt = QDateTime::fromMSecsSinceEpoch(v.GetInt64()), dt = QDateTime())}

// Texts longer than a slot, and texts with a zero byte, are converted directly. Short texts are
// also converted directly until _stringCount, raised for each of them, reaches 64. After that they
// go through a 512-slot direct-mapped cache, so repeated short values share one QString.
QString Reader::readString(const char* str, SizeType length)
{
    // Short texts of a large document only; a text with a zero byte is
    // converted up to that byte as before
    if (length > sizeof(ShortText::bytes) || ++_stringCount < 64
        || std::memchr(str, 0, length) != nullptr)
        return stringFromUtf8(str);

    // The table is allocated on first use.
    if (_shortTexts.empty())
        _shortTexts.resize(512);
    // FNV-1a over the bytes, folded to 9 bits to pick the slot.
    quint32 hash = 2166136261u;
    for (SizeType i = 0; i < length; ++i)
        hash = (hash ^ quint8(str[i])) * 16777619u;
    ShortText& slot = _shortTexts[(hash ^ (hash >> 15)) & 511];
    // A hit needs equal length and equal bytes; any other text in the slot is overwritten below.
    if (slot.length == int(length) && std::memcmp(slot.bytes, str, length) == 0)
        return slot.text;

    // stringFromUtf8 stops at the zero terminator that the in-place parse wrote after the string.
    slot.text = stringFromUtf8(str);
    std::memcpy(slot.bytes, str, length);
    slot.length = int(length);
    return slot.text;
}

// Any value: its compact JSON text
Reader& Reader::operator& (QByteArray& ba)
{
    if (_error != 0 || _stack.empty())
        return *this;

    const rapidjson::Value& v = *_stack.back().value;
    // Null gives an empty byte array.
    if (v.IsNull())
    {
        ba = QByteArray();
    }
    else
    {
        rapidjson::StringBuffer buff;
        CompactWriter writer {buff};
        // Accept drives CompactWriter's String and Key, so the text matches what that writer emits
        // elsewhere.
        v.Accept(writer);
        ba = QByteArray(buff.GetString(), qsizetype(buff.GetSize()));
    }
    // Pops the value like the typed reads do.
    next();
    return *this;
}

#undef JREAD_VALUE

} // namespace json
} // namespace serialization
} // namespace communication
