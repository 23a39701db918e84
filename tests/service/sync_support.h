#pragma once

// Shared parts of the synchronisation tests: velmara with the fund-server
// stand-in on a fresh database per case, quick reconnects, small packets.

#include "service_test_support.h"

#include "commands/sync_data.h"

#include <QDate>
#include <QFile>
#include <QTemporaryDir>

#include <functional>

namespace test {
namespace service {

// The month the periodic data task synchronises (the current one)
inline QString currentMonth()
{
    return QDate::currentDate().toString("yyyy-MM");
}

// The two readings of the fund server's "after a time mark": with the
// mark's own lines (inclusive) or only later ones (strictly after); every
// synchronisation case runs against both
struct Reading
{
    const char* name;
    bool strictlyAfter;
};
inline const Reading readings[] = {{"inclusive", false}, {"strictly after", true}};

inline DornOptions withReading(DornOptions options, const Reading& reading)
{
    options.strictlyAfter = reading.strictlyAfter;
    return options;
}

// Claim lines of the current month in groups that share one time mark:
// group i holds sizes[i] lines at the mark of the month's second day, 10:00,
// plus i seconds. Written to a claims file of the stand-in in dir; its path.
inline QString groupedClaims(const QTemporaryDir& dir, const QList<int>& sizes)
{
    const QDate today = QDate::currentDate();
    const QDateTime first {QDate(today.year(), today.month(), 2), QTime(10, 0)};
    communication::data::GetSyncData claims;
    int n = 0;
    for (int group = 0; group < sizes.count(); ++group)
        for (int i = 0; i < sizes[group]; ++i, ++n)
        {
            communication::data::DataItem line;
            line.GKEY =
                QUuidEx(QString("00000000-0000-0000-0000-%1").arg(n + 1, 12, 16, QChar('0')));
            line.IDSL =
                QUuidEx(QString("11111111-0000-0000-0000-%1").arg(n + 1, 12, 16, QChar('0')));
            line.TIME_MARK = first.addSecs(group);
            line.OT_PER = today.toString("yyyy-MM");
            line.CODE_LPU = "100100";
            claims.items.append(line);
        }
    QFile file {dir.path() + "/claims.json"};
    if (!file.open(QIODevice::WriteOnly) || file.write(claims.toJson()) < 0)
        return QString();
    return file.fileName();
}

struct SyncPeers
{
    // prepare: rows the database holds before the service starts
    explicit SyncPeers(const DornOptions& options,
                       const std::function<void(Config&)>& configure = {},
                       const QString& prepare = {})
        : velmara(sandbox())
    {
        if (!db.server().isValid() || !db.create() || !dorn.start(options))
            return;
        // Only the synchronisation tasks run: the other standing tasks are
        // there already, switched off
        const QString standing =
            "INSERT INTO TASK (ID, TASK_TYPE, NAME, IS_ENABLED, REGULARITY_MONTH)"
            " VALUES (GEN_UUID(), 'learn_model', 'off', 0, 1);"
            "INSERT INTO TASK (ID, TASK_TYPE, NAME, IS_ENABLED, REGULARITY_MONTH)"
            " VALUES (GEN_UUID(), 'score_calc', 'off', 0, 1);"
            "INSERT INTO TASK (ID, TASK_TYPE, NAME, IS_ENABLED, REGULARITY_MONTH)"
            " VALUES (GEN_UUID(), 'report_fed', 'off', 0, 1);";
        if (!db.exec(standing + prepare))
        {
            ADD_FAILURE() << db.lastError().toStdString();
            return;
        }
        velmara.useDatabase(db);
        velmara.useDorn(dorn);
        velmara.config().set("dorn.reconnect_timeout", 1);
        // A failed month is served again after a second, not five
        velmara.config().set("dorn.sync_retry_pause", 1);
        if (configure)
            configure(velmara.config());
        started = velmara.start() && velmara.waitStarted();
    }

    ~SyncPeers()
    {
        if (velmara.process().isRunning())
        {
            EXPECT_EQ(velmara.stop(), 0) << logTail(velmara.log());
        }
        dorn.stop();
    }

