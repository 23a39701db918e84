// Failed and unreadable answers of the fund server during a month's
// synchronisation: the iteration fails with the exchange's or the reader's
// event and the planner serves the row again.

#include "sync_support.h"

using namespace test::service;

TEST(SyncFailedAnswers, FailedOrUnreadableAnswerFailsTheIterationWhichIsServedAgain)
{
    struct Case
    {
        const char* fault;
        const char* event;
    };
    const Case cases[] = {
        {"failed", "Произошла ошибка на стороне ДОРН сервера. Детали: Fault of the stand-in"},
        {"error", "Произошла ошибка на стороне ДОРН сервера. Детали: Fault of the stand-in"},
        {"unknown", "Ошибка разбора json-выражения полученного от ДОРН сервера"},
        {"broken-json", "Ошибка разбора json-выражения полученного от ДОРН сервера"},
    };
    for (const Case& c : cases)
        for (const Reading& reading : readings)
            checkAnswerFault(c.fault, c.event, reading);
}
