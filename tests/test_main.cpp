#include <QCoreApplication>
#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

// Names on the standard error a test that runs past a limit, or a program
// that has not ended that long after its last test, with the stacks of its
// threads where gdb is at hand: a program that ctest stops at its time limit
// then still tells where it waited. The watching thread is detached, so that
// it also sees the program's exit (leak check, static destructors).
class Watchdog : public ::testing::EmptyTestEventListener
{
public:
    explicit Watchdog(std::chrono::seconds limit) : _state(std::make_shared<State>())
    {
        std::thread([state = _state, limit] { watch(*state, limit); }).detach();
    }

    void OnTestStart(const ::testing::TestInfo& info) override
    {
        arm(std::string(info.test_suite_name()) + "." + info.name() + ": still running");
    }

    void OnTestEnd(const ::testing::TestInfo&) override { arm(std::string()); }

    void OnTestProgramEnd(const ::testing::UnitTest&) override { arm("the program has not ended"); }

private:
    struct State
    {
        std::mutex lock;
        std::string what; // empty: nothing is watched
        std::chrono::steady_clock::time_point since;
    };

    void arm(const std::string& what)
    {
        std::lock_guard<std::mutex> locker {_state->lock};
        _state->what = what;
        _state->since = std::chrono::steady_clock::now();
    }

    static void watch(State& state, std::chrono::seconds limit)
    {
        for (;;)
        {
            std::this_thread::sleep_for(std::chrono::seconds(5));
            std::string what;
            {
                std::lock_guard<std::mutex> locker {state.lock};
                if (state.what.empty() || std::chrono::steady_clock::now() - state.since < limit)
                    continue;
                what.swap(state.what);
            }
            fprintf(stderr, "%s after %lld s\n", what.c_str(),
                    static_cast<long long>(limit.count()));
            fflush(stderr);
            dumpStacks();
        }
    }

    static void dumpStacks()
    {
        if (system("command -v gdb >/dev/null 2>&1") != 0)
            return;
        prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
        const std::string command = "gdb -p " + std::to_string(getpid())
                                    + " -batch -nx -ex 'thread apply all bt' 1>&2 2>/dev/null";
        if (system(command.c_str()) != 0)
            fprintf(stderr, "gdb could not read the stacks\n");
    }

    std::shared_ptr<State> _state;
};

} // namespace

int main(int argc, char** argv)
{
    setlocale(LC_NUMERIC, "C");
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    // ctest stops a program after 600 s; a test near that is named first
    ::testing::UnitTest::GetInstance()->listeners().Append(new Watchdog(std::chrono::seconds(480)));
    return RUN_ALL_TESTS();
}
