// Learning and scoring on generated claims, each figure side by side with
// its baseline in one run:
//   - feature fill: the intermediate data and the MEE training rows of two
//     months by the procedures before the mends and as the service builds
//     them today, its dictionary counted by buildDictionary (goal <= 0.5)
//   - the service's learning run on February and March (check month and
//     F-measure month January), scoring of April: per kind the F1 of the
//     stored scores at the threshold the F-measure chose, against the F1 of
//     the generator's true chances at their best threshold on the same lines
//     (goal >= 0.9), with the stored F-measure beside it; --before also
//     learns with the procedures before the mends for their ratio
//   - training of MEE (501 rounds, update and predict of the check month)
//     vs python3-xgboost on the same matrix and parameters (goal <= 1.1),
//     alternated, with identical predictions (goal <= 1e-6); the threshold
//     sweep of a round vs the round's boosting (goal < 0.05)
//   - scoring store: rows into SCORE_DATA (a warm fill subtracted) vs a bare
//     prepared insert loop of the same rows (goal <= 1.3)
//   - peak memory per training row (goal < 1.5 KB)
// The XGBoost parameters are the shipped ones (etc/velmara.conf) with
// nthread from --nthread (default 2, the machine may be shared).
//
//   tests/support/firebird-server.sh start /tmp/lb
//   db/create-db.sh -e /tmp/lb/firebird.env /tmp/lb/root/bench.fdb
//       tests/velmara/sql/learn_features_prev.sql
//   VELMARA_TEST_FB_ENV=/tmp/lb/firebird.env VELMARA_TEST_FB_DB=/tmp/lb/root/bench.fdb
//     build/bench/learn_bench [claims per month, default 170000] [--nthread 2]
//     [--repeat 2] [--before | --fill-only | --before-only | --training-only]   (one command line)
// --repeat: alternated runs of the fills and of each training side (the best
// counts); --fill-only, --before-only, --quality-only and --training-only run that part
// alone (on an already seeded database they can run beside each other).
//   tests/support/firebird-server.sh stop /tmp/lb

#include "claimgen/claim_generator.h"
#include "claimgen/claim_store.h"

#include "database/connect.h"
#include "database/sql_func.h"
#include "xgb/dictionary_build.h"
#include "xgb/learn_model.h"
#include "xgb/score_calc.h"
#include "xgb/features.h"
#include "xgb/fmeasure.h"
#include "xgb/options.h"
#include "xgb/predict.h"

#include "shared/qt/communication/message.h"
#include "shared/qt/config/config.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <xgboost/c_api.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

using namespace task;

