/*
 * Tests clife_ptr reference counting on clife_base objects, plus container_ptr, simple_ptr and
 * safe_singleton. g_alive counts the live Counted and Value objects. The ClifeTest fixture zeroes
 * it before each test and expects zero afterwards, so a leak or an extra delete fails the test.
 * The SafeSingletonTest cases skip the fixture, and their singletons outlive the tests.
 */
#include "shared/clife_base.h"
#include "shared/clife_ptr.h"
#include "shared/config/yaml_config.h"
#include "shared/container_ptr.h"
#include "shared/safe_singleton.h"
#include "shared/simple_ptr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

std::atomic<int> g_alive {0};

struct Counted : clife_base
{
    typedef clife_ptr<Counted> Ptr;
    Counted() { ++g_alive; }
    ~Counted() override { --g_alive; }
};

struct Derived : Counted
{
    typedef clife_ptr<Derived> Ptr;
};

struct Value
{
    Value() { ++g_alive; }
    explicit Value(int v) : value(v) { ++g_alive; }
    // The copy also counts, so copies made by the pointers under test keep g_alive balanced.
    Value(const Value& o) : value(o.value) { ++g_alive; }
    ~Value() { --g_alive; }
    int value = {0};
};

class ClifeTest : public ::testing::Test
{
protected:
    void SetUp() override { g_alive = 0; }
    void TearDown() override { EXPECT_EQ(g_alive, 0); }
};

} // namespace

TEST_F(ClifeTest, CountedObjectLivesWhileHeld)
{
    Counted::Ptr a {new Counted};
    EXPECT_EQ(a->clife_count(), 1u);
    {
        Counted::Ptr b = a;
        EXPECT_EQ(a->clife_count(), 2u);
        // Resetting a leaves b holding the object, so it stays alive; after a = b and b's scope
        // ends, the count is back to 1.
        a.reset();
        EXPECT_TRUE(a.empty());
        EXPECT_EQ(g_alive, 1);
        a = b;
    }
    EXPECT_EQ(g_alive, 1);
    EXPECT_EQ(a->clife_count(), 1u);
    a.reset();
    EXPECT_EQ(g_alive, 0);
}

TEST_F(ClifeTest, MoveAttachDetach)
{
    Counted::Ptr a {new Counted};
    Counted::Ptr b = std::move(a);
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(b->clife_count(), 1u);

    // detach hands the reference on, attach takes it back without adding one
    Counted* raw = b.detach();
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(raw->clife_count(), 1u);
    Counted::Ptr c;
    c.attach(raw);
    EXPECT_EQ(c->clife_count(), 1u);

    // Constructor without add_ref takes over a reference held by the caller
    raw->add_ref();
    Counted::Ptr d {raw, false};
    EXPECT_EQ(raw->clife_count(), 2u);

    // e and f share the Derived, giving a count of 2. After f = c, e drops to 1 and raw reaches 3:
    // c, d and f.
    Derived::Ptr e {new Derived};
    Counted::Ptr f = e;
    EXPECT_EQ(e->clife_count(), 2u);
    f = c;
    EXPECT_EQ(e->clife_count(), 1u);
    EXPECT_EQ(raw->clife_count(), 3u);
}

