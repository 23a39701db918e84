// Log filters and how a saver combines them

#include "shared/logger/filter.h"
#include "shared/logger/saver.h"

#include <gtest/gtest.h>

#include <sys/time.h>
#include <functional>

using namespace alog;

namespace {

using Mode = Filter::Mode;
using Check = Filter::Check;

// The message is stamped with the current time. The thread-context tests move tv_sec back to make
// a context look older.
Message record(Level level, const std::string& module, int32_t thread = 1,
               const std::string& file = "a.cpp", const std::string& func = "f")
{
    Message m;
    m.level = level;
    m.module = module;
    m.threadId = thread;
    m.file = file;
    m.func = func;
    gettimeofday(&m.timeVal, nullptr);
    return m;
}

// The setup runs before lock because a locked filter ignores its setters. Passing lockIt false
// leaves the filter unlocked, and check then reports NoLock.
template<typename F>
clife_ptr<F> makeFilter(Mode mode, const std::function<void(F&)>& setup, bool lockIt = true,
                        bool followContext = false)
{
    clife_ptr<F> f {new F};
    f->setName("f");
    f->setMode(mode);
    f->setFollowThreadContext(followContext);
    setup(*f);
    if (lockIt)
        f->lock();
    return f;
}

// Gives skipMessage to the tests
struct ProbeSaver : public Saver
{
    ProbeSaver() : Saver("probe", Debug2) {}
    static bool skip(const Message& m, const FilterList& l) { return skipMessage(m, l); }
    void flushImpl(const MessageList&) override {}
};

} // namespace

// An include module filter passes listed modules and fails others. A message with no module passes
// unless filtering of no-name modules is on. An exclude filter with an empty list passes
// everything. A level filter in include mode applies its level only to listed modules: Debug fails
// against Info, while unlisted modules pass. Exclude mode applies the level to the other modules
// instead. Level None lets even Debug2 through.
TEST(LoggerFilter, Kinds)
{
    auto transport = [](FilterModule& f) { f.addModule("Transport"); };
    auto transportNoName = [](FilterModule& f) {
        f.addModule("Transport");
        f.setFilteringNoNameModules(true);
    };
    auto levelInfo = [](FilterLevel& f) {
        f.addModule("Transport");
        f.setLevel(Info);
    };
    auto levelNone = [](FilterLevel& f) {
        f.addModule("Transport");
        f.setLevel(None);
    };

    struct Case
    {
        const char* name;
        FilterPtr filter;
        Message m;
        Check expected;
    };
    const Case cases[] = {
        {"include module hit", makeFilter<FilterModule>(Mode::Include, transport),
         record(Debug, "Transport"), Check::Success},
        {"include module miss", makeFilter<FilterModule>(Mode::Include, transport),
         record(Debug, "Application"), Check::Fail},
        {"no module passes", makeFilter<FilterModule>(Mode::Include, transport), record(Debug, ""),
         Check::Success},
        {"no module filtered", makeFilter<FilterModule>(Mode::Include, transportNoName),
         record(Debug, ""), Check::Fail},
        {"exclude empty list", makeFilter<FilterModule>(Mode::Exclude, [](FilterModule&) {}),
         record(Debug, "Any"), Check::Success},
        {"exclude module hit", makeFilter<FilterModule>(Mode::Exclude, transport),
         record(Debug, "Transport"), Check::Fail},
        {"level include listed", makeFilter<FilterLevel>(Mode::Include, levelInfo),
         record(Debug, "Transport"), Check::Fail},
        {"level include listed ok", makeFilter<FilterLevel>(Mode::Include, levelInfo),
         record(Info, "Transport"), Check::Success},
        {"level include other", makeFilter<FilterLevel>(Mode::Include, levelInfo),
         record(Debug, "Application"), Check::Success},
        {"level exclude other", makeFilter<FilterLevel>(Mode::Exclude, levelInfo),
         record(Debug, "Application"), Check::Fail},
        {"level exclude listed", makeFilter<FilterLevel>(Mode::Exclude, levelInfo),
         record(Debug, "Transport"), Check::Success},
        {"level none", makeFilter<FilterLevel>(Mode::Include, levelNone),
         record(Debug2, "Transport"), Check::Success},
        {"file include",
         makeFilter<FilterFile>(Mode::Include, [](FilterFile& f) { f.addFile("a.cpp"); }),
         record(Debug, "M", 1, "a.cpp"), Check::Success},
        {"file exclude",
         makeFilter<FilterFile>(Mode::Exclude, [](FilterFile& f) { f.addFile("a.cpp"); }),
         record(Debug, "M", 1, "a.cpp"), Check::Fail},
        {"func include miss",
         makeFilter<FilterFunc>(Mode::Include, [](FilterFunc& f) { f.addFunc("run"); }),
         record(Debug, "M", 1, "a.cpp", "stop"), Check::Fail},
        {"func exclude miss",
         makeFilter<FilterFunc>(Mode::Exclude, [](FilterFunc& f) { f.addFunc("run"); }),
         record(Debug, "M", 1, "a.cpp", "stop"), Check::Success},
        {"thread include",
         makeFilter<FilterThread>(Mode::Include, [](FilterThread& f) { f.addThread(10); }),
         record(Debug, "M", 10), Check::Success},
        {"thread include miss",
         makeFilter<FilterThread>(Mode::Include, [](FilterThread& f) { f.addThread(10); }),
         record(Debug, "M", 11), Check::Fail},
        {"error not filtered", makeFilter<FilterModule>(Mode::Include, transport),
         record(Error, "Application"), Check::MessError},
        {"unlocked", makeFilter<FilterModule>(Mode::Include, transport, false),
         record(Debug, "Application"), Check::NoLock},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.filter->check(c.m), c.expected) << c.name;

    FilterPtr judged = makeFilter<FilterModule>(Mode::Include, [](FilterModule& f) {
        f.addModule("Transport");
        f.setFilteringErrors(true);
    });
    // With filtering of errors on, an Error message is judged like any other, and Application is
    // not listed, so it fails.
    EXPECT_EQ(judged->check(record(Error, "Application")), Check::Fail);
}

