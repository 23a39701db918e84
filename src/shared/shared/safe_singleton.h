#pragma once

#include <atomic>
#include <memory>
#include <mutex>

// Lazily created process-wide instance of T, one per pair (T, N).
// The first call registers the destruction of the instance for process exit
// (before the object exists); the creation is serialised by the instance's
// own mutex, later calls are lock-free. A constructor that throws leaves the
// singleton empty and the next call tries again.
template<typename T, int N = 0>
T& safe_singleton()
{
    static std::unique_ptr<T> t;
    static std::mutex lock;
    static std::atomic<T*> instance {nullptr};

    if (T* p = instance.load(std::memory_order_acquire))
        return *p;

    std::lock_guard<std::mutex> locker {lock};
    if (!t)
    {
        t.reset(new T());
        instance.store(t.get(), std::memory_order_release);
    }
    return *t;
}

// The same for counted objects: the singleton holds one reference of the
// object, which outlives the singleton while someone else holds it
template<typename T, int N = 0>
typename T::Ptr& safe_singleton_ptr()
{
    static typename T::Ptr t;
    static std::mutex lock;
    static std::atomic<bool> created {false};

    if (created.load(std::memory_order_acquire))
        return t;

    std::lock_guard<std::mutex> locker {lock};
    if (t.empty())
    {
        t = typename T::Ptr(new T());
        created.store(true, std::memory_order_release);
    }
    return t;
}
