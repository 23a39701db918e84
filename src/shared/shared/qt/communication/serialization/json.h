#pragma once

// JSON packers: every data type declares its JSON form once as the member
// template jserialize(packer); run with a Writer it produces the text, run
// with a Reader it fills the fields from a parsed document.

#include "shared/defmac.h"
#include "shared/list.h"
#include "shared/qt/quuidex.h"
#include "shared/qt/communication/serialization/json_compact_writer.h"
#include "shared/qt/communication/serialization/json_depth.h"
#include "shared/qt/communication/serialization/sresult.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QTime>
#include <QUuid>
#include <QVarLengthArray>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <atomic>
#include <string>
#include <type_traits>
#include <vector>

namespace communication {
namespace serialization {
namespace json {

using rapidjson::SizeType;

template<typename T>
struct is_qlist : std::false_type
{};
template<typename T>
struct is_qlist<QList<T>> : std::true_type
{};

template<typename T>
struct is_lst_list : std::false_type
{};
template<typename T, typename C, typename A>
struct is_lst_list<lst::List<T, C, A>> : std::true_type
{};

class Writer
{
public:
    Writer();
    ~Writer();

    DISABLE_DEFAULT_COPY(Writer)

    // Text written so far; valid until the next write
    const char* getString() const;
    qsizetype getSize() const { return qsizetype(_stream.GetSize()); }

    // False when a value could not be written (the text is then unusable)
    bool good() const { return !_failed; }

    Writer& member(const char* name, bool optional = false);
    Writer& startObject();
    Writer& endObject();
    Writer& startArray(SizeType* size = nullptr);
    Writer& endArray();
    Writer& setNull();

    Writer& operator& (bool);
    Writer& operator& (qint8);
    Writer& operator& (quint8);
    Writer& operator& (qint16);
    Writer& operator& (quint16);
    Writer& operator& (qint32);
    Writer& operator& (quint32);
    Writer& operator& (qint64);
    Writer& operator& (quint64);
    Writer& operator& (double);
    Writer& operator& (float);
    Writer& operator& (const QByteArray&);
    Writer& operator& (const QString&);
    Writer& operator& (const QUuid&);
    Writer& operator& (const QUuidEx& u) { return operator& (static_cast<const QUuid&>(u)); }
    Writer& operator& (const QDate&);
    Writer& operator& (const QTime&);
    Writer& operator& (const QDateTime&);

    // Enumerations, records, QList/QVector, lst::List
    template<typename T>
    Writer& operator& (const T& value)
    {
        if constexpr (std::is_enum<T>::value)
        {
            return operator& (quint32(value));
        }
        else if constexpr (is_qlist<T>::value)
        {
            return writeQArray(value);
        }
        else if constexpr (is_lst_list<T>::value)
        {
            startArray();
            for (auto* item : value)
                operator& (*item);
            return endArray();
        }
        else
        {
            const_cast<T&>(value).jserialize(*this);
            return *this;
        }
    }

    template<typename T>
    Writer& writeQArray(const T& arr)
    {
        startArray();
        for (const auto& item : arr)
            operator& (item);
        return endArray();
    }

    bool isReader() const { return false; }
    bool isWriter() const { return true; }

private:
    void check(bool ok, const char* what);
    void writeNumberText(const QByteArray& text);

private:
    rapidjson::StringBuffer _stream;
    CompactWriter _writer;
    bool _failed = {false};
    std::string _utf8; // Conversion buffer of strings
};

class Reader
{
public:
    Reader();
    ~Reader();

    DISABLE_DEFAULT_COPY(Reader)

    bool parse(const QByteArray& json);
    SResult result() const;

    bool hasParseError() const { return _hasParseError; }
    quint64 jsonIndex() const { return _jsonIndex; }

    Reader& member(const char* name, bool optional = false);
    Reader& startObject();
    Reader& endObject();
    Reader& startArray(SizeType* size = nullptr);
    Reader& endArray();
    Reader& setNull();

    Reader& operator& (bool&);
    Reader& operator& (qint8&);
    Reader& operator& (quint8&);
    Reader& operator& (qint16&);
    Reader& operator& (quint16&);
    Reader& operator& (qint32&);
    Reader& operator& (quint32&);
    Reader& operator& (qint64&);
    Reader& operator& (quint64&);
    Reader& operator& (double&);
    Reader& operator& (float&);
    Reader& operator& (QByteArray&);
    Reader& operator& (QString&);
    Reader& operator& (QUuid&);
    Reader& operator& (QUuidEx& u) { return operator& (static_cast<QUuid&>(u)); }
    Reader& operator& (QDate&);
    Reader& operator& (QTime&);
    Reader& operator& (QDateTime&);

    // Enumerations, records, QList/QVector
    template<typename T>
    Reader& operator& (T& value)
    {
        if (_error != 0)
            return *this;

        if constexpr (std::is_enum<T>::value)
        {
            quint32 v = 0;
            operator& (v);
            if (_error == 0)
                value = static_cast<T>(v);
        }
        else if constexpr (is_qlist<T>::value)
        {
            readQArray(value);
        }
        else
        {
            value.jserialize(*this);
        }
        return *this;
    }

    template<typename T>
    Reader& readQArray(T& arr)
    {
        if (_error != 0)
            return *this;

        arr.clear();
        SizeType size = 0;
        startArray(&size);
        if (_error != 0)
            return *this;
        arr.reserve(reserveCount(size, sizeof(typename T::value_type)));

        // Each element is read in its place: no copy of a large record.
        // The first element that fails ends the read (it has been reported).
        const quint32 failures = _failures;
        for (SizeType i = 0; i < size; ++i)
        {
            operator& (arr.emplace_back());
            if (_error != 0 || _failures != failures)
            {
                _error = 1;
                return *this;
            }
        }
        return endArray();
    }

