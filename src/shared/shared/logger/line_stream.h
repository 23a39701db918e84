#pragma once

// Text buffer of a log line: an output stream that formats into a
// std::string handed over to the record without a copy

#include <charconv>
#include <cstring>
#include <locale>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace alog {

// Output buffer of a line: formats into a std::string that is handed over
// to the record without a copy
class LineBuf : public std::streambuf
{
public:
    LineBuf();
    // Moves the collected text into 'out' and starts again empty
    void take(std::string& out);
    void reset();

    void append(const char* s, size_t n)
    {
        if (size_t(epptr() - pptr()) < n)
            grow(n);
        memcpy(pptr(), s, n);
        advance(n);
    }

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;

private:
    void grow(size_t need);
    void advance(size_t n);
    std::string _s;
};

struct LineBufHolder
{
    LineBuf _lineBuf;
};

class LineStream : private LineBufHolder,
                   public std::ostream
{
public:
    LineStream() : LineBufHolder(), std::ostream(&_lineBuf) { imbue(std::locale::classic()); }

    // Moves the collected text into 'out'
    void take(std::string& out) { _lineBuf.take(out); }

    // Empty text, default format and state
    void reset();

    // Formatted output of a text or a number, the same as operator<< of the
    // stream; fast while the stream has its default settings
    void append(const char* s, size_t n)
    {
        if ((rdstate() == std::ios_base::goodbit) && (width() == 0))
            _lineBuf.append(s, n);
        else
            *this << std::string_view(s, n);
    }

    template<typename T>
    void number(T value);

private:
    bool plain() const
    {
        return (rdstate() == std::ios_base::goodbit) && (width() == 0) && (precision() == 6)
               && (flags() == (std::ios_base::skipws | std::ios_base::dec));
    }
};

template<typename T>
void LineStream::number(T value)
{
    constexpr bool charLike = std::is_same<T, char>::value || std::is_same<T, signed char>::value
                              || std::is_same<T, unsigned char>::value
                              || std::is_same<T, wchar_t>::value || std::is_same<T, char16_t>::value
                              || std::is_same<T, char32_t>::value || std::is_same<T, bool>::value;
    if constexpr (std::is_integral<T>::value && !charLike)
    {
        if (plain())
        {
            char buff[24];
            const std::to_chars_result res = std::to_chars(buff, buff + sizeof(buff), value);
            _lineBuf.append(buff, size_t(res.ptr - buff));
            return;
        }
    }
    else if constexpr (std::is_same<T, double>::value || std::is_same<T, float>::value)
    {
        // the stream's default: printf "%g" with 6 significant digits
        if (plain())
        {
            char buff[48];
            const std::to_chars_result res = std::to_chars(buff, buff + sizeof(buff), double(value),
                                                           std::chars_format::general, 6);
            if (res.ec == std::errc())
            {
                _lineBuf.append(buff, size_t(res.ptr - buff));
                return;
            }
        }
    }
    *this << value;
}

} // namespace alog
