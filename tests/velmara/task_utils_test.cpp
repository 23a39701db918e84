/*
 * Tests task helpers: how RetInfo compares and copies, the learn and score periods, month-day
 * helpers, conversions of SQL values and texts, and the stepping of the next run time. Period
 * tests depend on taskClock(). ClockGuard pins that clock to a given moment for one case and
 * clears it when the case ends. Each table test loops over cases, and each expectation carries the
 * case name or date so a failing row can be identified.
 */
#include "test_support.h"

#include <gtest/gtest.h>

#include "tasks/clock.h"
#include "tasks/ret_info.h"
#include "tasks/scheduler.h"
#include "tasks/utils.h"
#include "xgb/features.h"

#include <QSqlField>
#include <QSqlRecord>

#include <cmath>

using namespace task;
using communication::data::TimeRange;

namespace {

// Builds a local date and time. The time parts default to zero, so at(2024, 5, 1) is midnight of
// that day.
QDateTime at(int y, int m, int d, int h = 0, int min = 0, int s = 0)
{
    return QDateTime(QDate(y, m, d), QTime(h, min, s));
}

// The fixed clock of one test
struct ClockGuard
{
    explicit ClockGuard(const QDateTime& now) { taskClock().set(now); }
    // Resets the clock to a null QDateTime when the guard leaves scope, so a fixed moment does not
    // carry over into the next case or test.
    ~ClockGuard() { taskClock().set(QDateTime()); }
};

} // namespace

// Without an explicit flag, NeedSync equals the Yes variant and Success equals None with No. Undef
// is not a success and negates to true, Interrupt is critical, and Defered carries code 202.
TEST(TaskRetInfo, EqualityComparesCodeAndCriticalFlag)
{
    EXPECT_TRUE(RetInfo(RetInfo::NeedSync) == RetInfo(RetInfo::NeedSync, RetInfo::Yes));
    EXPECT_FALSE(RetInfo(RetInfo::NeedSync) == RetInfo(RetInfo::NeedSync, RetInfo::No));
    EXPECT_TRUE(RetInfo(RetInfo::Success) == RetInfo(RetInfo::None));
    EXPECT_TRUE(RetInfo(RetInfo::Success) == RetInfo(RetInfo::None, RetInfo::No));
    EXPECT_FALSE(RetInfo(RetInfo::Undef).isSuccess());
    EXPECT_TRUE(!RetInfo(RetInfo::Undef));
    EXPECT_TRUE(RetInfo(RetInfo::Interrupt).isCritical());
    EXPECT_TRUE(RetInfo(RetInfo::Sql).correspond(RetInfo::Sql));
    EXPECT_EQ(RetInfo(RetInfo::Defered).code(), 202);
}

// Reassigning the copy b must leave a unchanged. A moved-from RetInfo still reports its code.
TEST(TaskRetInfo, CopiesShareAndAssignmentReplacesOnlyTheTarget)
{
    const RetInfo a(RetInfo::Sql);
    RetInfo b = a;
    b = RetInfo(RetInfo::NoData);
    EXPECT_EQ(a.code(), RetInfo::Sql);
    EXPECT_EQ(b.code(), RetInfo::NoData);

    RetInfo c(RetInfo::Dorn);
    RetInfo d = std::move(c);
    EXPECT_EQ(d.code(), RetInfo::Dorn);
    EXPECT_EQ(c.code(), RetInfo::Dorn); // a moved-from value keeps its value
}

// The period ends with the month two before today, and rel adds earlier months. Today 2024-03-15
// with rel 0 gives Jan 1 to Jan 31. Today 2024-02-20 with rel 2 ends with December 2023 and starts
// two months earlier, on Oct 1. Both bounds are at midnight.
TEST(TaskPeriods, LearnPeriodTable)
{
    struct Case
    {
        QDate today;
        quint16 rel;
        QDate begin;
        QDate end;
    };
    const Case cases[] = {
        {{2024, 3, 15}, 0, {2024, 1, 1}, {2024, 1, 31}},
        {{2024, 1, 10}, 0, {2023, 11, 1}, {2023, 11, 30}},
        {{2024, 4, 5}, 0, {2024, 2, 1}, {2024, 2, 29}},
        {{2023, 4, 5}, 0, {2023, 2, 1}, {2023, 2, 28}},
        {{2024, 2, 20}, 2, {2023, 10, 1}, {2023, 12, 31}},
        {{2024, 3, 1}, 11, {2023, 2, 1}, {2024, 1, 31}},
    };
    for (const Case& c : cases)
    {
        // 13:45 checks that the time of day is dropped from both bounds.
        ClockGuard clock {QDateTime(c.today, QTime(13, 45))};
        TimeRange period;
        initLearnPeriod(period, c.rel);
        EXPECT_EQ(period.begin, QDateTime(c.begin, QTime(0, 0)))
            << c.today.toString().toStdString();
        EXPECT_EQ(period.end, QDateTime(c.end, QTime(0, 0))) << c.today.toString().toStdString();
    }
}

