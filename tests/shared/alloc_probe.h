#pragma once

// Heap use of the code under test. The test program that links
// alloc_probe.cpp sees every malloc, calloc, realloc and free of the process.

#include <cstddef>

namespace test {

class AllocProbe
{
public:
    // Starts counting from zero
    AllocProbe();
    ~AllocProbe();

    AllocProbe(const AllocProbe&) = delete;
    AllocProbe& operator= (const AllocProbe&) = delete;

    // Largest block held at once by the thread that made the probe, bytes
    // above what it held when the probe was made
    size_t peak() const;

    // Largest single block asked for by any thread while the probe lives
    size_t largest() const;
};

} // namespace test
