/*
 * Implements the line buffer that writes straight into the storage of its std::string and the
 * reset of its stream. The put area always spans the string's whole size, grow() enlarges the
 * string when the text does not fit, and take() trims the string to the written length and swaps
 * it out. LineStream::reset() restores the default format, so a reused stream takes the fast paths
 * again.
 */
#include "shared/logger/line_stream.h"

#include <algorithm>

namespace alog {

//------------------------------------ LineBuf ---------------------------------

LineBuf::LineBuf()
{
    reset();
}

void LineBuf::reset()
{
    // Uses all of the reserved capacity as the put area, so no reallocation happens until it
    // fills.
    _s.resize(_s.capacity());
    char* b = &_s[0];
    setp(b, b + _s.size());
}

void LineBuf::take(std::string& out)
{
    // Trims the string to the bytes written before handing it over.
    _s.resize(size_t(pptr() - pbase()));
    out.swap(_s);
    // After the swap _s holds whatever 'out' held; clearing it and calling reset() reuses that
    // storage.
    _s.clear();
    reset();
}

void LineBuf::grow(size_t need)
{
    const size_t used = size_t(pptr() - pbase());
    // Grows to at least double the size, with a minimum of 64. For example, used 10 and need 5 on
    // an empty string give 64.
    const size_t size = std::max({used + need, _s.size() * 2, size_t(64)});
    _s.resize(size);
    _s.resize(_s.capacity());
    char* b = &_s[0];
    setp(b, b + _s.size());
    // Reallocation moved the storage, so the write position is set again after the text already
    // written.
    advance(used);
}

void LineBuf::advance(size_t n)
{
    // pbump() takes an int: advance in steps for huge texts
    while (n)
    {
        int step = int(std::min(n, size_t(1) << 30));
        pbump(step);
        n -= size_t(step);
    }
}

LineBuf::int_type LineBuf::overflow(int_type c)
{
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::not_eof(c);
    grow(1);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

std::streamsize LineBuf::xsputn(const char* s, std::streamsize n)
{
    if (n <= 0)
        return 0;
    append(s, size_t(n));
    return n;
}

void LineStream::reset()
{
    _lineBuf.reset();
    clear();
    // Restores exactly the settings that plain() tests for.
    flags(std::ios_base::skipws | std::ios_base::dec);
    precision(6);
    width(0);
    fill(' ');
}

} // namespace alog