TEST(LoggerFilter, SaverCombination)
{
    FilterPtr failApp = makeFilter<FilterModule>(Mode::Exclude, [](FilterModule& f) {
        f.addModule("Application");
    });
    FilterPtr passAll = makeFilter<FilterModule>(Mode::Exclude, [](FilterModule&) {});
    FilterPtr unlocked = makeFilter<FilterModule>(
        Mode::Include, [](FilterModule& f) { f.addModule("Other"); }, false);
    clife_ptr<FilterModule> errorsJudged {new FilterModule};
    errorsJudged->setFilteringErrors(true);
    errorsJudged->setMode(Mode::Exclude);
    errorsJudged->addModule("Application");
    errorsJudged->lock();

    FilterList list;
    // An empty filter list never skips a message.
    EXPECT_FALSE(ProbeSaver::skip(record(Debug, "Application"), list)) << "no filters";

    // The unlocked filter is passed over, passAll lets everything through, and failApp decides:
    // Transport is kept and Application is skipped.
    for (FilterPtr f : {unlocked, passAll, failApp})
    {
        f->add_ref();
        list.add(f.get());
    }
    EXPECT_FALSE(ProbeSaver::skip(record(Debug, "Transport"), list));
    EXPECT_TRUE(ProbeSaver::skip(record(Debug, "Application"), list));
    // an error record stops at the first locked filter that does not filter errors
    EXPECT_FALSE(ProbeSaver::skip(record(Error, "Application"), list));

    FilterList judging;
    errorsJudged->add_ref();
    judging.add(errorsJudged.get());
    passAll->add_ref();
    judging.add(passAll.get());
    // errorsJudged filters errors and excludes Application, so the Error message fails there and
    // is skipped even though passAll follows.
    EXPECT_TRUE(ProbeSaver::skip(record(Error, "Application"), judging));
}

// With follow-thread-context on, once a listed module passes on thread 10, later messages from
// thread 10 pass whatever their module. Thread 11 has no context, so its messages still fail.
TEST(LoggerFilter, IncludeThreadContext)
{
    auto sync = [](FilterModule& f) { f.addModule("SyncTrans"); };
    FilterPtr f = makeFilter<FilterModule>(Mode::Include, sync, true, true);

    EXPECT_EQ(f->check(record(Debug, "Other", 10)), Check::Fail);
    EXPECT_EQ(f->check(record(Debug, "SyncTrans", 10)), Check::Success);
    EXPECT_EQ(f->check(record(Debug, "Other", 10)), Check::Success);
    EXPECT_EQ(f->check(record(Debug, "Other", 11)), Check::Fail);

    // a context entered 4 seconds ago is forgotten, one 2 seconds ago is kept
    Message old = record(Debug, "SyncTrans", 20);
    // The context time is the timeVal of the message that entered it. removeIdsTimeoutThreads
    // drops the 4-second-old context on thread 20 but keeps the 2-second-old one on thread 21.
    old.timeVal.tv_sec -= 4;
    Message recent = record(Debug, "SyncTrans", 21);
    recent.timeVal.tv_sec -= 2;
    f->check(old);
    f->check(recent);
    f->removeIdsTimeoutThreads();
    EXPECT_EQ(f->check(record(Debug, "Other", 20)), Check::Fail);
    EXPECT_EQ(f->check(record(Debug, "Other", 21)), Check::Success);
}

