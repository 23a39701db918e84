// Learning and check data, training of one kind and its F-measure

#include "learn_model.h"
#include "tasks/utils.h"

#include "common/event_log.h"
#include "database/connect.h"
#include "database/sql_func.h"
#include "xgb/autofree.h"
#include "xgb/features.h"
#include "xgb/fmeasure.h"
#include "xgb/predict.h"

#include "shared/logger/logger.h"
#include "shared/qt/communication/functions.h"
#include "shared/qt/logger/logger_operators.h"

#include <QFile>

#include <cmath>
#include <limits>
#include <vector>

#define log_error_m   alog::logger().error(alog_line_location, "LearnModel")
#define log_info_m    alog::logger().info(alog_line_location, "LearnModel")
#define log_verbose_m alog::logger().verbose(alog_line_location, "LearnModel")
#define log_debug_m   alog::logger().debug(alog_line_location, "LearnModel")
#define log_debug2_m  alog::logger().debug2(alog_line_location, "LearnModel")

namespace task {

namespace {

// Indexed by kindNumber: entry 0 counts the period's rows with an MEE value of at least zero, and
// entry 1 those with such an EKMP value. Rows with a negative value are not counted.
const char* countLabelled[] = {
    "SELECT COUNT(*) FROM SYNC_DATA WHERE DATE_OT_PER >= :PERIOD_BEGIN"
    " AND DATE_OT_PER <= :PERIOD_END AND MEE >= 0",
    "SELECT COUNT(*) FROM SYNC_DATA WHERE DATE_OT_PER >= :PERIOD_BEGIN"
    " AND DATE_OT_PER <= :PERIOD_END AND EKMP >= 0"};

// MATCHING (ID, KIND) keeps one row per model and kind. The first write inserts it, and later
// writes update only RAW_DATA.
const char* upsertModel =
    "UPDATE OR INSERT INTO MODEL_DATA (ID, KIND, RAW_DATA) VALUES (:ID, :KIND, :RAW_DATA)"
    " MATCHING (ID, KIND)";


// Positional parameters. It sets only F1_MEASURE, so the bytes written by upsertModel in the same
// row stay as they are.
const char* upsertF1 =
    "UPDATE OR INSERT INTO MODEL_DATA (ID, KIND, F1_MEASURE) VALUES (?, ?, ?)"
    " MATCHING (ID, KIND)";

// The serialised form of the stored models (the old binary one)
const char* modelFormat = "{\"format\": \"deprecated\"}";

// Passed to XGBoost as the missing-value mark, so NaN cells in the matrices count as missing.
const float missing = std::numeric_limits<float>::quiet_NaN();

// Per kind: last iteration, progress step, start, cap, F-measure marks
struct KindConst
{
    // Rounds run from 0 to iterationLimit inclusive, which makes 501 rounds for kind 0.
    int iterationLimit;
    // Progress moves one mark whenever i+1 is a multiple of progressStep, from round 1 on.
    int progressStep;
    // Mark set after the check matrix is built, before the training matrix.
    qint32 trainStart;
    // Upper bound of the training progress, and also the mark after the model commit.
    qint32 trainCap;
    // Mark after the stored model's check fill in FMeasure.
    qint32 fmeraLoaded;
    // Mark after the F-measure commit.
    qint32 fmeraDone;
    qint32 fillStart[2]; // training, check
    // Upper bounds of the fill progress, for training and for checking.
    qint32 fillCap[2];
};

// Row 0 is kind 0 and row 1 is kind 1, so the two kinds share one 0 to 100 bar. Kind 0 fills from
// 1 to 10, trains from 10 to 45 and checks from 90 through 94 to 95. Kind 1 fills from 46 to 55,
// trains from 55 to 90 and checks from 95 through 99 to 100. Worked example: with step 14, kind 0
// moves when i+1 is 14, 28, ..., 490, which is 35 moves, exactly 10 to 45.
const KindConst kindConst[] = {
    {500, 14, 10, 45, 94, 95, {1, 90}, {10, 94}},
    {200, 5, 55, 90, 99, 100, {46, 95}, {55, 99}},
};

// Event text of a failed XGBoost call, with the call's name and return code.
QString xgbCallError(const char* func, int code)
{
    return QString::fromUtf8(u8"Ошибка вызова функции %1. RetCode: %2")
        .arg(QString::fromLatin1(func))
        .arg(code);
}

} // namespace

// Reads the kind's default parameters into options and writes them as this model's rows on the
// caller's query, so they commit with the model's transaction, and options keeps the defaults for
// the caller. Either failure logs one event line and returns false.
bool LearnModel::saveXgbOptions(QSqlQuery& q, xgb::ParamSet& options, ScoreType type)
{
    if (!xgb::readDefaults(q, type, options) || !xgb::writeRows(q, _modelId, type, options))
    {
        log_error_m << EventLog(sqlExecError) << EventTask(id(), retCode(), 1)
                    << EventUser(userId());
        return false;
    }
    return true;
}

// Reads the parameter rows stored for this model and kind on its own pooled connection, outside
// any step transaction.
bool LearnModel::loadXgbOptions(xgb::ParamSet& options, ScoreType type)
{
    QSqlQuery q {db::firebird::createResult(dbpool().connect())};
    if (!xgb::readModelRows(q, _modelId, type, options))
    {
        log_error_m << EventLog(sqlExecError) << EventTask(id(), retCode(), 1)
                    << EventUser(userId());
        return false;
    }
    return true;
}

// Builds the kind's feature matrix and label column over _period. It counts the labelled rows to
// size the matrices, reads the learn rows, and grows the matrices when more rows arrive than were
// counted. forFMera picks the no-data text, the progress slot and the dump name. showProgress only
// decides whether events are sent; the counter moves either way.
RetInfo LearnModel::fillArrays(Ret2DArray& data, Ret2DArray& labels, ScoreType type, bool forFMera,
                               bool showProgress)
{
    auto matrixTooLarge = [this](qint64 rows, int columns) {
        log_error_m << "Matrix of " << rows << " x " << columns << " elements exceeds the limit of "
                    << Ret2DArray::maxElements;
        return failStep(QString::fromUtf8(u8"Превышен допустимый размер матрицы данных"),
                        RetInfo::RecordCount);
    };
    const QString noData = forFMera ? QString::fromUtf8(u8"Запрос не вернул данные")
                                    : QString::fromUtf8(u8"Отсутствуют данные для обучения по %1")
                                          .arg(QString::fromUtf8(kindUserWord(type)));

    QSqlQuery q {db::firebird::createResult(dbpool().connect())};
    q.setForwardOnly(true);
    const RetInfo counted = execPeriod(q, countLabelled[kindNumber(type)]);
    if (!counted.isSuccess())
        return counted;
    qint64 recCount = 0;
    // A count query that returns no row leaves recCount at 0, which ends as NoData just like an
    // empty period.
    if (q.next())
        recCount = q.value(0).toLongLong();
    if (recCount == 0)
        return failStep(noData, RetInfo::NoData);

    log_debug_m << (forFMera ? "Filling array for Score: " : "Filling array for Model: ")
                << _modelId << (forFMera ? ", baseModel: " : ", TaskId: ")
                << (forFMera ? _modelId.toString() : id().toString())
                << ", begin: " << _period.begin.date() << ", end: " << _period.end.date()
                << ", recCount: " << recCount;

    const KindConst& k = kindConst[kindNumber(type)];
    // Progress moves once every step rows: a ninth of the count for training and a quarter for
    // checking, but at least 1. For example, 900 rows give a step of 100 and nine moves, from 1 to
    // 10 for kind 0.
    const qint64 step = qMax<qint64>(1, recCount / (forFMera ? 4 : 9));
    const qint32 cap = k.fillCap[forFMera ? 1 : 0];
    _progressCurrent = k.fillStart[forFMera ? 1 : 0];
    if (showProgress)
        sendProgress();

    // The same forward-only query is prepared again for the rows, replacing the count result.
    if (!q.prepare(rowsStatement("", "GET_LEARN_ROWS", kindNumber(type))))
        return failStep(sqlPrepareError, RetInfo::Sql);
    sql::bindValue(q, ":MODEL_ID", _modelId);
    sql::bindValue(q, ":PERIOD_BEGIN", _period.begin);
    sql::bindValue(q, ":PERIOD_END", _period.end);
    if (!q.exec())
        return failStep(sqlExecError, RetInfo::Sql);

    std::vector<int> idx;
    // idx gets one index per feature column. The entry after them, idx[columns], is read below as
    // the label.
    if (!featureIndexes(q, {"KOL_DEF"}, idx))
        return failStep(sqlExecError, RetInfo::Sql);
    const int columns = featureCount();

    // The rows go straight into the matrices; the count is only a first size
    if (!data.alloc(recCount, columns) || !labels.alloc(recCount, 1))
        return matrixTooLarge(recCount, columns);
    qint64 count = 0;
    bool stopped = false;
    while (q.next())
    {
        stopped = stopLogged();
        if (stopped)
            break;
        // When more rows come than were counted, both matrices grow by one row, and a refused
        // growth ends with the too-large error.
        if (count == data.rows() && !(data.resizeRows(count + 1) && labels.resizeRows(count + 1)))
            return matrixTooLarge(count + 1, columns);
        float* row = data.ptr() + count * columns;
        for (int c = 0; c < columns; ++c)
            row[c] = featureValue(q.value(idx[c]));
        const float label = featureValue(q.value(idx[columns]));
        // A label other than 0 or 1 is only logged at debug2 and is stored as it is.
        if (label != 0.0f && label != 1.0f)
            log_debug2_m << "Label error. Not binary input for model: " << _modelId
                         << " because it more not 0 or 1, value: " << label;
        labels.ptr()[count] = label;
        ++count;

        if (count % step == 0)
        {
            const qint32 v = _progressCurrent;
            _progressCurrent = (v < cap) ? v + 1 : cap;
            if (showProgress)
                sendProgress();
        }
    }
    // A stop returns Interrupt without a fail line, and stepCheck writes the interruption.
    if (stopped || stopRequested())
        return RetInfo(RetInfo::Interrupt);
    if (sql::fetchFailed(q))
        return failStep(sqlExecError, RetInfo::Sql);
    if (count == 0)
        return failStep(noData, RetInfo::NoData);
    // Shrinks both matrices to the rows actually read when fewer came than were counted.
    data.resizeRows(count);
    labels.resizeRows(count);

    // With dumping on, writes the header and one line per row, features then label, to the kind's
    // train or apply dump. A failure to open the file is logged and the step still succeeds.
    if (_dumpFlush)
    {
        const QString path = dumpPath(
            QString("%1_%2.dump").arg(kindFileWord(type)).arg(forFMera ? "apply" : "train"));
        QFile file {path};
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            log_error_m << "Failed open dump file: " << path;
        else
        {
            file.write(dumpHeader());
            QByteArray line;
            for (qint64 r = 0; r < count; ++r)
            {
                dumpFeatures(line, data, r);
                dumpValue(line, labels.ptr()[r]);
                line += '\n';
                file.write(line);
            }
        }
    }
    return RetInfo(RetInfo::Success);
}

// Trains the kind's booster. It fills the training data over the task period and the check data
// over the month before, stores the default parameters as the model's, and builds both XGBoost
// matrices. It then runs the rounds with a threshold sweep on the check data after each one,
// writes the model bytes, and commits the parameters and bytes in one transaction.
RetInfo LearnModel::makeLearn(ScoreType type)
{
    const KindConst& k = kindConst[kindNumber(type)];
    auto xgbFail = [this](const char* func, int code) {
        log_error_m << "XGBoost: " << XGBGetLastError();
        return failStep(xgbCallError(func, code), RetInfo::Xgboost);
    };

    Ret2DArray trainData, trainLabels;
    RetInfo ret = fillArrays(trainData, trainLabels, type, false, true);
    if (!ret.isSuccess())
        return ret;

    Ret2DArray checkData, checkLabels;
    const communication::data::TimeRange taskPeriod = _period;
    // The check period starts one month before the task's begin, and its end is derived from that
    // shifted begin.
    _period.begin = taskPeriod.begin.addMonths(-1);
    _period.end = startOfDay(lastDay(_period.begin));
    ret = fillArrays(checkData, checkLabels, type, true, false);
    if (ret.isSuccess())
        log_verbose_m << "F-mera iteration check period: " << _period.begin << " - " << _period.end
                      << ". TaskId: " << id() << ". Task period: " << taskPeriod.begin << " - "
                      << taskPeriod.end;
    // _period is restored before the result is tested, so a failed check fill still leaves the
    // task period intact for the later steps.
    _period = taskPeriod;
    if (!ret.isSuccess())
        return ret;

    // The parameters first: their thread count also builds the matrices
    db::firebird::Transaction::Ptr transact = dbpool().connect()->createTransact();
    if (!transact->begin())
        return failStep(QString::fromUtf8(u8"Ошибка старта SQL транзакции"), RetInfo::Sql);
    db::firebird::AutoRollbackTransact rollback {transact};
    QSqlQuery q {db::firebird::createResult(transact)};

    xgb::ParamSet options;
    if (!saveXgbOptions(q, options, type))
        return failStep(QString::fromUtf8(u8"Ошибка сохранения настроек XGBoost"), RetInfo::Xgboost,
                        RetInfo::No);
    const int nthread = options.value("nthread").toInt();

    DMatrixHandle hCheck = nullptr;
    int rc = XGDMatrixCreateFromMat_omp(checkData.ptr(), bst_ulong(checkData.rows()),
                                        bst_ulong(checkData.columns()), missing, &hCheck, nthread);
    if (rc != 0)
        return xgbFail("XGDMatrixCreateFromMat()", rc);
    xgb::AutoXGDMatrixFree checkGuard {hCheck};
    // XGDMatrixCreateFromMat copies the data, so each host array is freed as soon as its matrix
    // exists.
    checkData.free();

    setProgress(k.trainStart);

    DMatrixHandle hTrain = nullptr;
    rc = XGDMatrixCreateFromMat_omp(trainData.ptr(), bst_ulong(trainData.rows()),
                                    bst_ulong(trainData.columns()), missing, &hTrain, nthread);
    if (rc != 0)
        return xgbFail("XGDMatrixCreateFromMat()", rc);
    xgb::AutoXGDMatrixFree trainGuard {hTrain};
    trainData.free();

    rc = XGDMatrixSetFloatInfo(hTrain, "label", trainLabels.ptr(), bst_ulong(trainLabels.rows()));
    if (rc != 0)
        return xgbFail("XGDMatrixSetFloatInfo()", rc);
    trainLabels.free();

    BoosterHandle hBooster = nullptr;
    // The booster is built on the training matrix only; the check matrix serves just the
    // predictions made after each round.
    rc = XGBoosterCreate(&hTrain, 1, &hBooster);
    if (rc != 0)
        return xgbFail("XGBoosterCreate()", rc);
    xgb::AutoXGBoosterFree boosterGuard {hBooster};

    ret = xgb::applyOptions(hBooster, options);
    if (!ret.isSuccess())
        return ret;

    const QString scoresPath = dumpPath(QString("%1_scores.dump").arg(kindFileWord(type)));
    QFile scores {scoresPath};
    // The scores file is opened only with dumping on. Otherwise it stays closed and the last-round
    // dump below is skipped.
    if (_dumpFlush && !scores.open(QIODevice::WriteOnly | QIODevice::Truncate))
        log_error_m << "Failed open dump file: " << scoresPath;

    xgb::ThresholdSweep sweep {_thresholdStep};
    const auto stop = [this] { return stopRequested(); };
    double previousArea = 0.0;
    // A stop requested after a round breaks out of the loop, and Interrupt is returned once the
    // loop ends.
    for (int i = 0; i <= k.iterationLimit; ++i)
    {
        rc = XGBoosterUpdateOneIter(hBooster, i, hTrain);
        if (rc != 0)
            return xgbFail("XGBoosterUpdateOneIter()", rc);
        if (stopRequested())
        {
            log_debug_m << "Thread stop command received";
            break;
        }

        xgb::Prediction check;
        if (!check.predict(hBooster, hCheck, checkLabels.rows()))
            return predictionFail(check);
        const float* predictions = check.values();
        const bst_ulong n = bst_ulong(check.count());

        // Only the last round's predictions are dumped, and only when the sweep has thresholds;
        // the header line is written either way.
        if (i == k.iterationLimit && scores.isOpen())
        {
            scores.write("predict;expert\n");
            if (!sweep.thresholds().empty())
            {
                char buf[64];
                for (bst_ulong j = 0; j < n; ++j)
                {
                    const int len = std::snprintf(buf, sizeof(buf), "%.5f;%.5f\n",
                                                  double(predictions[j]),
                                                  double(checkLabels.ptr()[j]));
                    scores.write(buf, len);
                }
            }
        }

        // The sweep gets the stop callback and returns false when it was cut short.
        if (!sweep.run(predictions, checkLabels.ptr(), qint64(n), stop))
        {
            log_debug_m << "Thread stop command received";
            return RetInfo(RetInfo::Interrupt);
        }
        const xgb::SweepResult& r = sweep.result();
        log_debug_m << u8"F-мера (" << kindFileWord(type) << "): " << r.bestF1 << u8", итерация: "
                    << i << u8", порог: " << r.bestThreshold;
        // Round 0 has no previous area, so the area difference and the progress moves start at
        // round 1.
        if (i >= 1)
        {
            log_debug_m << u8"Разность (между соседними итерациями): "
                        << QString::number(r.area - previousArea, 'f', 5) << u8", итерация: " << i;
            if ((i + 1) % k.progressStep == 0)
                stepProgress(k.trainCap);
        }
        previousArea = r.area;
    }
    scores.close();
    if (stopRequested())
        return RetInfo(RetInfo::Interrupt);

    bst_ulong length = 0;
    const char* bytes = nullptr;
    // The buffer belongs to the booster, so it is copied into a QByteArray below, before the guard
    // frees the booster.
    rc = XGBoosterSaveModelToBuffer(hBooster, modelFormat, &length, &bytes);
    if (rc != 0)
        return xgbFail("XGBoosterGetModelRaw()", rc);
    log_debug_m << u8"Размер сохранямой модели: " << qint64(length) << u8" байт" << " (" << _modelId
                << ")";

    if (!q.prepare(upsertModel))
        return failStep(QString::fromUtf8(sqlPrepareError), RetInfo::Sql);
    sql::bindValue(q, ":ID", _modelId);
    sql::bindValue(q, ":KIND", qint32(kindNumber(type)));
    sql::bindValue(q, ":RAW_DATA", QByteArray(bytes, int(length)));
    if (!q.exec())
        return failStep(QString::fromUtf8(sqlExecError), RetInfo::Sql);
    // The parameters and the bytes commit together, and progress goes to trainCap.
    return commitStep(transact, k.trainCap);
}

// Checks the stored model. It fills the check data over _period with progress, reads the stored
// parameters, predicts, and sweeps thresholds in steps of 0.01. It then logs the best F-measure
// and threshold and writes the best F-measure through the transaction the model was read in.
RetInfo LearnModel::FMeasure(ScoreType type)
{
    const KindConst& k = kindConst[kindNumber(type)];

    Ret2DArray labels;
    // fill writes the labels into the outer array, which the sweep reads after predictStored, and
    // reports their row count as the matrix rows.
    const auto fill = [&](Ret2DArray& data, qint64& rows) {
        const RetInfo ret = fillArrays(data, labels, type, true, true);
        rows = labels.rows();
        return ret;
    };
    // The stored options apply before the model is loaded
    const auto loadOptions = [&](xgb::ParamSet& options) {
        return loadXgbOptions(options, type) ? RetInfo(RetInfo::Success)
                                             : RetInfo(RetInfo::Xgboost, RetInfo::No);
    };
    StoredPrediction stored;
    const RetInfo ret = predictStored(_modelId, type, fill, k.fmeraLoaded, loadOptions, stored);
    if (!ret.isSuccess())
        return ret;

    xgb::ThresholdSweep sweep {0.01};
    const xgb::Prediction& p = stored.prediction;
    const bool done = sweep.run(p.values(), labels.ptr(), p.count(),
                                [this] { return stopRequested(); });
    labels.free();
    if (!done || stopRequested())
    {
        log_debug_m << "Thread stop command received";
        return RetInfo(RetInfo::Interrupt);
    }
    const xgb::SweepResult& r = sweep.result();
    for (std::size_t t = 0; t < r.f1.size(); ++t)
        alog::logger().debug2(alog_line_location, "LearnModel")
            << (type == ScoreType::MEE ? u8"F-мера (МЭЭ): " : u8"F-мера (ЭКМП): ") << r.f1[t]
            << u8", порог " << sweep.thresholds()[t];

    log_info_m << EventLog(u8"Значение F-меры для %1: %2, порог %3", kindUserWord(type),
                           QString::number(r.bestF1, 'f', 3),
                           QString::number(r.bestThreshold, 'f', 2))
               << EventTask(id(), retCode(), 1) << EventUser(userId());

    // Uses the transaction of the model read. commitStep then moves progress to fmeraDone, which
    // is 95 for kind 0 and 100 for kind 1.
    QSqlQuery upd {db::firebird::createResult(stored.model.transact)};
    if (!sql::exec(upd, upsertF1, _modelId, qint32(kindNumber(type)), r.bestF1))
        return failStep(QString::fromUtf8(sqlExecError), RetInfo::Sql);
    return commitStep(stored.model.transact, k.fmeraDone);
}

} // namespace task
