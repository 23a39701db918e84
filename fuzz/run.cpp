#include "run.h"

#include <sanitizer/allocator_interface.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace fuzz {

namespace {

// Heap of the running decode, seen by the sanitizer's allocation hooks (a
// target runs its inputs on one thread)
struct Heap
{
    bool armed = {false};
    long long live = {0};
    long long peak = {0};

    // Largest heap of a decode against its input, over the inputs of 16 KiB
    // or more (on smaller ones the parsers' fixed blocks dominate)
    double worstRatio = {0};
};

Heap& heap()
{
    static Heap h;
    return h;
}

void onMalloc(const volatile void*, size_t size)
{
    Heap& h = heap();
    if (!h.armed)
        return;
    h.live += static_cast<long long>(size);
    h.peak = std::max(h.peak, h.live);
}

void onFree(const volatile void* p)
{
    Heap& h = heap();
    if (h.armed && p)
        h.live -= static_cast<long long>(__sanitizer_get_allocated_size(p));
}

class SanitizerMeter : public Meter
{
public:
    void start() override
    {
        Heap& h = heap();
        h.live = 0;
        h.peak = 0;
        h.armed = true;
    }
    size_t peak() override
    {
        Heap& h = heap();
        h.armed = false;
        const size_t peak = size_t(std::max(h.peak, 0ll));
        _largest = std::max(_largest, peak);
        return peak;
    }

    // Most held by one decode of the current input
    size_t largest() const { return _largest; }
    void reset() { _largest = 0; }

private:
    size_t _largest = {0};
};

void printWorstRatio()
{
    std::fprintf(stderr,
                 "Largest heap held by one decode: %.2f times its input "
                 "(inputs of 16 KiB or more; limit %zu times and %zu KiB)\n",
                 heap().worstRatio, MemoryFactor, MemorySlack / 1024);
}

} // namespace

int runOne(Check check, const uint8_t* data, size_t size)
{
    static SanitizerMeter meter;
    static const bool ready = [] {
        __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree);
        std::atexit(printWorstRatio);
        return true;
    }();
    (void) ready;

    const QByteArray input {reinterpret_cast<const char*>(data), qsizetype(size)};
    meter.reset();
    const std::string failed = check(input, meter);
    if (!failed.empty())
    {
        std::fprintf(stderr, "Check failed: %s\n", failed.c_str());
        std::abort();
    }
    if (size >= 16 * 1024)
        heap().worstRatio = std::max(heap().worstRatio, double(meter.largest()) / double(size));
    return 0;
}

} // namespace fuzz

// Local times are computed the way the tests compute them
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setenv("TZ", "Europe/Moscow", 1);
    tzset();
    return 0;
}
