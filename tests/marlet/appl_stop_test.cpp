// Stop of the service: a stop signal ends the event loop at the next tick
// of the 1000 ms timer with exit code 0.

#include "appl_test_support.h"
#include "marlet_start.h"

#include <QElapsedTimer>
#include <QTimer>

#include <csignal>

TEST(ApplStop, SignalEndsTheLoop)
{
    test::LogCapture::Ptr log = test::LogCapture::attach(alog::Debug,
                                                         test::LogCapture::Form::Module);

    // A safety net: the loop must not outlive this
    QTimer::singleShot(5000, &test::appl(), [] { test::appl().exit(99); });

    QTimer::singleShot(100, &test::appl(), [] { stopProgramHandler(SIGTERM); });
    QElapsedTimer timer;
    timer.start();
    const int exitCode = test::appl().exec();

    EXPECT_EQ(exitCode, 0);
    EXPECT_LT(timer.elapsed(), 2000);
    EXPECT_TRUE(Application::isStopped());
    EXPECT_TRUE(log->contains("Signal SIGTERM is received. Program will be stopped"));
    log->detach();
}