// The score period is the whole previous month. On 2023-03-31 it is Feb 1 to Feb 28, with no
// overflow from day 31. 23:59 checks that late times do not move the dates.
TEST(TaskPeriods, ScorePeriodTable)
{
    struct Case
    {
        QDate today;
        QDate begin;
        QDate end;
    };
    const Case cases[] = {
        {{2024, 3, 15}, {2024, 2, 1}, {2024, 2, 29}},
        {{2024, 1, 10}, {2023, 12, 1}, {2023, 12, 31}},
        {{2023, 3, 31}, {2023, 2, 1}, {2023, 2, 28}},
    };
    for (const Case& c : cases)
    {
        ClockGuard clock {QDateTime(c.today, QTime(23, 59))};
        TimeRange period;
        initScorePeriod(period);
        EXPECT_EQ(period.begin, QDateTime(c.begin, QTime(0, 0)));
        EXPECT_EQ(period.end, QDateTime(c.end, QTime(0, 0)));
    }
}

TEST(TaskPeriods, MonthDays)
{
    EXPECT_EQ(firstDay(at(2024, 2, 17, 10)), QDate(2024, 2, 1));
    EXPECT_EQ(lastDay(at(2024, 2, 17, 10)), QDate(2024, 2, 29));
    EXPECT_EQ(lastDay(at(2023, 2, 1)), QDate(2023, 2, 28));
    EXPECT_EQ(lastDay(at(2023, 4, 30, 23, 59)), QDate(2023, 4, 30));
    // A null input gives a null date, not a date in some default month.
    EXPECT_TRUE(firstDay(QDateTime()).isNull());
    EXPECT_TRUE(lastDay(QDateTime()).isNull());
    EXPECT_EQ(dateOnly(at(2024, 5, 6, 7, 8, 9)), at(2024, 5, 6));
}

