/*
 * Writes JSON through RapidJSON's compact Writer but replaces string and key output with one
 * routine. That routine reserves the worst case in the buffer, copies runs of plain bytes with
 * memcpy and escapes the rest. Accept and other handler templates call String and Key on the
 * static type, so a value accepted with a CompactWriter reaches these methods rather than the base
 * ones.
 */
#pragma once

// Compact RapidJSON writer with a faster string output: the same text as
// rapidjson::Writer<StringBuffer> (same escapes), written in one pass into
// the buffer instead of byte by byte through the stream.

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstring>

namespace communication {
namespace serialization {
namespace json {

class CompactWriter : public rapidjson::Writer<rapidjson::StringBuffer>
{
public:
    typedef rapidjson::Writer<rapidjson::StringBuffer> Base;
    typedef rapidjson::SizeType SizeType;

    explicit CompactWriter(rapidjson::StringBuffer& out) : Base(out), _out(out) {}

    bool String(const char* str, SizeType length, bool /*copy*/ = false)
    {
        // Prefix and EndValue keep the base writer's bookkeeping of levels and separators, so only
        // the bytes of the string itself are written differently.
        Prefix(rapidjson::kStringType);
        writeString(str, length);
        return EndValue(true);
    }
    bool String(const char* str) { return String(str, SizeType(std::strlen(str))); }

    // A key is written as a string; Prefix tells a key from a value by the count of items at the
    // current level.
    bool Key(const char* str, SizeType length, bool copy = false)
    {
        return String(str, length, copy);
    }
    bool Key(const char* str) { return String(str); }

private:
    void writeString(const char* str, SizeType length)
    {
        static const char hexDigits[] = "0123456789ABCDEF";
        // Each non-zero entry is the letter written after the backslash: 'u' for control bytes
        // with no short escape, b t n f r for 0x08, 0x09, 0x0A, 0x0C and 0x0D, and the quote and
        // the backslash themselves. Every other byte, including 0x80 and above, passes unchanged.
        static const char escape[256] = {
#define Z16 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0
            'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'b', 't', 'n', 'u', 'f', 'r', 'u',  'u',
            'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u',  'u',
            0,   0,   '"', 0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,    0,
            Z16, Z16, 0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   '\\', 0,
            0,   0,   Z16, Z16, Z16, Z16, Z16, Z16, Z16, Z16, Z16, Z16
#undef Z16
        };

        const size_t reserved = 2 + size_t(length) * 6;
        char* const begin = _out.Push(reserved);
        char* dst = begin;
        *dst++ = '"';
        const unsigned char* src = reinterpret_cast<const unsigned char*>(str);
        const unsigned char* const end = src + length;
        while (src < end)
        {
            const unsigned char* run = src;
            // A run of bytes that need no escape, copied in one go.
            while (src < end && !escape[*src])
                ++src;
            if (src != run)
            {
                std::memcpy(dst, run, size_t(src - run));
                dst += src - run;
            }
            if (src == end)
                break;

            const unsigned char c = *src++;
            *dst++ = '\\';
            *dst++ = escape[c];
            if (escape[c] == 'u')
            {
                *dst++ = '0';
                *dst++ = '0';
                *dst++ = hexDigits[c >> 4];
                *dst++ = hexDigits[c & 0xF];
            }
        }
        *dst++ = '"';
        // Gives back the unused part of the reservation, so the buffer ends exactly at the written
        // text.
        _out.Pop(reserved - size_t(dst - begin));
    }

    rapidjson::StringBuffer& _out;
};

} // namespace json
} // namespace serialization
} // namespace communication
