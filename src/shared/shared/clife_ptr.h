/*
 * Holds one reference to an object derived from clife_base. Copying adds a reference, while
 * destruction and reset release it. Moving hands the reference over without touching the count.
 * attach and detach pass a reference in or out without counting, and the two-argument constructor
 * adopts a pointer whose reference the caller already owns. A pointer to a derived type converts
 * into one that shares the same object.
 */
#pragma once

#include "shared/clife_base.h"

#include <type_traits>
#include <utility>

// Smart pointer over objects derived from clife_base
template<typename T>
class clife_ptr
{
public:
    typedef T element_t;

    clife_ptr() = default;
    ~clife_ptr() { reset(); }

    explicit clife_ptr(T* p) : _ptr(p)
    {
        if (_ptr)
            _ptr->add_ref();
    }
    // With add_ref false, the pointer adopts a reference the caller already holds, such as one
    // returned by clife_alloc::create or by detach().
    clife_ptr(T* p, bool add_ref) : _ptr(p)
    {
        if (_ptr && add_ref)
            _ptr->add_ref();
    }

    clife_ptr(const clife_ptr& p) : _ptr(p._ptr)
    {
        if (_ptr)
            _ptr->add_ref();
    }
    clife_ptr(clife_ptr&& p) noexcept : _ptr(p._ptr) { p._ptr = nullptr; }

    template<typename U, typename = std::enable_if_t<std::is_convertible<U*, T*>::value>>
    clife_ptr(const clife_ptr<U>& p) : _ptr(p.get())
    {
        if (_ptr)
            _ptr->add_ref();
    }

    clife_ptr& operator= (const clife_ptr& p)
    {
        assign(p._ptr);
        return *this;
    }
    // Without this check, moving an object into itself would clear _ptr and then release its own
    // reference.
    clife_ptr& operator= (clife_ptr&& p) noexcept
    {
        if (this != &p)
        {
            T* old = _ptr;
            _ptr = p._ptr;
            p._ptr = nullptr;
            if (old)
                old->release();
        }
        return *this;
    }
    template<typename U, typename = std::enable_if_t<std::is_convertible<U*, T*>::value>>
    clife_ptr& operator= (const clife_ptr<U>& p)
    {
        assign(p.get());
        return *this;
    }

    // Releases the held reference and becomes empty
    void reset()
    {
        // _ptr is cleared before release, so a destructor run by that release finds this pointer
        // already empty.
        if (T* p = _ptr)
        {
            _ptr = nullptr;
            p->release();
        }
    }

    // Takes p without adding a reference (the caller hands one over)
    void attach(T* p)
    {
        T* old = _ptr;
        _ptr = p;
        if (old)
            old->release();
    }

    // Gives up the held reference without releasing it
    T* detach()
    {
        T* p = _ptr;
        _ptr = nullptr;
        return p;
    }

    T* get() const { return _ptr; }
    T* operator->() const { return _ptr; }
    T& operator* () const { return *_ptr; }
    // The implicit conversion lets a clife_ptr be passed where a raw T* is expected. It hands over
    // no reference.
    operator T* () const { return _ptr; }

    bool empty() const { return (_ptr == nullptr); }
    bool is_empty() const { return (_ptr == nullptr); }
    bool operator!() const { return (_ptr == nullptr); }
    explicit operator bool () const { return (_ptr != nullptr); }

private:
    // The new object gains its reference before the old one is released. Self-assignment, or
    // assigning an object whose only owner is the old one, therefore never deletes an object that
    // is still needed.
    void assign(T* p)
    {
        if (p)
            p->add_ref();
        T* old = _ptr;
        _ptr = p;
        if (old)
            old->release();
    }

private:
    T* _ptr = {nullptr};
};
