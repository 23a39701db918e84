/*
 * Reference-counted shared pointer whose count lives in a separate malloc'd counter_ptr_t. That
 * block either points at an object disposed of through Allocator or, when made by create_join_ptr,
 * holds the object in the same allocation. Copies share the block and bump its atomic count, and
 * moves take it over. reset, assignment and the destructor all end in release, where the holder
 * that brings the count to zero disposes of the object (unless fake) and frees the block.
 */
#pragma once

#include "shared/allocator_ptr.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

// Counter block of container_ptr, obtained with malloc
struct counter_ptr_t
{
    std::atomic<uint32_t> count;
    uint32_t fake     : 1; // The block does not own the object
    uint32_t join     : 1; // The object lives inside the block, in place of 'ptr'
    uint32_t reserved : 30;
    void* ptr;
};

// Shared pointer with a separate counter block, for value records that do
// not derive from clife_base
template<typename T, typename Allocator = allocator_ptr<T>>
class container_ptr
{
public:
    typedef T element_t;

    container_ptr() = default;
    ~container_ptr() { release(_counter); }

    // A null p gives an empty pointer with no block, and fake shares p without ever destroying it.
    // If the block cannot be allocated, an owned p is destroyed before bad_alloc is thrown, so the
    // caller must not use it afterwards.
    explicit container_ptr(T* p, bool fake = false)
    {
        if (p == nullptr)
            return;
        void* mem = std::malloc(sizeof(counter_ptr_t));
        if (mem == nullptr)
        {
            if (!fake)
                Allocator::destroy(p);
            throw std::bad_alloc();
        }
        _counter = new (mem) counter_ptr_t;
        _counter->count.store(1);
        _counter->fake = fake;
        _counter->join = 0;
        _counter->reserved = 0;
        _counter->ptr = p;
    }

    container_ptr(const container_ptr& p) : _counter(p._counter)
    {
        if (_counter)
            _counter->count.fetch_add(1, std::memory_order_relaxed);
    }
    container_ptr(container_ptr&& p) noexcept : _counter(p._counter) { p._counter = nullptr; }

    // The new block is counted before the old one is released, so self-assignment, or assignment
    // between two holders of one block, never lets the count reach zero.
    container_ptr& operator= (const container_ptr& p)
    {
        if (p._counter)
            p._counter->count.fetch_add(1, std::memory_order_relaxed);
        counter_ptr_t* old = _counter;
        _counter = p._counter;
        release(old);
        return *this;
    }
    container_ptr& operator= (container_ptr&& p) noexcept
    {
        if (this != &p)
        {
            counter_ptr_t* old = _counter;
            _counter = p._counter;
            p._counter = nullptr;
            release(old);
        }
        return *this;
    }

    // One malloc block holds the counter header and the object itself
    template<typename... Args>
    static container_ptr create_join_ptr(Args&&... args)
    {
        static_assert(alignof(T) <= alignof(std::max_align_t), "Unsupported alignment");
        // The object takes the place of 'ptr' (and what follows it)
        const size_t size = objectOffset() + sizeof(T);
        // A whole counter_ptr_t is built over the block, so the block must be at least that big:
        // with ptr at offset 8 and a one-byte T, size is 9 and is raised to sizeof(counter_ptr_t).
        void* mem = std::malloc((size < sizeof(counter_ptr_t)) ? sizeof(counter_ptr_t) : size);
        if (mem == nullptr)
            throw std::bad_alloc();

        counter_ptr_t* counter = new (mem) counter_ptr_t;
        try
        {
            new (static_cast<char*>(mem) + objectOffset()) T(std::forward<Args>(args)...);
        }
        catch (...)
        {
            counter->~counter_ptr_t();
            std::free(mem);
            throw;
        }
        counter->count.store(1);
        counter->fake = 0;
        counter->join = 1;
        counter->reserved = 0;

        container_ptr p;
        p._counter = counter;
        return p;
    }

    void reset()
    {
        counter_ptr_t* old = _counter;
        _counter = nullptr;
        release(old);
    }

    T* get() const
    {
        if (_counter == nullptr)
            return nullptr;
        return object(_counter);
    }
    T* operator->() const { return get(); }
    T& operator* () const { return *get(); }

    bool empty() const { return (_counter == nullptr); }
    explicit operator bool () const { return (_counter != nullptr); }

    // Number of holders (0 for an empty pointer)
    uint32_t count() const { return _counter ? _counter->count.load() : 0; }

private:
    // Rounds the offset of ptr up to a multiple of alignof(T): with ptr at offset 8 and alignof(T)
    // 16, (8 + 15) / 16 * 16 = 16.
    static constexpr size_t objectOffset()
    {
        // Place of the object: where 'ptr' would be, aligned for T
        return (offsetof(counter_ptr_t, ptr) + alignof(T) - 1) / alignof(T) * alignof(T);
    }

    static T* object(counter_ptr_t* counter)
    {
        if (counter->join)
            return reinterpret_cast<T*>(reinterpret_cast<char*>(counter) + objectOffset());
        return static_cast<T*>(counter->ptr);
    }

    static void release(counter_ptr_t* counter)
    {
        if (counter == nullptr)
            return;
        // Only the holder whose decrement takes the count from 1 to 0 goes on to destroy; acq_rel
        // orders the other holders' work before that.
        if (counter->count.fetch_sub(1, std::memory_order_acq_rel) != 1)
            return;

        if (counter->join)
            Allocator::destroy(object(counter), true);
        else if (!counter->fake && counter->ptr)
            Allocator::destroy(static_cast<T*>(counter->ptr));

        counter->~counter_ptr_t();
        std::free(counter);
    }

private:
    counter_ptr_t* _counter = {nullptr};
};
