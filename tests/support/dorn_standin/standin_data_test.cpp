// The stand-in's own arithmetic on golden values: the claim checksums, the
// reporting month of a line, the paging of claims and reference lists and
// the checksum of a received score

#include "standin_data.h"

#include <gtest/gtest.h>

using namespace communication::data;

namespace {

// Builds one claim line with GKEY taken from the text and a fresh random IDSL on each call, so the
// checksums below depend on the time marks alone.
DataItem line(const char* gkey, const QDateTime& mark, const char* otPer)
{
    DataItem d;
    d.GKEY = QUuidEx(QString(gkey));
    d.IDSL = QUuidEx(QUuid::createUuid());
    d.TIME_MARK = mark;
    d.OT_PER = otPer;
    return d;
}

// Marks are plain epoch milliseconds, so expected lists compare directly with
// TIME_MARK.toMSecsSinceEpoch().
QDateTime at(qint64 msecs)
{
    return QDateTime::fromMSecsSinceEpoch(msecs);
}

} // namespace

// For the first UUID the fields lie in memory as 33 22 11 00, 55 44, 77 66, then 88 99 aa bb cc dd
// ee ff. Read little-endian these are 0x6677445500112233 and 0xffeeddccbbaa9988, whose XOR is
// 0x99999999bbbbbbbb. The other cases pin single bytes, and all-ones words cancel to 0.
TEST(StandinData, ClaimValue)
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
        {"00000000-0000-0000-0100-000000000000", 1},
        {"00000000-0000-0000-0000-000000000001", 0x0100000000000000ull},
        {"12345678-9abc-def0-0000-000000000000", 0xdef09abc12345678ull},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dorn::claimValue(QUuid(QString(c.uuid))), c.value) << c.uuid;
}

