/*
 * Tests lst::List holding heap-allocated Items, with a comparator that has two overloads: one
 * orders two items and one matches an int key against an item. Item counts its live instances in a
 * static counter, and the fixture's TearDown expects that count to be zero. So every test also
 * shows that the list deletes what it owns, and that it deletes nothing twice. The tests cover
 * capacity growth, ascending and descending binary search with the reported insert position, the
 * fall back to linear search once an unsorted add breaks the order, removal with and without
 * compaction, insertion, swap, and a list that does not own its items. The helpers fill and values
 * convert between a list and a vector of ints.
 */
#include "shared/list.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Each constructor increments alive and the destructor decrements it, so a leaked item or a double
// delete leaves a nonzero count at teardown.
struct Item
{
    explicit Item(int v = 0) : value(v) { ++alive; }
    // The copy constructor also counts, because the destructor decrements for every instance,
    // including copies.
    Item(const Item& other) : value(other.value) { ++alive; }
    ~Item() { --alive; }

    int value;
    static int alive;

    // The first overload orders two items for sort. The second lets findRef take a plain int key
    // and compare it with an item. Both compare by value, so the sorted order and the key search
    // agree. The trailing void* is unused here.
    struct Compare
    {
        int operator() (const Item* a, const Item* b, void*) const
        {
            return LIST_COMPARE_ITEM(a->value, b->value);
        }
        int operator() (const int* key, const Item* item, void*) const
        {
            return LIST_COMPARE_ITEM(*key, item->value);
        }
    };
};
int Item::alive = 0;

typedef lst::List<Item, Item::Compare> ItemList;

// A null slot, such as one left by remove without compaction, is shown as -1 so it would stand out
// in an expected vector.
std::vector<int> values(const ItemList& list)
{
    std::vector<int> v;
    for (Item* item : list)
        v.push_back(item ? item->value : -1);
    return v;
}

// Items are appended in the given order; fill does not sort them.
void fill(ItemList& list, const std::vector<int>& v)
{
    for (int x : v)
        list.add(new Item(x));
}

class ListTest : public ::testing::Test
{
protected:
    // Every Item created by a test must be destroyed by the end of that test, either by the list
    // or by the test itself.
    void TearDown() override { EXPECT_EQ(Item::alive, 0); }
};

} // namespace

// Capacity grows by 16 up to 80 and then by half each time: 80 * 3 / 2 = 120 and 120 * 3 / 2 =
// 180. Holding 121 items therefore needs 180.
TEST_F(ListTest, GrowthSteps)
{
    ItemList list;
    std::vector<int> capacities;
    for (int i = 0; i < 121; ++i)
    {
        list.add(new Item(i));
        // Only distinct capacities are recorded, so each growth step appears once.
        if (capacities.empty() || capacities.back() != list.capacity())
            capacities.push_back(list.capacity());
    }
    EXPECT_EQ(capacities, (std::vector<int> {16, 32, 48, 64, 80, 120, 180}));
    EXPECT_EQ(list.count(), 121);
}

// On the sorted list {10, 20, 30}, a found key reports its own index. A missing key reports where
// it would be inserted: 5 goes to 0, 25 goes to 2 (between 20 and 30), and 35 goes to 3 (the end).
TEST_F(ListTest, BinarySearchReportsInsertPosition)
{
    struct Case
    {
        int key;
        bool found;
        int index;
    };
    const Case cases[] = {
        {25, false, 2}, {5, false, 0}, {35, false, 3}, {10, true, 0}, {20, true, 1}, {30, true, 2},
    };
    for (const Case& c : cases)
    {
        // The list is rebuilt for each case, so every insert starts from the same three items.
        ItemList list;
        fill(list, {30, 10, 20});
        list.sort(lst::SortMode::Up);
        ASSERT_EQ(list.sortState(), lst::SortState::Up);

        lst::FindResult fr = list.findRef(c.key);
        EXPECT_EQ(fr.success(), c.found) << "key " << c.key;
        EXPECT_EQ(fr.index(), c.index) << "key " << c.key;
        // Because the state is Up, findRef uses binary search, and bruteForce stays false.
        EXPECT_FALSE(fr.bruteForce()) << "key " << c.key;
        if (fr.failed())
        {
            // Inserting at the reported position keeps the order, so the sort state stays Up.
            list.addInSort(new Item(c.key), fr);
            EXPECT_EQ(list.sortState(), lst::SortState::Up);
            std::vector<int> v = values(list);
            EXPECT_TRUE(std::is_sorted(v.begin(), v.end())) << "key " << c.key;
            EXPECT_EQ(v.size(), 4u);
        }
    }
}

