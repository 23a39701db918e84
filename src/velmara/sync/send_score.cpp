/*
 * Runs the score sender's thread, which polls the database for waiting scores, takes the oldest
 * one not held back by a failed attempt, loads it into the members and exports it. The export
 * reads one row per claim, sends them in batches to the fund server, then asks the server for its
 * checksum and compares it with the one built from the rows sent. A confirmed score is marked
 * sent; a failed one gets an entry in _backoff, which the thread and resetBackoff() share under
 * _threadLock. sendScore() exports whatever score loadScore() or setScore() put in the members
 * last.
 */
#include "send_score.h"
#include "checksum.h"

#include "common/connections.h"
#include "common/event_log.h"
#include "database/connect.h"
#include "database/sql_func.h"

#include "commands/commands.h"
#include "commands/dorn.h"
#include "commands/score.h"
#include "commands/send_score.h"

#include "shared/logger/logger.h"
#include "shared/qt/communication/functions.h"
#include "shared/qt/logger/logger_operators.h"
#include "shared/safe_singleton.h"
#include "shared/thread/thread_utils.h"

#include <QSet>

#include <algorithm>
#include <vector>

#define log_error_m   alog::logger().error(alog_line_location, "SendScore")
#define log_info_m    alog::logger().info(alog_line_location, "SendScore")
#define log_verbose_m alog::logger().verbose(alog_line_location, "SendScore")
#define log_debug_m   alog::logger().debug(alog_line_location, "SendScore")

using namespace communication;
using namespace communication::transport;