namespace {

const int rounds = 501;

void check(bool ok, const char* what)
{
    if (!ok)
    {
        fprintf(stderr, "Failed: %s\n", what);
        exit(1);
    }
}

void ratio(const char* what, double value, const char* goal)
{
    printf("%s ratio %.3f (goal %s)\n", what, value, goal);
}

// A value of /proc/self/status in KB ("VmRSS", "VmHWM"); -1 when absent
long statusKb(const char* key)
{
    QFile f {"/proc/self/status"};
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(key) + ':';
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLong();
    return -1;
}

// Sets the peak resident size to the current one, so that the peak of the
// training is not hidden by that of the seeding; false when the kernel
// refuses (then the peak of the whole run is used)
bool resetPeak()
{
    QFile f {"/proc/self/clear_refs"};
    return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
}

long peakKb()
{
    const long hwm = statusKb("VmHWM");
    if (hwm >= 0)
        return hwm;
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// The shipped parameters (xgboost section of etc/velmara.conf) with nthread
// set to the given count
QString shippedParameters(int nthread)
{
    QFile f {QString::fromUtf8(VELMARA_SOURCE_DIR) + "/etc/velmara.conf"};
    check(f.open(QIODevice::ReadOnly), "etc/velmara.conf");
    QString section;
    bool inside = false;
    for (const QString& line : QString::fromUtf8(f.readAll()).split('\n'))
    {
        if (!line.isEmpty() && !line.front().isSpace() && !line.startsWith('#'))
            inside = line.startsWith("xgboost:");
        if (!inside)
            continue;
        if (line.trimmed().startsWith("nthread:"))
            section += line.left(line.indexOf("nthread:")) + QString("nthread: %1").arg(nthread);
        else
            section += line;
        section += '\n';
    }
    check(section.contains("mee:") && section.contains("ekmp:"), "xgboost section");
    return section;
}

void configure(int nthread)
{
    QFile f {QString::fromLocal8Bit(qgetenv("VELMARA_TEST_FB_ENV"))};
    check(f.open(QIODevice::ReadOnly), "VELMARA_TEST_FB_ENV (see the file header)");
    QString host, port, user, password;
    while (!f.atEnd())
    {
        const QString line = QString::fromUtf8(f.readLine()).trimmed();
        const QString key = line.section('=', 0, 0), value = line.section('=', 1);
        if (key == "FB_HOST")
            host = value;
        if (key == "FB_PORT")
            port = value;
        if (key == "FB_USER")
            user = value;
        if (key == "FB_PASSWORD")
            password = value;
    }
    const QString yaml = QString(
                             "database:\n  address: %1\n  port: %2\n  user: %3\n"
                             "  password: %4\n  file: %5\n%6")
                             .arg(host, port, user, password,
                                  QString::fromLocal8Bit(qgetenv("VELMARA_TEST_FB_DB")),
                                  shippedParameters(nthread));
    check(config::base().readString(yaml.toStdString()), "configuration");
}

qint64 scalar(const QString& sql)
{
    QSqlQuery q {db::firebird::createResult(dbpool().connect())};
    check(q.exec(sql) && q.first(), "count");
    return q.value(0).toLongLong();
}

// The claims of a month of 2026, unless the database holds them already
void seed(int month, int perMonth)
{
    if (scalar(QString("SELECT COUNT(*) FROM SYNC_DATA WHERE DATE_OT_PER = '2026-%1-01'")
                   .arg(month, 2, 10, QChar('0')))
        > 0)
        return;
    claimgen::Options o;
    o.claimsPerMonth = perMonth;
    QString error;
    check(claimgen::store(dbpool().connect(), claimgen::month(o, 2026, month),
                          claimgen::periodDate(2026, month), &error),
          "seeding");
}

QDateTime monthBegin(int month)
{
    return QDateTime(QDate(2026, month, 1), QTime());
}

QDateTime monthEnd(int month)
{
    const QDate first {2026, month, 1};
    return QDateTime(first.addDays(first.daysInMonth() - 1), QTime());
}

QUuidEx insertTask(const char* type, int firstMonth, int lastMonth, const QUuidEx& modelId)
{
    const QUuidEx id {QUuid::createUuid()};
    QSqlQuery q {db::firebird::createResult(dbpool().connect())};
    check(sql::exec(q,
                    "INSERT INTO TASK (ID, USER_ID, TASK_TYPE, NAME, PERIOD_BEGIN, PERIOD_END,"
                    " MODEL_ID, SKIP_SYNC) VALUES (?, ?, ?, 'bench', ?, ?, ?, 1)",
                    id, QUuidEx(QUuid::createUuid()), QString(type), monthBegin(firstMonth),
                    monthEnd(lastMonth), modelId),
          "task row");
    return id;
}

void writeFloats(const QString& path, const float* data, qint64 count)
{
    QFile f {path};
    check(f.open(QIODevice::WriteOnly)
              && f.write(reinterpret_cast<const char*>(data), count * qint64(sizeof(float)))
                     == count * 4,
          "export");
}

// The rows of a selection procedure for the months of 2026 (the 60 features
// and KOL_DEF; with keys also GKEY) converted as the service converts them
void fetch(const QString& proc, const QUuidEx& model, int firstMonth, int lastMonth, ScoreType kind,
           std::vector<float>& cells, std::vector<float>& labels, QStringList* keys = nullptr)
{
    QString sql = keys ? "SELECT GKEY, " : "SELECT ";
    for (const QString& n : featureNames())
        sql += n + ", ";
    sql += QString("KOL_DEF FROM %1(?, ?, ?, %2)").arg(proc).arg(kind == ScoreType::MEE ? 0 : 1);
    QSqlQuery q {db::firebird::createResult(dbpool().connect())};
    q.setForwardOnly(true);
    check(sql::exec(q, sql, model, monthBegin(firstMonth), monthEnd(lastMonth)), qPrintable(proc));
    cells.clear();
    labels.clear();
    if (keys)
        keys->clear();
    const int first = keys ? 1 : 0, columns = featureCount();
    while (q.next())
    {
        if (keys)
            keys->append(q.value(0).value<QUuidEx>().toString());
        for (int c = 0; c < columns; ++c)
            cells.push_back(featureValue(q.value(first + c)));
        labels.push_back(featureValue(q.value(first + columns)));
    }
}

// Features of a learning period as the service reads them: the intermediate
// data (four procedures on one transaction) and the training rows of one
// kind; returns the seconds, the rows go to cells and labels. Prints where
// the time went.
double fill(const QString& suffix, const QUuidEx& model, ScoreType kind, std::vector<float>& cells,
            std::vector<float>& labels)
{
    QElapsedTimer all, t;
    all.start();
    QStringList parts;
    {
        db::firebird::Transaction::Ptr tr = dbpool().connect()->createTransact();
        check(tr->begin(), "build transaction");
        QSqlQuery q {db::firebird::createResult(tr)};
        for (const char* proc :
             {"MAKE_DICTIONARY%1(?, ?, ?)", "MAKE_DICTIONARY_MOST_FREQ%1(?, ?, ?)",
              "MAKE_AGGR%1(?, ?, ?, 0)", "MAKE_AGGR%1(?, ?, ?, 1)"})
        {
            t.start();
            // The service counts its dictionaries itself
            if (suffix.isEmpty() && proc == QString("MAKE_DICTIONARY%1(?, ?, ?)"))
                check(buildDictionary(tr, model, monthBegin(2), monthEnd(3)), proc);
            else
                check(sql::exec(q, "EXECUTE PROCEDURE " + QString(proc).arg(suffix), model,
                                monthBegin(2), monthEnd(3)),
                      proc);
            parts << QString("%1 %2 s")
                         .arg(QString(proc).section('%', 0, 0))
                         .arg(t.nsecsElapsed() / 1e9, 0, 'f', 1);
        }
        check(tr->commit(), "build commit");
    }
    t.start();
    fetch("GET_LEARN_ROWS" + suffix, model, 2, 3, kind, cells, labels);
    parts << QString("rows %1 s").arg(t.nsecsElapsed() / 1e9, 0, 'f', 1);
    printf("feature fill%s: %s\n", qPrintable(suffix), qPrintable(parts.join(", ")));
    return all.nsecsElapsed() / 1e9;
}

// Our side of the training: update and predict the check matrix each round,
// as learn_bench_xgb.py does; the sweep of each round is timed apart
struct Training
{
    double seconds = 0;
    double sweepSeconds = 0;
    std::vector<float> predictions;
};

Training trainOurs(const std::vector<float>& train, const std::vector<float>& labels,
                   const std::vector<float>& checkCells, const std::vector<float>& checkLabels,
                   const xgb::ParamSet& options, int rounds,
                   const std::vector<float>* alsoCells = nullptr,
                   std::vector<float>* alsoPredictions = nullptr)
{
    const float missing = std::numeric_limits<float>::quiet_NaN();
    const int nthread = options.value("nthread").toInt();
    const bst_ulong cols = bst_ulong(featureCount());
    DMatrixHandle hTrain = nullptr, hCheck = nullptr;
    BoosterHandle hBooster = nullptr;
    check(XGDMatrixCreateFromMat_omp(checkCells.data(), checkCells.size() / cols, cols, missing,
                                     &hCheck, nthread)
              == 0,
          "check matrix");
    check(XGDMatrixCreateFromMat_omp(train.data(), labels.size(), cols, missing, &hTrain, nthread)
              == 0,
          "train matrix");
    check(XGDMatrixSetFloatInfo(hTrain, "label", labels.data(), labels.size()) == 0, "labels");
    check(XGBoosterCreate(&hTrain, 1, &hBooster) == 0, "booster");
    check(xgb::applyOptions(hBooster, options).isSuccess(), "options");

    Training r;
    xgb::ThresholdSweep sweep {0.01};
    QElapsedTimer all, t;
    all.start();
    const float* pred = nullptr;
    bst_ulong n = 0;
    for (int i = 0; i < rounds; ++i)
    {
        check(XGBoosterUpdateOneIter(hBooster, i, hTrain) == 0, "update");
        check(XGBoosterPredict(hBooster, hCheck, 0, 0, 0, &n, &pred) == 0, "predict");
        t.start();
        sweep.run(pred, checkLabels.data(), qint64(n));
        r.sweepSeconds += t.nsecsElapsed() / 1e9;
    }
    r.seconds = all.nsecsElapsed() / 1e9 - r.sweepSeconds;
    r.predictions.assign(pred, pred + n);
    if (alsoCells)
    {
        DMatrixHandle hAlso = nullptr;
        check(XGDMatrixCreateFromMat_omp(alsoCells->data(), alsoCells->size() / cols, cols, missing,
                                         &hAlso, nthread)
                  == 0,
              "matrix");
        check(XGBoosterPredict(hBooster, hAlso, 0, 0, 0, &n, &pred) == 0, "predict");
        alsoPredictions->assign(pred, pred + n);
        XGDMatrixFree(hAlso);
    }
    XGBoosterFree(hBooster);
    XGDMatrixFree(hTrain);
    XGDMatrixFree(hCheck);
    return r;
}

double trainPython(const QString& dir, std::vector<float>& predictions)
{
    QProcess py;
    py.start("/usr/bin/python3",
             {QString::fromUtf8(VELMARA_SOURCE_DIR) + "/bench/learn_bench_xgb.py", dir});
    check(py.waitForFinished(-1) && py.exitCode() == 0, "python3-xgboost side");
    QFile pj {dir + "/python.json"};
    check(pj.open(QIODevice::ReadOnly), "python.json");
    const double sec = QJsonDocument::fromJson(pj.readAll()).object()["seconds"].toDouble();
    QFile pp {dir + "/python_pred.bin"};
    check(pp.open(QIODevice::ReadOnly), "python predictions");
    const QByteArray bytes = pp.readAll();
    predictions.assign(reinterpret_cast<const float*>(bytes.constData()),
                       reinterpret_cast<const float*>(bytes.constData()) + bytes.size() / 4);
    return sec;
}

// F1 of predictions at a threshold (positive above it) against labels
double f1At(const std::vector<float>& predictions, const std::vector<float>& labels,
            double threshold)
{
    double tp = 0, fp = 0, fn = 0;
    for (std::size_t i = 0; i < predictions.size(); ++i)
    {
        const bool p = double(predictions[i]) > threshold, a = labels[i] > 0;
        tp += (p && a) ? 1 : 0;
        fp += (p && !a) ? 1 : 0;
        fn += (!p && a) ? 1 : 0;
    }
    return xgb::f1Measure(tp, fp, fn);
}

struct Quality
{
    double threshold = 0; // chosen on the F-measure month
    double monthF1 = 0;   // F1 there
    double checkF1 = 0;   // F1 of the check month at the threshold
    double trueF1 = 0;    // F1 of the true chances at their best threshold
    double trueThreshold = 0;
    qint64 rows = 0;
};

// The check month's predictions and labels of the examined lines, by GKEY,
// and the true chances of the same lines
Quality judge(const QHash<QString, double>& predicted, const QHash<QString, float>& labels,
              const QHash<QString, double>& truth, double threshold)
{
    std::vector<float> p, l, t;
    for (auto it = labels.constBegin(); it != labels.constEnd(); ++it)
    {
        check(predicted.contains(it.key()) && truth.contains(it.key()),
              "check line without a score");
        p.push_back(float(predicted.value(it.key())));
        t.push_back(float(truth.value(it.key())));
        l.push_back(it.value());
    }
    Quality q;
    q.threshold = threshold;
    q.rows = qint64(l.size());
    q.checkF1 = f1At(p, l, threshold);
    xgb::ThresholdSweep sweep {0.01};
    sweep.run(t.data(), l.data(), qint64(t.size()));
    q.trueF1 = sweep.result().bestF1;
    q.trueThreshold = sweep.result().bestThreshold;
    return q;
}

// Labels of the examined lines of April (outcome 0 or more) per kind
QHash<QString, float> checkLabels(ScoreType kind)
{
    QHash<QString, float> res;
    QSqlQuery q {db::firebird::createResult(dbpool().connect())};
    check(q.exec(QString("SELECT GKEY, %1 FROM SYNC_DATA WHERE DATE_OT_PER = '2026-04-01'"
                         " AND %1 >= 0")
                     .arg(kind == ScoreType::MEE ? "MEE" : "EKMP")),
          "check labels");
    while (q.next())
        res.insert(q.value(0).value<QUuidEx>().toString(), q.value(1).toDouble() > 0 ? 1.0f : 0.0f);
    return res;
}

void printQuality(const char* kind, const char* label, const Quality& q, double storedF1)
{
    printf(
        "%s %s: F-measure month 2026-01 F1 %.3f at threshold %.2f (stored F-measure %.3f);"
        " check month 2026-04 F1 %.3f; true chance F1 %.3f at %.2f (%lld examined lines)\n",
        kind, label, q.monthF1, q.threshold, storedF1, q.checkF1, q.trueF1, q.trueThreshold,
        static_cast<long long>(q.rows));
}

// The procedures before the mends, end to end outside the service: train
// on February and March with the shipped parameters, choose the threshold
// on January, check April
Quality qualityBefore(const QUuidEx& model, ScoreType kind, int rounds,
                      const QHash<QString, double>& truth)
{
    std::vector<float> train, labels, month, monthLabels;
    fetch("GET_LEARN_ROWS_PREV", model, 2, 3, kind, train, labels);
    fetch("GET_LEARN_ROWS_PREV", model, 1, 1, kind, month, monthLabels);
    QSqlQuery q {db::firebird::createResult(dbpool().connect())};
    xgb::ParamSet options;
    check(xgb::readDefaults(q, kind, options), "parameters");
    // April: the apply rows with their keys, predicted by the same booster
    std::vector<float> april, aprilUnused, aprilPredictions;
    QStringList keys;
    fetch("GET_APPLY_ROWS_PREV", model, 4, 4, kind, april, aprilUnused, &keys);
    Training t = trainOurs(train, labels, month, monthLabels, options, rounds, &april,
                           &aprilPredictions);
    xgb::ThresholdSweep sweep {0.01};
    sweep.run(t.predictions.data(), monthLabels.data(), qint64(monthLabels.size()));
    QHash<QString, double> predicted;
    for (int i = 0; i < keys.size(); ++i)
        predicted.insert(keys[i], aprilPredictions[std::size_t(i)]);
    Quality res = judge(predicted, checkLabels(kind), truth, sweep.result().bestThreshold);
    res.monthF1 = sweep.result().bestF1;
    return res;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app {argc, argv};
    setvbuf(stdout, nullptr, _IOLBF, 0);
    QCommandLineParser parser;
    parser.addPositionalArgument("claims", "Claims per month (default 170000)");
    parser.addOptions({
        {"nthread", "XGBoost threads (default 2)", "n", "2"},
        {"repeat", "Alternated runs of each side of the training (default 2)", "n", "2"},
        {"before", "Also learn with the procedures before the mends, for their F1 ratio"},
        {"training-only", "Only the training against python3-xgboost"},
        {"before-only", "Only the F1 ratios of the procedures before the mends"},
        {"quality-only", "Only the learning run, the scoring and the F1 ratios"},
        {"fill-only", "Only the feature fill before and after the mends"},
    });
    parser.process(app);
    const int perMonth = parser.positionalArguments().value(0, "170000").toInt();
    const int nthread = parser.value("nthread").toInt();
    const int repeat = std::max(1, parser.value("repeat").toInt());
    const bool trainingOnly = parser.isSet("training-only");
    const bool qualityOnly = parser.isSet("quality-only");
    check(perMonth > 0 && nthread > 0, "arguments");

    configure(nthread);
    check(xgb::init(), "xgboost defaults");
    for (int m = 1; m <= 4; ++m)
        seed(m, perMonth);
    check(scalar(
              "SELECT COUNT(*) FROM RDB$PROCEDURES WHERE RDB$PROCEDURE_NAME = 'GET_LEARN_ROWS_PREV'")
              == 1,
          "procedures before the mends (create the database with"
          " tests/velmara/sql/learn_features_prev.sql, see the file header)");
    printf("labelled claims (MEE): February %lld, March %lld\n",
           static_cast<long long>(scalar("SELECT COUNT(*) FROM SYNC_DATA WHERE DATE_OT_PER"
                                         " = '2026-02-01' AND MEE >= 0")),
           static_cast<long long>(scalar("SELECT COUNT(*) FROM SYNC_DATA WHERE DATE_OT_PER"
                                         " = '2026-03-01' AND MEE >= 0")));
    const auto noEvents = [](const communication::Message::Ptr&) {};

    const QUuidEx prevModel {QUuid::createUuid()}, newModel {QUuid::createUuid()};
    std::vector<float> prevCells, prevLabels, cells, labels;
    if (parser.isSet("before-only"))
    {
        fill("_PREV", prevModel, ScoreType::MEE, prevCells, prevLabels);
        claimgen::Options o;
        o.claimsPerMonth = perMonth;
        QHash<QString, double> truth[2];
        for (const claimgen::LineTruth& line : claimgen::truth(o, 2026, 4))
        {
            truth[0].insert(line.gkey.toString(), line.mee);
            truth[1].insert(line.gkey.toString(), line.ekmp);
        }
        for (ScoreType kind : {ScoreType::MEE, ScoreType::EKMP})
        {
            const int k = kind == ScoreType::MEE ? 0 : 1;
            const char* word = k == 0 ? "MEE" : "EKMP";
            const Quality q = qualityBefore(prevModel, kind, k == 0 ? 501 : 201, truth[k]);
            printQuality(word, "before the mends", q, 0.0);
            printf("%s out-of-time F1 before the mends %.3f\n", word, q.checkF1 / q.trueF1);
        }
        return 0;
    }
    if (!trainingOnly && !qualityOnly)
    {
        // Feature fill, before and after the mends, alternated after a warm-up
        // read of the lines
        scalar(
            "SELECT COUNT(*) FROM (SELECT MAX(PERSCODE) AS P FROM SYNC_DATA WHERE DATE_OT_PER"
            " BETWEEN '2026-01-01' AND '2026-04-30' GROUP BY CODE_LPU)");
        double prevSec = 1e300, newSec = 1e300;
        for (int i = 0; i < repeat; ++i)
        {
            prevSec = std::min(prevSec,
                               fill("_PREV", prevModel, ScoreType::MEE, prevCells, prevLabels));
            newSec = std::min(newSec, fill("", newModel, ScoreType::MEE, cells, labels));
        }
        printf(
            "feature fill (intermediate data and MEE training rows of February and March):"
            " %zu rows; before %.2f s, now %.2f s\n",
            labels.size(), prevSec, newSec);
        ratio("feature fill now / before", newSec / prevSec, "<= 0.5");
        {
            QSqlQuery q {db::firebird::createResult(dbpool().connect())};
            // The model of the procedures before the mends stays for --before
            QList<QUuidEx> models {newModel};
            if (parser.isSet("fill-only"))
                models.append(prevModel);
            for (const QUuidEx& model : models)
                check(sql::exec(q, "DELETE FROM MODEL_DICTIONARY WHERE MODEL_ID = ?", model)
                          && sql::exec(q,
                                       "DELETE FROM MODEL_DICTIONARY_MOST_FREQ WHERE MODEL_ID = ?",
                                       model)
                          && sql::exec(q, "DELETE FROM MODEL_AGGR WHERE MODEL_ID = ?", model),
                      "clean");
        }
        if (parser.isSet("fill-only"))
            return 0;
    }

    // The service's learning run on February and March
    const QUuidEx learnId = insertTask("learn_model", 2, 3, QUuidEx());
    clife_ptr<LearnModel> learn {new LearnModel(learnId, QUuidEx())};
    learn->setEventSink(noEvents);
    check(learn->initPeriod().isSuccess(), "learning period");
    check(learn->makeDictionary().isSuccess(), "intermediate data");
    if (!trainingOnly)
    {
        if (!resetPeak())
            printf(
                "peak memory: /proc/self/clear_refs refused, the peak of the whole run is used\n");
        const long rssBefore = statusKb("VmRSS");
        QElapsedTimer t;
        t.start();
        check(learn->makeLearn(ScoreType::MEE).isSuccess(), "learning MEE");
        const double learnMeeSec = t.nsecsElapsed() / 1e9;
        const long rssAfter = peakKb();
        t.restart();
        check(learn->makeLearn(ScoreType::EKMP).isSuccess(), "learning EKMP");
        const double learnEkmpSec = t.nsecsElapsed() / 1e9;
        printf(
            "learning run: MEE %.1f s, EKMP %.1f s (rows, %d and %d rounds with check and sweep)\n",
            learnMeeSec, learnEkmpSec, 501, 201);
        printf(
            "peak memory: %ld KB resident before the MEE learning, peak %ld KB, %zu training rows\n",
            rssBefore, rssAfter, labels.size());
        ratio("peak memory per training row (KB)",
              double(rssAfter - rssBefore) / double(labels.size()), "< 1.5");
        learn->fmeraShiftPeriod();
        check(learn->FMeasure(ScoreType::MEE).isSuccess(), "F-measure MEE");
        check(learn->FMeasure(ScoreType::EKMP).isSuccess(), "F-measure EKMP");

        // The threshold each kind's F-measure chose (January), as the service
        // computed it, and the stored F-measure
        double threshold[2] = {0, 0}, monthF1[2] = {0, 0}, storedF1[2] = {0, 0};
        for (ScoreType kind : {ScoreType::MEE, ScoreType::EKMP})
        {
            const int k = kind == ScoreType::MEE ? 0 : 1;
            QSqlQuery q {db::firebird::createResult(dbpool().connect())};
            check(sql::exec(q,
                            "SELECT RAW_DATA, F1_MEASURE FROM MODEL_DATA WHERE ID = ? AND KIND = ?",
                            learn->contentId(), qint32(k))
                      && q.first(),
                  "model row");
            const QByteArray raw = q.value(0).toByteArray();
            storedF1[k] = q.value(1).toDouble();
            Ret2DArray data, dataLabels;
            check(learn->fillArrays(data, dataLabels, kind, true, false).isSuccess(),
                  "F-measure data");
            xgb::ParamSet options;
            check(learn->loadXgbOptions(options, kind), "model parameters");
            xgb::Prediction p;
            check(p.applyModel(raw, data, dataLabels.rows(), &options), "F-measure prediction");
            xgb::ThresholdSweep sweep {0.01};
            sweep.run(p.values(), dataLabels.ptr(), p.count());
            threshold[k] = sweep.result().bestThreshold;
            monthF1[k] = sweep.result().bestF1;
        }

        // Scoring April with the model: the store against a warm fill
        const QUuidEx scoreTask = insertTask("score_calc", 4, 4, learn->contentId());
        clife_ptr<ScoreCalc> score {new ScoreCalc(scoreTask, QUuidEx())};
        score->setEventSink(noEvents);
        check(score->initPeriod().isSuccess(), "scoring period");
        double warmFillSec = 1e300;
        for (int i = 0; i < 2; ++i)
        {
            Ret2DArray scoreData;
            t.restart();
            check(score->fillArrays(scoreData, ScoreType::MEE).isSuccess(), "scoring data");
            warmFillSec = std::min(warmFillSec, t.nsecsElapsed() / 1e9);
        }
        t.restart();
        check(score->makeApply(ScoreType::MEE).isSuccess(), "apply MEE");
        const double storeSec = t.nsecsElapsed() / 1e9 - warmFillSec;
        check(score->makeApply(ScoreType::EKMP).isSuccess(), "apply EKMP");
        const QVector<QUuidEx> keys = score->rowIndexer();
        {
            const QUuidEx bareId {QUuid::createUuid()};
            db::firebird::Transaction::Ptr tr = dbpool().connect()->createTransact();
            check(tr->begin(), "bare transaction");
            QSqlQuery ins {db::firebird::createResult(tr)};
            t.restart();
            check(ins.prepare("UPDATE OR INSERT INTO SCORE_DATA (SCORE_ID, GKEY, MEE)"
                              " VALUES (?, ?, ?) MATCHING (SCORE_ID, GKEY)"),
                  "bare insert");
            for (const QUuidEx& k : keys)
            {
                ins.bindValue(0, sql::bindVariant(bareId));
                ins.bindValue(1, sql::bindVariant(k));
                ins.bindValue(2, 0.5);
                check(ins.exec(), "bare insert row");
            }
            QSqlQuery upd {db::firebird::createResult(tr)};
            check(
                sql::exec(
                    upd,
                    "UPDATE SCORE_DATA SC SET"
                    " CODE_LPU = (SELECT SY.CODE_LPU FROM SYNC_DATA SY WHERE SY.GKEY = SC.GKEY),"
                    " MKB1 = (SELECT SY.MKB1 FROM SYNC_DATA SY WHERE SY.GKEY = SC.GKEY),"
                    " PROFIL = (SELECT SY.PROFIL FROM SYNC_DATA SY WHERE SY.GKEY = SC.GKEY),"
                    " VID_MP = (SELECT SY.VID_MP FROM SYNC_DATA SY WHERE SY.GKEY = SC.GKEY)"
                    " WHERE SC.SCORE_ID = ? AND EXISTS (SELECT 1 FROM SYNC_DATA SY WHERE SY.GKEY = SC.GKEY)",
                    bareId),
                "bare copy");
            check(tr->commit(), "bare commit");
            const double bareSec = t.nsecsElapsed() / 1e9;
            printf(
                "scoring store: %lld claims, %.0f claims/s (warm fill %.2f s subtracted);"
                " bare loop %.0f claims/s\n",
                static_cast<long long>(keys.size()), keys.size() / storeSec, warmFillSec,
                keys.size() / bareSec);
            ratio("scoring store", storeSec / bareSec, "<= 1.3");
            QSqlQuery q {db::firebird::createResult(dbpool().connect())};
            check(sql::exec(q, "DELETE FROM SCORE_DATA WHERE SCORE_ID = ?", bareId), "clean");
        }

        // Out of time: April's examined lines, the stored scores against the
        // true chances of the generator
        claimgen::Options o;
        o.claimsPerMonth = perMonth;
        QHash<QString, double> truth[2];
        for (const claimgen::LineTruth& line : claimgen::truth(o, 2026, 4))
        {
            truth[0].insert(line.gkey.toString(), line.mee);
            truth[1].insert(line.gkey.toString(), line.ekmp);
        }
        QHash<QString, double> predicted[2];
        {
            QSqlQuery q {db::firebird::createResult(dbpool().connect())};
            check(sql::exec(q, "SELECT GKEY, MEE, EKMP FROM SCORE_DATA WHERE SCORE_ID = ?",
                            score->contentId()),
                  "scores");
            while (q.next())
            {
                const QString key = q.value(0).value<QUuidEx>().toString();
                predicted[0].insert(key, q.value(1).toDouble());
                predicted[1].insert(key, q.value(2).toDouble());
            }
        }
        Quality now[2];
        for (ScoreType kind : {ScoreType::MEE, ScoreType::EKMP})
        {
            const int k = kind == ScoreType::MEE ? 0 : 1;
            const char* word = k == 0 ? "MEE" : "EKMP";
            now[k] = judge(predicted[k], checkLabels(kind), truth[k], threshold[k]);
            now[k].monthF1 = monthF1[k];
            printQuality(word, "now", now[k], storedF1[k]);
            ratio(qPrintable(QString("%1 out-of-time F1").arg(word)),
                  now[k].checkF1 / now[k].trueF1, ">= 0.9");
        }
        if (parser.isSet("before"))
            for (ScoreType kind : {ScoreType::MEE, ScoreType::EKMP})
            {
                const int k = kind == ScoreType::MEE ? 0 : 1;
                const char* word = k == 0 ? "MEE" : "EKMP";
                const Quality q = qualityBefore(prevModel, kind, k == 0 ? 501 : 201, truth[k]);
                printQuality(word, "before the mends", q, 0.0);
                printf("%s out-of-time F1 before the mends %.3f, now %.3f\n", word,
                       q.checkF1 / q.trueF1, now[k].checkF1 / now[k].trueF1);
            }
        score->sanitize();
    }

    if (qualityOnly)
    {
        learn->sanitize();
        return 0;
    }

    // Training against python3-xgboost on the same matrix (MEE, February and
    // March) and parameters, the check month January predicted every round
    // on both sides; the sides alternate and the best run of each counts
    std::vector<float> month, monthLabels;
    fetch("GET_LEARN_ROWS", learn->contentId(), 1, 1, ScoreType::MEE, month, monthLabels);
    std::vector<float> train, trainLabels;
    fetch("GET_LEARN_ROWS", learn->contentId(), 2, 3, ScoreType::MEE, train, trainLabels);
    QTemporaryDir dir;
    check(dir.isValid(), "temporary directory");
    writeFloats(dir.filePath("train.bin"), train.data(), qint64(train.size()));
    writeFloats(dir.filePath("train_labels.bin"), trainLabels.data(), qint64(trainLabels.size()));
    writeFloats(dir.filePath("check.bin"), month.data(), qint64(month.size()));
    QSqlQuery q {db::firebird::createResult(dbpool().connect())};
    xgb::ParamSet options;
    check(xgb::readDefaults(q, ScoreType::MEE, options), "parameters");
    QJsonObject p;
    for (auto it = options.constBegin(); it != options.constEnd(); ++it)
        p[it.key()] = it.value();
    QFile pf {dir.filePath("params.json")};
    check(pf.open(QIODevice::WriteOnly), "params.json");
    pf.write(QJsonDocument(QJsonObject {
                               {"columns", featureCount()}, {"rounds", rounds}, {"params", p}})
                 .toJson());
    pf.close();

    double oursSec = 1e300, pySec = 1e300, sweepSec = 0, maxDiff = 0;
    for (int i = 0; i < repeat; ++i)
    {
        const Training ours = trainOurs(train, trainLabels, month, monthLabels, options, rounds);
        oursSec = std::min(oursSec, ours.seconds);
        sweepSec = ours.sweepSeconds;
        std::vector<float> pyPred;
        pySec = std::min(pySec, trainPython(dir.path(), pyPred));
        check(pyPred.size() == ours.predictions.size(), "prediction counts");
        for (std::size_t j = 0; j < pyPred.size(); ++j)
            maxDiff = std::max(maxDiff, std::fabs(double(ours.predictions[j]) - double(pyPred[j])));
    }
    printf(
        "training: %zu rows, %d rounds, update and predict %.2f s, sweeps %.3f s;"
        " python3-xgboost %.2f s; best of %d alternated runs; largest prediction difference"
        " %.3g (goal <= 1e-6)\n",
        trainLabels.size(), rounds, oursSec, sweepSec, pySec, repeat, maxDiff);
    ratio("threshold sweep / boosting", sweepSec / oursSec, "< 0.05");
    ratio("training vs python3-xgboost", oursSec / pySec, "<= 1.1");

    learn->sanitize();
    return 0;
}
