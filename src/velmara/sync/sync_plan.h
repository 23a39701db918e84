#pragma once

// The synchronisation planner: serves the rows of SYNC_PLANNING one at a
// time, month by month fetches the fund server's newer claim lines into
// SYNC_DATA (one checked transaction per iteration), marks the row complete
// and wakes the scheduler.

#include "staging.h"
#include "sync_backoff.h"
#include "sync_transfer.h"

#include "database/firebird_transact.h"

#include "commands/sync_data.h"
#include "commands/task.h"

#include <QDate>
#include <QDateTime>
#include <QMutex>
#include <QSqlQuery>
#include <QString>

namespace task {

class SyncPlan : public SyncTransfer
{
    Q_OBJECT

public:
    SyncPlan();

    bool init() { return true; }

    // The planned rows in serving order with their percentage; empty on an
    // SQL failure. Uses the calling thread's connection.
    static QList<communication::data::SyncInfo> syncList();
    static bool sqlList(QSqlQuery&);

    QUuidEx taskId() const;
    bool isPeriodic() const;
    bool isSystem() const;

    // Forgets the pauses of failed rows and looks for work at once (a user
    // asked to synchronise now)
    void retryNow();

    // Packet and buffer size of the row in work (normally from the
    // configuration)
    void setSizes(qint32 recvSize, qint32 bufferSize);

    // The waiting task and user of the data path's events
    void setTask(const QUuidEx& taskId, const QUuidEx& userId);

    // One iteration of the data path for [dayStart, dayEnd] in one month:
    // packets into SYNC_TMP_DATA, checksum compared with the server's,
    // UPDATE_SYNC_DATA and commit, all in one transaction. lastTimemark:
    // where the server's remaining lines are to be counted from. received:
    // the distinct lines staged (0 when none).
    RetInfo syncIteration(const QDate& dayStart, const QDate& dayEnd, QDateTime& lastTimemark,
                          quint64* received = nullptr);

    // Lines of one packet into the staging table
    RetInfo saveToDB(const db::firebird::Transaction::Ptr&,
                     const communication::data::GetSyncData&);

    // Distinct (TIME_MARK, GKEY) pairs of the table; false when the query failed
    bool countRecords(const db::firebird::Transaction::Ptr&, const QString& tablename,
                      quint64& recCount);

    // XOR of the epoch milliseconds of the distinct staged lines; rows: their
    // number
    bool calcCrc(const db::firebird::Transaction::Ptr&, quint64& crc, quint64* rows = nullptr);

    // Whole months of a period; true when the period is done
    bool sync(QDate periodBegin, QDate periodEnd, QDate startDay);

    // Iterations of one month's days until the server has no line left;
    // true when the month is done
    bool syncMonth(const QDate& current, const QDate& border);

    // Iterations of one month at most
    static const int maxIterations = 10000;
    // The time mark before any line: where a month's transfer starts
    static QDateTime startMark();

protected:
    void run() override;

    // One request to the fund server and its checked answer
    virtual RetInfo exchange(const communication::Message::Ptr& request,
                             const QUuidEx& expectCommand, communication::Message::Ptr& answer);

    // The fund server is connected and has accepted the service
    virtual bool linkUp() const;

private:
    RetInfo checkPeriod(const QDate& periodBegin, const QDate& periodEnd, bool& needSync);

    // Whether the server holds lines of the newest stored mark (or of the
    // millisecond after it) that are not stored
    RetInfo checkNewestMark(const QDate& periodBegin, const QDate& periodEnd,
                            const QDateTime& storedMark, bool& needSync);

    // The server's count of the period's lines after the mark (SyncDataCount)
    RetInfo requestCount(const QDate& periodBegin, const QDate& periodEnd,
                         const QDateTime& timeMark, quint64& count);

    // The packet size that follows one that did not get past a mark
    qint32 largerCount(qint32 count) const;

    // One GetSyncData request (priority Low) and its read answer
    RetInfo requestPacket(const communication::data::GetSyncData& request,
                          communication::data::GetSyncData& answer);
    void progressUpdate();
    void sendProgress();
    bool setPeriodCurrent(const QDate&);
    bool setComplete();

private:
    QUuidEx _taskId;
    QUuidEx _userId;
    bool _isPeriodic = {false};
    communication::TaskType _taskType = {communication::TaskType::Undefined};
    qint32 _recvSize = {5000};
    qint32 _bufferSize = {200000};
    communication::data::TaskProgress _progress;
    QDate _periodCurrent; // the row's PERIOD_CURRENT as stored
    SyncBackoff _backoff;
    std::unique_ptr<dornsync::Staging> _staging; // of the iteration in work
    mutable QMutex _entryLock;
};

SyncPlan& syncPlan();

// Share in percent of the days from begin to current in the period,
// truncated; a period of one day gives 0 or 100
qint32 periodPercent(const QDate& begin, const QDate& end, const QDate& current);

} // namespace task
