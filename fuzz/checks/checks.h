#pragma once

// Checks of the fuzz targets: each runs one input through a decoder of the
// messaging layer the way a peer's bytes reach it, then checks what it can
// cheaply. Built into the fuzz targets (clang, libFuzzer) and into the
// regression test of the normal suite, which replays the committed corpora.

#include <QByteArray>

#include <cstddef>
#include <string>
#include <vector>

namespace fuzz {

// Heap held at once by the calling thread while a decode runs
class Meter
{
public:
    virtual ~Meter() = default;

    // Counting starts from zero
    virtual void start() = 0;

    // Most bytes held at once since start()
    virtual size_t peak() = 0;
};

// What a decode may hold at once: a small multiple of what it reads (the
// DOM of a text of one-digit numbers takes about 21 times the text) and a
// fixed part for the parser's and the logger's own blocks
constexpr size_t MemoryFactor = 24;
constexpr size_t MemorySlack = 256 * 1024;

// Largest decompressed packet body the message targets take
constexpr qint64 PacketLimit = 4 * 1024 * 1024;

typedef std::string (*Check)(const QByteArray& input, Meter&);

// Each returns what failed, or an empty text when every check held.
// A packet (4-byte big-endian length, negative when the body is
// compressed, then the body) decoded as a binary or a JSON message
std::string checkMessageBinary(const QByteArray& input, Meter&);
std::string checkMessageJson(const QByteArray& input, Meter&);

// A selector byte, then the JSON content of a message a peer sends
std::string checkContentJson(const QByteArray& input, Meter&);

// Two bytes of the size limit, then a body in the qCompress form
std::string checkUncompress(const QByteArray& input, Meter&);

// A selector byte, then the binary content of a framework message
std::string checkRecords(const QByteArray& input, Meter&);

struct Target
{
    const char* name; // also the directory of its corpus
    Check check;
};
const std::vector<Target>& targets();

} // namespace fuzz
