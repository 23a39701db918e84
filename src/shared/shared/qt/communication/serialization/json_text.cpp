/*
 * Converts UUIDs, dates, times and strings between Qt types and fixed-width text, handling the
 * common layouts directly. Each parser first tries a fixed-layout path and falls back to Qt's
 * fromString whenever the length, separators or digits don't fit, so unusual input still gets Qt's
 * result. The writers fill caller buffers of exactly 36, 10 or 12 bytes with no terminator.
 * dateToText returns false for years outside 0..9999 so the caller can format another way. toUtf8
 * reuses the caller's std::string, sizing it for the worst case and then trimming it.
 */
#include "shared/qt/communication/serialization/json_text.h"

#include <QLatin1String>

namespace communication {
namespace serialization {
namespace json {
namespace text {

namespace {

// Indexed by a nibble 0..15 in uuidToText, so the UUID text is always lower case.
const char hexDigits[] = "0123456789abcdef";

// Writes v as exactly two decimal digits; callers pass 0..99, so 7 gives "07".
inline void put2(char* out, int v)
{
    out[0] = char('0' + v / 10);
    out[1] = char('0' + v % 10);
}

// Number of 'n' decimal digits, -1 when any is not a digit
inline int digits(const char* s, int n)
{
    int v = 0;
    for (int i = 0; i < n; ++i)
    {
        // Any non-digit, including a sign or space, makes the whole field -1, which the callers
        // take as the cue to fall back to Qt.
        if (s[i] < '0' || s[i] > '9')
            return -1;
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

// Values of hexadecimal digits of either case, -1 for other bytes (a table:
// random digits and letters defeat branch prediction)
struct HexTable
{
    // Filled at compile time; signed char keeps the -1 marker negative.
    signed char v[256];
    constexpr HexTable() : v()
    {
        for (int i = 0; i < 256; ++i)
            v[i] = -1;
        for (int i = 0; i < 10; ++i)
            v['0' + i] = char(i);
        for (int i = 0; i < 6; ++i)
        {
            v['a' + i] = char(10 + i);
            v['A' + i] = char(10 + i);
        }
    }
};
constexpr HexTable hexTable;

inline int hexValue(char c)
{
    // The cast to unsigned char makes bytes above 0x7F index 128..255 instead of a negative slot.
    return hexTable.v[static_cast<unsigned char>(c)];
}

} // namespace

QUuid uuidFromText(const char* s, size_t len)
{
    // The 8-4-4-4-12 form, with or without braces, is read here
    const char* t = s;
    // The braced form is 38 bytes; t skips the brace so both forms share the same offsets. Any
    // other length goes straight to Qt.
    if (len == 38 && s[0] == '{' && s[37] == '}')
        t = s + 1;
    else if (len != 36)
        return QUuid::fromString(QLatin1String(s, qsizetype(len)));

    uchar b[16];
    int pos = 0;
    int bad = 0;
    for (int i = 0; i < 16; ++i)
    {
        // Dashes come before bytes 4, 6, 8 and 10, which gives the 8-4-4-4-12 grouping; a missing
        // dash falls back to Qt.
        if (i == 4 || i == 6 || i == 8 || i == 10)
        {
            if (t[pos] != '-')
                return QUuid::fromString(QLatin1String(s, qsizetype(len)));
            ++pos;
        }
        const int hi = hexValue(t[pos]);
        const int lo = hexValue(t[pos + 1]);
        // An invalid digit is -1, whose sign bit stays set in bad after the OR. This replaces a
        // branch per character, and the byte built from it is discarded because the result then
        // comes from Qt.
        bad |= hi | lo;
        b[i] = uchar(unsigned(hi) << 4 | unsigned(lo));
        pos += 2;
    }
    if (bad < 0)
        return QUuid::fromString(QLatin1String(s, qsizetype(len)));
    // The bytes are in printed order, which is the big-endian layout fromRfc4122 reads.
    return QUuid::fromRfc4122(QByteArrayView(reinterpret_cast<const char*>(b), 16));
}

void uuidToText(const QUuid& u, char* out)
{
    // Splits data1..data4 into their big-endian bytes in printed order, the reverse of
    // uuidFromText.
    const uchar b[16] = {
        uchar(u.data1 >> 24), uchar(u.data1 >> 16), uchar(u.data1 >> 8), uchar(u.data1),
        uchar(u.data2 >> 8),  uchar(u.data2),       uchar(u.data3 >> 8), uchar(u.data3),
        u.data4[0],           u.data4[1],           u.data4[2],          u.data4[3],
        u.data4[4],           u.data4[5],           u.data4[6],          u.data4[7]};
    int pos = 0;
    for (int i = 0; i < 16; ++i)
    {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out[pos++] = '-';
        out[pos++] = hexDigits[b[i] >> 4];
        out[pos++] = hexDigits[b[i] & 0xF];
    }
}

bool dateToText(const QDate& d, char* out)
{
    int y, m, day;
    d.getDate(&y, &m, &day);
    // Only four-digit years take this form; 2024-03-05 gives put2(20), put2(24), then 03 and 05.
    if (y < 0 || y > 9999)
        return false;
    put2(out, y / 100);
    put2(out + 2, y % 100);
    out[4] = '-';
    put2(out + 5, m);
    out[7] = '-';
    put2(out + 8, day);
    return true;
}

void timeToText(const QTime& t, char* out)
{
    put2(out, t.hour());
    out[2] = ':';
    put2(out + 3, t.minute());
    out[5] = ':';
    put2(out + 6, t.second());
    out[8] = '.';
    const int ms = t.msec();
    // Milliseconds take three digits, the hundreds here and the rest through put2, so 45 ms
    // becomes "045".
    out[9] = char('0' + ms / 100);
    put2(out + 10, ms % 100);
}

QDate dateFromText(const char* s, size_t len)
{
    if (len == 10 && s[4] == '-' && s[7] == '-')
    {
        const int y = digits(s, 4);
        const int m = digits(s + 5, 2);
        const int d = digits(s + 8, 2);
        // Digits that are out of range, such as month 13, still reach QDate, which then gives an
        // invalid date.
        if (y >= 0 && m >= 0 && d >= 0)
            return QDate(y, m, d);
    }
    // Any other length, separator or non-digit is parsed by Qt with the same format.
    return QDate::fromString(QString::fromUtf8(s, qsizetype(len)), "yyyy-MM-dd");
}

QTime timeFromText(const char* s, size_t len)
{
    if (len == 12 && s[2] == ':' && s[5] == ':' && s[8] == '.')
    {
        const int h = digits(s, 2);
        const int m = digits(s + 3, 2);
        const int sec = digits(s + 6, 2);
        const int ms = digits(s + 9, 3);
        // As for dates, hour 25 or minute 61 reach QTime and give an invalid time.
        if (h >= 0 && m >= 0 && sec >= 0 && ms >= 0)
            return QTime(h, m, sec, ms);
    }
    return QTime::fromString(QString::fromUtf8(s, qsizetype(len)), "hh:mm:ss.zzz");
}

void toUtf8(const QString& str, std::string& out)
{
    const qsizetype n = str.size();
    const ushort* src = reinterpret_cast<const ushort*>(str.utf16());
    // One UTF-16 unit needs at most three bytes and a surrogate pair of two units needs four, so
    // n*3 always suffices.
    out.resize(size_t(n) * 3);
    char* dst = &out[0];
    size_t pos = 0;
    for (qsizetype i = 0; i < n; ++i)
    {
        uint c = src[i];
        if (c < 0x80)
        {
            dst[pos++] = char(c);
        }
        else if (c < 0x800)
        {
            // U+0080..U+07FF takes two bytes; é (U+00E9) gives C3 A9.
            dst[pos++] = char(0xC0 | (c >> 6));
            dst[pos++] = char(0x80 | (c & 0x3F));
        }
        else if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(src[i + 1]))
        {
            // A valid pair is combined into one code point of four bytes, U+1F600 giving F0 9F 98
            // 80, and i skips the low surrogate.
            c = QChar::surrogateToUcs4(char16_t(c), char16_t(src[++i]));
            dst[pos++] = char(0xF0 | (c >> 18));
            dst[pos++] = char(0x80 | ((c >> 12) & 0x3F));
            dst[pos++] = char(0x80 | ((c >> 6) & 0x3F));
            dst[pos++] = char(0x80 | (c & 0x3F));
        }
        else
        {
            // A lone surrogate becomes U+FFFD, as QString::toUtf8 does
            if (QChar::isSurrogate(c))
                c = 0xFFFD;
            dst[pos++] = char(0xE0 | (c >> 12));
            dst[pos++] = char(0x80 | ((c >> 6) & 0x3F));
            dst[pos++] = char(0x80 | (c & 0x3F));
        }
    }
    // Trims the worst-case size down to the bytes actually written.
    out.resize(pos);
}

} // namespace text
} // namespace json
} // namespace serialization
} // namespace communication
