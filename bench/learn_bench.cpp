// Learning and scoring on generated claims, each figure side by side with
// its baseline in one run:
//   - feature fetch: GET_LEARN_ROWS into the matrix vs a plain fetch of the
//     same statement (goal <= 1.3)
//   - training of one kind (501 rounds, predict and sweep each round) vs
//     python3-xgboost on the same matrices and parameters (goal <= 1.1),
//     and the largest difference of the check predictions (goal <= 1e-6)
//   - the threshold sweep of a round vs the round's boosting (goal < 0.05)
//   - scoring store: rows into SCORE_DATA vs a bare prepared insert loop of
//     the same rows (goal <= 1.3)
//   - peak memory per training row (goal < 1.5 KB)
//
//   tests/support/firebird-server.sh start /tmp/lb
//   db/create-db.sh -e /tmp/lb/firebird.env /tmp/lb/root/bench.fdb
//   VELMARA_TEST_FB_ENV=/tmp/lb/firebird.env VELMARA_TEST_FB_DB=/tmp/lb/root/bench.fdb
//     build/bench/learn_bench [claims per month, default 170000]   (one command line)
//   tests/support/firebird-server.sh stop /tmp/lb

#include "claimgen/claim_generator.h"
#include "claimgen/claim_store.h"

#include "database/connect.h"
#include "database/sql_func.h"
#include "tasks/learn_model.h"
#include "tasks/score_calc.h"
#include "xgb/features.h"
#include "xgb/fmeasure.h"
#include "xgb/options.h"

#include "shared/qt/communication/message.h"
#include "shared/qt/config/config.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <xgboost/c_api.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

using namespace task;

namespace {

const int rounds = 501;
const char* params =
    "    objective: binary:logistic\n"
    "    tree_method: hist\n"
    "    eta: 0.1\n"
    "    max_depth: 6\n"
    "    seed: 1\n"
    "    nthread: 4\n";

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

void configure()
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
                             "  password: %4\n  file: %5\nxgboost:\n  mee:\n%6")
                             .arg(host, port, user, password,
                                  QString::fromLocal8Bit(qgetenv("VELMARA_TEST_FB_DB")),
                                  QString::fromLatin1(params));
    check(config::base().readString(yaml.toStdString()), "configuration");
}

qint64 scalar(const QString& sql)
{
    QSqlQuery q {db::firebird::createResult(dbpool().connect())};
    check(q.exec(sql) && q.first(), "count");
    return q.value(0).toLongLong();
}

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

