// An iteration that ended at the buffer limit inside a group of lines of one
// time mark and was never followed by its next one: the month is completed
// later with every line of the group, under both readings of "after a mark".

#include "sync_support.h"

using namespace test::service;

TEST(SyncMarks, IterationEndedInsideAGroupIsCompletedLater)
{
    // The link drops at the first remainder count after an iteration that
    // stopped at the buffer limit; the month's check after the reconnect
    // finds the lines of the newest stored mark still on the server
    const MarkCase cases[] = {
        {"one line, then two of one mark; packet and buffer of 2",
         {1, 2},
         2,
         2,
         "drop-link:SyncDataCount:1"},
        {"groups of 11, packets of 50, buffer of 100",
         {11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11},
         50,
         100,
         "drop-link:SyncDataCount:1"},
    };
    for (const MarkCase& c : cases)
        for (const Reading& reading : readings)
            checkMonthMirroredWhole(c, reading);
}
