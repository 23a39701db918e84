#include "shared/qt/communication/serialization/json_mask.h"

#include <QPair>
#include <QVector>

namespace communication {
namespace serialization {
namespace json {

namespace {

typedef QPair<qsizetype, qsizetype> Range; // [first, last)

inline bool isSpace(char c)
{
    return (c == ' ' || c == '\t' || c == '\n' || c == '\r');
}

// Position after the string that starts with the quote at 'pos'
qsizetype skipString(const char* s, qsizetype size, qsizetype pos)
{
    for (++pos; pos < size; ++pos)
    {
        if (s[pos] == '\\')
            ++pos;
        else if (s[pos] == '"')
            return pos + 1;
    }
    return size;
}

// Position after a string value that starts at 'pos'. In a broken text a
// stray quote may sit inside the value: the value ends only at a quote that
// is followed by a delimiter (or the end of the text)
qsizetype skipStringValue(const char* s, qsizetype size, qsizetype pos)
{
    for (;;)
    {
        pos = skipString(s, size, pos);
        if (pos >= size)
            return size;
        qsizetype p = pos;
        while (p < size && isSpace(s[p]))
            ++p;
        if (p >= size || s[p] == ',' || s[p] == '}' || s[p] == ']' || s[p] == ':')
            return pos;
        // Continue from the stray quote, as if it opened the string anew
        pos = pos - 1;
    }
}

// Position after the value that starts at 'pos'
qsizetype skipValue(const char* s, qsizetype size, qsizetype pos)
{
    if (pos >= size)
        return size;

    if (s[pos] == '"')
        return skipStringValue(s, size, pos);

    if (s[pos] == '{' || s[pos] == '[')
    {
        int depth = 0;
        while (pos < size)
        {
            const char c = s[pos];
            if (c == '"')
            {
                pos = skipString(s, size, pos);
                continue;
            }
            if (c == '{' || c == '[')
                ++depth;
            else if ((c == '}' || c == ']') && --depth == 0)
                return pos + 1;
            ++pos;
        }
        return size;
    }

    while (pos < size && s[pos] != ',' && s[pos] != '}' && s[pos] != ']' && !isSpace(s[pos]))
        ++pos;
    return pos;
}

QVector<Range> passwordRanges(const QByteArray& json)
{
    static const char key[] = "password";
    const qsizetype keyLen = sizeof(key) - 1;

    QVector<Range> ranges;
    const char* s = json.constData();
    const qsizetype size = json.size();
    qsizetype pos = 0;
    while (pos < size)
    {
        if (s[pos] != '"')
        {
            ++pos;
            continue;
        }
        const qsizetype begin = pos + 1;
        pos = skipString(s, size, pos);
        const qsizetype end = pos - 1; // closing quote

        if (end - begin != keyLen || qstrnicmp(s + begin, key, keyLen) != 0)
            continue;

        qsizetype p = pos;
        while (p < size && isSpace(s[p]))
            ++p;
        if (p >= size || s[p] != ':')
            continue;
        ++p;
        while (p < size && isSpace(s[p]))
            ++p;

        const qsizetype valueEnd = skipValue(s, size, p);
        if (valueEnd > p)
            ranges.append(Range(p, valueEnd));
        pos = valueEnd;
    }
    return ranges;
}

} // namespace

QByteArray hidePasswords(const QByteArray& json)
{
    const QVector<Range> ranges = passwordRanges(json);
    if (ranges.isEmpty())
        return json;

    QByteArray result;
    result.reserve(json.size());
    qsizetype pos = 0;
    for (const Range& r : ranges)
    {
        result.append(json.constData() + pos, r.first - pos);
        result.append("\"***\"");
        pos = r.second;
    }
    result.append(json.constData() + pos, json.size() - pos);
    return result;
}

QByteArray hidePasswordsExcerpt(const QByteArray& json, qsizetype offset, qsizetype length)
{
    if (offset < 0)
        offset = 0;
    if (offset >= json.size() || length <= 0)
        return QByteArray();

    const qsizetype end = qMin(json.size(), offset + length);
    const QVector<Range> ranges = passwordRanges(json);

    QByteArray result;
    qsizetype pos = offset;
    for (const Range& r : ranges)
    {
        if (r.second <= pos)
            continue;
        if (r.first >= end)
            break;
        if (r.first > pos)
            result.append(json.constData() + pos, r.first - pos);
        result.append("***");
        pos = r.second;
        if (pos >= end)
            break;
    }
    if (pos < end)
        result.append(json.constData() + pos, end - pos);
    return result;
}

} // namespace json
} // namespace serialization
} // namespace communication