// Reads a field by name and rounds to five decimals. 0.123456 becomes 0.12346, and ±0.015625 (×1e5
// = ±1562.5) becomes ±0.01563, so halves round away from zero. Numeric text converts, while other
// text, bool, uint, null values and unknown names give 0. The name "D1  " with trailing spaces
// still finds D1.
TEST(TaskConversions, ToFloatRoundsToFiveDecimals)
{
    QSqlRecord r;
    auto add = [&](const QString& name, QMetaType type, const QVariant& value) {
        QSqlField f(name, type);
        f.setValue(value);
        r.append(f);
    };
    add("D1", QMetaType::fromType<double>(), 0.123456);
    add("D2", QMetaType::fromType<double>(), 0.015625);
    add("D3", QMetaType::fromType<double>(), -0.015625);
    add("T1", QMetaType::fromType<QString>(), QString("abc"));
    add("T2", QMetaType::fromType<QString>(), QString("0.25"));
    add("B1", QMetaType::fromType<bool>(), true);
    add("I1", QMetaType::fromType<int>(), 7);
    add("L1", QMetaType::fromType<qlonglong>(), qlonglong(-3));
    add("U1", QMetaType::fromType<uint>(), 5u);
    // A typed QVariant without a value: a null double field.
    add("N1", QMetaType::fromType<double>(), QVariant(QMetaType::fromType<double>()));

    struct Case
    {
        const char* name;
        float value;
    };
    const Case cases[] = {
        {"D1", 0.12346f}, {"D2", 0.01563f}, {"D3", -0.01563f}, {"T1", 0.f},
        {"T2", 0.25f},    {"B1", 0.f},      {"I1", 7.f},       {"L1", -3.f},
        {"U1", 0.f},      {"N1", 0.f},      {"MISSING", 0.f},  {"D1  ", 0.12346f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(toFloat(r, c.name), c.value) << c.name;
}

// Only the exact texts "", "NA" and "None" give a null of the target type. Other case or spacing,
// and any other text, passes through unchanged and non-null.
TEST(TaskConversions, NoValueTextsGiveTypedNulls)
{
    struct Case
    {
        QVariant (*func)(const QString&);
        QMetaType type;
    };
    const Case cases[] = {
        {&toVarchar, QMetaType::fromType<QString>()},  {&toSmallint, QMetaType::fromType<int>()},
        {&toDate, QMetaType::fromType<QDate>()},       {&toDouble, QMetaType::fromType<double>()},
        {&toBigint, QMetaType::fromType<qlonglong>()},
    };
    for (const Case& c : cases)
    {
        for (const char* text : {"", "NA", "None"})
        {
            const QVariant v = c.func(QString(text));
            EXPECT_TRUE(v.isNull()) << text;
            EXPECT_EQ(v.metaType(), c.type) << text;
        }
        for (const char* text : {"na", "none", " ", "NA ", "12"})
        {
            const QVariant v = c.func(QString(text));
            EXPECT_FALSE(v.isNull()) << text;
            EXPECT_EQ(v.toString(), QString(text));
        }
    }
}

TEST(TaskConversions, NumbersAndSeconds)
{
    // The value is cut to 16 bits: 70000 − 65536 = 4464, and 40000 − 65536 = −25536.
    EXPECT_EQ(toSmallint(70000), QVariant(4464));
    EXPECT_EQ(toSmallint(40000), QVariant(-25536));
    EXPECT_EQ(toVarchar(12).metaType(), QMetaType::fromType<int>());
    EXPECT_EQ(toDouble(1.5), QVariant(1.5));

    // Zero seconds means no date, but the null still has the QDate type.
    const QVariant none = toDate(0);
    EXPECT_TRUE(none.isNull());
    EXPECT_EQ(none.metaType(), QMetaType::fromType<QDate>());
    // The tests run in Europe/Moscow, ahead of UTC
    EXPECT_EQ(toDate(86400), QVariant(QDate(1970, 1, 2)));
    // −1 is 23:59:59 UTC on Dec 31, which is already Jan 1 locally.
    EXPECT_EQ(toDate(-1), QVariant(QDate(1970, 1, 1)));
}

// Steps from the due time by the regularity until the result is after now. At 10:15 hourly with
// now 13:40, the result is 14:15, and a step landing exactly on now moves one more. Hours take
// precedence over days. Months clamp to the month end (Jan 31 → Feb 29), and the next step starts
// from the clamped day (→ Mar 29). With zero regularity a past due time gives null, and a negative
// regularity gives null too. A null due time falls back to the run time, then to now.
TEST(TaskNextRun, SteppingTable)
{
    struct Case
    {
        const char* name;
        QDateTime next;
        QDateTime run;
        qint16 month, day, hour;
        QDateTime now;
        QDateTime expected;
    };
    const Case cases[] = {
        {"hourly",
         at(2024, 5, 1, 10, 15),
         {},
         0,
         0,
         1,
         at(2024, 5, 1, 13, 40),
         at(2024, 5, 1, 14, 15)},
        {"hourly on the due time",
         at(2024, 5, 1, 10),
         {},
         0,
         0,
         1,
         at(2024, 5, 1, 12),
         at(2024, 5, 1, 13)},
        {"hour wins over day",
         at(2024, 5, 1, 10, 15),
         {},
         0,
         1,
         1,
         at(2024, 5, 1, 13, 40),
         at(2024, 5, 1, 14, 15)},
        {"three-hourly", at(2024, 5, 1, 10), {}, 0, 0, 3, at(2024, 5, 1, 13, 40), at(2024, 5, 1, 16)},
        {"daily", at(2024, 5, 1, 2), {}, 0, 1, 0, at(2024, 5, 2, 1), at(2024, 5, 2, 2)},
        {"daily, later in the day",
         at(2024, 5, 1, 2),
         {},
         0,
         1,
         0,
         at(2024, 5, 2, 3),
         at(2024, 5, 3, 2)},
        {"weekly", at(2024, 5, 1, 2), {}, 0, 7, 0, at(2024, 5, 20, 3), at(2024, 5, 22, 2)},
        {"monthly clamped", at(2024, 1, 31, 3), {}, 1, 0, 0, at(2024, 2, 5), at(2024, 2, 29, 3)},
        {"monthly after the clamp",
         at(2024, 2, 29, 3),
         {},
         1,
         0,
         0,
         at(2024, 3, 1),
         at(2024, 3, 29, 3)},
        {"monthly, common year", at(2023, 1, 31), {}, 1, 0, 0, at(2023, 2, 5), at(2023, 2, 28)},
        {"before the due time",
         at(2024, 5, 1, 10),
         {},
         0,
         0,
         1,
         at(2024, 5, 1, 9),
         at(2024, 5, 1, 10)},
        {"one-time, due time past", at(2024, 5, 1, 10), {}, 0, 0, 0, at(2024, 5, 2), {}},
        {"one-time, due time ahead", at(2024, 5, 3), {}, 0, 0, 0, at(2024, 5, 2), at(2024, 5, 3)},
        {"long in the past, hourly",
         at(1990, 1, 1, 0, 30),
         {},
         0,
         0,
         1,
         at(2024, 5, 1, 13, 40),
         at(2024, 5, 1, 14, 30)},
        {"long in the past, daily",
         at(1990, 1, 1, 5),
         {},
         0,
         1,
         0,
         at(2024, 5, 1, 13),
         at(2024, 5, 2, 5)},
        {"long in the past, monthly", at(1990, 1, 15), {}, 1, 0, 0, at(2024, 5, 20), at(2024, 6, 15)},
        {"no due time: from the run time",
         {},
         at(2024, 5, 1, 10, 15),
         0,
         0,
         1,
         at(2024, 5, 1, 13, 40),
         at(2024, 5, 1, 14, 15)},
        {"no times: one step from now",
         {},
         {},
         0,
         0,
         2,
         at(2024, 5, 1, 13, 40),
         at(2024, 5, 1, 15, 40)},
        {"negative regularity is no step", at(2024, 5, 1), {}, 0, -1, 0, at(2024, 5, 2), {}},
    };
    for (const Case& c : cases)
    {
        Scheduler::TaskInfo info;
        info.nextDateTime = c.next;
        info.runDateTime = c.run;
        info.regularityMonth = c.month;
        info.regularityDay = c.day;
        info.regularityHour = c.hour;
        EXPECT_EQ(nextRunTime(info, c.now), c.expected) << c.name;
    }
}
