#pragma once

// Connection to the test database of the "firebird" fixture.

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

} // namespace dbtest
