// The transfer checksums agreed with the fund server, the planner's
// percentage and the score sender's back-off, on golden values

#include "sync/checksum.h"
#include "sync/send_score.h"
#include "sync/sync_plan.h"

#include <gtest/gtest.h>

// Each case pins dornsync::uuidValue of a parsed UUID to a fixed 64-bit value. The cases with a
// single nonzero byte fix where each byte position lands, so any change in byte order breaks one
// of them.
TEST(SyncChecksum, ClaimIdentifierValue)
{
    struct Case
    {
        const char* uuid;
        quint64 value;
    };
    const Case cases[] = {
        {"00112233-4455-6677-8899-aabbccddeeff", 0x99999999bbbbbbbbull},
        {"00000000-0000-0000-0000-000000000000", 0},
        {"ffffffff-ffff-ffff-ffff-ffffffffffff", 0},
        {"00000001-0000-0000-0000-000000000000", 1},
        // b0 of the last 8 bytes is the least significant byte
        {"00000000-0000-0000-0100-000000000000", 1},
        {"00000000-0000-0000-0000-000000000001", 0x0100000000000000ull},
        {"00000000-0001-0000-0000-000000000000", 0x0000000100000000ull},
        {"00000000-0000-0001-0000-000000000000", 0x0001000000000000ull},
        {"12345678-9abc-def0-0000-000000000000", 0xdef09abc12345678ull},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dornsync::uuidValue(QUuid(QString(c.uuid))), c.value) << c.uuid;

    // Equal values cancel out in the XOR
    EXPECT_EQ(dornsync::uuidValue(QUuid(QString("00000001-0000-0000-0000-000000000000")))
                  ^ dornsync::uuidValue(QUuid(QString("00000000-0000-0000-0100-000000000000"))),
              0u);
}

// timeMarkValue gives the milliseconds since the epoch as an unsigned 64-bit pattern:
// 1234567890123 stays as it is and -1 becomes all ones.
TEST(SyncChecksum, TimeMarkValue)
{
    struct Case
    {
        qint64 msecs;
        quint64 value;
    };
    const Case cases[] = {
        {0, 0},
        {1234567890123, 1234567890123ull},
        {1, 1},
        // Before the epoch: the two's-complement pattern
        {-1, 0xffffffffffffffffull},
        {-2208999600000, 0xfffffdfdad5d1080ull},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dornsync::timeMarkValue(QDateTime::fromMSecsSinceEpoch(c.msecs)), c.value)
            << c.msecs;

    // A local time stands for its instant
    const QDateTime local {QDate(2021, 3, 1), QTime(12, 0, 0, 250)};
    // A QDateTime in local time must give the mark of its epoch instant, whatever the zone of the
    // machine running the test.
    EXPECT_EQ(dornsync::timeMarkValue(local), quint64(local.toMSecsSinceEpoch()));
}

// The percentage is the days from begin to current over the days from begin to end, cut down to a
// whole number. 1 January to 31 March spans 89 days, so 31 January (30 days) gives 3000 / 89 =
// 33.7, kept as 33, and 28 February (58 days) gives 65.
TEST(SyncPlanner, PeriodPercent)
{
    struct Case
    {
        QDate begin, end, current;
        qint32 percent;
    };
    const Case cases[] = {
        {QDate(2021, 1, 1), QDate(2021, 3, 31), QDate(2021, 1, 31), 33}, // 30 of 89 days
        {QDate(2021, 1, 1), QDate(2021, 3, 31), QDate(2021, 1, 1), 0},
        {QDate(2021, 1, 1), QDate(2021, 3, 31), QDate(2021, 2, 28), 65}, // 58 of 89
        {QDate(2021, 1, 1), QDate(2021, 3, 31), QDate(2021, 3, 31), 100},
        {QDate(2021, 1, 1), QDate(2021, 1, 31), QDate(2021, 1, 31), 100},
        // A period of one day
        {QDate(2021, 1, 1), QDate(2021, 1, 1), QDate(2021, 1, 1), 100},
        {QDate(2021, 1, 2), QDate(2021, 1, 2), QDate(2021, 1, 1), 0},
    };
    // A one-day period gives 100 when current is its day and 0 when current lies before it, so a
    // zero-day span still yields a value.
    for (const Case& c : cases)
        EXPECT_EQ(task::periodPercent(c.begin, c.end, c.current), c.percent)
            << c.begin.toString(Qt::ISODate).toStdString() << " "
            << c.current.toString(Qt::ISODate).toStdString();
}

// The pause is 60 seconds for zero or one failure and doubles with each further one, 60 * 2^(n-1):
// six failures give 1920, and seven would give 3840, which is cut to the 3600 cap. The cap still
// holds at 1000 failures.
TEST(SendScoreSender, BackoffGrowsFromOneMinute)
{
    struct Case
    {
        int failures;
        qint64 seconds;
    };
    const Case cases[] = {
        {0, 60},  {1, 60},   {2, 120},  {3, 240},  {4, 480},
        {5, 960}, {6, 1920}, {7, 3600}, {8, 3600}, {1000, 3600},
    };
    for (const Case& c : cases)
        EXPECT_EQ(task::SendScore::backoff(c.failures).count(), c.seconds) << c.failures;
}