namespace task {

namespace {

// The score with its model and user, under the names of the members
QString selectScoreWhere(const char* where)
{
    // The LEFT JOINs keep a score whose model or user row is missing; those fields come back NULL
    // and stay empty after loadScore().
    return QString(
               "SELECT S.ID AS SCORE_ID, S.NAME AS SCORE_NAME, S.DESCRIPTION AS SCORE_DESCR,"
               "       S.CREATE_DATE, S.PERIOD_BEGIN AS SCORE_PERIOD_BEGIN,"
               "       S.PERIOD_END AS SCORE_PERIOD_END, M.ID AS MODEL_ID, M.NAME AS MODEL_NAME,"
               "       M.DESCRIPTION AS MODEL_DESCR, M.PERIOD_BEGIN AS MODEL_PERIOD_BEGIN,"
               "       M.PERIOD_END AS MODEL_PERIOD_END, U.ID AS USER_ID, U.NAME AS USER_NAME"
               "  FROM SCORE S"
               "  LEFT JOIN MODEL M ON M.ID = S.MODEL_ID"
               "  LEFT JOIN USERS U ON U.ID = S.USER_ID ")
           + where;
}

// A waiting score needs a model, must not be archived, and is taken oldest first by CREATE_DATE.
const char* whereWaiting =
    "WHERE M.ID IS NOT NULL AND S.SEND_STATUS = ? AND S.IS_ARCHIVE = 0 ORDER BY S.CREATE_DATE";
const char* whereScore = "WHERE S.ID = ?";

// One row per claim identifier: score rows sharing an IDSL collapse into one carrying the largest
// MEE and EKMP; lines without a SYNC_DATA match have a NULL IDSL, and all of them group into a
// single row.
const char* selectExport =
    "SELECT SY.IDSL AS IDSL, MAX(SD.MEE) AS MEE, MAX(SD.EKMP) AS EKMP FROM SCORE_DATA SD"
    "  LEFT JOIN SYNC_DATA SY ON SY.GKEY = SD.GKEY"
    " WHERE SD.SCORE_ID = ? GROUP BY SY.IDSL";

// Groups exactly like selectExport, so it yields the same set of identifiers; the ordering has no
// effect on the XOR checksum.
const char* selectCrc =
    "SELECT SY.IDSL AS IDSL FROM SCORE_DATA SD"
    "  LEFT JOIN SYNC_DATA SY ON SY.GKEY = SD.GKEY"
    " WHERE SD.SCORE_ID = ? GROUP BY SY.IDSL ORDER BY SY.IDSL";

const char* updateSent = "UPDATE SCORE SET SEND_STATUS = ? WHERE ID = ?";

// Columns of selectExport
const int exportIdsl = 0;
const int exportMee = 1;
const int exportEkmp = 2;

// The export rows are read ahead in this compact form, so that the number
// of claims is known before the first batch without a second pass over the
// score; a score of more claims is counted in the first pass and read again
struct ExportRow
{
    // A NULL identifier leaves this nil, which adds 0 to the checksum but still counts as a claim.
    QUuidEx idsl;
    double mee = {0};
    double ekmp = {0};
};

// The column of the current row by its index; a NULL or a column of
// another type leaves the variable as it is
template<typename T>
void columnValue(const QSqlQuery& q, int index, T& value)
{
    const QVariant v = q.value(index);
    if (!v.isNull() && v.metaType() == QMetaType::fromType<T>())
        value = *static_cast<const T*>(v.constData());
}

} // namespace

SendScore::SendScore()
    : SyncTransfer({command::SupportCommand, command::SendScore, command::SendScoreCheck,
                    command::SendScoreCrcOk})
{}

std::chrono::seconds SendScore::backoff(int failures)
{
    // Failure 1 gives 60 s, 2 gives 120 s, 6 gives 1920 s; from 7 on the shift stays 6 and 3840 s
    // is capped at 3600 s. Zero or negative counts give 60 s.
    const int shift = std::clamp(failures - 1, 0, 6);
    return std::min(std::chrono::seconds(60 << shift), std::chrono::seconds(3600));
}

void SendScore::resetBackoff()
{
    {
        // Cleared under _threadLock, which the run loop also takes for every look-up of the map.
        QMutexLocker locker {&_threadLock};
        _backoff.clear();
    }
    awake();
}

void SendScore::setScore(const QUuidEx& scoreId)
{
    // Loads only when the query succeeds and finds the row; otherwise the members keep the
    // previous score.
    QSqlQuery q {db::firebird::createResult(dbpool().connect())};
    if (sql::exec(q, selectScoreWhere(whereScore), scoreId) && q.first())
        loadScore(q.record());
}

bool SendScore::loadScore(const QSqlRecord& r)
{
    // Every member is cleared first, so a field that is NULL in this row never keeps the previous
    // score's value.
    _scoreId = QUuidEx();
    _scoreName.clear();
    _scoreDescr.clear();
    _createDate = QDateTime();
    _scorePeriod = data::TimeRange();
    _modelId = QUuidEx();
    _modelName.clear();
    _modelDescr.clear();
    _modelPeriod = data::TimeRange();
    _userId = QUuidEx();
    _userName.clear();

    sql::assignValue(_scoreId, r, "SCORE_ID");
    sql::assignValue(_scoreName, r, "SCORE_NAME");
    sql::assignValue(_scoreDescr, r, "SCORE_DESCR");
    sql::assignValue(_createDate, r, "CREATE_DATE");
    sql::assignValue(_scorePeriod.begin, r, "SCORE_PERIOD_BEGIN");
    sql::assignValue(_scorePeriod.end, r, "SCORE_PERIOD_END");
    sql::assignValue(_modelId, r, "MODEL_ID");
    sql::assignValue(_modelName, r, "MODEL_NAME");
    sql::assignValue(_modelDescr, r, "MODEL_DESCR");
    sql::assignValue(_modelPeriod.begin, r, "MODEL_PERIOD_BEGIN");
    sql::assignValue(_modelPeriod.end, r, "MODEL_PERIOD_END");
    sql::assignValue(_userId, r, "USER_ID");
    sql::assignValue(_userName, r, "USER_NAME");
    return !_scoreId.isNull();
}

void SendScore::run()
{
    log_info_m << "Started";
    _threadId = trd::gettid();

    while (true)
    {
        CHECK_QTHREADEX_STOP

        if (!dornCon().isConnected() || !dornCon().isAuthorized())
        {
            sleep(1);
            continue;
        }

        QSqlQuery q {db::firebird::createResult(dbpool().connect())};
        if (!sql::exec(q, selectScoreWhere(whereWaiting), SendScoreStatus::NeedSend))
        {
            log_error_m << EventLog(u8"Ошибка выполнения SQL запроса");
            waitWork(60000);
            continue;
        }

        // The first waiting score whose back-off has run out
        const auto now = std::chrono::steady_clock::now();
        // Starts a minute ahead, so when nothing is held back the loop sleeps at most 60 s before
        // polling again.
        auto earliest = now + std::chrono::seconds(60);
        bool found = false;
        // Every waiting id is collected, also after a score was found, because the pruning below
        // needs the full set.
        QSet<QUuidEx> waiting;
        while (q.next())
        {
            QUuidEx id;
            sql::assignValue(id, q.record(), "SCORE_ID");
            waiting.insert(id);
            if (found)
                continue;
            QMutexLocker locker {&_threadLock};
            auto it = _backoff.constFind(id);
            // A score still in back-off is skipped and pulls earliest forward; e.g. two held
            // scores due in 40 s and 90 s make earliest now plus 40 s.
            if (it != _backoff.constEnd() && it->next > now)
            {
                earliest = std::min(earliest, it->next);
                continue;
            }
            locker.unlock();
            // The first row that passes becomes the score for sendScore(); rows come oldest first,
            // so an older score in back-off lets a newer one through. A nil id makes loadScore()
            // false and the search goes on.
            found = loadScore(q.record());
        }
        // A failed fetch costs a pause and a fresh start of the loop; no score is touched.
        if (sql::fetchFailed(q))
        {
            log_error_m << EventLog(u8"Ошибка выполнения SQL запроса");
            waitWork(60000);
            continue;
        }
        q.finish();
        {
            QMutexLocker locker {&_threadLock};
            // Drops the entries of scores no longer waiting (sent, archived or status changed), so
            // the map only holds scores that may come round again.
            for (auto it = _backoff.begin(); it != _backoff.end();)
                it = waiting.contains(it.key()) ? std::next(it) : _backoff.erase(it);
        }
        if (!found)
        {
            using namespace std::chrono;
            // Sleeps until the earliest back-off ends, at least 1 ms; e.g. earliest now plus 40 s
            // gives 40000 ms, an empty back-off map 60000 ms.
            const auto wait = duration_cast<milliseconds>(earliest - now).count();
            waitWork(static_cast<unsigned long>(std::max<qint64>(wait, 1)));
            continue;
        }

        bool sent = sendScore();
        if (!sent)
        {
            log_error_m << EventLog(u8"Ошибка экспорта применения: %1", _scoreId);
        }
        else if (!sql::exec(q, updateSent, SendScoreStatus::IsSent, _scoreId))
        {
            log_error_m << EventLog(u8"Ошибка выполнения SQL запроса");
            sent = false;
        }

        // Success forgets the score's back-off; failure counts one more and schedules the next
        // try, e.g. the third failure in a row gives now plus 240 s.
        QMutexLocker locker {&_threadLock};
        if (sent)
        {
            _backoff.remove(_scoreId);
        }
        else
        {
            Backoff& b = _backoff[_scoreId];
            ++b.failures;
            b.next = std::chrono::steady_clock::now() + backoff(b.failures);
            log_debug_m << "Export of score " << _scoreId << " failed " << b.failures
                        << " time(s); next attempt in " << qint64(backoff(b.failures).count())
                        << " s";
        }
    }
    log_info_m << "Stopped";
}

bool SendScore::exchange(const Message::Ptr& message, const QUuidEx& expectCommand,
                         Message::Ptr& answer)
{
    // Fails when sending fails or waitMessage() reports no success for the expected command; the
    // answer is used only on true.
    if (!send(message))
        return false;
    return waitMessage(answer, expectCommand).isSuccess();
}

bool SendScore::sendScore()
{
    log_verbose_m << EventLog(u8"Старт экспорта применения: %1", _scoreId);

    // Both passes over a large score run in this one transaction.
    db::firebird::Driver::Ptr dbcon = dbpool().connect();
    db::firebird::Transaction::Ptr transact = dbcon->createTransact();
    QSqlQuery q {db::firebird::createResult(transact)};
    if (!transact->begin())
    {
        log_error_m << EventLog(u8"Ошибка старта SQL транзакции");
        return false;
    }
    db::firebird::AutoRollbackTransact autoRollback {transact};

    q.setForwardOnly(true);
    if (!sql::exec(q, selectExport, _scoreId))
    {
        log_error_m << EventLog(u8"Ошибка выполнения SQL запроса");
        return false;
    }
    std::vector<ExportRow> rows;
    bool readAhead = true;
    qint64 recCount = 0;
    // First pass: counts the claims and keeps up to _readAheadRows of them in memory.
    while (q.next())
    {
        // A stop request ends the export as a failure, which run() then records in the back-off.
        if (threadStop())
            return false;
        // Past the limit the buffer is released and the rest only counted; e.g. with a limit of
        // 4000000 and 5000000 claims, row 4000001 frees it and the second pass reads all 5000000
        // again.
        if (++recCount > _readAheadRows && readAhead)
        {
            readAhead = false;
            std::vector<ExportRow>().swap(rows);
        }
        if (readAhead)
        {
            ExportRow& row = rows.emplace_back();
            columnValue(q, exportIdsl, row.idsl);
            columnValue(q, exportMee, row.mee);
            columnValue(q, exportEkmp, row.ekmp);
        }
    }
    if (sql::fetchFailed(q))
    {
        log_error_m << EventLog(u8"Ошибка выполнения SQL запроса");
        return false;
    }
    q.finish();
    if (!readAhead && !sql::exec(q, selectExport, _scoreId))
    {
        log_error_m << EventLog(u8"Ошибка выполнения SQL запроса");
        return false;
    }
    // The next export row, from memory or from the second pass
    size_t rowIndex = 0;
    ExportRow row;
    auto nextRow = [&]() -> bool {
        if (readAhead)
        {
            if (rowIndex == rows.size())
                return false;
            row = rows[rowIndex++];
            return true;
        }
        if (!q.next())
            return false;
        // Reset so that a NULL column does not keep the previous row's value.
        row = ExportRow();
        columnValue(q, exportIdsl, row.idsl);
        columnValue(q, exportMee, row.mee);
        columnValue(q, exportEkmp, row.ekmp);
        return true;
    };

    // Progress is logged every 5 %; e.g. 1000000 claims give a step of 50000, while fewer than 20
    // claims give step 0 and no progress lines.
    const qint64 step = recCount / 20;
    log_verbose_m << EventLog(u8"Всего записей для экспорта: %1. Применение: %2",
                              QString::number(recCount), _scoreId);

    data::SendScore data;
    data.id = _scoreId;
    data.name = _scoreName;
    data.descript = _scoreDescr;
    data.createDate = _createDate;
    data.period = _scorePeriod;
    data.userId = _userId;
    data.userName = _userName;
    data.modelId = _modelId;
    data.modelName = _modelName;
    data.modelDescr = _modelDescr;
    data.modelPeriod = _modelPeriod;
    data.isFirst = true;
    data.isLast = false;
    // Reserves one batch, at most 50000 items, whatever the batch size is set to.
    data.items.reserve(int(std::min<quint32>(_sendSize, 50000)));

    // The checksum is taken over the very rows sent
    dornsync::ClaimChecksum checksum;
    quint32 recItem = 0;
    qint64 rowNumber = 0;
    Message::Ptr answer;
    while (nextRow())
    {
        if (threadStop())
            return false;

        data::SendScoreItem& item = data.items.emplace_back();
        item.IDSL = row.idsl;
        item.MEE = row.mee;
        item.EKMP = row.ekmp;
        checksum.add(item.IDSL);
        // A full batch goes out at once and only the first message carries isFirst; e.g. a batch
        // size of 50000 and 120000 claims send two full batches here and the last 20000 below with
        // isLast.
        if (++recItem == _sendSize)
        {
            Message::Ptr message = createMessage(data);
            message->setPriority(Message::Priority::Low);
            if (!exchange(message, command::SendScore, answer))
                return false;
            data.items.clear();
            data.isFirst = false;
            recItem = 0;
        }
        ++rowNumber;
        if (step > 0 && (rowNumber % step) == 0)
        {
            const int percent = int(double(rowNumber) / double(recCount) * 100.0);
            log_verbose_m << EventLog(u8"Экспортировано записей: %1%. Применение: %2", percent,
                                      _scoreId);
        }
    }
    if (!readAhead && sql::fetchFailed(q))
    {
        log_error_m << EventLog(u8"Ошибка выполнения SQL запроса");
        return false;
    }
    q.finish();

    // The last message always goes, possibly without items: an empty score sends one message with
    // isFirst and isLast both set, and a count that fills its batches exactly ends with an empty
    // one.
    data.isLast = true;
    {
        Message::Ptr message = createMessage(data);
        message->setPriority(Message::Priority::Low);
        if (!exchange(message, command::SendScore, answer))
            return false;
    }

    // Once all batches are in, the server is asked for its checksum of the score, which arrives in
    // check.crc.
    data::SendScoreCheck check;
    check.id = _scoreId;
    if (!exchange(createMessage(check), command::SendScoreCheck, answer))
        return false;
    if (!readFromMessage(answer, check))
    {
        log_error_m << EventLog(u8"Ошибка разбора json-выражения полученного от ДОРН сервера");
        return false;
    }

    const quint64 crc = checksum.crc;
    const quint64 count = checksum.count;
    // Only the checksums are compared; the claim count is logged, not checked.
    if (crc != check.crc)
    {
        log_error_m << EventLog(u8"Неверная контрольная сумма для применения: %1", _scoreId);
        log_debug_m << "CRC calc: " << crc << ". CRC from DORN: " << check.crc
                    << ". ScoreId: " << _scoreId << ". CRC record count: " << count;
        // The outcome of this notice does not change the result, here or on a match below.
        sendCrcStatus(false);
        return false;
    }
    sendCrcStatus(true);
    log_debug_m << "Scores CRC: " << crc;
    log_verbose_m << EventLog(u8"Окончание экспорта применения: %1", _scoreId);
    return true;
}

bool SendScore::calcCrc(const db::firebird::Transaction::Ptr& transact, quint64& crc,
                        quint64& count)
{
    // Outputs are zeroed first, so a failure leaves 0 and 0.
    crc = 0;
    count = 0;
    QSqlQuery q {db::firebird::createResult(transact)};
    q.setForwardOnly(true);
    // Runs in the caller's transaction with the same grouping as the export, so on the same data
    // it yields the checksum sendScore() builds.
    if (!sql::exec(q, selectCrc, _scoreId))
    {
        log_error_m << EventLog(u8"Ошибка выполнения SQL запроса");
        return false;
    }
    dornsync::ClaimChecksum checksum;
    while (q.next())
    {
        QUuidEx idsl;
        columnValue(q, 0, idsl);
        checksum.add(idsl);
    }
    if (sql::fetchFailed(q))
    {
        log_error_m << EventLog(u8"Ошибка выполнения SQL запроса");
        return false;
    }
    crc = checksum.crc;
    count = checksum.count;
    return true;
}

bool SendScore::sendCrcStatus(bool status)
{
    Message::Ptr answer;
    // First asks whether the server supports SendScoreCrcOk; the reply overwrites isSupport.
    data::SupportCommand support;
    support.commandId = command::SendScoreCrcOk;
    support.isSupport = false;
    if (!exchange(createMessage(support), command::SupportCommand, answer))
        return false;
    if (!readFromMessage(answer, support))
    {
        log_error_m << EventLog(u8"Ошибка разбора json-выражения полученного от ДОРН сервера");
        return false;
    }
    // A server without that command is not told, and that counts as success.
    if (!support.isSupport)
        return true;

    data::SendScoreCrcOk crcOk;
    crcOk.id = _scoreId;
    crcOk.crcOk = status;
    return exchange(createMessage(crcOk), command::SendScoreCrcOk, answer);
}

SendScore& sendScore()
{
    return ::safe_singleton<SendScore>();
}

} // namespace task