// In exclude mode, a SyncTrans message puts thread 10 into context, so later Other messages on
// thread 10 fail as well. Thread 11 is unaffected.
TEST(LoggerFilter, ExcludeThreadContext)
{
    auto sync = [](FilterModule& f) { f.addModule("SyncTrans"); };
    FilterPtr f = makeFilter<FilterModule>(Mode::Exclude, sync, true, true);

    EXPECT_EQ(f->check(record(Debug, "Other", 10)), Check::Success);
    Message excluded = record(Debug, "SyncTrans", 10);
    excluded.timeVal.tv_sec -= 2;
    EXPECT_EQ(f->check(excluded), Check::Fail);
    // dropped only because of the context: the time does not restart
    EXPECT_EQ(f->check(record(Debug, "Other", 10)), Check::Fail);
    EXPECT_EQ(f->check(record(Debug, "Other", 11)), Check::Success);

    // a context 2 s old is kept
    f->removeIdsTimeoutThreads();
    EXPECT_EQ(f->check(record(Debug, "Other", 10)), Check::Fail);
    // one more than 3 s old is forgotten
    Message stale = record(Debug, "SyncTrans", 10);
    stale.timeVal.tv_sec -= 5;
    // A SyncTrans message on the thread again replaces the stored time, here with one 5 seconds
    // old, so the next cleanup removes the context.
    f->check(stale);
    f->removeIdsTimeoutThreads();
    EXPECT_EQ(f->check(record(Debug, "Other", 10)), Check::Success);
}

TEST(LoggerFilter, ThreadFilterIgnoresContextInSummary)
{
    FilterPtr f = makeFilter<FilterThread>(
        Mode::Include, [](FilterThread& t) { t.addThread(10); }, true, true);
    // setFollowThreadContext(true) was applied, yet a thread filter reports false here.
    EXPECT_FALSE(f->followThreadContext());
    // the decision still follows the context
    EXPECT_EQ(f->check(record(Debug, "M", 10)), Check::Success);
}

TEST(LoggerFilter, LockedSettingsDoNotChange)
{
    clife_ptr<FilterLevel> f {new FilterLevel};
    f->setName("before");
    f->setLevel(Warning);
    f->addModule("A");

    ProbeSaver saver;
    // addFilter locks the filter, so every setter call below is ignored.
    saver.addFilter(f);
    EXPECT_TRUE(f->locked());

    f->setName("after");
    f->setMode(Mode::Exclude);
    f->setFilteringErrors(true);
    f->setFollowThreadContext(true);
    f->addModule("B");
    f->setLevel(Debug);
    f->setFilteringNoNameModules(true);

    EXPECT_EQ(f->name(), "before");
    EXPECT_EQ(f->mode(), Mode::Include);
    EXPECT_FALSE(f->filteringErrors());
    EXPECT_FALSE(f->followThreadContext());
    EXPECT_EQ(f->modules(), std::set<std::string> {"A"});
    EXPECT_EQ(f->leve(), Warning);
    EXPECT_FALSE(f->filteringNoNameModules());
}

TEST(LoggerFilter, SaverFilterList)
{
    ProbeSaver saver;
    clife_ptr<FilterFile> a1 {new FilterFile};
    a1->setName("a");
    clife_ptr<FilterFile> a2 {new FilterFile};
    a2->setName("a");
    clife_ptr<FilterFile> b {new FilterFile};
    b->setName("b");

    // Adding a filter whose name is already present removes the old one and appends the new one,
    // so the order becomes b, a2.
    saver.addFilter(a1);
    saver.addFilter(b);
    saver.addFilter(a2); // replaces "a"
    FilterList list = saver.filters();
    ASSERT_EQ(list.count(), 2);
    EXPECT_EQ(list.item(0), b.get());
    EXPECT_EQ(list.item(1), a2.get());

    saver.removeFilter("b");
    EXPECT_EQ(saver.filters().count(), 1);
    saver.clearFilters();
    EXPECT_EQ(saver.filters().count(), 0);
}

// The filter is not locked here; addFilter locks it. Both savers hold the same object, so a
// context entered through s1 on thread 10 lets an Other message pass through s2.
TEST(LoggerFilter, SharedFilterKeepsOneContextTable)
{
    // the context entered while one saver filters counts for the other
    clife_ptr<FilterModule> f {new FilterModule};
    f->setName("sync");
    f->setFollowThreadContext(true);
    f->addModule("SyncTrans");
    ProbeSaver s1, s2;
    s1.addFilter(f);
    s2.addFilter(f);

    FilterList l1 = s1.filters();
    FilterList l2 = s2.filters();
    EXPECT_FALSE(ProbeSaver::skip(record(Debug, "SyncTrans", 10), l1));
    EXPECT_FALSE(ProbeSaver::skip(record(Debug, "Other", 10), l2));
}
