#pragma once

// Connection to the test database of the "firebird" fixture.

#include "test_support.h"

#include "database/firebird_driver.h"

#include "shared/qt/config/config.h"

#include <QFile>
#include <QSqlQuery>
#include <QString>

#include <gtest/gtest.h>

#include <cstdlib>

namespace dbtest {

struct Connection
{
    QString host;
    int port = {0};
    QString user;
    QString password;
    QString database;
};

// Facts written by tests/support/firebird-server.sh, path in VELMARA_TEST_FB_ENV
inline Connection connection()
{
    Connection c;
    QFile f {QString::fromLocal8Bit(qgetenv("VELMARA_TEST_FB_ENV"))};
    if (f.open(QIODevice::ReadOnly))
    {
        while (!f.atEnd())
        {
            const QString line = QString::fromUtf8(f.readLine()).trimmed();
            const int idx = line.indexOf('=');
            if (idx < 0)
                continue;
            const QString key = line.left(idx);
            const QString value = line.mid(idx + 1);
            if (key == "FB_HOST")
                c.host = value;
            if (key == "FB_PORT")
                c.port = value.toInt();
            if (key == "FB_USER")
                c.user = value;
            if (key == "FB_PASSWORD")
                c.password = value;
        }
    }
    c.database = QString::fromLocal8Bit(qgetenv("VELMARA_TEST_FB_DB"));
    return c;
}

// A new driver attached to the test database
inline db::firebird::Driver::Ptr openDriver()
{
    const Connection c = connection();
    db::firebird::Driver::Ptr drv = db::firebird::Driver::create();
    EXPECT_TRUE(drv->open(c.database, c.user, c.password, c.host, c.port))
        << "test database: " << c.database.toStdString() << " on port " << c.port;
    return drv;
}

// The "database" section of the main configuration for the pool
inline void loadDatabaseConfig()
{
    const Connection c = connection();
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
                             .arg(c.database);
    ASSERT_TRUE(config::base().readString(yaml.toStdString()));
}

// Runs one statement in its own internal transaction
inline bool execSql(const db::firebird::Driver::Ptr& drv, const QString& sql)
{
    QSqlQuery q {db::firebird::createResult(drv)};
    return q.exec(sql);
}

// The first value of a statement's first row as a number; -1 on failure
inline qint64 scalar(const db::firebird::Driver::Ptr& drv, const QString& sql)
{
    QSqlQuery q {db::firebird::createResult(drv)};
    if (!q.exec(sql) || !q.next())
        return -1;
    return q.value(0).toLongLong();
}

// The server's id of the driver's attachment; 0 on failure
inline qint64 attachmentId(const db::firebird::Driver::Ptr& drv)
{
    const qint64 id = scalar(drv, "SELECT CURRENT_CONNECTION FROM RDB$DATABASE");
    return (id > 0) ? id : 0;
}

// Waits until a counting statement gives the count. Each look runs in a
// transaction of its own on an attachment of its own: the monitoring tables
// show what the server does at the start of a transaction.
inline bool waitForCount(const QString& sql, qint64 count, int timeoutMs = test::deadlineMs)
{
    const db::firebird::Driver::Ptr drv = openDriver();
    const bool res = test::waitFor([&] { return scalar(drv, sql) == count; }, timeoutMs);
    drv->close();
    return res;
}

// Waits until the statement of the attachment runs on the server
inline bool waitForRunningStatement(qint64 attachmentId, int timeoutMs = test::deadlineMs)
{
    return waitForCount(
        "SELECT COUNT(*) FROM MON$STATEMENTS WHERE MON$STATE = 1"
        " AND MON$ATTACHMENT_ID = "
            + QString::number(attachmentId),
        1, timeoutMs);
}

} // namespace dbtest
