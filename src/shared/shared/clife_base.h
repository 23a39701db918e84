#pragma once

#include <atomic>
#include <cstdint>

// Base class of intrusively reference-counted objects. The object deletes
// itself when the last reference is released.
class clife_base
{
public:
    clife_base() = default;
    virtual ~clife_base() = default;

    // The count belongs to the object, it is never copied
    clife_base(const clife_base&) : _clife_count(0) {}
    clife_base& operator= (const clife_base&) { return *this; }

    void add_ref() const { _clife_count.fetch_add(1, std::memory_order_relaxed); }

    // Deletes the object when the count reaches 0
    void release() const;

    uint32_t clife_count() const { return _clife_count.load(std::memory_order_acquire); }

private:
    mutable std::atomic<uint32_t> _clife_count {0};
};

// Allocation policy for owning lists of counted objects: the list holds
// one reference per item.
template<typename T>
struct clife_alloc
{
    static T* create()
    {
        T* x = new T();
        x->add_ref();
        return x;
    }
    static T* create(const T* x)
    {
        T* y = new T(*x);
        y->add_ref();
        return y;
    }
    static void destroy(T* x)
    {
        if (x)
            x->release();
    }
};
