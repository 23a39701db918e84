// The pauses of planning rows whose synchronisation failed, on an injected
// clock: doubling from the first pause up to the cap, forgotten on success,
// on a reset and when the row changes; other rows are not held up.

#include "sync/sync_backoff.h"

#include <gtest/gtest.h>

using namespace std::chrono;
using task::SyncBackoff;

namespace {

struct FakeClock
{
    SyncBackoff::TimePoint now = SyncBackoff::TimePoint(hours(1));
    SyncBackoff::Clock clock()
    {
        return [this] { return now; };
    }
};

const QUuidEx rowA {QString("00000000-0000-0000-0000-00000000000a")};
const QUuidEx rowB {QString("00000000-0000-0000-0000-00000000000b")};

} // namespace

TEST(SyncBackoff, PausesDoubleUpToTheCap)
{
    FakeClock fake;
    SyncBackoff backoff {fake.clock()};
    backoff.setPauses(seconds(5), seconds(300));

    const qint64 expected[] = {5, 10, 20, 40, 80, 160, 300, 300, 300};
    for (qint64 pause : expected)
    {
        EXPECT_TRUE(backoff.due(rowA, "s"));
        EXPECT_EQ(backoff.failed(rowA, "s"), seconds(pause));
        EXPECT_EQ(backoff.untilNext(), seconds(pause));

        // Not served a millisecond early; the other row goes on meanwhile
        fake.now += seconds(pause) - milliseconds(1);
        EXPECT_FALSE(backoff.due(rowA, "s")) << pause;
        EXPECT_TRUE(backoff.due(rowB, "s"));
        EXPECT_EQ(backoff.untilNext(), milliseconds(1));
        fake.now += milliseconds(1);
    }
    EXPECT_EQ(backoff.failures(rowA), int(std::size(expected)));
    EXPECT_EQ(backoff.pause(1000), seconds(300));
}

TEST(SyncBackoff, ForgottenOnSuccessResetChangeOrWhenNoLongerPlanned)
{
    struct Case
    {
        const char* name;
        std::function<void(SyncBackoff&)> action;
        bool dueAfter;
    };
    const Case cases[] = {
        {"nothing", [](SyncBackoff&) {}, false},
        {"success", [](SyncBackoff& b) { b.succeeded(rowA); }, true},
        {"reset (synchronise now)", [](SyncBackoff& b) { b.reset(); }, true},
        {"row no longer planned", [](SyncBackoff& b) { b.retain({rowB}); }, true},
        {"another row planned only", [](SyncBackoff& b) { b.retain({rowA}); }, false},
    };
    for (const Case& c : cases)
    {
        FakeClock fake;
        SyncBackoff backoff {fake.clock()};
        backoff.setPauses(seconds(5), seconds(300));
        backoff.failed(rowA, "s");
        backoff.failed(rowA, "s");
        c.action(backoff);
        EXPECT_EQ(backoff.due(rowA, "s"), c.dueAfter) << c.name;
        EXPECT_EQ(backoff.failures(rowA), c.dueAfter ? 0 : 2) << c.name;
    }

    // A row whose state changed (its progress, its period) is due at once
    // and starts again from the first pause
    FakeClock fake;
    SyncBackoff backoff {fake.clock()};
    backoff.setPauses(seconds(5), seconds(300));
    backoff.failed(rowA, "s");
    backoff.failed(rowA, "s");
    EXPECT_FALSE(backoff.due(rowA, "s"));
    EXPECT_TRUE(backoff.due(rowA, "t"));
    EXPECT_EQ(backoff.failed(rowA, "t"), seconds(5));
    EXPECT_EQ(backoff.untilNext(), seconds(5));
}