TEST_F(ClifeTest, ConcurrentReferences)
{
    Counted::Ptr a {new Counted};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([a] {
            for (int i = 0; i < 10000; ++i)
            {
                Counted::Ptr copy = a;
                (void) copy;
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(a->clife_count(), 1u);
}

TEST_F(ClifeTest, ContainerPtrOwnsOrNot)
{
    {
        container_ptr<Value> a {new Value(5)};
        container_ptr<Value> b = a;
        EXPECT_EQ(a.count(), 2u);
        a.reset();
        EXPECT_EQ(b->value, 5);
        EXPECT_EQ(g_alive, 1);
    }
    EXPECT_EQ(g_alive, 0);

    Value outside {7};
    {
        // The true second argument leaves outside undeleted: after this scope g_alive is still 1,
        // which is outside itself.
        container_ptr<Value> fake {&outside, true};
        container_ptr<Value> copy = fake;
        EXPECT_EQ(copy->value, 7);
    }
    EXPECT_EQ(g_alive, 1);
}

TEST_F(ClifeTest, ContainerPtrJoinBlock)
{
    {
        // create_join_ptr passes its arguments to Value's constructor; with none, value is 0.
        // After b = a, b's old Value is gone, and the move leaves a empty with a count still of 2.
        auto a = container_ptr<Value>::create_join_ptr(42);
        auto b = container_ptr<Value>::create_join_ptr();
        EXPECT_EQ(a->value, 42);
        EXPECT_EQ(b->value, 0);
        b = a;
        EXPECT_EQ(g_alive, 1);
        EXPECT_EQ(b->value, 42);
        EXPECT_EQ(a.count(), 2u);
        container_ptr<Value> c = std::move(a);
        EXPECT_TRUE(a.empty());
        EXPECT_EQ(c.count(), 2u);
    }
    EXPECT_EQ(g_alive, 0);
}

TEST_F(ClifeTest, SimplePtrOwnership)
{
    simple_ptr<Value> a {new Value(1)};
    // Reset deletes Value(1), so only Value(2) remains.
    a.reset(new Value(2));
    EXPECT_EQ(g_alive, 1);
    simple_ptr<Value> b = std::move(a);
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(b->value, 2);

    Value* raw = b.release();
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(g_alive, 1);
    // release gave up ownership, so the test deletes the object itself to end with g_alive at
    // zero.
    delete raw;
}

namespace {

struct SlowSingleton
{
    SlowSingleton()
    {
        ++created;
        // The sleep keeps construction open long enough for the eight threads' first calls to
        // overlap.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    static std::atomic<int> created;
};
std::atomic<int> SlowSingleton::created {0};

struct Throwing
{
    Throwing()
    {
        // Only the first attempt throws, because attempts is 0 just once.
        if (attempts++ == 0)
            throw std::runtime_error("first attempt fails");
    }
    static int attempts;
};
int Throwing::attempts = 0;

struct Held : clife_base
{
    typedef clife_ptr<Held> Ptr;
};

} // namespace

TEST(SafeSingletonTest, ConcurrentFirstCallsGetOneObject)
{
    std::vector<std::thread> threads;
    std::vector<SlowSingleton*> seen(8, nullptr);
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&seen, i] { seen[i] = &safe_singleton<SlowSingleton, 0>(); });
    for (std::thread& t : threads)
        t.join();

    EXPECT_EQ(SlowSingleton::created, 1);
    for (SlowSingleton* p : seen)
        EXPECT_EQ(p, seen[0]);
}

TEST(SafeSingletonTest, IndexGivesSeparateInstances)
{
    // Index 0 and index 1 give separate instances, while a repeated index gives the same one.
    YamlConfig& a = safe_singleton<YamlConfig, 0>();
    YamlConfig& b = safe_singleton<YamlConfig, 1>();
    EXPECT_NE(&a, &b);
    YamlConfig& again = safe_singleton<YamlConfig, 0>();
    EXPECT_EQ(&a, &again);
}

TEST(SafeSingletonTest, FailedConstructionIsRetried)
{
    EXPECT_THROW(safe_singleton<Throwing>(), std::runtime_error);
    EXPECT_NO_THROW(safe_singleton<Throwing>());
    EXPECT_EQ(Throwing::attempts, 2);
}

TEST(SafeSingletonTest, PtrHoldsOneReference)
{
    // The stored pointer holds one reference; the copy below adds a second.
    Held::Ptr& p = safe_singleton_ptr<Held, 3>();
    ASSERT_FALSE(p.empty());
    EXPECT_EQ(p->clife_count(), 1u);
    Held::Ptr copy = safe_singleton_ptr<Held, 3>();
    EXPECT_EQ(copy.get(), p.get());
    EXPECT_EQ(p->clife_count(), 2u);
}
