/*
 * Owns one object through a raw pointer and hands its destruction to Allocator::destroy, so the
 * allocation policy decides how the object is freed. Ownership can only be moved, and a moved-from
 * pointer is left empty. reset() and assignment from T* store the new pointer before destroying
 * the old object.
 */
#pragma once

#include "shared/allocator_ptr.h"

#include <utility>

// Sole-owner pointer with an allocation policy
template<typename T, typename Allocator = allocator_ptr<T>>
class simple_ptr
{
public:
    typedef T element_t;

    simple_ptr() = default;
    explicit simple_ptr(T* p) : _ptr(p) {}
    ~simple_ptr() { reset(); }

    simple_ptr(const simple_ptr&) = delete;
    simple_ptr& operator= (const simple_ptr&) = delete;

    simple_ptr(simple_ptr&& p) noexcept : _ptr(p._ptr) { p._ptr = nullptr; }
    simple_ptr& operator= (simple_ptr&& p) noexcept
    {
        if (this != &p)
            reset(p.release());
        return *this;
    }

    // Destroys the owned object and takes p
    void reset(T* p = nullptr)
    {
        // Resetting to the pointer already held does nothing, so an object is never destroyed
        // while it is still owned.
        if (_ptr != p)
        {
            T* old = _ptr;
            _ptr = p;
            if (old)
                Allocator::destroy(old);
        }
    }
    simple_ptr& operator= (T* p)
    {
        reset(p);
        return *this;
    }

    // Gives up ownership
    T* release()
    {
        T* p = _ptr;
        _ptr = nullptr;
        return p;
    }

    T* get() const { return _ptr; }
    T* operator->() const { return _ptr; }
    T& operator* () const { return *_ptr; }

    bool empty() const { return (_ptr == nullptr); }
    explicit operator bool () const { return (_ptr != nullptr); }

private:
    T* _ptr = {nullptr};
};
