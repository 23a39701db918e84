/*
 * Tracks heap use for AllocProbe. Without AddressSanitizer, the file defines malloc, calloc,
 * realloc, the memalign family and free itself; each forwards to glibc's __libc_ function and
 * reports the block to allocated() or released(). Under AddressSanitizer, the sanitizer's malloc
 * and free hooks call the same two functions instead. Live and peak byte counts are per thread and
 * move only while that thread's probe is armed. The largest requested size is process-wide and is
 * recorded while any probe is armed.
 */
#include "alloc_probe.h"

#include <atomic>

#include <malloc.h>

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer's allocator interface (gcc ships no header for it)
extern "C"
{
    int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                  void (*)(const volatile void*));
    size_t __sanitizer_get_allocated_size(const volatile void*);
}
#endif

#if !defined(__SANITIZE_ADDRESS__)
extern "C"
{
    void* __libc_malloc(size_t);
    void* __libc_calloc(size_t, size_t);
    void* __libc_realloc(void*, size_t);
    void* __libc_memalign(size_t, size_t);
    void __libc_free(void*);
}
#endif

namespace {

// Plain thread-local words: reading them allocates nothing
thread_local bool tlArmed = false;
// Signed, because a block allocated before arming and freed while armed is still subtracted, so
// live can drop below zero; peak therefore measures growth above the level at arming.
thread_local long long tlLive = 0;
thread_local long long tlPeak = 0;

std::atomic_int armedProbes {0};
std::atomic<size_t> largestBlock {0};

// The usable block size can exceed the requested n. Using the same measure on allocation and
// release keeps live balanced.
size_t blockSize(const volatile void* p)
{
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_allocated_size(p);
#else
    return malloc_usable_size(const_cast<void*>(p));
#endif
}

void allocated(const volatile void* p, size_t asked)
{
    if (!p || armedProbes.load(std::memory_order_relaxed) == 0)
        return;
    size_t seen = largestBlock.load(std::memory_order_relaxed);
    // On failure, compare_exchange_weak reloads seen, so racing threads settle on the maximum:
    // with 100 stored, requests of 300 and 200 end at 300.
    while (asked > seen && !largestBlock.compare_exchange_weak(seen, asked))
        ;
    if (tlArmed)
    {
        tlLive += static_cast<long long>(blockSize(p));
        if (tlLive > tlPeak)
            tlPeak = tlLive;
    }
}

void released(const volatile void* p)
{
    if (p && tlArmed)
        tlLive -= static_cast<long long>(blockSize(p));
}

} // namespace

#if !defined(__SANITIZE_ADDRESS__)

extern "C"
{

    void* malloc(size_t n) noexcept
    {
        void* p = __libc_malloc(n);
        allocated(p, n);
        return p;
    }

    void* calloc(size_t n, size_t size) noexcept
    {
        void* p = __libc_calloc(n, size);
        allocated(p, n * size);
        return p;
    }

    void* realloc(void* old, size_t n) noexcept
    {
        // The old block is released first because realloc may free or move it. If the call fails
        // with a nonzero size, the old block remains and its size is added back.
        released(old);
        void* p = __libc_realloc(old, n);
        if (!p && old && n != 0)
        {
            // The old block stays
            if (tlArmed)
                tlLive += static_cast<long long>(malloc_usable_size(old));
            return p;
        }
        allocated(p, n);
        return p;
    }

    void* memalign(size_t alignment, size_t n) noexcept
    {
        void* p = __libc_memalign(alignment, n);
        allocated(p, n);
        return p;
    }

    void* aligned_alloc(size_t alignment, size_t n) noexcept
    {
        // Routed through memalign so each block is counted once.
        return memalign(alignment, n);
    }

    int posix_memalign(void** out, size_t alignment, size_t n) noexcept
    {
        void* p = memalign(alignment, n);
        if (!p)
            return 12; // ENOMEM
        *out = p;
        return 0;
    }

    void free(void* p) noexcept
    {
        // Released before the free, since the block's size can no longer be read afterwards.
        released(p);
        __libc_free(p);
    }

} // extern "C"

#endif

namespace test {

AllocProbe::AllocProbe()
{
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer owns malloc: its hooks see every block instead
    static const bool hooked = __sanitizer_install_malloc_and_free_hooks(allocated, released) != 0;
    (void) hooked;
#endif
    // Counters are zeroed before arming. Note that largestBlock is shared, so it also resets any
    // other live probe's largest value.
    tlLive = 0;
    tlPeak = 0;
    largestBlock = 0;
    tlArmed = true;
    ++armedProbes;
}

AllocProbe::~AllocProbe()
{
    --armedProbes;
    tlArmed = false;
}

size_t AllocProbe::peak() const
{
    return size_t(tlPeak);
}

size_t AllocProbe::largest() const
{
    return largestBlock.load();
}

} // namespace test