// The three accepted forms give the first of the month; an impossible month, a one-digit month or
// any other text gives a null QDate.
TEST(StandinData, ReportingMonth)
{
    struct Case
    {
        const char* otPer;
        QDate month;
    };
    const Case cases[] = {
        {"2026-11", QDate(2026, 11, 1)},
        {"2026-11-17", QDate(2026, 11, 1)},
        {"11.2026", QDate(2026, 11, 1)},
        {"2026-13", QDate()},
        {"2026-1", QDate()},
        {"NA", QDate()},
        {"", QDate()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dorn::reportingMonth(c.otPer), c.month) << c.otPer;
}

// Lines are added out of order, and the October line and the unreadable OT_PER fall outside
// November. That leaves four lines, at 1000, 3000, 3000 and 4000, under the default
// After::Inclusive.
TEST(StandinData, ClaimsPagedFromTheMark)
{
    dorn::Claims claims;
    claims.add({
        line("00000000-0000-0000-0000-000000000004", at(4000), "2026-11"),
        line("00000000-0000-0000-0000-000000000001", at(1000), "2026-11"),
        line("00000000-0000-0000-0000-000000000003", at(3000), "2026-11"),
        line("00000000-0000-0000-0000-000000000002", at(3000), "2026-11"), // same mark
        line("00000000-0000-0000-0000-000000000009", at(2000), "2026-10"), // other month
        line("00000000-0000-0000-0000-000000000008", at(2500), "bad"),     // no month
    });
    const QDate begin {2026, 11, 1};
    const QDate end {2026, 11, 30};

    struct Case
    {
        qint64 mark;
        int count;
        QList<qint64> marks;
        quint64 remaining;
    };
    // remaining() ignores the page size: with count 2 the page holds two lines, yet four are still
    // left from mark 0.
    const Case cases[] = {
        {0, 10, {1000, 3000, 3000, 4000}, 4},
        {0, 2, {1000, 3000}, 4},
        {3000, 10, {3000, 3000, 4000}, 3}, // the mark itself is included
        {3001, 10, {4000}, 1},
        {4001, 10, {}, 0},
    };
    for (const Case& c : cases)
    {
        const QList<DataItem> page = claims.page(begin, end, at(c.mark), c.count);
        QList<qint64> marks;
        for (const DataItem& d : page)
            marks.append(d.TIME_MARK.toMSecsSinceEpoch());
        EXPECT_EQ(marks, c.marks) << c.mark << " " << c.count;
        EXPECT_EQ(claims.remaining(begin, end, at(c.mark)), c.remaining) << c.mark;
    }

    // Lines of equal mark are ordered by GKEY
    const QList<DataItem> all = claims.page(begin, end, at(0), 10);
    // GKEY ...02 was added after ...03 yet comes second, right after the 1000 line.
    EXPECT_EQ(all[1].GKEY, QUuidEx(QString("00000000-0000-0000-0000-000000000002")));

    // Checksum of the first `count` lines from the mark: the equal marks cancel
    EXPECT_EQ(claims.crc(begin, end, at(0), 4), quint64(1000 ^ 4000));
    // The first two lines give 1000 ^ 3000, and a count of 0 gives 0. A count past the single line
    // after 3001 gives just 4000.
    EXPECT_EQ(claims.crc(begin, end, at(0), 2), quint64(1000 ^ 3000));
    EXPECT_EQ(claims.crc(begin, end, at(0), 0), 0u);
    EXPECT_EQ(claims.crc(begin, end, at(3001), 100), 4000u);
    // A negative mark enters the XOR as its two's-complement bits, so -1 ms becomes all ones.
    EXPECT_EQ(dorn::timeMarkCrc({line("00000000-0000-0000-0000-000000000001", at(-1), "x")}),
              0xffffffffffffffffull);
}

// Under After::Strict a line exactly at the mark is left out, so mark 1000 skips the first line
// and leaves three.
TEST(StandinData, ClaimsStrictlyAfterTheMark)
{
    dorn::Claims claims;
    claims.setAfter(dorn::Claims::After::Strict);
    claims.add({
        line("00000000-0000-0000-0000-000000000001", at(1000), "2026-11"),
        line("00000000-0000-0000-0000-000000000003", at(3000), "2026-11"),
        line("00000000-0000-0000-0000-000000000002", at(3000), "2026-11"),
        line("00000000-0000-0000-0000-000000000004", at(4000), "2026-11"),
    });
    const QDate begin {2026, 11, 1};
    const QDate end {2026, 11, 30};

    struct Case
    {
        qint64 mark;
        int count;
        QList<qint64> marks;
        quint64 remaining;
    };
    const Case cases[] = {
        {0, 10, {1000, 3000, 3000, 4000}, 4},
        {1000, 2, {3000, 3000}, 3},
        {2999, 10, {3000, 3000, 4000}, 3},
        {3000, 10, {4000}, 1}, // the mark itself is left out
        {4000, 10, {}, 0},
    };
    for (const Case& c : cases)
    {
        const QList<DataItem> page = claims.page(begin, end, at(c.mark), c.count);
        QList<qint64> marks;
        for (const DataItem& d : page)
            marks.append(d.TIME_MARK.toMSecsSinceEpoch());
        EXPECT_EQ(marks, c.marks) << c.mark << " " << c.count;
        EXPECT_EQ(claims.remaining(begin, end, at(c.mark)), c.remaining) << c.mark;
    }
    // From 1000 the lines are 3000, 3000 and 4000: one line gives 3000, and three give 3000 ^ 3000
    // ^ 4000 = 4000.
    EXPECT_EQ(claims.crc(begin, end, at(1000), 1), 3000u);
    EXPECT_EQ(claims.crc(begin, end, at(1000), 3), 4000u);
}

// lpuPage starts at the given code, so the next page is asked for with the last code plus one.
// mkbPage starts after the given code, so the last code itself is passed, and an empty code starts
// from the beginning.
TEST(StandinData, ReferenceListsPaged)
{
    const dorn::NsiLists nsi {12};
    ASSERT_EQ(nsi.lpu.count(), 12);
    EXPECT_EQ(dorn::NsiLists(26000).mkb.count(), 26000);

    // Clinics from the code on, diagnoses after the code
    QList<NsiLpu> page = nsi.lpuPage(0, 5);
    ASSERT_EQ(page.count(), 5);
    page = nsi.lpuPage(page.last().code + 1, 5);
    ASSERT_EQ(page.count(), 5);
    EXPECT_EQ(page.first().code, nsi.lpu[5].code);
    EXPECT_EQ(nsi.lpuPage(nsi.lpu.last().code + 1, 5).count(), 0);

    const QList<NsiMkb> first = nsi.mkbPage(QString(), 5);
    ASSERT_EQ(first.count(), 5);
    const QList<NsiMkb> second = nsi.mkbPage(first.last().mkbCode, 100);
    EXPECT_EQ(first.count() + second.count(), nsi.mkb.count());
    EXPECT_GT(second.first().mkbCode, first.last().mkbCode);
}

// An empty score gives 0 for both count() and crc().
TEST(StandinData, ReceivedScoreChecksum)
{
    dorn::ReceivedScore score;
    EXPECT_EQ(score.count(), 0u);
    EXPECT_EQ(score.crc(), 0u);

    // Only IDSL is filled in, the one field these checks set.
    auto item = [](const char* uuid) {
        SendScoreItem i;
        i.IDSL = QUuidEx(QString(uuid));
        return i;
    };
    score.items = {
        item("00112233-4455-6677-8899-aabbccddeeff"),
        item("00112233-4455-6677-8899-aabbccddeeff"), // counted once
        item("00000000-0000-0000-0000-000000000000"), // nil: counted, adds 0
        item("00000001-0000-0000-0000-000000000000"),
        item("00000000-0000-0000-0100-000000000000"), // cancels the one before
    };
    // There are four distinct claims. 00000001-... puts 1 in the first word and ...-0100-... puts
    // 1 in the second, so the two cancel and the nil adds 0, leaving the first UUID's
    // 0x99999999bbbbbbbb.
    EXPECT_EQ(score.count(), 4u);
    EXPECT_EQ(score.crc(), 0x99999999bbbbbbbbull);
}
