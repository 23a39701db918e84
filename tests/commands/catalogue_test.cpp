// The command catalogue as the command pool sees it

#include "commands_support.h"

#include "commands/commands.h"
#include "commands/kivu.h"
#include "commands/model.h"
#include "commands/version.h"

#include <gtest/gtest.h>

#include <QSet>

#include <cstring>

using namespace communication;

namespace {

// Framework commands registered by the messaging layer itself
const QSet<QString> frameworkNames {"Unknown", "Error", "ProtocolCompatible", "CloseConnection",
                                    "error_MessageContentParse"};

// Leaves out the commands of the messaging layer, matched by registered name, so the counts below
// cover only the application's own commands.
QSet<QUuidEx> applicationCommands()
{
    QSet<QUuidEx> result;
    for (const QUuidEx& c : command::pool().commands())
        if (!frameworkNames.contains(QString(command::pool().commandName(c))))
            result.insert(c);
    return result;
}

} // namespace

// 107 application commands; `checkUnique` must also pass, so no identifier is registered under two
// names.
TEST(Catalogue, HoldsEveryCommandOnceAndPassesTheUniquenessCheck)
{
    EXPECT_EQ(applicationCommands().size(), 107);
    EXPECT_TRUE(command::pool().checkUnique());
}

// Each row ties a constant to the text of its identifier and to the name the pool holds for it.
TEST(Catalogue, KnownIdentifiersAndNames)
{
    struct Row
    {
        const QUuidEx* constant;
        const char* name;
        const char* uuid;
    };
    const Row rows[] = {
        {&command::SpeedTest, "SpeedTest", "b2e4557e-80eb-4b86-8bfa-7a12caade6d0"},
        {&command::KivuValidUsers, "KivuValidUsers", "c0feaea0-eb2f-4c12-92fd-74629bdd8ea9"},
        {&command::KivuChangesNotify, "KivuChangesNotify", "c0feaea0-eb2f-4c13-92fd-74629bdd8ea9"},
        {&command::KivuUserAuth, "KivuUserAuth", "fc7f12a8-9643-4e81-9d27-53b99c19d319"},
        {&command::ModelList, "ModelList", "829aef04-b7d0-4efa-9906-69369c0a30f0"},
        {&command::TaskAlert, "TaskAlert", "292d2e51-9f5a-9035-94dc-6fa38585c37a"},
        {&command::SendScore, "SendScore", "cbff8923-0dfe-11e9-ab14-d663bd873d93"},
        {&command::ZaphVersion, "ZaphVersion", "3b52226b-cf24-4ccf-bb61-7877a3348dde"},
        {&command::SendMailDebug, "SendMailDebug", "f1f2dca3-244b-4c8a-88ae-70d637680fa7"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // Compares the constant's own text form; the pool name is then looked up through the same
        // constant.
        EXPECT_EQ(row.constant->toText(), QByteArray(row.uuid));
        EXPECT_STREQ(command::pool().commandName(*row.constant), row.name);
    }
}

// These two commands are found only by identifier, which shows that registration does not depend
// on a constant existing.
TEST(Catalogue, CommandsWithoutConstantAreRegistered)
{
    const QUuidEx kivuSidVerify {"c0feaea0-eb2f-4c14-92fd-74629bdd8ea9"};
    const QUuidEx syncPlanNow {"fc94e8e2-57b6-4501-83fe-563479c975b7"};
    EXPECT_STREQ(command::pool().commandName(kivuSidVerify), "KivuSidVerify");
    EXPECT_STREQ(command::pool().commandName(syncPlanNow), "SyncPlanNow");
    EXPECT_EQ(command::pool().commandExists(syncPlanNow), 1u);
}

// Walks the application commands and keeps the names marked multi-process; exactly one must
// remain.
TEST(Catalogue, OnlyKeepWaitCommandIsMultiProcess)
{
    QStringList multiproc;
    for (const QUuidEx& c : applicationCommands())
        if (command::pool().commandIsMultiproc(c))
            multiproc << command::pool().commandName(c);
    EXPECT_EQ(multiproc, QStringList {"KeepWaitCommand"});
    // For this multi-process command `commandExists` gives 2, where the single-process command
    // above gives 1.
    EXPECT_EQ(command::pool().commandExists(command::KeepWaitCommand), 2u);
}