    bool isReader() const { return true; }
    bool isWriter() const { return false; }

private:
    struct StackItem
    {
        enum class State
        {
            BeforeStart = 0,
            Started = 1,
            Closed = 2
        };

        // Whether the member names of an object are known to be distinct
        enum class Keys
        {
            Unchecked = 0,
            Unique = 1,
            MaybeRepeated = 2
        };

        StackItem() = default;
        StackItem(const char* n, const rapidjson::Value* v) : name(n), value(v) {}

        const char* name = {
            nullptr}; // Member name (points into the caller's literal), null for the root and elements
        const rapidjson::Value* value = {nullptr};
        State state = {State::BeforeStart};
        quint32 index = {0};
        quint32 hint = {0}; // Object: where the next member lookup starts
        Keys keys = {Keys::Unchecked};
    };

    int error() const { return _error; }
    void setError(int error, bool optional = false);

    // Elements of 'elementSize' bytes to reserve for an array of 'count':
    // all arrays of a read together reserve no more than twice the text's
    // size, so a long array of tiny values does not reserve room for records
    qsizetype reserveCount(SizeType count, size_t elementSize);
    const char* stackFieldName() const;
    void next();

    // Index of the first member named `name` in the object of the item,
    // or its member count when there is none
    SizeType findMember(StackItem&, const char* name);
    bool keysUnique(StackItem&);

    // Failure of a structural step or of a value read
    void fail(const char* text);
    // Null or a value of the wanted kind? (false: failure already logged)
    bool valueReady(bool kindOk, const char* errorText, bool& isNull);

private:
    // State of the parser: two words per open object or array
    static constexpr size_t ParserStackSize = 2 * sizeof(SizeType) * (MaxDepth + 1);

    char _poolBuffer[2048 + ParserStackSize]; // Small documents need no heap block
    rapidjson::MemoryPoolAllocator<> _pool;
    rapidjson::Document _document;
    QVarLengthArray<StackItem, 16> _stack;
    int _error = {0};
    bool _hasParseError = {false};
    quint32 _failures = {0};      // Failures reported so far
    qsizetype _reserveLeft = {0}; // Bytes that arrays may still reserve
    quint64 _jsonIndex;
    QByteArray _jsonContent;
    QByteArray _parseBuffer;
    QVarLengthArray<quint64, 64> _keyHashes; // Work buffer of keysUnique()

    // Short texts repeat (codes, flags): one shared QString per distinct
    // text instead of one allocation per field. Made after the first texts.
    struct ShortText
    {
        char bytes[16];
        int length = {-1};
        QString text;
    };
    QString readString(const char* str, SizeType length);
    std::vector<ShortText> _shortTexts;
    quint32 _stringCount = {0};
};

// True when the string value has the name's length and bytes
bool stringEqual(const char* name, const rapidjson::Value& value);

} // namespace json
} // namespace serialization
} // namespace communication

#define J_SERIALIZE_FUNC                                                       \
    QByteArray toJson() const                                                  \
    {                                                                          \
        communication::serialization::json::Writer writer;                     \
        typedef std::remove_cv_t<std::remove_pointer_t<decltype(this)>> Self_; \
        const_cast<Self_*>(this)->jserialize(writer);                          \
        return writer.good() ? QByteArray(writer.getString()) : QByteArray();  \
    }                                                                          \
    communication::SResult fromJson(const QByteArray& json)                    \
    {                                                                          \
        communication::serialization::json::Reader reader;                     \
        if (reader.parse(json))                                                \
            jserialize(reader);                                                \
        return reader.result();                                                \
    }

#define DECLARE_J_SERIALIZE_FUNC \
    J_SERIALIZE_FUNC             \
    template<typename Packer>    \
    Packer& jserialize(Packer& p);

#define J_SERIALIZE_BEGIN         \
    J_SERIALIZE_FUNC              \
    template<typename Packer>     \
    Packer& jserialize(Packer& p) \
    {                             \
        p.startObject();

#define J_SERIALIZE_EXTERN_BEGIN(CLASS)  \
    template<typename Packer>            \
    Packer& CLASS::jserialize(Packer& p) \
    {                                    \
        p.startObject();

#define J_SERIALIZE_END   \
    return p.endObject(); \
    }

#define J_SERIALIZE_ITEM(FIELD)           p.member(#FIELD) & FIELD;
#define J_SERIALIZE_OPT(FIELD)            p.member(#FIELD, true) & FIELD;
#define J_SERIALIZE_MAP_ITEM(NAME, FIELD) p.member(NAME) & FIELD;
#define J_SERIALIZE_MAP_OPT(NAME, FIELD)  p.member(NAME, true) & FIELD;

#define J_SERIALIZE_ONE(FIELD)  \
    J_SERIALIZE_BEGIN           \
        J_SERIALIZE_ITEM(FIELD) \
    J_SERIALIZE_END

#define J_SERIALIZE_BASE_BEGIN     \
    template<typename Packer>      \
    void jserializeBase(Packer& p) \
    {

#define J_SERIALIZE_BASE_END }

#define J_SERIALIZE_BASE(CLASS) CLASS::jserializeBase(p);

#define J_SERIALIZE_BASE_ONE      \
    J_SERIALIZE_FUNC              \
    template<typename Packer>     \
    Packer& jserialize(Packer& p) \
    {                             \
        p.startObject();          \
        jserializeBase(p);        \
        return p.endObject();     \
    }
