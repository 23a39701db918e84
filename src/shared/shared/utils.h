#pragma once

// Small string, number, time and process helpers

#include <sys/time.h>
#include <cstdint>
#include <string>
#include <vector>

namespace utl {

// Remove the leading/trailing characters for which isspace() is true
std::string& ltrim(std::string& s);
std::string& rtrim(std::string& s);
std::string& trim(std::string& s);

// Pieces of str between delimiters; a delimiter at the very end gives no
// empty last piece
std::vector<std::string> split(const std::string& str, char delim, bool keepEmptyParts);

std::string toString(short v);
std::string toString(unsigned short v);
std::string toString(int v);
std::string toString(unsigned int v);
std::string toString(long v);
std::string toString(unsigned long v);
std::string toString(long long v);
std::string toString(unsigned long long v);

// Lower-case hexadecimal digit of a value 0-15
char toHexChar(uint8_t c);

// 36 characters (8-4-4-4-12) and a terminating zero into result
void uuidToString(const uint8_t* uuid, uint8_t* result);
std::string uuidToString(const uint8_t* uuid);

// Optional "0x", 32 digits and a terminating zero into result
void uuidToHexString(const uint8_t* uuid, uint8_t* result, bool addHexPrefix);
std::string uuidToHexString(const uint8_t* uuid, bool addHexPrefix);

// Rounds to signCount decimal places (up to 9)
double round(double number, int signCount);

void timeAdd(const timeval& a, const timeval& b, timeval& result);
void timeSub(const timeval& a, const timeval& b, timeval& result);

// Makes the directory part of binaryPath the working directory
bool setCurrentDir(char* binaryPath);

// Writes the process id into fileName; throws std::logic_error when the
// file cannot be opened
void savePidFile(const std::string& fileName);

} // namespace utl