    int syncRows(const QString& where = {})
    {
        return db
            .scalar("SELECT COUNT(*) FROM SYNC_DATA" + (where.isEmpty() ? "" : " WHERE " + where))
            .trimmed()
            .toInt();
    }

    Database db {FirebirdServer::ofTestFixture()};
    DornStandin dorn;
    Velmara velmara;
    bool started = {false};
};

// velmara and the stand-in whose answer to the first packet of the month
// carries the fault: the exchange's event, the failed row, then the month
// mirrored on the next pass
inline void checkAnswerFault(const char* fault, const char* event,
                             const Reading& reading = readings[0])
{
    DornOptions options;
    options.strictlyAfter = reading.strictlyAfter;
    options.claimsFrom = currentMonth();
    options.claimsPerMonth = 300;
    // The second GetSyncData: the first packet of the first iteration
    options.faults = QStringList {QString(fault) + ":GetSyncData:1:1"};
    SyncPeers peers {options, [](Config& c) {
                         c.set("dorn.sync_packet_size", 200);
                         c.set("dorn.sync_buffer_size", 500);
                     }};
    SCOPED_TRACE(reading.name);
    ASSERT_TRUE(peers.started) << fault << logTail(peers.velmara.log());

    EXPECT_TRUE(waitEventRow(peers.db, QString::fromUtf8(event), 30000))
        << fault << logTail(peers.velmara.log());
    EXPECT_TRUE(waitEventRow(peers.db, "Ошибка синхронизации данных для задачи"))
        << fault << logTail(peers.velmara.log());
    EXPECT_TRUE(waitFor([&] { return peers.syncRows() == 300; }, 30000))
        << fault << " rows " << peers.syncRows() << logTail(peers.velmara.log());
}


inline const char* const syncTaskDone = "Задача 'Регулярная синхронизация данных' завершена успешно";
inline const char* const stalledEvent = "Синхронизация периода не продвигается";

// Lines in groups of one time mark, mirrored with small packets, maybe
// with a fault of the stand-in
struct MarkCase
{
    const char* name;
    QList<int> groups; // lines per time mark, in mark order
    int packet;
    int buffer;
    QString fault;
};

inline int total(const MarkCase& c)
{
    int n = 0;
    for (int size : c.groups)
        n += size;
    return n;
}

// The data task ends with every line of the month mirrored, and no
// iteration stalled
inline void checkMonthMirroredWhole(const MarkCase& c, const Reading& reading)
{
    SCOPED_TRACE(std::string(c.name) + ", " + reading.name);
    QTemporaryDir dir;
    DornOptions options;
    options.claimsFile = groupedClaims(dir, c.groups);
    ASSERT_FALSE(options.claimsFile.isEmpty());
    if (!c.fault.isEmpty())
        options.faults = QStringList {c.fault};
    SyncPeers peers {withReading(options, reading), [&c](Config& config) {
                         config.set("dorn.sync_packet_size", c.packet);
                         config.set("dorn.sync_buffer_size", c.buffer);
                         config.set("dorn.sync_retry_pause", 1);
                     }};
    ASSERT_TRUE(peers.started) << logTail(peers.velmara.log());

    // The data task ends only once its months are complete
    EXPECT_TRUE(waitEventRow(peers.db, syncTaskDone, 120000))
        << peers.syncRows() << logTail(peers.velmara.log(), 80);
    EXPECT_EQ(peers.syncRows(), total(c));
    EXPECT_EQ(peers.syncRows("DATE_OT_PER = '" + currentMonth() + "-01'"), total(c));
    EXPECT_EQ(eventRows(peers.db, stalledEvent), 0);
    if (!c.fault.isEmpty())
    {
        EXPECT_EQ(peers.dorn.count("fault drop-link"), 1);
    }
}


// Sends a start-now command of a standing task (no content) as the web
// client; its answer, empty without one
inline Message::Ptr startStandingTask(Client& client, const QUuidEx& command)
{
    Message::Ptr start = Message::create(command, SerializationFormat::Json);
    start->setType(Message::Type::Command);
    start->setTag(client.hashId());
    return client.request(start);
}

} // namespace service
} // namespace test
