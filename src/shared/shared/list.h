/*
 * Growable array of T pointers (List over CustomList) that, when owning, disposes of its items
 * through Allocator and otherwise only stores them. It records a SortState: sort sets Up or Down,
 * while add, insert, clear and replace without keepSortState set it to Unknown. findL does a
 * binary search while the state is Up or Down and a linear scan otherwise. On failure its
 * FindResult carries the insertion position that addInSort uses to keep the list sorted. All state
 * sits in one heap Data block, so swap exchanges a single pointer.
 */
#pragma once

// List of object pointers that may own its items, remembers whether it is
// sorted and searches by key (binary search when sorted, linear otherwise).

#include "shared/defmac.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <utility>

#define LIST_COMPARE_ITEM(A, B) (((A) > (B)) ? 1 : (((A) < (B)) ? -1 : 0))

// For compound keys: gives the order at the first field that differs;
// the comparator returns 0 after the last field
#define LIST_COMPARE_MULTI_ITEM(A, B) \
    if ((A) != (B))                   \
        return ((A) > (B)) ? 1 : -1;

#define LIST_EXCEPT(MSG) lst::ListExcept(MSG, __func__)

namespace lst {

enum class Container : int32_t
{
    No = 0,
    Yes = 1
};
enum class CompressList : int32_t
{
    No = 0,
    Yes = 1
};
enum class BruteForce : int32_t
{
    No = 0,
    Yes = 1
};
enum class SortMode : int32_t
{
    Down = 0,
    Up = 1
};
enum class SortState : int32_t
{
    Unknown = 0,
    Up = 1,
    Down = 2,
    CustomUp = 3,
    CustomDown = 4
};

class ListExcept : public std::exception
{
public:
    ListExcept(const char* msg, const char* function)
    {
        snprintf(_msg, sizeof(_msg), "Function [%s]: %s", function, msg);
    }
    const char* what() const noexcept override { return _msg; }

private:
    char _msg[512];
};

// A comparator raises it to abandon a search
struct BreakCompare
{};

// Outcome of a search. On success it holds the index of the matching item. On failure it holds the
// position where the key would be inserted: 0 for an empty list, count after a linear scan.
class FindResult
{
public:
    FindResult() : _index(-1), _success(0), _bruteForce(0), _reserved(0) {}
    FindResult(int32_t index, bool success, bool bruteForce)
        : _index(index), _success(success), _bruteForce(bruteForce), _reserved(0)
    {}

    bool success() const { return _success; }
    bool failed() const { return !_success; }
    int32_t index() const { return _index; }

    // The answer came from a linear scan: the index is not an insertion position
    bool bruteForce() const { return _bruteForce; }

    explicit operator bool () const { return _success; }

private:
    int32_t _index;
    uint32_t _success    : 1;
    uint32_t _bruteForce : 1;
    uint32_t _reserved   : 30;
};

struct FindExtParams
{
    FindExtParams() = default;
    explicit FindExtParams(BruteForce bf) : bruteForce(bf) {}
    // startFindIndex is where the search begins; a value at or past count makes findL fail at once
    // with index count.
    FindExtParams(void* extParam, BruteForce bf = BruteForce::No, int32_t startFindIndex = 0)
        : extParam(extParam), bruteForce(bf), startFindIndex(startFindIndex)
    {}

    void* extParam = {nullptr};
    BruteForce bruteForce = {BruteForce::No};
    int32_t startFindIndex = {0};
};

struct SortExtParams
{
    void* extParam = {nullptr};
    int32_t loSortBorder = {0};
    int32_t hiSortBorder = {-1};
};

// Comparator of lists that are never sorted or searched by key
struct CompareItemDummy
{
    template<typename A, typename B>
    int operator() (const A*, const B*, void*) const
    {
        return 0;
    }
};

template<typename T>
struct AllocatorItem
{
    static T* create() { return new T(); }
    static T* create(const T* x) { return new T(*x); }
    static void destroy(T* x) { delete x; }
};

template<typename T, typename Compare, typename Allocator>
class CustomList
{
public:
    typedef T ValueType;

