// Scoring data and the application of one kind's model

#include "score_calc.h"
#include "tasks/utils.h"

#include "common/event_log.h"
#include "database/connect.h"
#include "database/sql_func.h"
#include "xgb/features.h"
#include "xgb/predict.h"

#include "shared/logger/logger.h"
#include "shared/qt/logger/logger_operators.h"

#include <QFile>

#include <vector>

// All messages from this file carry the "ScoreCalc" tag.
#define log_error_m  alog::logger().error(alog_line_location, "ScoreCalc")
#define log_debug_m  alog::logger().debug(alog_line_location, "ScoreCalc")
#define log_debug2_m alog::logger().debug2(alog_line_location, "ScoreCalc")

namespace task {

namespace {

// The per-kind arrays in this file keep the same order: the first entry is MEE and the second is
// EKMP. Each statement returns one row whose DATA_EXISTS is 1 or 0.
const char* selectScoreDataExists[] = {
    "SELECT IIF(EXISTS(SELECT 1 FROM SYNC_DATA WHERE DATE_OT_PER >= :PERIOD_BEGIN"
    " AND DATE_OT_PER <= :PERIOD_END AND MEE IS NOT NULL), 1, 0) AS DATA_EXISTS"
    " FROM RDB$DATABASE",
    "SELECT IIF(EXISTS(SELECT 1 FROM SYNC_DATA WHERE DATE_OT_PER >= :PERIOD_BEGIN"
    " AND DATE_OT_PER <= :PERIOD_END AND EKMP IS NOT NULL), 1, 0) AS DATA_EXISTS"
    " FROM RDB$DATABASE"};

const char* selectCount =
    "SELECT REC_COUNT FROM GET_RECORDS_COUNT(:PERIOD_BEGIN, :PERIOD_END, :MEE, :EKMP)";


const char* upsertScore[] = {
    "UPDATE OR INSERT INTO SCORE_DATA (SCORE_ID, GKEY, MEE) VALUES (:SCORE_ID, :GKEY, :MEE)"
    " MATCHING (SCORE_ID, GKEY)",
    "UPDATE OR INSERT INTO SCORE_DATA (SCORE_ID, GKEY, EKMP) VALUES (:SCORE_ID, :GKEY, :EKMP)"
    " MATCHING (SCORE_ID, GKEY)"};
// Each placeholder must match the column of the upsertScore entry with the same index.
const char* scoreColumn[] = {":MEE", ":EKMP"};

// The EXISTS filter keeps rows with no SYNC_DATA match untouched; without it, the subqueries would
// set all four columns to NULL.
const char* copyCodes =
    "UPDATE SCORE_DATA SC SET"
    " CODE_LPU = (SELECT SY.CODE_LPU FROM SYNC_DATA SY WHERE SY.GKEY = SC.GKEY),"
    " MKB1 = (SELECT SY.MKB1 FROM SYNC_DATA SY WHERE SY.GKEY = SC.GKEY),"
    " PROFIL = (SELECT SY.PROFIL FROM SYNC_DATA SY WHERE SY.GKEY = SC.GKEY),"
    " VID_MP = (SELECT SY.VID_MP FROM SYNC_DATA SY WHERE SY.GKEY = SC.GKEY)"
    " WHERE SC.SCORE_ID = ? AND EXISTS (SELECT 1 FROM SYNC_DATA SY WHERE SY.GKEY = SC.GKEY)";

// Progress range of a kind: fillStart is set when filling begins, fillCap caps progress during
// filling, and storeCap caps progress while predictions are stored and committed. MEE uses 1 to 10
// and then up to 50; EKMP uses 51 to 60 and then up to 100.
struct KindWindow
{
    qint32 fillStart, fillCap, storeCap;
};
const KindWindow windows[] = {{1, 10, 50}, {51, 60, 100}};

} // namespace

// Fills data with one feature row per fetched record and appends that record's GKEY to _rowIndexer
// in the same order. This order is what lets makeApply() match prediction i to key i.
RetInfo ScoreCalc::fillArrays(Ret2DArray& data, ScoreType type)
{
    auto matrixTooLarge = [this](qint64 rows, int columns) {
        log_error_m << "Matrix of " << rows << " x " << columns << " elements exceeds the limit of "
                    << Ret2DArray::maxElements;
        return failStep(QString::fromUtf8(u8"Превышен допустимый размер матрицы данных"),
                        RetInfo::RecordCount);
    };
    const QString noData = QString::fromUtf8(u8"Отсутствуют данные для обучения по %1")
                               .arg(QString::fromUtf8(kindUserWord(type)));
    const KindWindow& w = windows[kindNumber(type)];

    // Keys left from an earlier kind would otherwise shift every row's key.
    _rowIndexer.clear();

    QSqlQuery q {db::firebird::createResult(dbpool().connect())};
    q.setForwardOnly(true);
    const RetInfo checked = execPeriod(q, selectScoreDataExists[kindNumber(type)]);
    if (!checked.isSuccess())
        return checked;
    // No row, or a DATA_EXISTS of 0, means the period has no data for this kind.
    if (!q.next() || q.value(0).toInt() == 0)
        return failStep(noData, RetInfo::NoData);

    // The month count is only logged.
    int months = 0;
    for (QDate m = firstDay(_period.begin); m.isValid() && m <= lastDay(_period.end);
         m = m.addMonths(1))
        ++months;
    log_debug_m << "Month count: " << months;

    if (!q.prepare(selectCount))
        return failStep(sqlPrepareError, RetInfo::Sql);
    sql::bindValue(q, ":PERIOD_BEGIN", _period.begin);
    sql::bindValue(q, ":PERIOD_END", _period.end);
    // The kind decides which of the two parameters gets -1 and which gets 2.
    sql::bindValue(q, ":MEE", qint32(type == ScoreType::MEE ? -1 : 2));
    sql::bindValue(q, ":EKMP", qint32(type == ScoreType::MEE ? 2 : -1));
    if (!q.exec())
        return failStep(sqlExecError, RetInfo::Sql);
    qint64 recCount = 0;
    if (q.next())
        recCount = q.value(0).toLongLong();

    log_debug_m << "Filling array for Score: " << _scoreId << ", baseModel: " << _baseModelId
                << ", baseTask:  " << _baseTaskId << ", begin: " << _period.begin.date()
                << ", end: " << _period.end.date() << ", recCount: " << recCount;

    // Example: 900 records give a step of 100, so progress is stepped about 9 times between
    // fillStart and fillCap.
    const qint64 step = qMax<qint64>(1, recCount / 9);
    setProgress(w.fillStart);

    if (!q.prepare(rowsStatement("GKEY, ", "GET_APPLY_ROWS", kindNumber(type))))
        return failStep(sqlPrepareError, RetInfo::Sql);
    sql::bindValue(q, ":MODEL_ID", _baseModelId);
    sql::bindValue(q, ":PERIOD_BEGIN", _period.begin.date());
    sql::bindValue(q, ":PERIOD_END", _period.end.date());
    if (!q.exec())
        return failStep(sqlExecError, RetInfo::Sql);

    std::vector<int> idx;
    // idx gets the feature columns' positions followed by GKEY's position, which is why
    // idx[columns] reads the key.
    if (!featureIndexes(q, {"GKEY"}, idx))
        return failStep(sqlExecError, RetInfo::Sql);
    const int columns = featureCount();

    // The rows go straight into the matrix; the count is only a first size
    if (!data.alloc(qMax<qint64>(recCount, 0), columns))
        return matrixTooLarge(recCount, columns);
    bool stopped = false;
    while (q.next())
    {
        stopped = stopLogged();
        if (stopped)
            break;
        // r is the next free row. When the matrix is full it grows by one row, and resizeRows()
        // raises the capacity by at least half, so reallocations stay rare even if recCount was
        // too low.
        const qint64 r = _rowIndexer.size();
        if (r == data.rows() && !data.resizeRows(r + 1))
            return matrixTooLarge(r + 1, columns);
        QUuidEx key;
        const QVariant k = q.value(idx[columns]);
        // A NULL GKEY keeps a nil key, so the row still lines up with its prediction.
        if (!k.isNull())
            key = k.value<QUuidEx>();
        float* row = data.ptr() + r * columns;
        for (int c = 0; c < columns; ++c)
            row[c] = featureValue(q.value(idx[c]));
        _rowIndexer.append(key);

        if (_rowIndexer.size() % step == 0)
            stepProgress(w.fillCap);
    }
    // Checked again after the loop, since a stop can arrive after the last row.
    if (stopped || stopRequested())
        return RetInfo(RetInfo::Interrupt);
    if (sql::fetchFailed(q))
        return failStep(sqlExecError, RetInfo::Sql);
    if (_rowIndexer.isEmpty())
        return failStep(noData, RetInfo::NoData);
    const qint64 count = _rowIndexer.size();
    // This drops rows that recCount allocated but the query never filled, so data.rows() equals
    // the key count. Shrinking cannot fail here.
    data.resizeRows(count);

    // Each dump line holds the row's features followed by a label of -1. If the file cannot be
    // opened, the dump is skipped without an error.
    if (_binaryDump)
    {
        QFile file {QString("%1_%2_score.dump")
                        .arg(_scoreId.toString(QUuid::WithoutBraces))
                        .arg(kindFileWord(type))};
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        {
            file.write(dumpHeader());
            QByteArray line;
            for (qint64 r = 0; r < count; ++r)
            {
                dumpFeatures(line, data, r);
                line += "-1\n";
                file.write(line);
            }
        }
    }
    return RetInfo(RetInfo::Success);
}

// predictStored() receives fill() to build the matrix and returns the prediction with the model's
// transaction. Each prediction is then upserted into SCORE_DATA under its row's key, the codes are
// copied from SYNC_DATA, and the transaction is committed.
RetInfo ScoreCalc::makeApply(ScoreType type)
{
    const KindWindow& w = windows[kindNumber(type)];

    const auto fill = [&](Ret2DArray& data, qint64& rows) {
        const RetInfo ret = fillArrays(data, type);
        // rows is taken from _rowIndexer even when filling failed.
        rows = _rowIndexer.size();
        return ret;
    };
    StoredPrediction stored;
    const RetInfo ret = predictStored(_baseModelId, type, fill, w.fillCap, nullptr, stored);
    if (!ret.isSuccess())
        return ret;
    const db::firebird::Transaction::Ptr& transact = stored.model.transact;
    const float* predictions = stored.prediction.values();
    const bst_ulong n = bst_ulong(stored.prediction.count());
    // Values above 1 are only logged at debug2 level; they are still stored unchanged.
    for (bst_ulong i = 0; i < n; ++i)
        if (predictions[i] > 1.0f)
            log_debug2_m << "Predict incorrect for Score: " << _scoreId
                         << " because it more than 1";

    QSqlQuery ins {db::firebird::createResult(transact)};
    if (!ins.prepare(upsertScore[kindNumber(type)]))
        return failStep(QString::fromUtf8(sqlPrepareError), RetInfo::Sql);

    // Example: 4000 predictions give a step of 100, which is about 40 progress steps up to
    // storeCap.
    const qint64 step = qMax<qint64>(1, qint64(double(n) / 40.0));
    for (bst_ulong i = 0; i < n; ++i)
    {
        if (stopRequested())
        {
            log_debug_m << "Thread stop command received";
            return RetInfo(RetInfo::Interrupt);
        }
        // Index i is valid because the prediction count was checked against the row count, and the
        // rows were filled in _rowIndexer order.
        const QUuidEx& key = _rowIndexer[qsizetype(i)];
        sql::bindValue(ins, ":SCORE_ID", _scoreId);
        sql::bindValue(ins, ":GKEY", key);
        sql::bindValue(ins, scoreColumn[kindNumber(type)], double(predictions[i]));
        if (predictions[i] > 1.0f)
            log_debug2_m << "Update for predict incorrect for Score: " << _scoreId
                         << " because it more than 1. "
                         << " Service id: " << key;
        if (!ins.exec())
            return failStep(QString::fromUtf8(sqlExecError), RetInfo::Sql);
        if (qint64(i + 1) % step == 0)
            stepProgress(w.storeCap);
    }
    // Checked again after the loop, so a stop that arrives after the last row skips the code copy
    // and the commit.
    if (stopRequested())
        return RetInfo(RetInfo::Interrupt);

    QSqlQuery upd {db::firebird::createResult(transact)};
    if (!sql::exec(upd, copyCodes, _scoreId))
        return failStep(QString::fromUtf8(sqlExecError), RetInfo::Sql);
    // The commit comes only after both the scores and the codes are written; every early return
    // above skips it.
    return commitStep(transact, w.storeCap);
}

} // namespace task
