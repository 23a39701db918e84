#pragma once

#include "shared/defmac.h"

#include <atomic>
#include <thread>

// Scope guard over an atomic flag used as a spin lock. The code under it
// must be short: it never blocks and never logs.
class SpinLocker
{
public:
    explicit SpinLocker(std::atomic_flag& flag) : _flag(flag)
    {
        int spins = 0;
        while (_flag.test_and_set(std::memory_order_acquire))
        {
            if (++spins > 64)
            {
                spins = 0;
                std::this_thread::yield();
            }
        }
    }
    ~SpinLocker() { _flag.clear(std::memory_order_release); }

    DISABLE_DEFAULT_CONSTRUCT(SpinLocker)

private:
    std::atomic_flag& _flag;
};