    int32_t count() const { return d->count; }
    int32_t size() const { return d->count; }
    int32_t capacity() const { return d->capacity; }
    bool empty() const { return (d->count == 0); }
    Container container() const { return d->container; }
    SortState sortState() const { return d->sortState; }

    Compare& compare() const { return d->compare; }
    Allocator& allocator() const { return d->allocator; }

    // Indices are not checked
    T* item(int32_t i) const { return d->list[i]; }
    T& itemRef(int32_t i) const { return *d->list[i]; }
    T& operator[] (int32_t i) const { return *d->list[i]; }
    T& at(int32_t i) const { return *d->list[i]; }
    T& first() const { return *d->list[0]; }
    T& last() const { return *d->list[d->count - 1]; }

    T** listBegin() const { return d->list; }
    T** listEnd() const { return d->list + d->count; }
    T** begin() const { return listBegin(); }
    T** end() const { return listEnd(); }

    // Uses the list's own comparator, called as compare(&key, item, extParam), so that comparator
    // must accept the key type as its first argument.
    template<typename U>
    FindResult findRef(const U& key, const FindExtParams& params = FindExtParams()) const
    {
        Compare& cmp = d->compare;
        return findL([&](const T* item) { return cmp(&key, item, params.extParam); }, params);
    }

    template<typename U, typename CompareU>
    FindResult findRef(const U& key, const CompareU& compare,
                       const FindExtParams& params = FindExtParams()) const
    {
        return find(&key, compare, params);
    }

    template<typename U, typename CompareU>
    FindResult find(const U* key, const CompareU& compare,
                    const FindExtParams& params = FindExtParams()) const
    {
        CompareU cmp {compare};
        return findL([&](const T* item) { return cmp(key, item, params.extParam); }, params);
    }

    // The search itself: f(item) returns the order of the key against the item
    template<typename F>
    FindResult findL(F f, const FindExtParams& params = FindExtParams()) const;

protected:
    struct Data
    {
        T** list = {nullptr};
        int32_t count = {0};
        int32_t capacity = {0};
        SortState sortState = {SortState::Unknown};
        Container container = {Container::Yes};
        Compare compare;
        Allocator allocator;
    };

    explicit CustomList(Container container)
    {
        d = new Data;
        d->container = container;
    }
    ~CustomList()
    {
        delete[] d->list;
        delete d;
    }

    DISABLE_DEFAULT_COPY(CustomList)

    Data* d;
};

template<typename T, typename Compare = CompareItemDummy, typename Allocator = AllocatorItem<T>>
class List : public CustomList<T, Compare, Allocator>
{
    typedef CustomList<T, Compare, Allocator> Base;
    using Base::d;

public:
    explicit List(Container container = Container::Yes) : Base(container) {}
    ~List() { clear(); }

    DISABLE_DEFAULT_COPY(List)

    // Appends the pointer; an owning list takes over the item
    T* add(T* item)
    {
        d->sortState = SortState::Unknown;
        if (d->count == d->capacity)
            grow();
        d->list[d->count++] = item;
        return item;
    }

    // Appends a new item made by the allocator
    T* add()
    {
        if (d->container == Container::No)
            throw LIST_EXCEPT("Impossible create object of the class. (Container::No)");
        if (d->count == d->capacity)
            grow();
        return add(d->allocator.create());
    }

    // An index out of 0 .. count-1 appends
    void insert(T* item, int32_t index)
    {
        d->sortState = SortState::Unknown;
        if (index < 0 || index >= d->count)
        {
            add(item);
            return;
        }
        if (d->count == d->capacity)
            grow();
        // Shifts the count - index pointers from index one slot to the right, into the room grow
        // has just ensured.
        memmove(d->list + index + 1, d->list + index, (d->count - index) * sizeof(T*));
        d->list[index] = item;
        ++d->count;
    }

