// A code carried by two entry types fails the start-up check

#include "commands_support.h"

#include "commands/error.h"

#include <gtest/gtest.h>

using namespace communication;

namespace {

// A second entry type with the code of json_parse_error
struct duplicate__struct : error::Entry
{
    duplicate__struct()
        : Entry(50, "fd665c40-c2e1-4697-b673-b15e6db9c846", "Другая ошибка", _counted)
    {}
private:
    static inline std::atomic_bool _counted {false};
};

const duplicate__struct duplicate;

} // namespace

TEST(ErrorCatalogue, DuplicateCodeIsReported)
{
    test::LogCapture log;
    EXPECT_EQ(error::pool().value(duplicate.code), 2);
    EXPECT_FALSE(error::checkUnique());
    EXPECT_TRUE(log.contains("Not unique error code: fd665c40-c2e1-4697-b673-b15e6db9c846"));
    // The counts stay for a later look
    EXPECT_EQ(error::pool().size(), 61);

    // Copies of an entry add nothing
    const duplicate__struct another;
    EXPECT_EQ(error::pool().value(another.code), 2);
}
