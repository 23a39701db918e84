#pragma once

// Database of its own for a learning or scoring test program, seeded with
// generated claims, and the task rows the tasks read

#include "scheduler_test_db.h"

#include "claimgen/claim_generator.h"
#include "claimgen/claim_store.h"

#include "database/connect.h"
#include "database/sql_func.h"

#include "shared/qt/config/config.h"

#include <QDate>
#include <QDateTime>
#include <QFileInfo>
#include <QSqlQuery>
#include <QUuid>

#include <xgboost/c_api.h>

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace learntest {

// Creates the program's database once (with the extra scripts of
// schedtest::useOwnDatabase) and reads the configuration: the database
// section and the given extra YAML
inline void useOwnDatabase(const QString& name, const QString& extraYaml = QString(),
                           const QStringList& extraScripts = {})
{
    schedtest::useOwnDatabase(name, extraScripts);
    const dbtest::Connection c = dbtest::connection();
    const QString path = QFileInfo(c.database).absolutePath() + "/" + name + ".fdb";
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
    ASSERT_TRUE(config::base().readString((yaml + extraYaml).toStdString()));
}

// Fills SYNC_DATA with generated claims of the months
inline void seedMonths(int year, int firstMonth, int lastMonth, int perMonth, quint64 seed = 7)
{
    claimgen::Options options;
    options.seed = seed;
    options.claimsPerMonth = perMonth;
    for (int m = firstMonth; m <= lastMonth; ++m)
    {
        QString error;
        ASSERT_TRUE(claimgen::store(dbpool().connect(), claimgen::month(options, year, m),
                                    claimgen::periodDate(year, m), &error))
            << error.toStdString();
    }
}

inline QDateTime day(int year, int month, int d)
{
    return QDateTime(QDate(year, month, d), QTime(0, 0));
}

struct TaskRow
{
    QUuidEx id = QUuidEx(QUuid::createUuid());
    QUuidEx userId = QUuidEx(QUuid::createUuid());
    QString type = "learn_model";
    QDateTime begin;
    QDateTime end;
    QUuidEx modelId;
    qint16 regularityMonth = 0; // above 0: periodic
    QString name = "learn test";
};

inline void insertTask(const TaskRow& t)
{
    QSqlQuery q {db::firebird::createResult(dbpool().connect())};
    ASSERT_TRUE(sql::exec(
        q,
        "INSERT INTO TASK (ID, USER_ID, TASK_TYPE, NAME, DESCRIPTION, PERIOD_BEGIN, PERIOD_END,"
        " MODEL_ID, REGULARITY_MONTH, SKIP_SYNC, IS_PUBLIC) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 1, 1)",
        t.id, t.userId, t.type, t.name, QString("description"), t.begin, t.end, t.modelId,
        t.regularityMonth));
}

// The one integer of a query with one positional parameter
inline qint64 count(const char* statement, const QUuidEx& id)
{
    QSqlQuery q {db::firebird::createResult(dbpool().connect())};
    EXPECT_TRUE(sql::exec(q, statement, id)) << statement;
    return q.first() ? q.value(0).toLongLong() : -1;
}

// Rows of every table that a learning run writes for its model
inline qint64 modelRows(const QUuidEx& modelId)
{
    return count("SELECT COUNT(*) FROM MODEL WHERE ID = ?", modelId)
           + count("SELECT COUNT(*) FROM MODEL_DATA WHERE ID = ?", modelId)
           + count("SELECT COUNT(*) FROM MODEL_XGB WHERE ID = ?", modelId)
           + count("SELECT COUNT(*) FROM MODEL_DICTIONARY WHERE MODEL_ID = ?", modelId)
           + count("SELECT COUNT(*) FROM MODEL_DICTIONARY_MOST_FREQ WHERE MODEL_ID = ?", modelId)
           + count("SELECT COUNT(*) FROM MODEL_AGGR WHERE MODEL_ID = ?", modelId);
}

inline bool exec(const char* statement)
{
    QSqlQuery q {db::firebird::createResult(dbpool().connect())};
    return q.exec(statement);
}

// A model trained on a row-major matrix (NaN: missing) with the given
// parameters and rounds, in the form the learning stores
inline QByteArray trainedModel(const std::vector<float>& cells, const std::vector<float>& labels,
                               const std::vector<std::pair<const char*, std::string>>& params,
                               int rounds)
{
    const bst_ulong rows = bst_ulong(labels.size());
    DMatrixHandle matrix = nullptr;
    BoosterHandle booster = nullptr;
    EXPECT_EQ(XGDMatrixCreateFromMat(cells.data(), rows, bst_ulong(cells.size()) / rows,
                                     std::numeric_limits<float>::quiet_NaN(), &matrix),
              0);
    EXPECT_EQ(XGDMatrixSetFloatInfo(matrix, "label", labels.data(), rows), 0);
    EXPECT_EQ(XGBoosterCreate(&matrix, 1, &booster), 0);
    for (const auto& p : params)
        EXPECT_EQ(XGBoosterSetParam(booster, p.first, p.second.c_str()), 0) << p.first;
    for (int i = 0; i < rounds; ++i)
        EXPECT_EQ(XGBoosterUpdateOneIter(booster, i, matrix), 0);
    bst_ulong length = 0;
    const char* bytes = nullptr;
    EXPECT_EQ(XGBoosterSaveModelToBuffer(booster, "{\"format\": \"deprecated\"}", &length, &bytes),
              0);
    const QByteArray raw(bytes, int(length));
    XGBoosterFree(booster);
    XGDMatrixFree(matrix);
    return raw;
}

} // namespace learntest
