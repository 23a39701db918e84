// Wrong answers of the fund server during a month's synchronisation: the
// exchange rejects them with its event, the iteration fails and nothing of
// it is kept, and the planner serves the row again.

#include "sync_support.h"

using namespace test::service;

TEST(SyncAnswers, WrongAnswerFailsTheIterationWhichIsServedAgain)
{
    struct Case
    {
        const char* fault;
        const char* event;
    };
    const Case cases[] = {
        {"wrong-id", "ДОРН сервер вернул ответ с неверным идентификатором. Ожидалось: "},
        {"wrong-command",
         "ДОРН сервер вернул ответ на другую команду. Ожидалось: GetSyncData."
         " Получено: SyncDataCount"},
        {"wrong-type", "ДОРН сервер вернул ответ неверного типа для команды GetSyncData"},
    };
    for (const Case& c : cases)
        for (const Reading& reading : readings)
            checkAnswerFault(c.fault, c.event, reading);
}
