// Synchronisation with the fund server, measured on the service's own code
// over a real Firebird server:
//  - a month of generated claims (100,000 lines) through the data path of the
//    planner (one iteration: JSON parse of 5000-line packets, staging, the
//    distinct count, checksum, UPDATE_SYNC_DATA and commit in one
//    transaction) against a plain batched insert of the same lines straight
//    into SYNC_DATA through the Firebird C API, committed (goal: at least 0.5
//    of its lines per second), and against today's data path, a prepared
//    insert per line and a distinct count of the whole staging per packet
//    (goal: at most 0.35 of its time); beside them the same blocks through
//    the C API into SYNC_TMP_DATA, then UPDATE_SYNC_DATA and commit (the
//    writes the data path has to make, bare) and as many lines made inside
//    the server, staged, moved and committed (the server's writes alone, no
//    line on the network: the floor under both ratios); the five alternate;
//    then the data path's steps, each timed;
//  - the mirror of a month whose lines all carry one time mark (the fund
//    server pages by mark alone, so the planner asks for growing packets)
//    against the same month with its usual spread of marks, both through
//    the planner's month loop with the fund server answered in process
//    (goal: at most 2 times the usual month's time);
//  - the export of a score of 1,000,000 claims ("--score-claims <n>" for a
//    quick trial) in 50,000-item batches (the claim count, rows, JSON
//    messages and their checksum) against the grouped query alone, the two
//    alternating (goal: at most 1.15 of its time).
// The fund server's side is answered in process, so the network is not in
// the figures. SYNC_BENCH_LOG set in the environment prints the service's
// log lines (Debug) to the standard output.

#include "support/bench_db.h"
#include "sync_bench_bare.h"

#include "claimgen/claim_generator.h"
#include "standin_data.h"

#include "database/connect.h"
#include "database/firebird_transact.h"
#include "database/sql_func.h"
#include "sync/send_score.h"
#include "sync/staging.h"
#include "sync/sync_plan.h"

#include "commands/send_score.h"
#include "commands/sync_data.h"

#include "shared/logger/logger.h"
#include "shared/qt/communication/functions.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlError>
#include <QSqlQuery>

#include <cstdio>
#include <ctime>
#include <functional>

using namespace communication;
using bench::check;

