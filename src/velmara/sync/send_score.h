#pragma once

// The score sender: exports the scores marked NeedSend to the fund server
// in batches of claims, has the server confirm a checksum of the claim
// identifiers and marks a confirmed score IsSent. A failed export backs off
// (60 s, doubling) so that the other waiting scores get their turn.

#include "sync_transfer.h"

#include "database/firebird_transact.h"

#include "commands/time_range.h"

#include <QDateTime>
#include <QHash>
#include <QString>

#include <chrono>

namespace task {

class SendScore : public SyncTransfer
{
    Q_OBJECT

public:
    SendScore();

    bool init() { return true; }

    // Exports the score of the members; true only when the checksums agreed
    bool sendScore();

    // Checksum of the score's claim identifiers and their number
    bool calcCrc(const db::firebird::Transaction::Ptr&, quint64& crc, quint64& count);

    // Tells the server whether the checksums agreed, when it supports that
    bool sendCrcStatus(bool status);

    // The score to export (normally the selected waiting row)
    void setScore(const QUuidEx& scoreId);

    // Forgets the back-off of failed exports (a user asked to send again)
    void resetBackoff();

    // Pause after the n-th failed export in a row: 60 s doubling, at most 1 h
    static std::chrono::seconds backoff(int failures);

    // Batch size
    void setSendSize(quint32 val) { _sendSize = val; }

    // Most claims read ahead of the first batch; a score of more is read twice
    void setReadAheadRows(qint64 val) { _readAheadRows = val; }

protected:
    void run() override;

    // One request and its checked answer
    virtual bool exchange(const communication::Message::Ptr&, const QUuidEx& expectCommand,
                          communication::Message::Ptr& answer);

private:
    struct Backoff
    {
        int failures = {0};
        std::chrono::steady_clock::time_point next;
    };

    bool loadScore(const QSqlRecord&);

private:
    QUuidEx _scoreId;
    QString _scoreName;
    QString _scoreDescr;
    QDateTime _createDate;
    communication::data::TimeRange _scorePeriod;
    QUuidEx _modelId;
    QString _modelName;
    QString _modelDescr;
    communication::data::TimeRange _modelPeriod;
    QUuidEx _userId;
    QString _userName;
    quint32 _sendSize = {50000};
    qint64 _readAheadRows = {4000000}; // 128 MB of rows

    QHash<QUuidEx, Backoff> _backoff; // guarded by _threadLock
};

SendScore& sendScore();

} // namespace task
