// A program that names no catalogue constant still gets the whole catalogue
// from the static library

#include "commands_support.h"

#include "commands/commands.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace communication;

TEST(CatalogueLink, RegistrationsSurviveTheStaticLink)
{
    int kivu = 0;
    for (const QUuidEx& c : command::pool().commands())
        if (std::strncmp(command::pool().commandName(c), "Kivu", 4) == 0)
            ++kivu;
    EXPECT_EQ(kivu, 6);
    EXPECT_GE(command::pool().commands().size(), 107);
}
