#pragma once

// A database of its own for a scheduler test program, on the server of the
// "firebird" fixture. The scheduler deletes, defers and inserts rows by
// rules that span the whole TASK table, so its tests may not share the
// database of the other test programs.

#include "db_test_env.h"

#include "database/connect.h"

#include "shared/qt/config/config.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

namespace schedtest {

// Creates <name>.fdb beside the fixture's database (once per program), with
// the extra scripts (paths relative to tests/velmara) after the schema, and
// points the pool's configuration at it
inline void useOwnDatabase(const QString& name, const QStringList& extraScripts = {})
{
    static QString path;
    if (path.isEmpty())
    {
        const QString shared = QString::fromLocal8Bit(qgetenv("VELMARA_TEST_FB_DB"));
        const QString target = QFileInfo(shared).absolutePath() + "/" + name + ".fdb";
        QFile::remove(target);

        const QString here = QFileInfo(QString::fromUtf8(__FILE__)).absolutePath();
        QStringList args {here + "/../../db/create-db.sh", "-e",
                          QString::fromLocal8Bit(qgetenv("VELMARA_TEST_FB_ENV")), target};
        for (const QString& extra : extraScripts)
            args << here + "/" + extra;
        QProcess p;
        p.start("bash", args);
        ASSERT_TRUE(p.waitForFinished(120000));
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();

        // Seeding many rows: no flush of every page (a throwaway database)
        const dbtest::Connection c = dbtest::connection();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ISC_USER", c.user);
        env.insert("ISC_PASSWORD", c.password);
        QProcess fix;
        fix.setProcessEnvironment(env);
        fix.start("gfix",
                  {"-write", "async", QString("%1/%2:%3").arg(c.host).arg(c.port).arg(target)});
        ASSERT_TRUE(fix.waitForFinished(60000));
        ASSERT_EQ(fix.exitCode(), 0) << fix.readAllStandardError().toStdString();
        path = target;
    }

    const dbtest::Connection c = dbtest::connection();
    const QString yaml = QString(
                             "database:\n"
                             "  address: %1\n"
                             "  port: %2\n"
                             "  user: %3\n"
                             "  password: %4\n"
                             "  file: %5\n")
                             .arg(c.host)
                             .arg(c.port)
                             .arg(c.user)
                             .arg(c.password)
                             .arg(path);
    ASSERT_TRUE(config::base().readString(yaml.toStdString()));
}

} // namespace schedtest