// With Down order, the search runs in reverse order. Missing keys are inserted as follows: 50 goes
// to the front, 25 goes between 30 and 20, and 1 goes to the end.
TEST_F(ListTest, DescendingSearchAndSort)
{
    ItemList list;
    fill(list, {5, 40, 15, 30, 20});
    list.sort(lst::SortMode::Down);
    EXPECT_EQ(values(list), (std::vector<int> {40, 30, 20, 15, 5}));
    EXPECT_EQ(list.sortState(), lst::SortState::Down);

    for (int key : {40, 30, 20, 15, 5})
    {
        lst::FindResult fr = list.findRef(key);
        ASSERT_TRUE(fr.success()) << key;
        EXPECT_EQ(list[fr.index()].value, key);
    }
    for (int key : {50, 25, 1})
    {
        lst::FindResult fr = list.findRef(key);
        ASSERT_TRUE(fr.failed()) << key;
        list.addInSort(new Item(key), fr);
    }
    EXPECT_EQ(values(list), (std::vector<int> {50, 40, 30, 25, 20, 15, 5, 1}));
    EXPECT_EQ(list.sortState(), lst::SortState::Down);
}

TEST_F(ListTest, SortWithDuplicatesAndLargeInput)
{
    ItemList list;
    std::vector<int> expect;
    unsigned seed = 12345;
    for (int i = 0; i < 1000; ++i)
    {
        // A fixed seed gives the same 1000 values in 0..99 on every run, with many duplicates. The
        // unsigned arithmetic wraps modulo 2^32, which is defined behaviour.
        seed = seed * 1103515245 + 12345;
        int v = int((seed >> 16) % 100);
        list.add(new Item(v));
        expect.push_back(v);
    }
    list.sort(lst::SortMode::Up);
    std::sort(expect.begin(), expect.end());
    EXPECT_EQ(values(list), expect);

    list.sort(lst::SortMode::Down);
    // Equal values cannot be told apart, so the reverse of the ascending vector equals the
    // descending order.
    std::reverse(expect.begin(), expect.end());
    EXPECT_EQ(values(list), expect);
}

// A plain add appends 5 at index 3 and resets the state to Unknown. findRef then scans linearly,
// so a missing key reports index 4, which equals count.
TEST_F(ListTest, AddMakesSearchLinear)
{
    ItemList list;
    fill(list, {10, 20, 30});
    list.sort();
    list.add(new Item(5));
    EXPECT_EQ(list.sortState(), lst::SortState::Unknown);

    lst::FindResult fr = list.findRef(5);
    EXPECT_TRUE(fr.success());
    EXPECT_EQ(fr.index(), 3);
    EXPECT_TRUE(fr.bruteForce());

    fr = list.findRef(7);
    EXPECT_TRUE(fr.failed());
    EXPECT_EQ(fr.index(), 4);
}

TEST_F(ListTest, BruteForceResultLeavesListUnsorted)
{
    ItemList list;
    fill(list, {10, 20, 30});
    list.sort();

    // Forcing brute force on a sorted list gives a linear result. A failed linear result points at
    // the end, index 3.
    lst::FindResult fr = list.findRef(25, lst::FindExtParams(lst::BruteForce::Yes));
    EXPECT_TRUE(fr.failed());
    EXPECT_TRUE(fr.bruteForce());
    EXPECT_EQ(fr.index(), 3);

    // A brute-force result is not a sort position: 25 is appended after 30, and the state drops to
    // Unknown.
    list.addInSort(new Item(25), fr);
    EXPECT_EQ(values(list), (std::vector<int> {10, 20, 30, 25}));
    EXPECT_EQ(list.sortState(), lst::SortState::Unknown);
}

