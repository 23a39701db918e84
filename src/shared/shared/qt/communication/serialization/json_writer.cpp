/*
 * Serializes values into JSON text through a RapidJSON writer that builds the document in _stream,
 * which getString returns. Each operator& writes one value and returns the Writer so calls chain.
 * Every RapidJSON result goes through check, which sets _failed and logs only the first failure;
 * later calls keep writing, but the write as a whole stays failed. Empty strings, null UUIDs and
 * invalid dates, times and date-times are written as null. Dates and times use the fixed text
 * forms, and date-times are written as milliseconds since the epoch.
 */
#include "shared/qt/communication/serialization/json.h"
#include "shared/qt/communication/serialization/json_text.h"

#include "shared/logger/logger.h"
#include "shared/qt/logger/logger_operators.h"

#include <cctype>
#include <cmath>

#define log_error_m alog::logger().error(alog_line_location, "JSerialize")

namespace communication {
namespace serialization {
namespace json {

Writer::Writer() : _writer(_stream)
{}

Writer::~Writer() = default;

const char* Writer::getString() const
{
    return _stream.GetString();
}

void Writer::check(bool ok, const char* what)
{
    // _failed only ever goes from false to true, so a second failure is neither logged nor able to
    // clear the first.
    if (!ok && !_failed)
    {
        _failed = true;
        log_error_m << "Failed write json: " << what;
    }
}

// The optional flag has no effect when writing; the key is always written.
Writer& Writer::member(const char* name, bool /*optional*/)
{
    check(_writer.Key(name), "key");
    return *this;
}

Writer& Writer::startObject()
{
    check(_writer.StartObject(), "start of object");
    return *this;
}

Writer& Writer::endObject()
{
    check(_writer.EndObject(), "end of object");
    return *this;
}

// The size pointer is unused because RapidJSON needs no element count up front.
Writer& Writer::startArray(SizeType* /*size*/)
{
    check(_writer.StartArray(), "start of array");
    return *this;
}

Writer& Writer::endArray()
{
    check(_writer.EndArray(), "end of array");
    return *this;
}

Writer& Writer::setNull()
{
    check(_writer.Null(), "null");
    return *this;
}

Writer& Writer::operator& (bool b)
{
    check(_writer.Bool(b), "bool");
    return *this;
}
Writer& Writer::operator& (qint8 i)
{
    check(_writer.Int(i), "int");
    return *this;
}
Writer& Writer::operator& (quint8 i)
{
    check(_writer.Uint(i), "uint");
    return *this;
}
Writer& Writer::operator& (qint16 i)
{
    check(_writer.Int(i), "int");
    return *this;
}
Writer& Writer::operator& (quint16 i)
{
    check(_writer.Uint(i), "uint");
    return *this;
}
Writer& Writer::operator& (qint32 i)
{
    check(_writer.Int(i), "int");
    return *this;
}
Writer& Writer::operator& (quint32 i)
{
    check(_writer.Uint(i), "uint");
    return *this;
}
Writer& Writer::operator& (qint64 i)
{
    check(_writer.Int64(i), "int64");
    return *this;
}
Writer& Writer::operator& (quint64 i)
{
    check(_writer.Uint64(i), "uint64");
    return *this;
}

Writer& Writer::operator& (double d)
{
    // RapidJSON writes nothing for NaN and infinity and leaves invalid JSON:
    // keep the text well formed and fail the whole write
    if (!std::isfinite(d))
    {
        // Handled here rather than in check so that the log line names the value, and the same
        // latch keeps it to the first failure.
        if (!_failed)
        {
            _failed = true;
            log_error_m << "Failed write json: the double value " << d << " is not finite";
        }
        _writer.Null();
        return *this;
    }
    check(_writer.Double(d), "double");
    return *this;
}

Writer& Writer::operator& (float f)
{
    // Floats widen to double, so 0.1f is written with the double's digits, 0.10000000149011612.
    return operator& (double(f));
}

Writer& Writer::operator& (const QString& s)
{
    // A reader therefore sees null, not "", for an empty string.
    if (s.isEmpty())
        return setNull();

    // Converted into the reused _utf8 buffer so that each string needs no new allocation.
    text::toUtf8(s, _utf8);
    check(_writer.String(_utf8.data(), SizeType(_utf8.size())), "string");
    return *this;
}

Writer& Writer::operator& (const QUuid& u)
{
    if (u.isNull())
        return setNull();

    char buff[36];
    text::uuidToText(u, buff);
    check(_writer.String(buff, 36), "uuid");
    return *this;
}

Writer& Writer::operator& (const QDate& d)
{
    if (!d.isValid())
        return setNull();

    char buff[10];
    if (text::dateToText(d, buff))
    {
        check(_writer.String(buff, 10), "date");
        return *this;
    }
    // Years outside 0..9999 use Qt's formatting, which can give more than ten characters or a
    // sign.
    const QByteArray str = d.toString("yyyy-MM-dd").toUtf8();
    check(_writer.String(str.constData(), SizeType(str.size())), "date");
    return *this;
}

Writer& Writer::operator& (const QTime& t)
{
    if (!t.isValid())
        return setNull();

    char buff[12];
    text::timeToText(t, buff);
    check(_writer.String(buff, 12), "time");
    return *this;
}

Writer& Writer::operator& (const QDateTime& dt)
{
    if (!dt.isValid())
        return setNull();

    // An integer of milliseconds since the epoch, so the written value carries no time zone or
    // offset.
    check(_writer.Int64(dt.toMSecsSinceEpoch()), "date-time");
    return *this;
}

// Raw JSON passed through: an object or array text is inserted as it
// stands, literals and numbers as values, anything else as a string
Writer& Writer::operator& (const QByteArray& ba)
{
    if (ba.isEmpty())
        return setNull();

    const char* data = ba.constData();
    qsizetype first = 0;
    qsizetype last = ba.size() - 1;
    // Leading and trailing whitespace is trimmed before the text is classified; a text of only
    // whitespace becomes null.
    while (first <= last && std::isspace(uchar(data[first])))
        ++first;
    while (last >= first && std::isspace(uchar(data[last])))
        --last;

    if (first > last)
        return setNull();

    // fromRawData views the trimmed range of ba without copying, which holds because ba outlives
    // this call.
    const QByteArray text = QByteArray::fromRawData(data + first, last - first + 1);
    const SizeType len = SizeType(text.size());

    // Only the first and last characters are checked, so " {"a":1} " is inserted raw as {"a":1}.
    if (text.startsWith('{') && text.endsWith('}'))
    {
        check(_writer.RawValue(text.constData(), len, rapidjson::kObjectType), "raw object");
        return *this;
    }
    if (text.startsWith('[') && text.endsWith(']'))
    {
        check(_writer.RawValue(text.constData(), len, rapidjson::kArrayType), "raw array");
        return *this;
    }
    // Three spellings of each literal are accepted; "tRue" falls through, fails every number parse
    // and is written as a string.
    if (text == "true" || text == "True" || text == "TRUE")
        return operator& (true);
    if (text == "false" || text == "False" || text == "FALSE")
        return operator& (false);

    bool ok;
    // Signed parsing comes first, so "-5" is written as an int64, while 18446744073709551615 is
    // out of that range and is taken by the unsigned parse.
    const qint64 i64 = text.toLongLong(&ok, 10);
    if (ok)
        return operator& (i64);

    const quint64 u64 = text.toULongLong(&ok, 10);
    if (ok)
        return operator& (u64);

    // A text like "nan" or "inf" is no JSON number: it goes as a string
    const double d = text.toDouble(&ok);
    if (ok && std::isfinite(d))
        return operator& (d);

    // Escaped, so that quotes or backslashes cannot break the document
    check(_writer.String(text.constData(), len), "string");
    return *this;
}

bool stringEqual(const char* name, const rapidjson::Value& value)
{
    if (!value.IsString())
        return false;
    const SizeType len = value.GetStringLength();
    // Lengths are compared first, so memcmp never reads past the end of either string; a value
    // that isn't a string never matches.
    return (std::strlen(name) == len) && (std::memcmp(name, value.GetString(), len) == 0);
}

} // namespace json
} // namespace serialization
} // namespace communication