    // Inserts at the position that a failed search of the same key reported
    T* addInSort(T* item, const FindResult& fr)
    {
        // The state is saved because insert resets it; Unknown and the custom states just append.
        // For key 25 in [10, 20, 30], a failed binary search gives index 2, the item lands between
        // 20 and 30 and the state is restored. A linear result (index count, bruteForce set)
        // appends and leaves the state Unknown.
        const SortState sortState = d->sortState;
        if (sortState != SortState::Up && sortState != SortState::Down)
            return add(item);

        d->sortState = SortState::Unknown;
        insert(item, fr.index());
        if (!fr.bruteForce())
            d->sortState = sortState;
        return item;
    }

    // Takes the item out of its slot without disposing of it
    T* release(int32_t index, CompressList compress = CompressList::Yes)
    {
        // Without compression the slot is left null and count is unchanged; clear and removeCond
        // skip null slots, and compressList drops them later.
        T* item = d->list[index];
        if (compress == CompressList::Yes)
        {
            memmove(d->list + index, d->list + index + 1, (d->count - index - 1) * sizeof(T*));
            --d->count;
        }
        else
            d->list[index] = nullptr;
        return item;
    }

    void remove(int32_t index, CompressList compress = CompressList::Yes)
    {
        T* item = release(index, compress);
        if (d->container == Container::Yes && item)
            d->allocator.destroy(item);
    }

    // Removes the empty slots
    void compressList()
    {
        // The first loop skips the leading run of filled slots so they are not copied onto
        // themselves, and j is the next write slot. For [a, null, b, null, c], i stops at 1, b and
        // c move to slots 1 and 2, and count becomes 3, keeping their order.
        int32_t i = 0;
        while (i < d->count && d->list[i])
            ++i;
        int32_t j = i;
        for (; i < d->count; ++i)
            if (d->list[i])
                d->list[j++] = d->list[i];
        d->count = j;
    }

    template<typename Cond>
    void removeCond(Cond cond)
    {
        // Matching items are nulled in place during the pass and the gaps are closed once at the
        // end, so indices stay stable while cond runs.
        for (int32_t i = 0; i < d->count; ++i)
        {
            T* item = d->list[i];
            if (item && cond(item))
            {
                if (d->container == Container::Yes)
                    d->allocator.destroy(item);
                d->list[i] = nullptr;
            }
        }
        compressList();
    }

    // Replaces the item of a slot; the list no longer counts as sorted unless
    // keepSortState is true
    void replace(int32_t index, T* item, bool keepSortState = false)
    {
        T* old = d->list[index];
        d->list[index] = item;
        if (!keepSortState)
            d->sortState = SortState::Unknown;
        if (d->container == Container::Yes && old && old != item)
            d->allocator.destroy(old);
    }

    void swap(List& other) { std::swap(d, other.d); }

    // Disposes of the owned items; the slot array stays allocated
    void clear()
    {
        // count drops to 0 but capacity and the slot array remain for reuse; CustomList's
        // destructor frees the array.
        if (d->container == Container::Yes)
            for (int32_t i = 0; i < d->count; ++i)
                if (T* item = d->list[i])
                    d->allocator.destroy(item);
        d->count = 0;
        d->sortState = SortState::Unknown;
    }

    void setCapacity(int32_t n)
    {
        // Never shrinks: a request not above the current capacity does nothing, and only the count
        // used slots are copied into the new array.
        if (d->capacity >= n)
            return;
        T** list = new T*[n];
        if (d->count)
            memcpy(list, d->list, d->count * sizeof(T*));
        delete[] d->list;
        d->list = list;
        d->capacity = n;
    }