namespace {

const int monthLines = 100000;
const int packetLines = 5000;

// Runs work on the planner's own thread (its checks need a running thread)
class PlanRunner : public task::SyncPlan
{
public:
    std::function<void()> work;
protected:
    void run() override { work(); }
};

void runOn(QThreadEx& thread)
{
    thread.start();
    thread.wait();
}

// The planner with the fund server's claims answered in process; the time
// the answers take to build is the server's and is kept apart
class MirrorRunner : public task::SyncPlan
{
public:
    std::function<void()> work;
    dorn::Claims claims;
    double serverSecs = {0};
    int packets = {0};
    qint64 linesSent = {0};

protected:
    void run() override { work(); }
    bool linkUp() const override { return true; }
    task::RetInfo exchange(const Message::Ptr& request, const QUuidEx&,
                           Message::Ptr& answer) override
    {
        QElapsedTimer timer;
        timer.start();
        answer = request->cloneForAnswer();
        if (request->command() == command::GetSyncData)
        {
            data::GetSyncData r;
            check(bool(readFromMessage(request, r)), "read GetSyncData");
            r.items = claims.page(r.period.begin.date(), r.period.end.date(), r.timeMark, r.count);
            ++packets;
            linesSent += r.items.count();
            writeToMessage(r, answer);
        }
        else if (request->command() == command::SyncDataCount)
        {
            data::SyncDataCount r;
            check(bool(readFromMessage(request, r)), "read SyncDataCount");
            r.count = claims.remaining(r.period.begin.date(), r.period.end.date(), r.timeMark);
            writeToMessage(r, answer);
        }
        else if (request->command() == command::SyncDataCheck)
        {
            data::SyncDataCheck r;
            check(bool(readFromMessage(request, r)), "read SyncDataCheck");
            r.crc = claims.crc(r.period.begin.date(), r.period.end.date(), r.timeMark, r.count);
            writeToMessage(r, answer);
        }
        // The answer travels as JSON, as it would over the link
        answer = Message::fromJson(answer->toJson());
        serverSecs += timer.nsecsElapsed() / 1e9;
        return task::RetInfo(task::RetInfo::Success);
    }
};

// Seconds of the service's side of one month's mirror
double mirrorMonth(const QList<data::DataItem>& lines, int packet, int buffer, int& packets)
{
    QSqlQuery clean {db::firebird::createResult(dbpool().connect())};
    check(clean.exec("DELETE FROM SYNC_DATA"), "clean SYNC_DATA");

    MirrorRunner plan;
    plan.claims.add(lines);
    plan.setSizes(packet, buffer);
    double secs = 0;
    plan.work = [&] {
        QElapsedTimer timer;
        timer.start();
        check(plan.syncMonth(QDate(2026, 11, 1), QDate(2026, 11, 30)), "syncMonth");
        secs = timer.nsecsElapsed() / 1e9 - plan.serverSecs;
    };
    runOn(plan);
    packets = plan.packets;
    QSqlQuery q {db::firebird::createResult(dbpool().connect())};
    check(q.exec("SELECT COUNT(*) FROM SYNC_DATA") && q.next()
              && q.value(0).toInt() == lines.count(),
          "mirrored lines");
    return secs;
}

// The sender with the fund server answered in process
class ScoreRunner : public task::SendScore
{
public:
    std::function<void()> work;
    int batches = {0};
    bool parse = {true};
protected:
    void run() override { work(); }
    bool exchange(const Message::Ptr& message, const QUuidEx&, Message::Ptr& answer) override
    {
        answer = message->cloneForAnswer();
        if (message->command() == command::SendScore && !parse)
        {
            ++batches;
            answer->setExecStatus(Message::ExecStatus::Success);
        }
        else if (message->command() == command::SendScore)
        {
            data::SendScore batch;
            check(bool(readFromMessage(message, batch)), "read SendScore");
            if (batch.isFirst)
                _received = dorn::ReceivedScore();
            _received.items += batch.items;
            ++batches;
            answer->setExecStatus(Message::ExecStatus::Success);
        }
        else if (message->command() == command::SendScoreCheck)
        {
            // Counted once, on the warm-up run: the fund server's side is not
            // part of the figures
            if (parse)
            {
                _count = _received.count();
                _crc = _received.crc();
            }
            data::SendScoreCheck c;
            c.count = _count;
            c.crc = _crc;
            writeToMessage(c, answer);
        }
        else if (message->command() == command::SupportCommand)
        {
            data::SupportCommand s;
            s.isSupport = false;
            writeToMessage(s, answer);
        }
        return true;
    }
private:
    dorn::ReceivedScore _received;
    quint64 _count = {0};
    quint64 _crc = {0};
};

void cleanMirror()
{
    QSqlQuery q {db::firebird::createResult(dbpool().connect())};
    check(q.exec("DELETE FROM SYNC_DATA"), "clean SYNC_DATA");
    // The deleted versions are collected now, not by the next side's inserts
    check(q.exec("SELECT COUNT(*) FROM SYNC_DATA") && q.next() && q.value(0).toInt() == 0,
          "collect SYNC_DATA");
}

void checkMirrored(int lines)
{
    QSqlQuery q {db::firebird::createResult(dbpool().connect())};
    check(q.exec("SELECT COUNT(*) FROM SYNC_DATA") && q.next() && q.value(0).toInt() == lines,
          "mirrored lines");
}

// Seconds of the service's side of one iteration over the whole month
double monthIteration(const QList<data::DataItem>& lines)
{
    cleanMirror();
    MirrorRunner plan;
    plan.claims.add(lines);
    plan.setSizes(packetLines, 200000);
    double secs = 0;
    plan.work = [&] {
        QElapsedTimer timer;
        timer.start();
        QDateTime last;
        quint64 received = 0;
        const task::RetInfo res = plan.syncIteration(QDate(2026, 11, 1), QDate(2026, 11, 30), last,
                                                     &received);
        if (!res.isSuccess())
            fprintf(stderr, "syncIteration: code %d\n", int(res.code()));
        check(res.isSuccess(), "syncIteration");
        secs = timer.nsecsElapsed() / 1e9 - plan.serverSecs;
        check(received == quint64(lines.count()), "distinct lines of the iteration");
    };
    runOn(plan);
    checkMirrored(int(lines.count()));
    return secs;
}

bench::BareConnection bareConnection(const bench::BenchDatabase& benchDb)
{
    bench::BareConnection conn;
    conn.host = benchDb.server().host;
    conn.port = benchDb.server().port;
    conn.user = benchDb.server().user;
    conn.password = benchDb.server().password;
    conn.path = benchDb.path();
    return conn;
}

// One of the bare sides over an emptied mirror, the month's lines checked
// in it afterwards
template<typename Side>
auto bareSide(Side side, const bench::BenchDatabase& benchDb, const QList<data::DataItem>& lines)
{
    cleanMirror();
    const auto result = side(bareConnection(benchDb), lines);
    checkMirrored(int(lines.count()));
    return result;
}

// Seconds of each step of today's data path, summed over the month
struct PathSteps
{
    double parse = {0};
    double stage = {0};
    double count = {0};
    double crc = {0};
    double update = {0};
    double commit = {0};

