#pragma once

// Allocation policy of container_ptr and simple_ptr
template<typename T>
struct allocator_ptr
{
    static T* create() { return new T(); }
    static T* create(const T* x) { return new T(*x); }
    static void destroy(T* x) { delete x; }

    // With 'join' the memory belongs to the counter block: only the
    // destructor is run
    static void destroy(T* x, bool join)
    {
        if (join)
        {
            if (x)
                x->~T();
        }
        else
            delete x;
    }
};
