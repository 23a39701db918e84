// The fund server pages by time mark alone. Lines that share one mark are
// mirrored whole under both readings of "after a mark": a group larger than
// a packet, one larger than the buffer, and a month of one mark.

#include "sync_support.h"

using namespace test::service;

TEST(SyncGroups, GroupsOfOneMarkLargerThanAPacket)
{
    const MarkCase cases[] = {
        {"150 of one mark among 70 others, packets of 100",
         {10, 10, 10, 5, 150, 10, 10, 10, 5},
         100,
         1000,
         {}},
        {"250 of one mark, buffer of 200", {20, 250, 20}, 100, 200, {}},
        {"the whole month one mark", {300}, 100, 500, {}},
    };
    for (const MarkCase& c : cases)
        for (const Reading& reading : readings)
            checkMonthMirroredWhole(c, reading);
}