    double total() const { return parse + stage + count + crc + update + commit; }
};

// The mirror emptied and the transaction of one pass over the month begun
db::firebird::Transaction::Ptr beginMonth()
{
    cleanMirror();
    db::firebird::Transaction::Ptr transact = dbpool().connect()->createTransact();
    check(transact->begin(), "begin");
    return transact;
}

// Adds the time since the previous lap to a step
class Lap
{
public:
    Lap() { _timer.start(); }
    void operator() (double& step)
    {
        step += _timer.nsecsElapsed() / 1e9;
        _timer.restart();
    }

private:
    QElapsedTimer _timer;
};

// The steps of the data path as one iteration takes them, each timed: the
// packets parsed, staged, the checksum's pass, UPDATE_SYNC_DATA and commit
PathSteps pathSteps(PlanRunner& plan, const QList<QByteArray>& packets)
{
    db::firebird::Transaction::Ptr transact = beginMonth();
    PathSteps steps;
    Lap lap;
    quint64 crc = 0, rows = 0;
    {
        // As saveToDB stages a packet
        dornsync::Staging staging {transact};
        for (const QByteArray& json : packets)
        {
            Message::Ptr message = Message::fromJson(json);
            check(!message.empty(), "packet message");
            data::GetSyncData packet;
            check(bool(readFromMessage(message, packet)), "read packet");
            lap(steps.parse);
            check(staging.prepare(packet.items), "prepare staging");
            const int count = int(packet.items.count());
            for (int i = 0; i < count;)
            {
                const int n = staging.nextRows(count - i);
                int failed = -1;
                check(staging.insert(packet.items, i, n, failed), "staging insert");
                i += n;
            }
            lap(steps.stage);
        }
    }
    check(plan.calcCrc(transact, crc, &rows), "calcCrc");
    lap(steps.crc);
    QSqlQuery q {db::firebird::createResult(transact)};
    check(q.exec("EXECUTE PROCEDURE UPDATE_SYNC_DATA;"), "UPDATE_SYNC_DATA");
    lap(steps.update);
    check(transact->commit(), "commit");
    lap(steps.commit);
    check(rows == quint64(monthLines), "distinct count");
    checkMirrored(monthLines);
    return steps;
}

// Today's data path: a prepared insert executed per line, the whole
// staging counted after every packet
PathSteps todayPath(PlanRunner& plan, const QList<QByteArray>& packets)
{
    db::firebird::Transaction::Ptr transact = beginMonth();
    PathSteps steps;
    Lap lap;
    quint64 unique = 0, crc = 0;
    for (const QByteArray& json : packets)
    {
        Message::Ptr message = Message::fromJson(json);
        check(!message.empty(), "packet message");
        data::GetSyncData packet;
        check(bool(readFromMessage(message, packet)), "read packet");
        lap(steps.parse);
        QSqlQuery q {db::firebird::createResult(transact)};
        check(q.prepare(dornsync::stagingInsert()), "prepare staging insert");
        for (const data::DataItem& line : packet.items)
        {
            dornsync::bindItem(q, line);
            check(q.exec(), "staging insert");
        }
        lap(steps.stage);
        plan.countRecords(transact, "SYNC_TMP_DATA", unique);
        lap(steps.count);
    }
    check(plan.calcCrc(transact, crc), "calcCrc");
    lap(steps.crc);
    QSqlQuery q {db::firebird::createResult(transact)};
    check(q.exec("EXECUTE PROCEDURE UPDATE_SYNC_DATA;"), "UPDATE_SYNC_DATA");
    check(transact->commit(), "commit");
    lap(steps.update);
    check(unique == quint64(monthLines), "distinct count");
    checkMirrored(monthLines);
    return steps;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    registrationQtMetatypes();
    bench::BenchDatabase benchDb;
    benchDb.configure();

    // "month", "mirror" or "score" runs only that part; "--mirror-lines <n>"
    // sets the size of the mirrored months (default 20000; the full month
    // is 100000), "--score-claims <n>" the size of the exported score
    QString part;
    int mirrorLines = 20000;
    int scoreClaims = 1000000;
    for (int i = 1; i < argc; ++i)
    {
        const QString arg = argv[i];
        if (arg == "--mirror-lines" && i + 1 < argc)
            mirrorLines = QString(argv[++i]).toInt();
        else if (arg == "--score-claims" && i + 1 < argc)
            scoreClaims = QString(argv[++i]).toInt();
        else
            part = arg;
    }
    check(mirrorLines > 0, "--mirror-lines");
    check(scoreClaims > 0, "--score-claims");
    if (qEnvironmentVariableIsSet("SYNC_BENCH_LOG"))
    {
        alog::logger().addSaverStdOut(alog::Debug);
        alog::logger().start();
    }

    // A month of claims as the fund server's packets
    if (part.isEmpty() || part == "month")
    {
        claimgen::Options generate;
        generate.claimsPerMonth = monthLines;
        const QList<data::DataItem> lines = claimgen::month(generate, 2026, 11);
        QList<QByteArray> packets;
        for (int i = 0; i < lines.count(); i += packetLines)
        {
            data::GetSyncData packet;
            packet.count = packetLines;
            packet.items = lines.mid(i, packetLines);
            Message::Ptr message = createMessage(packet);
            Message::Ptr answer = message->cloneForAnswer();
            writeToMessage(packet, answer);
            packets.append(answer->toJson());
        }

        PlanRunner plan;
        double bare = 1e9, path = 1e9, today = 1e9;
        bench::BareSteps staged, server;
        staged.total = server.total = 1e9;
        PathSteps todaySteps;
        auto runToday = [&] {
            plan.work = [&] {
                const PathSteps steps = todayPath(plan, packets);
                if (steps.total() < today)
                {
                    today = steps.total();
                    todaySteps = steps;
                }
            };
            runOn(plan);
        };
        auto runBare = [&] { bare = qMin(bare, bareSide(bench::bareBulkInsert, benchDb, lines)); };
        auto runPath = [&] { path = qMin(path, monthIteration(lines)); };
        auto runStaged = [&] {
            const bench::BareSteps steps = bareSide(bench::bareStagedMonth, benchDb, lines);
            if (steps.total < staged.total)
                staged = steps;
        };
        auto runServer = [&] {
            const bench::BareSteps steps = bareSide(bench::serverStagedMonth, benchDb, lines);
            if (steps.total < server.total)
                server = steps;
        };
        // Each side three times, each time in another place of the order
        const std::function<void()> sides[] = {runBare, runPath, runToday, runStaged, runServer};
        for (int run = 0; run < 3; ++run)
            for (int k = 0; k < 5; ++k)
                sides[(run + k) % 5]();
        // The steps once more, with the processor time of this side (the
        // server's is the rest)
        PathSteps steps;
        const std::clock_t cpuStart = std::clock();
        plan.work = [&] { steps = pathSteps(plan, packets); };
        runOn(plan);
        const double cpu = double(std::clock() - cpuStart) / CLOCKS_PER_SEC;
        printf(
            "month data path's steps: JSON parse %.3f s, staging %.3f s, checksum %.3f s,"
            " UPDATE_SYNC_DATA %.3f s, commit %.3f s; the service's processor time %.3f s of"
            " %.3f s\n",
            steps.parse, steps.stage, steps.crc, steps.update, steps.commit, cpu, steps.total());
        printf(
            "month today's steps: JSON parse %.3f s, staging %.3f s, distinct counts %.3f s,"
            " checksum %.3f s, UPDATE_SYNC_DATA and commit %.3f s\n",
            todaySteps.parse, todaySteps.stage, todaySteps.count, todaySteps.crc,
            todaySteps.update + todaySteps.commit);
        printf(
            "month bare staged writes (C API: blocks into SYNC_TMP_DATA %.3f s, UPDATE_SYNC_DATA"
            " and commit %.3f s): %.3f s, data path %.3f s, %.2f times the bare staged writes\n",
            staged.insert, staged.total - staged.insert, staged.total, path, path / staged.total);
        printf(
            "month server's writes alone (lines made inside the server: staging %.3f s,"
            " UPDATE_SYNC_DATA and commit %.3f s): %.3f s, %.2f of today's data path\n",
            server.insert, server.total - server.insert, server.total, server.total / today);
        const double bareRate = monthLines / bare;
        const double pathRate = monthLines / path;
        printf(
            "month %d lines: bare batched insert into SYNC_DATA %.3f s (%.0f lines/s),"
            " data path %.3f s (%.0f lines/s), ratio %.2f (goal >= 0.5)\n",
            monthLines, bare, bareRate, path, pathRate, pathRate / bareRate);
        printf(
            "month %d lines: today's data path %.3f s, data path %.3f s, ratio %.2f (goal <= 0.35)\n",
            monthLines, today, path, path / today);
    }
    // The month mirrored with its usual marks and with every line at one mark
    if (part.isEmpty() || part == "mirror")
    {
        claimgen::Options generate;
        generate.claimsPerMonth = mirrorLines;
        const QList<data::DataItem> usual = claimgen::month(generate, 2026, 11);
        QList<data::DataItem> oneMark = usual;
        for (data::DataItem& line : oneMark)
            line.TIME_MARK = usual.first().TIME_MARK;

        double usualSecs = 1e9, oneMarkSecs = 1e9;
        int usualPackets = 0, oneMarkPackets = 0;
        for (int run = 0; run < 2; ++run)
        {
            usualSecs = qMin(usualSecs, mirrorMonth(usual, packetLines, 200000, usualPackets));
            oneMarkSecs = qMin(oneMarkSecs,
                               mirrorMonth(oneMark, packetLines, 200000, oneMarkPackets));
        }
        printf("mirror steps: usual marks %d packets, one mark %d packets\n", usualPackets,
               oneMarkPackets);
        printf(
            "mirror month %d lines: usual marks %.3f s, every line one mark %.3f s,"
            " ratio %.2f (goal <= 2)\n",
            mirrorLines, usualSecs, oneMarkSecs, oneMarkSecs / usualSecs);
    }
    if (!part.isEmpty() && part != "score")
        return 0;

    // A score of 1,000,000 claims, one line each
    printf("Preparing a score of %d claims...\n", scoreClaims);
    const char* scoreId = "aaaaaaaa-0000-0000-0000-000000000001";
    {
        QSqlQuery q {db::firebird::createResult(dbpool().connect())};
        check(q.exec(
                  "INSERT INTO MODEL (ID, NAME) VALUES (x'11111111222233334444555555555555', 'm')"),
              "model");
        check(q.exec("INSERT INTO SCORE (ID, MODEL_ID, NAME, SEND_STATUS) VALUES"
                     " (x'aaaaaaaa000000000000000000000001', x'11111111222233334444555555555555',"
                     " 's', 2)"),
              "score");
        for (int done = 0; done < scoreClaims; done += 100000)
        {
            const bool ok = q.exec(
                QString(
                    "EXECUTE BLOCK AS DECLARE I INTEGER = 0; DECLARE G CHAR(16) CHARACTER SET OCTETS;"
                    " BEGIN WHILE (I < %1) DO BEGIN G = GEN_UUID();"
                    "  INSERT INTO SYNC_DATA (GKEY, IDSL) VALUES (:G, GEN_UUID());"
                    "  INSERT INTO SCORE_DATA (SCORE_ID, GKEY, MEE, EKMP)"
                    "   VALUES (x'aaaaaaaa000000000000000000000001', :G, 0.25, 0.75);"
                    "  I = I + 1; END END")
                    .arg(qMin(100000, scoreClaims - done)));
            if (!ok)
                fprintf(stderr, "%s\n", qPrintable(q.lastError().text()));
            check(ok, "fill score");
        }
    }

    ScoreRunner sender;
    sender.setScore(QUuidEx(QString(scoreId)));
    double queryAlone = 1e9, exportAll = 1e9;
    for (int run = 0; run < 4; ++run)
    {
        const bool warmUp = (run == 0);
        sender.work = [&] {
            auto query = [&] {
                QElapsedTimer timer;
                timer.start();
                QSqlQuery q {db::firebird::createResult(dbpool().connect())};
                q.setForwardOnly(true);
                check(sql::exec(q,
                                "SELECT SY.IDSL AS IDSL, MAX(SD.MEE) AS MEE, MAX(SD.EKMP) AS EKMP"
                                " FROM SCORE_DATA SD LEFT JOIN SYNC_DATA SY ON SY.GKEY = SD.GKEY"
                                " WHERE SD.SCORE_ID = ? GROUP BY SY.IDSL",
                                QUuidEx(QString(scoreId))),
                      "grouped query");
                int rows = 0;
                while (q.next())
                    ++rows;
                check(rows == scoreClaims, "grouped rows");
                const double t = timer.nsecsElapsed() / 1e9;
                if (!warmUp)
                    queryAlone = qMin(queryAlone, t);
                printf("  grouped query alone: %.3f s\n", t);
            };
            auto exportScore = [&] {
                sender.batches = 0;
                sender.parse = warmUp;
                QElapsedTimer timer;
                timer.start();
                check(sender.sendScore(), "sendScore");
                const double t = timer.nsecsElapsed() / 1e9;
                if (!warmUp)
                    exportAll = qMin(exportAll, t);
                printf("  whole export: %.3f s\n", t);
            };
            // Alternating, so that neither side always comes first
            if (run % 2 == 0)
            {
                query();
                exportScore();
            }
            else
            {
                exportScore();
                query();
            }
        };
        runOn(sender);
    }
    const int batches = qMax(1, scoreClaims / 50000);
    printf(
        "score %d claims: grouped query %.3f s per 50000-item batch, export %.3f s per batch"
        " (%d messages), ratio %.2f (goal <= 1.15)\n",
        scoreClaims, queryAlone / batches, exportAll / batches, sender.batches,
        exportAll / queryAlone);
    return 0;
}
