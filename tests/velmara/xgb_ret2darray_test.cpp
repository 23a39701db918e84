// The float matrix of learning and scoring: sizes formed in 64 bits and
// refused past the element limit, rows grown and cut keeping their values

#include "xgb/ret2darray.h"

#include <gtest/gtest.h>

using task::Ret2DArray;

namespace {

TEST(Ret2DArray, SizesPastTheElementLimitAreRefused)
{
    const qint64 limit = Ret2DArray::maxElements;
    struct Case
    {
        const char* name;
        qint64 rows;
        qint64 columns;
        bool allocated;
    };
    const Case cases[] = {
        {"empty", 0, 60, true},
        {"one row", 1, 60, true},
        {"negative rows", -1, 60, false},
        {"negative columns", 10, -60, false},
        // 2^31 / 60 + 1 rows: the 32-bit product would wrap to a small size
        {"product past the limit", limit / 60 + 1, 60, false},
        {"product wrapping in 32 bits", 71582789, 61, false},
        {"rows past 32 bits", qint64(1) << 33, 1, false},
    };
    for (const Case& c : cases)
    {
        Ret2DArray a;
        ASSERT_TRUE(a.alloc(2, 3)) << c.name;
        EXPECT_EQ(a.alloc(c.rows, c.columns), c.allocated) << c.name;
        if (c.allocated)
        {
            EXPECT_EQ(a.rows(), c.rows) << c.name;
            EXPECT_EQ(a.columns(), c.columns) << c.name;
        }
        else
        {
            // A refused size leaves nothing behind
            EXPECT_EQ(a.rows(), 0) << c.name;
            EXPECT_EQ(a.columns(), 0) << c.name;
            EXPECT_EQ(a.ptr(), nullptr) << c.name;
        }
    }
}

TEST(Ret2DArray, ResizedRowsKeepTheirValues)
{
    Ret2DArray a;
    ASSERT_TRUE(a.alloc(2, 3));
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c)
            a.at(r, c) = float(r * 10 + c);

    // Grown one row at a time past the first size, then cut back
    for (qint64 rows = 3; rows <= 50; ++rows)
    {
        ASSERT_TRUE(a.resizeRows(rows));
        for (int c = 0; c < 3; ++c)
            a.at(qint32(rows - 1), c) = float((rows - 1) * 10 + c);
    }
    ASSERT_TRUE(a.resizeRows(20));
    EXPECT_EQ(a.rows(), 20);
    EXPECT_EQ(a.columns(), 3);
    for (int r = 0; r < 20; ++r)
        for (int c = 0; c < 3; ++c)
            ASSERT_EQ(a.at(r, c), float(r * 10 + c)) << r << "," << c;

    EXPECT_FALSE(a.resizeRows(-1));
    EXPECT_FALSE(a.resizeRows(Ret2DArray::maxElements / 3 + 1));
    EXPECT_EQ(a.rows(), 20);
    EXPECT_EQ(a.at(19, 2), 192.0f);
}

} // namespace
