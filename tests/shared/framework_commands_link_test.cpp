// A program that uses the command pool but names no framework command still
// finds the framework commands in it after the static link

#include "shared/qt/communication/commands_pool.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace communication;

TEST(FrameworkCommandsLink, RegistrationsSurviveTheStaticLink)
{
    // Names as the pool keeps them; the uuid is looked up by name only
    const char* const names[] = {"Unknown", "Error", "ProtocolCompatible", "CloseConnection",
                                 "error_MessageContentParse"};
    for (const char* name : names)
    {
        int found = 0;
        for (const QUuidEx& c : command::pool().commands())
            if (std::strcmp(command::pool().commandName(c), name) == 0)
            {
                ++found;
                EXPECT_TRUE(command::pool().commandIsMultiproc(c)) << name;
            }
        EXPECT_EQ(found, 1) << name;
    }
    EXPECT_EQ(command::pool().commands().size(), 5);
    EXPECT_TRUE(command::pool().checkUnique());
}
