/*
 * Checks VersionNumber's packing of major, minor and patch into one 32-bit value with major in the
 * lowest byte and a build byte on top, its dotted text, the product version against
 * VERSION_PROJECT, and all six comparison operators.
 */
#include "shared/qt/version/version_number.h"

#include <gtest/gtest.h>

TEST(VersionNumberTest, LayoutAndText)
{
    VersionNumber v {0, 9, 29};
    // For 0.9.29 that is 0 + 2304 + 1900544 = 1902848.
    EXPECT_EQ(v.vers, 0u + 9u * 256u + 29u * 65536u);
    EXPECT_EQ(v.toString(), QString("0.9.29"));
    // Reading 0x04030201 from the low byte up gives 1.2.3; the top byte 4 is the build and is not
    // printed.
    EXPECT_EQ(VersionNumber(0x04030201u).toString(), QString("1.2.3"));
    EXPECT_EQ(VersionNumber().vers, 0u);
    EXPECT_EQ(productVersion(), VersionNumber(0, 9, 29));
    EXPECT_EQ(productVersion().toString(), QString(VERSION_PROJECT));
}

TEST(VersionNumberTest, Comparison)
{
    struct Case
    {
        VersionNumber a, b;
        int order;
    };
    // {1, 0, 0} beats {0, 255, 255}, so major outranks every lower part; order is the expected
    // sign of a compared with b.
    const Case cases[] = {
        {{0, 10, 0}, {0, 9, 29}, 1},  {{1, 0, 0}, {0, 255, 255}, 1}, {{0, 9, 29}, {0, 9, 29}, 0},
        {{0, 9, 28}, {0, 9, 29}, -1}, {{2, 0, 1}, {2, 1, 0}, -1},
    };
    for (const Case& c : cases)
    {
        const std::string what = c.a.toString().toStdString() + " vs "
                                 + c.b.toString().toStdString();
        EXPECT_EQ(c.a == c.b, c.order == 0) << what;
        EXPECT_EQ(c.a != c.b, c.order != 0) << what;
        EXPECT_EQ(c.a > c.b, c.order > 0) << what;
        EXPECT_EQ(c.a < c.b, c.order < 0) << what;
        EXPECT_EQ(c.a >= c.b, c.order >= 0) << what;
        EXPECT_EQ(c.a <= c.b, c.order <= 0) << what;
        // The swapped comparison checks that > agrees with < when its operands change places.
        EXPECT_EQ(c.b > c.a, c.order < 0) << what;
    }

    // The build byte is not ordered, but equality sees the whole number
    VersionNumber withBuild {0, 9, 29};
    // Setting only the build byte makes the two values unequal, yet neither > nor >= holds.
    withBuild.ver.build = 1;
    EXPECT_NE(withBuild, VersionNumber(0, 9, 29));
    EXPECT_FALSE(withBuild > VersionNumber(0, 9, 29));
    EXPECT_FALSE(withBuild >= VersionNumber(0, 9, 29));
}
