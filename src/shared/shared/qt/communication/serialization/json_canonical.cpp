/*
 * Decides whether a stretch of JSON text is already exactly what a RapidJSON parse followed by
 * CompactWriter would produce, so the text can be reused byte for byte. scanValue walks the text
 * recursively and hands strings to scanString, numbers to scanNumber and literals to scanLiteral.
 * Each of these returns the position after its token, or null, and any null anywhere makes the
 * whole answer 0. A number with a fraction or exponent is checked by a real parse and print round
 * trip in compactDouble. The escaped flag is passed by reference through one scan, and scanString
 * only ever sets it.
 */
#include "shared/qt/communication/serialization/json_canonical.h"
#include "shared/qt/communication/serialization/json_depth.h"

#include <rapidjson/internal/dtoa.h>
#include <rapidjson/reader.h>

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace communication {
namespace serialization {
namespace json {

namespace {

inline bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Value of an upper-case hexadecimal digit (the writer's case), else -1
inline int upperHex(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Catches the one double of a number text
struct DoubleCatcher : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, DoubleCatcher>
{
    bool Double(double d)
    {
        value = d;
        isDouble = true;
        return true;
    }
    // Any event other than a double, such as an integer, fails the parse, so the caller treats the
    // text as not compact.
    bool Default() { return false; }

    double value = {0.0};
    bool isDouble = {false};
};

// True when the number text with a fraction or exponent is printed the
// same after RapidJSON reads it
bool compactDouble(const char* begin, size_t length)
{
    // The reader needs a zero-terminated text, so the token is copied first; a token of 64 bytes
    // or more gets false, which sends the caller the general way.
    char text[64];
    if (length >= sizeof(text))
        return false;
    std::memcpy(text, begin, length);
    text[length] = '\0';

    DoubleCatcher catcher;
    rapidjson::Reader reader;
    rapidjson::StringStream is {text};
    // A parse error, or a result that is not a double, means not compact.
    if (!reader.Parse(is, catcher) || !catcher.isDouble)
        return false;

    char written[32];
    const char* end = rapidjson::internal::dtoa(catcher.value, written);
    // The text is compact only when dtoa writes back the same bytes: "0.5" survives, while "1e2"
    // reads as 100, is printed differently and is refused.
    return size_t(end - written) == length && std::memcmp(written, begin, length) == 0;
}

// After the opening quotation mark at `p`: the end of the string, or null
const char* scanString(const char* p, const char* end, bool& escaped)
{
    // Steps over the opening quotation mark; the loop then stops at each backslash, checks its
    // escape and resumes after it.
    ++p;
    for (;;)
    {
#if defined(__SSE2__)
        const __m128i quote = _mm_set1_epi8('"');
        const __m128i backslash = _mm_set1_epi8('\\');
        const __m128i control = _mm_set1_epi8(0x1F);
        // Checks sixteen bytes per step. A byte is a hit when it is a quote or a backslash, or
        // when it is at most 0x1F, which is tested as max(x, 0x1F) == 0x1F.
        while (end - p >= 16)
        {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quote),
                                                          _mm_cmpeq_epi8(x, backslash)),
                                             _mm_cmpeq_epi8(_mm_max_epu8(x, control), control));
            const int mask = _mm_movemask_epi8(hit);
            if (mask != 0)
            {
                // Jumps to the first hit; the lowest mask bit stands for the earliest byte.
                p += __builtin_ctz(unsigned(mask));
                break;
            }
            p += 16;
        }
#endif
        // Byte-wise scan of the remaining tail, or of the whole string without SSE2.
        while (p < end)
        {
            const unsigned char c = static_cast<unsigned char>(*p);
            if (c == '"' || c == '\\' || c < 0x20)
                break;
            ++p;
        }
        // Running off the end, or meeting a raw control byte, means the string is not valid.
        if (p >= end || static_cast<unsigned char>(*p) < 0x20)
            return nullptr;
        if (*p == '"')
            return p + 1;

        // Only the escapes the writer makes for the character they stand for
        escaped = true;
        // A backslash needs at least one byte after it.
        if (end - p < 2)
            return nullptr;
        switch (p[1])
        {
            case '"':
            case '\\':
            case 'b':
            case 'f':
            case 'n':
            case 'r':
            case 't':
                p += 2;
                continue;
            case 'u':
            {
                if (end - p < 6 || p[2] != '0' || p[3] != '0' || (p[4] != '0' && p[4] != '1'))
                    return nullptr;
                const int low = upperHex(p[5]);
                if (low < 0)
                    return nullptr;
                const int c = (p[4] - '0') * 16 + low;
                if (c == '\b' || c == '\t' || c == '\n' || c == '\f' || c == '\r')
                    return nullptr;
                p += 6;
                continue;
            }
            default:
                return nullptr;
        }
    }
}

// Position after a number in the writer's form, or null; `digits` marks where the integer part
// begins, after an optional minus.
const char* scanNumber(const char* p, const char* end)
{
    const char* const begin = p;
    if (p < end && *p == '-')
        ++p;
    const char* const digits = p;
    if (p >= end)
        return nullptr;
    // A leading 0 stands alone. Digits after it, as in "01", are not taken here and stop the
    // caller at the next token.
    if (*p == '0')
        ++p;
    else if (*p >= '1' && *p <= '9')
        while (p < end && isDigit(*p))
            ++p;
    else
        return nullptr;

    bool isDouble = false;
    if (p < end && *p == '.')
    {
        const char* const fraction = ++p;
        while (p < end && isDigit(*p))
            ++p;
        // A point with no digits after it, as in "1.", is refused.
        if (p == fraction)
            return nullptr;
        isDouble = true;
    }
    if (p < end && (*p == 'e' || *p == 'E'))
    {
        ++p;
        if (p < end && (*p == '+' || *p == '-'))
            ++p;
        const char* const exponent = p;
        while (p < end && isDigit(*p))
            ++p;
        // An exponent needs digits, so "1e" and "1e+" are refused.
        if (p == exponent)
            return nullptr;
        isDouble = true;
    }

    if (isDouble)
        return compactDouble(begin, size_t(p - begin)) ? p : nullptr;

    // Up to 18 digits is always an integer of RapidJSON; "-0" is written as 0
    const ptrdiff_t count = p - digits;
    // Integers of 19 or more digits are left to the general way. "-0" has begin != digits and a
    // leading zero, so it is refused.
    if (count > 18 || (begin != digits && *digits == '0'))
        return nullptr;
    return p;
}

inline const char* scanLiteral(const char* p, const char* end, const char* literal, size_t length)
{
    if (size_t(end - p) < length || std::memcmp(p, literal, length) != 0)
        return nullptr;
    return p + length;
}

// A text nested deeper than MaxDepth is left to the general way, which
// refuses it
const char* scanValue(const char* p, const char* end, int depth)
{
    // Empty input where a value should start ends the scan as not compact.
    if (p >= end)
        return nullptr;

    bool escaped = false;
    switch (*p)
    {
        case '{':
        {
            // The root is at depth 0, so up to MaxDepth containers nested inside each other pass.
            if (depth >= MaxDepth)
                return nullptr;
            ++p;
            if (p < end && *p == '}')
                return p + 1;
            for (;;)
            {
                // Each key must be a string right after the brace or the comma, so any white space
                // fails here.
                if (p >= end || *p != '"')
                    return nullptr;
                p = scanString(p, end, escaped);
                // The colon must follow the key directly.
                if (!p || p >= end || *p != ':')
                    return nullptr;
                p = scanValue(p + 1, end, depth + 1);
                if (!p || p >= end)
                    return nullptr;
                if (*p == '}')
                    return p + 1;
                // Anything after a member other than a comma or the closing brace ends the scan.
                if (*p++ != ',')
                    return nullptr;
            }
        }
        case '[':
        {
            if (depth >= MaxDepth)
                return nullptr;
            ++p;
            if (p < end && *p == ']')
                return p + 1;
            for (;;)
            {
                p = scanValue(p, end, depth + 1);
                if (!p || p >= end)
                    return nullptr;
                if (*p == ']')
                    return p + 1;
                if (*p++ != ',')
                    return nullptr;
            }
        }
        case '"':
            return scanString(p, end, escaped);
        case 't':
            return scanLiteral(p, end, "true", 4);
        case 'f':
            return scanLiteral(p, end, "false", 5);
        case 'n':
            return scanLiteral(p, end, "null", 4);
        // Covers numbers and every other first byte; scanNumber refuses whatever is not a number.
        default:
            return scanNumber(p, end);
    }
}

} // namespace

size_t compactValueLength(const char* begin, const char* end)
{
    // The length runs from begin to the end of the first value; bytes after it are not examined.
    const char* p = scanValue(begin, end, 0);
    return p ? size_t(p - begin) : 0;
}

size_t compactStringLength(const char* begin, const char* end, bool& escaped)
{
    escaped = false;
    if (begin >= end || *begin != '"')
        return 0;
    const char* p = scanString(begin, end, escaped);
    return p ? size_t(p - begin) : 0;
}

} // namespace json
} // namespace serialization
} // namespace communication
