/*
 * String trimming and splitting, integer formatting, UUID byte formatting, decimal rounding,
 * timeval arithmetic, and setting the working directory and writing a pid file for the process.
 */
#include "shared/utils.h"

#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace utl {

std::string& ltrim(std::string& s)
{
    // The lambda takes unsigned char because isspace() on a negative char value is undefined.
    auto it = std::find_if(s.begin(), s.end(), [](unsigned char c) { return !std::isspace(c); });
    s.erase(s.begin(), it);
    return s;
}

std::string& rtrim(std::string& s)
{
    auto it = std::find_if(s.rbegin(), s.rend(), [](unsigned char c) { return !std::isspace(c); });
    // base() of the reverse iterator points just past the last non-space; for an all-space string
    // it is begin(), so everything is erased.
    s.erase(it.base(), s.end());
    return s;
}

std::string& trim(std::string& s)
{
    return ltrim(rtrim(s));
}

std::vector<std::string> split(const std::string& str, char delim, bool keepEmptyParts)
{
    std::vector<std::string> result;
    std::istringstream stream {str};
    std::string part;
    // getline yields no piece after a final delimiter: "a,,b," gives "a","b", or "a","","b" with
    // keepEmptyParts; an empty str gives an empty vector.
    while (std::getline(stream, part, delim))
    {
        if (!part.empty() || keepEmptyParts)
            result.push_back(part);
    }
    return result;
}

namespace {

template<typename T>
std::string format(const char* fmt, T v)
{
    // 32 bytes hold any 64-bit value with its sign (at most 20 digits).
    char buff[32];
    snprintf(buff, sizeof(buff), fmt, v);
    return std::string(buff);
}

} // namespace

std::string toString(short v)
{
    // Both short types fit in int, so they are widened and printed with %d.
    return format("%d", int(v));
}
std::string toString(unsigned short v)
{
    return format("%d", int(v));
}
std::string toString(int v)
{
    return format("%d", v);
}
std::string toString(unsigned int v)
{
    return format("%u", v);
}
std::string toString(long v)
{
    return format("%ld", v);
}
std::string toString(unsigned long v)
{
    return format("%lu", v);
}
std::string toString(long long v)
{
    return format("%lld", v);
}
std::string toString(unsigned long long v)
{
    return format("%llu", v);
}

char toHexChar(uint8_t c)
{
    static const char digits[] = "0123456789abcdef";
    // Only the low nibble is used: 0x1A gives 'a'.
    return digits[c & 0x0F];
}

void uuidToString(const uint8_t* uuid, uint8_t* result)
{
    uint8_t* p = result;
    for (int i = 0; i < 16; ++i)
    {
        *p++ = uint8_t(toHexChar(uuid[i] >> 4));
        *p++ = uint8_t(toHexChar(uuid[i] & 0x0F));
        // Dashes after bytes 3, 5, 7 and 9 split the 16 bytes 4-2-2-2-6, which is 8-4-4-4-12
        // digits: 32 digits and 4 dashes make 36 characters, 37 with the zero.
        if (i == 3 || i == 5 || i == 7 || i == 9)
            *p++ = '-';
    }
    *p = 0;
}

std::string uuidToString(const uint8_t* uuid)
{
    uint8_t result[37];
    uuidToString(uuid, result);
    return std::string(reinterpret_cast<const char*>(result), 36);
}

void uuidToHexString(const uint8_t* uuid, uint8_t* result, bool addHexPrefix)
{
    uint8_t* p = result;
    if (addHexPrefix)
    {
        *p++ = '0';
        *p++ = 'x';
    }
    for (int i = 0; i < 16; ++i)
    {
        *p++ = uint8_t(toHexChar(uuid[i] >> 4));
        *p++ = uint8_t(toHexChar(uuid[i] & 0x0F));
    }
    *p = 0;
}

std::string uuidToHexString(const uint8_t* uuid, bool addHexPrefix)
{
    // 2 prefix characters, 32 digits and the terminator.
    uint8_t result[35];
    uuidToHexString(uuid, result, addHexPrefix);
    return std::string(reinterpret_cast<const char*>(result));
}

double round(double number, int signCount)
{
    static const int multipliers[] = {1, 10, 100, 1000, 10000, 100000};

    int m = 1;
    // round(2.345678, 2): m = 100, std::round(234.5678) = 235, 235 / 100 = 2.35. A negative
    // signCount keeps m = 1 and rounds to a whole number.
    if (signCount >= 0 && signCount <= 5)
    {
        m = multipliers[signCount];
    }
    else if (signCount > 5)
    {
        // 32-bit arithmetic: exact up to 9 places
        uint32_t um = 1;
        // 10^9 = 1000000000 still fits in int32_t.
        for (int i = 0; i < signCount; ++i)
            um *= 10;
        m = int32_t(um);
    }

    return std::round(number * m) / m;
}

void timeAdd(const timeval& a, const timeval& b, timeval& result)
{
    result.tv_sec = a.tv_sec + b.tv_sec;
    result.tv_usec = a.tv_usec + b.tv_usec;
    // One carry suffices for normalized inputs (tv_usec below 1000000): 0.5 s + 0.7 s gives
    // tv_usec 1200000, so 1 s carries and 200000 remains.
    if (result.tv_usec > 999999)
    {
        result.tv_sec += 1;
        result.tv_usec -= 1000000;
    }
}

void timeSub(const timeval& a, const timeval& b, timeval& result)
{
    result.tv_sec = a.tv_sec - b.tv_sec;
    result.tv_usec = a.tv_usec - b.tv_usec;
    // 1.2 s - 0.5 s gives tv_usec -300000, so 1 s is borrowed: 0 s and 700000.
    if (result.tv_usec < 0)
    {
        result.tv_sec -= 1;
        result.tv_usec += 1000000;
    }
}

bool setCurrentDir(char* binaryPath)
{
    // The buffer is cut at the last slash and restored afterwards; a bare name without a slash
    // gives false.
    char* slash = strrchr(binaryPath, '/');
    if (slash == nullptr)
        return false;

    *slash = '\0';
    // The root directory when the program lies at the top
    const int res = chdir((slash == binaryPath) ? "/" : binaryPath);
    *slash = '/';
    return (res == 0);
}

void savePidFile(const std::string& fileName)
{
    // An empty name writes nothing and does not throw.
    if (fileName.empty())
        return;

    // "w" truncates an existing file.
    FILE* f = fopen(fileName.c_str(), "w");
    if (f == nullptr)
        throw std::logic_error("Can not open pid-file " + fileName + " for writing");

    fprintf(f, "%d\n", int(getpid()));
    fclose(f);
}

} // namespace utl