TEST_F(ListTest, SearchEdges)
{
    ItemList list;
    // On an empty list, the search fails at index 0, and the result is not marked brute force.
    lst::FindResult fr = list.findRef(1);
    EXPECT_TRUE(fr.failed());
    EXPECT_EQ(fr.index(), 0);
    EXPECT_FALSE(fr.bruteForce());

    fill(list, {1, 2, 3});
    lst::FindExtParams params;
    // A start index equal to count scans nothing, so the search fails with index 3.
    params.startFindIndex = 3;
    fr = list.findRef(1, params);
    EXPECT_TRUE(fr.failed());
    EXPECT_EQ(fr.index(), 3);

    // Starting at 1 skips the first item, so key 1 is not found, but key 2 is found at index 1.
    params.startFindIndex = 1;
    EXPECT_TRUE(list.findRef(1, params).failed());
    EXPECT_EQ(list.findRef(2, params).index(), 1);

    // A comparator may abandon the search
    fr = list.findL([](const Item*) -> int { throw lst::BreakCompare(); });
    // The BreakCompare thrown on the first comparison ends the search as a failure whose index
    // equals count, 3.
    EXPECT_TRUE(fr.failed());
    EXPECT_EQ(fr.index(), 3);
}

// Sorting a single item changes only the recorded state.
TEST_F(ListTest, OneItemSortChangesOnlyState)
{
    ItemList list;
    list.add(new Item(7));
    list.sort(lst::SortMode::Down);
    EXPECT_EQ(list.sortState(), lst::SortState::Down);
    EXPECT_EQ(values(list), (std::vector<int> {7}));
}

TEST_F(ListTest, RemoveReleaseAndCompress)
{
    ItemList list;
    fill(list, {1, 2, 3, 4});

    // With CompressList::No the item is deleted (alive drops to 3), but its slot stays as a null,
    // so count stays 4.
    list.remove(1, lst::CompressList::No);
    EXPECT_EQ(list.count(), 4);
    EXPECT_EQ(list.item(1), nullptr);
    EXPECT_EQ(Item::alive, 3);

    list.compressList();
    EXPECT_EQ(values(list), (std::vector<int> {1, 3, 4}));

    // release hands the item back without deleting it, so the test must delete it itself.
    Item* item = list.release(0, lst::CompressList::Yes);
    EXPECT_EQ(item->value, 1);
    EXPECT_EQ(values(list), (std::vector<int> {3, 4}));
    delete item;

    list.removeCond([](Item* i) { return i->value == 4; });
    EXPECT_EQ(values(list), (std::vector<int> {3}));

    // replace deletes the old item, which leaves only the new one alive.
    list.replace(0, new Item(9));
    EXPECT_EQ(values(list), (std::vector<int> {9}));
    EXPECT_EQ(Item::alive, 1);

    // clear deletes every item but keeps the allocated capacity.
    list.clear();
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(Item::alive, 0);
    EXPECT_GT(list.capacity(), 0);
}

TEST_F(ListTest, InsertSwapAndCreate)
{
    ItemList list;
    fill(list, {1, 3});
    list.insert(new Item(2), 1);
    // An index past the end (10) and a negative index (-1) both append, which gives the order {1,
    // 2, 3, 4, 0}.
    list.insert(new Item(4), 10);
    list.insert(new Item(0), -1);
    EXPECT_EQ(values(list), (std::vector<int> {1, 2, 3, 4, 0}));

    ItemList other;
    // After the swap, other owns the five items and deletes them when it leaves scope.
    list.swap(other);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(other.count(), 5);

    // add() with no argument default-constructs an Item (value 0), stores it and returns it.
    Item* created = list.add();
    EXPECT_EQ(created->value, 0);
    EXPECT_EQ(list.count(), 1);
}

TEST_F(ListTest, NonOwningListErrors)
{
    Item a(1), b(2);
    {
        // With Container::No, remove and clear drop only the pointers, so a and b stay alive.
        // add() cannot create an item and throws ListExcept instead.
        ItemList list(lst::Container::No);
        list.add(&a);
        list.add(&b);
        list.remove(0);
        list.clear();
        try
        {
            list.add();
            FAIL() << "no exception";
        }
        catch (lst::ListExcept& e)
        {
            EXPECT_STREQ(e.what(),
                         "Function [add]: Impossible create object of the class. (Container::No)");
        }
    }
    // Both stack items still exist here. They are destroyed when the test body ends, before
    // TearDown checks the count.
    EXPECT_EQ(Item::alive, 2);
}