    void sort(SortMode mode = SortMode::Up, const SortExtParams& params = SortExtParams())
    {
        // The state is set even when there is nothing to sort, so an empty or one-item list counts
        // as sorted.
        d->sortState = (mode == SortMode::Up) ? SortState::Up : SortState::Down;
        if (d->list && d->count > 1)
            quickSort(0, d->count - 1, mode, params.extParam);
    }

private:
    void grow()
    {
        const int32_t count = d->count;
        // Up to 64 items the capacity grows by 16 slots (64 to 80), and beyond that by half (100
        // to 150).
        setCapacity((count <= 64) ? count + 16 : count + count / 2);
    }

    void quickSort(int32_t L, int32_t R, SortMode mode, void* extParam)
    {
        // Partition scheme: i moves up past items that belong before the pivot, j moves down past
        // those that belong after it, and then the pair is swapped; Down reverses the comparisons.
        // The left part is sorted by recursion and the right part by the outer loop, with L moved
        // to i.
        T** list = d->list;
        Compare& cmp = d->compare;
        int32_t i, j;
        do
        {
            i = L;
            j = R;
            const T* x = list[(L + R) / 2];
            do
            {
                if (mode == SortMode::Up)
                {
                    while (cmp(list[i], x, extParam) < 0 && i < R)
                        ++i;
                    while (cmp(list[j], x, extParam) > 0 && j > L)
                        --j;
                }
                else
                {
                    while (cmp(list[i], x, extParam) > 0 && i < R)
                        ++i;
                    while (cmp(list[j], x, extParam) < 0 && j > L)
                        --j;
                }
                if (i <= j)
                {
                    std::swap(list[i], list[j]);
                    ++i;
                    if (j > 0)
                        --j;
                }
            } while (i <= j);

            if (L < j)
                quickSort(L, j, mode, extParam);
            L = i;
        } while (i < R);
    }
};

template<typename T, typename Compare, typename Allocator>
template<typename F>
FindResult CustomList<T, Compare, Allocator>::findL(F f, const FindExtParams& params) const
{
    const int32_t count = d->count;
    int32_t lo = params.startFindIndex;
    int32_t hi = count;

    if (count == 0)
        return FindResult(0, false, params.bruteForce == BruteForce::Yes);
    if (lo >= hi)
        return FindResult(count, false, true);

    T** list = d->list;
    try
    {
        const SortState sortState = d->sortState;
        // A linear scan from lo is used when asked for, or when the order is unknown or custom. A
        // failed scan reports count with bruteForce set, so addInSort appends and drops the sorted
        // state.
        if (params.bruteForce == BruteForce::Yes || sortState == SortState::Unknown
            || sortState == SortState::CustomUp || sortState == SortState::CustomDown)
        {
            for (int32_t i = lo; i < count; ++i)
                if (f(list[i]) == 0)
                    return FindResult(i, true, true);
            return FindResult(count, false, true);
        }

        if (sortState != SortState::Up && sortState != SortState::Down)
            throw LIST_EXCEPT("Unacceptable value of sortState parameter");

        // For a descending list the sides are exchanged
        const int sign = (sortState == SortState::Up) ? 1 : -1;
        int32_t mid = 0;
        int c = 0;
        // Example for key 25 in an Up list [10, 20, 30]: mid 1 gives c 1 and lo 1; mid 2 gives c
        // -1 and hi 2; mid 1 again gives c 1 and, since lo equals mid, lo 2. The loop then ends
        // and mid + 1 = 2 is returned as the insertion position.
        do
        {
            mid = (lo + hi) / 2;
            c = f(list[mid]) * sign;
            if (c == 0)
                return FindResult(mid, true, false);
            // lo may stay at mid, so the same mid can be tested again; moving past mid when lo
            // already equals it is what guarantees progress.
            if (c > 0)
                lo = (lo == mid) ? mid + 1 : mid;
            else
                hi = mid;
        } while (hi - lo > 0);

        return FindResult((c > 0) ? mid + 1 : mid, false, false);
    }
    catch (BreakCompare&)
    {
        // A comparator that throws BreakCompare ends the search as a failed linear result with
        // index count.
        return FindResult(count, false, true);
    }
}

} // namespace lst