QUuidEx insertTask(const char* type, int month, const QUuidEx& modelId)
{
    const QUuidEx id {QUuid::createUuid()};
    const QDate first {2026, month, 1};
    QSqlQuery q {db::firebird::createResult(dbpool().connect())};
    check(sql::exec(q,
                    "INSERT INTO TASK (ID, USER_ID, TASK_TYPE, NAME, PERIOD_BEGIN, PERIOD_END,"
                    " MODEL_ID, SKIP_SYNC) VALUES (?, ?, ?, 'bench', ?, ?, ?, 1)",
                    id, QUuidEx(QUuid::createUuid()), QString(type), QDateTime(first, QTime()),
                    QDateTime(first.addDays(first.daysInMonth() - 1), QTime()), modelId),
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

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app {argc, argv};
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const int perMonth = argc > 1 ? atoi(argv[1]) : 170000;
    configure();
    check(xgb::init(), "xgboost defaults");
    seed(2, perMonth);
    seed(3, perMonth);
    const auto noEvents = [](const communication::Message::Ptr&) {};

    const QUuidEx learnId = insertTask("learn_model", 3, QUuidEx());
    clife_ptr<LearnModel> learn {new LearnModel(learnId, QUuidEx())};
    learn->setEventSink(noEvents);
    check(learn->initPeriod().isSuccess(), "learning period");
    check(learn->makeDictionary().isSuccess(), "intermediate data");

    // Feature fetch; the peak memory counts from here to the end of the training
    if (!resetPeak())
        printf("peak memory: /proc/self/clear_refs refused, the peak of the whole run is used\n");
    const long rssBefore = statusKb("VmRSS");
    Ret2DArray train, trainLabels;
    QElapsedTimer t;
    t.start();
    check(learn->fillArrays(train, trainLabels, ScoreType::MEE, false, false).isSuccess(), "fill");
    const double fillSec = t.nsecsElapsed() / 1e9;
    {
        QString sql = "SELECT ";
        for (const QString& n : featureNames())
            sql += n + ", ";
        sql += "KOL_DEF FROM GET_LEARN_ROWS(:MODEL_ID, :PERIOD_BEGIN, :PERIOD_END, 0);";
        t.restart();
        QSqlQuery q {db::firebird::createResult(dbpool().connect())};
        q.setForwardOnly(true);
        check(q.prepare(sql), "bare prepare");
        sql::bindValue(q, ":MODEL_ID", learn->contentId());
        sql::bindValue(q, ":PERIOD_BEGIN", learn->period().begin);
        sql::bindValue(q, ":PERIOD_END", learn->period().end);
        check(q.exec(), "bare exec");
        qint64 n = 0;
        double sink = 0;
        while (q.next())
        {
            for (int c = 0; c <= featureCount(); ++c)
                sink += q.value(c).isNull() ? 0 : 1;
            ++n;
        }
        const double bareSec = t.nsecsElapsed() / 1e9;
        printf("feature fetch: %d rows, %.2f s; plain fetch %lld rows, %.2f s (%g)\n", train.rows(),
               fillSec, static_cast<long long>(n), bareSec, sink * 0);
        ratio("feature fetch", fillSec / bareSec, "<= 1.3");
    }

    // Check month
    Ret2DArray checkData, checkLabels;
    communication::data::TimeRange learnPeriod = learn->period();
    communication::data::TimeRange checkPeriod;
    checkPeriod.begin = QDateTime(QDate(2026, 2, 1), QTime());
    checkPeriod.end = QDateTime(QDate(2026, 2, 28), QTime());
    learn->setPeriod(checkPeriod);
    check(learn->fillArrays(checkData, checkLabels, ScoreType::MEE, true, false).isSuccess(),
          "check data");
    learn->setPeriod(learnPeriod);

    QTemporaryDir dir;
    check(dir.isValid(), "temporary directory");
    writeFloats(dir.filePath("train.bin"), train.ptr(), qint64(train.rows()) * train.columns());
    writeFloats(dir.filePath("train_labels.bin"), trainLabels.ptr(), trainLabels.rows());
    writeFloats(dir.filePath("check.bin"), checkData.ptr(),
                qint64(checkData.rows()) * checkData.columns());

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

    // Our training loop: update, predict the check month, sweep
    const float missing = std::numeric_limits<float>::quiet_NaN();
    const int nthread = options.value("nthread").toInt();
    DMatrixHandle hTrain = nullptr, hCheck = nullptr;
    BoosterHandle hBooster = nullptr;
    check(XGDMatrixCreateFromMat_omp(checkData.ptr(), bst_ulong(checkData.rows()), 60, missing,
                                     &hCheck, nthread)
              == 0,
          "check matrix");
    checkData.free();
    check(XGDMatrixCreateFromMat_omp(train.ptr(), bst_ulong(train.rows()), 60, missing, &hTrain,
                                     nthread)
              == 0,
          "train matrix");
    const qint64 trainRows = train.rows();
    train.free();
    check(XGDMatrixSetFloatInfo(hTrain, "label", trainLabels.ptr(), bst_ulong(trainLabels.rows()))
              == 0,
          "labels");
    check(XGBoosterCreate(&hTrain, 1, &hBooster) == 0, "booster");
    check(xgb::applyOptions(hBooster, options).isSuccess(), "options");

    xgb::ThresholdSweep sweep {0.01};
    double updateSec = 0, sweepSec = 0;
    QElapsedTimer all;
    all.start();
    const float* pred = nullptr;
    bst_ulong n = 0;
    for (int i = 0; i < rounds; ++i)
    {
        t.restart();
        check(XGBoosterUpdateOneIter(hBooster, i, hTrain) == 0, "update");
        updateSec += t.nsecsElapsed() / 1e9;
        check(XGBoosterPredict(hBooster, hCheck, 0, 0, 0, &n, &pred) == 0, "predict");
        t.restart();
        sweep.run(pred, checkLabels.ptr(), qint64(n));
        sweepSec += t.nsecsElapsed() / 1e9;
    }
    const double oursSec = all.nsecsElapsed() / 1e9;
    const long rssAfter = peakKb();
    std::vector<float> ours(pred, pred + n);
    printf(
        "training: %lld rows, %d rounds, %.2f s (boosting %.2f s, sweeps %.3f s),"
        " best F1 %.3f at %.2f\n",
        static_cast<long long>(trainRows), rounds, oursSec, updateSec, sweepSec,
        sweep.result().bestF1, sweep.result().bestThreshold);
    ratio("threshold sweep / boosting", sweepSec / updateSec, "< 0.05");
    printf("peak memory: %ld KB resident before the fetch, peak %ld KB, %lld training rows\n",
           rssBefore, rssAfter, static_cast<long long>(trainRows));
    ratio("peak memory per training row (KB)", double(rssAfter - rssBefore) / double(trainRows),
          "< 1.5");

    QProcess py;
    py.start("/usr/bin/python3",
             {QFileInfo(QString::fromUtf8(__FILE__)).absolutePath() + "/learn_bench_xgb.py",
              dir.path()});
    check(py.waitForFinished(-1) && py.exitCode() == 0, "python3-xgboost side");
    QFile pj {dir.filePath("python.json")};
    check(pj.open(QIODevice::ReadOnly), "python.json");
    const double pySec = QJsonDocument::fromJson(pj.readAll()).object()["seconds"].toDouble();
    QFile pp {dir.filePath("python_pred.bin")};
    check(pp.open(QIODevice::ReadOnly), "python predictions");
    const QByteArray pyPred = pp.readAll();
    double maxDiff = 0;
    for (bst_ulong i = 0; i < n && qint64(i) * 4 < pyPred.size(); ++i)
        maxDiff = std::max(
            maxDiff, std::fabs(double(ours[i])
                               - double(reinterpret_cast<const float*>(pyPred.constData())[i])));
    printf("python3-xgboost: %.2f s; largest prediction difference %.3g (goal <= 1e-6)\n", pySec,
           maxDiff);
    ratio("training vs python3-xgboost", oursSec / pySec, "<= 1.1");

    // Scoring store: the model of this run applied to the check month
    bst_ulong len = 0;
    const char* bytes = nullptr;
    check(XGBoosterSaveModelToBuffer(hBooster, "{\"format\": \"deprecated\"}", &len, &bytes) == 0,
          "save");
    check(sql::exec(q,
                    "UPDATE OR INSERT INTO MODEL_DATA (ID, KIND, RAW_DATA) VALUES (?, 0, ?)"
                    " MATCHING (ID, KIND)",
                    learn->contentId(), QByteArray(bytes, int(len))),
          "store model");
    XGBoosterFree(hBooster);
    XGDMatrixFree(hTrain);
    XGDMatrixFree(hCheck);

    const QUuidEx scoreTask = insertTask("score_calc", 2, learn->contentId());
    clife_ptr<ScoreCalc> score {new ScoreCalc(scoreTask, QUuidEx())};
    score->setEventSink(noEvents);
    check(score->initPeriod().isSuccess(), "scoring period");
    Ret2DArray scoreData;
    t.restart();
    check(score->fillArrays(scoreData, ScoreType::MEE).isSuccess(), "scoring data");
    const double scoreFillSec = t.nsecsElapsed() / 1e9;
    t.restart();
    check(score->makeApply(ScoreType::MEE).isSuccess(), "apply");
    const double storeSec = t.nsecsElapsed() / 1e9 - scoreFillSec;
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
        printf("scoring store: %lld claims, %.0f claims/s; bare loop %.0f claims/s\n",
               static_cast<long long>(keys.size()), keys.size() / storeSec, keys.size() / bareSec);
        ratio("scoring store", storeSec / bareSec, "<= 1.3");
        check(sql::exec(q, "DELETE FROM SCORE_DATA WHERE SCORE_ID = ?", bareId), "clean");
    }
    score->sanitize();
    learn->sanitize();
    return 0;
}
