// The revision that "velmara -h" and ZaphVersion show is the one the sources
// had when the program was built: after a new commit an incremental build
// shows the new one, without a new configure run.

#include "service/git_revision.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QProcess>

namespace {

// The short revision of the tree this test was built from; "unknown" without git
QString treeRevision()
{
    QProcess git;
    git.setWorkingDirectory(QFileInfo(QString::fromUtf8(__FILE__)).absolutePath());
    git.start("git", {"rev-parse", "--short=7", "HEAD"});
    if (!git.waitForFinished(30000) || git.exitStatus() != QProcess::NormalExit
        || git.exitCode() != 0)
        return "unknown";
    const QString revision = QString::fromLatin1(git.readAllStandardOutput()).trimmed();
    return revision.isEmpty() ? QString("unknown") : revision;
}

} // namespace

TEST(GitRevision, TheBuiltTreesRevision)
{
    EXPECT_EQ(QString::fromLatin1(velmara::gitRevision()), treeRevision());
}
