#pragma once

// List policies for the logger's counted objects (savers, filters):
// search by name, one reference released per removed entry.

#include <string>

namespace alog {

template<typename T>
struct FindItem
{
    int operator() (const std::string* name, const T* item, void*) const
    {
        int res = name->compare(item->name());
        return (res > 0) ? 1 : ((res < 0) ? -1 : 0);
    }
    int operator() (const T* item1, const T* item2, void*) const
    {
        int res = item1->name().compare(item2->name());
        return (res > 0) ? 1 : ((res < 0) ? -1 : 0);
    }
};

template<typename T>
struct AllocatorItem
{
    static void destroy(T* x)
    {
        if (x)
            x->release();
    }
};

} // namespace alog
