// Administrative lists through the running service against the former
// statements in a bare client-library loop on the same server, side by side
// in one run: EventLogList page 1 and page 1000 (limit 50, user filter) of
// 1,000,000 EVENT_LOG rows in both orders, ModelList (limit 50) of 100,000
// MODEL rows, and NsiMkbList of a score with 1,000,000 SCORE_DATA rows.
// The former statements (the page and the driver's count of its text) run
// on a second database of the same rows with the former indexes, and every
// column is converted to a Qt value. Prints p50 and p99 of both and the
// ratio of the p50s (goals: at most 0.1 for the event log and the diagnoses,
// 0.3 for the models).
//
// Uses the Firebird server of VELMARA_TEST_FB_ENV when set, else starts one
// of its own (tests/support/firebird-server.sh). Samples: argv[1] (default 30);
// argv[2] divides the row counts for a quick trial (default 1).


#include "database/firebird_convert.h"
#include "database/firebird_driver.h"
#include "database/firebird_transact.h"
#include "database/sql_func.h"

#include "support/bench_db.h"
#include "support/protocol_client.h"
#include "support/service_harness.h"

#include "commands/event_log.h"
#include "commands/model.h"
#include "commands/nsi.h"

#include <ibase.h>

#include <QCoreApplication>
#include <QSqlQuery>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

using namespace communication;
using namespace test::service;
using bench::check;

namespace {

const QUuidEx benchUser {QUuid("b0000000-0000-4000-8000-000000000001")};
const QUuidEx benchScore {QUuid("b0000000-0000-4000-8000-000000000002")};

// The former statements of ModelList with the default filter and paging
// 50/%1 (page, then total)
const char* modelPage =
    "SELECT C.ID, C.TASK_ID, C.USER_ID, C.NAME, C.DESCRIPTION, C.CREATE_DATE, C.PERIOD_BEGIN,"
    " C.PERIOD_END, C.IS_PUBLIC, C.IS_ARCHIVE, K.IS_PERIODIC FROM (SELECT FIRST 50 SKIP %1 "
    " C.ID, T.IS_PERIODIC, C.CREATE_DATE FROM MODEL C LEFT JOIN TASK T ON T.ID = C.TASK_ID"
    " WHERE (1 = 1) AND C.IS_ARCHIVE = 0  ORDER BY T.IS_PERIODIC DESC, C.CREATE_DATE DESC) K"
    " JOIN MODEL C ON C.ID = K.ID ORDER BY K.IS_PERIODIC DESC, K.CREATE_DATE DESC";
const char* modelCount = "SELECT COUNT(*) FROM MODEL C WHERE (1 = 1) AND C.IS_ARCHIVE = 0 ";

// The former event-log page (the user filter, paging %1/%2, order %3) and
// its count, as the driver's size() made it of the page's text
const char* formerEventPage =
    "SELECT FIRST %1 SKIP %2 E.CREATE_DATE, E.USER_ID, E.TASK_ID, E.LOG_LEVEL, E.DESCRIPTION,"
    " E.LOCATION, U.NAME AS USER_NAME, T.NAME AS TASK_NAME FROM EVENT_LOG E"
    " LEFT JOIN USERS U ON E.USER_ID = U.ID LEFT JOIN TASK T ON E.TASK_ID = T.ID"
    " WHERE (1 = 1) AND E.USER_ID = ? ORDER BY E.CREATE_DATE%3";
const char* formerEventCount =
    "SELECT COUNT(*) FROM EVENT_LOG E"
    " LEFT JOIN USERS U ON E.USER_ID = U.ID LEFT JOIN TASK T ON E.TASK_ID = T.ID"
    " WHERE (1 = 1) AND E.USER_ID = ? ";

// The former diagnoses of a score
const char* formerMkbOfScore =
    "SELECT M.MKB_CODE AS NSI_MKB__MKB_CODE, M.MKB_NAME AS NSI_MKB__MKB_NAME"
    " FROM (SELECT DISTINCT MKB1 FROM SCORE_DATA"
    "       WHERE SCORE_ID = ? AND MKB1 IS NOT NULL) S"
    " JOIN NSI_MKB M ON M.MKB_CODE STARTING WITH S.MKB1"
    " WHERE (1 = 1) ORDER BY S.MKB1, M.MKB_CODE";

// The plain count alone on the new database (what the exact total of a page
// would cost without the event log's tally), and the models' count alone
const char* eventCountAlone = "SELECT COUNT(*) FROM EVENT_LOG E WHERE (1 = 1) AND E.USER_ID = ?";
const char* modelCountAlone = "SELECT COUNT(*) FROM MODEL C WHERE (1 = 1) AND C.IS_ARCHIVE = 0";

// The scoring task's writes of one kind: a prepared upsert per line, then the
// codes of the lines from the mirror, in one transaction
const char* scoreUpsert =
    "UPDATE OR INSERT INTO SCORE_DATA (SCORE_ID, GKEY, MEE) VALUES (:SCORE_ID, :GKEY, :MEE)"
    " MATCHING (SCORE_ID, GKEY)";
const char* scoreCopyCodes =
    "UPDATE SCORE_DATA SC SET"
    " CODE_LPU = (SELECT SY.CODE_LPU FROM SYNC_DATA SY WHERE SY.GKEY = SC.GKEY),"
    " MKB1 = (SELECT SY.MKB1 FROM SYNC_DATA SY WHERE SY.GKEY = SC.GKEY),"
    " PROFIL = (SELECT SY.PROFIL FROM SYNC_DATA SY WHERE SY.GKEY = SC.GKEY),"
    " VID_MP = (SELECT SY.VID_MP FROM SYNC_DATA SY WHERE SY.GKEY = SC.GKEY)"
    " WHERE SC.SCORE_ID = ? AND EXISTS (SELECT 1 FROM SYNC_DATA SY WHERE SY.GKEY = SC.GKEY)";
// The mirrored lines that the scores are written for (%1 lines)
const char* seedSyncData =
    "SET TERM ^ ;"
    " EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN"
    "  WHILE (I < %1) DO BEGIN"
    "   INSERT INTO SYNC_DATA (GKEY, CODE_LPU, MKB1, PROFIL, VID_MP)"
    "   VALUES (CHAR_TO_UUID('d0000000-0000-4000-8000-' || LPAD(:I, 12, '0')),"
    "    '1201', 'M' || LPAD(MOD(:I, 2000), 4, '0'), '5', '2');"
    "   I = I + 1; END END^"
    " SET TERM ; ^";

// Indexes the former statements did not have
const char* newIndexes[] = {
    "IDX_EVENT_LOG_CREATE_DATE_D", "IDX_EVENT_LOG_USER_DATE", "IDX_EVENT_LOG_USER_DATE_D",
    "IDX_SCORE_DATA_MKB1",         "IDX_SCORE_DATA_CODE_LPU", "IDX_SCORE_DATA_PROFIL",
    "IDX_SCORE_DATA_VID_MP",       "IDX_MODEL_CREATE_DATE_D", "IDX_SCORE_CREATE_DATE_D"};

// The seeded tables' indexes that no constraint uses are switched off while
// the rows go in and built once afterwards (%1: INACTIVE or ACTIVE, %2: the
// table)
const char* switchIndexes =
    "SET TERM ^ ;"
    " EXECUTE BLOCK AS DECLARE N VARCHAR(63); BEGIN"
    "  FOR SELECT TRIM(I.RDB$INDEX_NAME) FROM RDB$INDICES I"
    "   WHERE I.RDB$RELATION_NAME = '%2' AND NOT EXISTS (SELECT 1 FROM RDB$RELATION_CONSTRAINTS C"
    "    WHERE C.RDB$INDEX_NAME = I.RDB$INDEX_NAME) INTO N DO"
    "   EXECUTE STATEMENT 'ALTER INDEX ' || N || ' %1';"
    " END^"
    " SET TERM ; ^";
const char* seededTables[] = {"EVENT_LOG", "SCORE_DATA", "MODEL"};

int freePortForBench()
{
    ClosedPort held;
    return held.port();
}

QString uuidLiteral(const QUuidEx& id)
{
    return "CHAR_TO_UUID('" + id.toString(QUuid::WithoutBraces) + "')";
}

// Server-side seeding in chunks (each isql run has a time limit): 1,000,000
// events (every 4th of the bench user), 1,000 tasks and 100,000 models,
// 1,000,000 score rows over 2,000 diagnoses and the diagnosis table; counts
// divided by 'divisor'
QStringList seedScripts(int divisor)
{
    const int chunk = 200000 / divisor;
    QStringList scripts;
    for (int from = 0; from < 1000000 / divisor; from += chunk)
    {
        scripts
            << QString(
                   "SET TERM ^ ;"
                   " EXECUTE BLOCK AS DECLARE I INTEGER = %2; BEGIN"
                   "  WHILE (I < %3) DO BEGIN"
                   "   INSERT INTO EVENT_LOG (CREATE_DATE, USER_ID, LOG_LEVEL, DESCRIPTION, LOCATION)"
                   "   VALUES (DATEADD(:I SECOND TO TIMESTAMP '2024-01-01 00:00:00'),"
                   "    IIF(MOD(:I, 4) = 0, %1, GEN_UUID()), 3,"
                   "    'Событие журнала номер ' || :I, 'bench.cpp:' || MOD(:I, 1000));"
                   "   I = I + 1; END END^"
                   " SET TERM ; ^")
                   .arg(uuidLiteral(benchUser))
                   .arg(from)
                   .arg(from + chunk);
        scripts
            << QString(
                   "SET TERM ^ ;"
                   " EXECUTE BLOCK AS DECLARE I INTEGER = %2; BEGIN"
                   "  WHILE (I < %3) DO BEGIN"
                   "   INSERT INTO SCORE_DATA (SCORE_ID, GKEY, MEE, EKMP, CODE_LPU, MKB1, PROFIL, VID_MP)"
                   "   VALUES (%1, GEN_UUID(), 0.5, 0.25, '1201', 'M' || LPAD(MOD(:I, 2000), 4, '0'),"
                   "    '5', '2');"
                   "   I = I + 1; END END^"
                   " SET TERM ; ^")
                   .arg(uuidLiteral(benchScore))
                   .arg(from)
                   .arg(from + chunk);
    }
    // 1,000 learning tasks, every tenth periodic; of the models every tenth
    // has no task, the others go round the tasks (a tenth periodic ones)
    scripts << QString(
                   "SET TERM ^ ;"
                   " EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN"
                   "  WHILE (I < 1000) DO BEGIN"
                   "   INSERT INTO TASK (ID, NAME, TASK_TYPE, REGULARITY_MONTH)"
                   "   VALUES (CHAR_TO_UUID('c0000000-0000-4000-8000-' || LPAD(:I, 12, '0')),"
                   "    'Задача ' || :I, 'learn_model', IIF(MOD(:I, 10) = 0, 1, 0));"
                   "   I = I + 1; END END^"
                   " EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN"
                   "  WHILE (I < %2) DO BEGIN"
                   "   INSERT INTO MODEL (ID, TASK_ID, USER_ID, NAME, DESCRIPTION, CREATE_DATE,"
                   "    PERIOD_BEGIN, PERIOD_END, IS_PUBLIC, IS_ARCHIVE)"
                   "   VALUES (GEN_UUID(), IIF(MOD(:I, 10) = 9, NULL,"
                   "    CHAR_TO_UUID('c0000000-0000-4000-8000-' || LPAD(MOD(:I, 1000), 12, '0'))),"
                   "    %1, 'Модель ' || :I, 'Описание модели номер ' || :I,"
                   "    DATEADD(:I MINUTE TO TIMESTAMP '2020-01-01 00:00:00'),"
                   "    TIMESTAMP '2019-01-01 00:00:00', TIMESTAMP '2019-12-31 00:00:00', 1, 0);"
                   "   I = I + 1; END END^"
                   " EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN"
                   "  WHILE (I < 2000) DO BEGIN"
                   "   INSERT INTO NSI_MKB (MKB_CODE, MKB_NAME)"
                   "   VALUES ('M' || LPAD(:I, 4, '0'), 'Диагноз номер ' || :I);"
                   "   INSERT INTO NSI_MKB (MKB_CODE, MKB_NAME)"
                   "   VALUES ('M' || LPAD(:I, 4, '0') || '.1', 'Уточненный диагноз номер ' || :I);"
                   "   I = I + 1; END END^"
                   " SET TERM ; ^")
                   .arg(uuidLiteral(benchUser))
                   .arg(100000 / divisor);
    return scripts;
}

// --- bare client loop -------------------------------------------------------

struct Bare
{
    db::firebird::Driver::Ptr drv;

    // Runs the statement with its positional values (UUIDs, text, date-times)
    // and converts every column of every row; the number of rows
    int run(const QString& sqlText, const QVariantList& values)
    {
        ISC_STATUS status[20] = {0};
        isc_tr_handle tr = 0;
        isc_stmt_handle stmt = 0;
        const QByteArray sql = sqlText.toUtf8();

        isc_start_transaction(status, &tr, 1, drv->ibase(), 0, nullptr);
        bench::checkStatus(status, "start transaction");
        isc_dsql_allocate_statement(status, drv->ibase(), &stmt);
        bench::checkStatus(status, "allocate");

        std::vector<char> outMem(XSQLDA_LENGTH(32));
        XSQLDA* out = reinterpret_cast<XSQLDA*>(outMem.data());
        out->version = SQLDA_VERSION1;
        out->sqln = 32;
        isc_dsql_prepare(status, &tr, &stmt, 0, sql.constData(), SQL_DIALECT_V6, out);
        bench::checkStatus(status, sql.constData());

        // Parameters
        std::vector<char> inMem(XSQLDA_LENGTH(16));
        XSQLDA* in = reinterpret_cast<XSQLDA*>(inMem.data());
        in->version = SQLDA_VERSION1;
        in->sqln = 16;
        isc_dsql_describe_bind(status, &stmt, SQL_DIALECT_V6, in);
        bench::checkStatus(status, "describe bind");
        std::vector<QByteArray> inBufs(size_t(in->sqld));
        std::vector<short> inInds(size_t(in->sqld), 0);
        for (int i = 0; i < in->sqld; ++i)
        {
            XSQLVAR& v = in->sqlvar[i];
            const QVariant& value = values.at(i);
            QByteArray& buf = inBufs[size_t(i)];
            if (value.metaType() == QMetaType::fromType<QUuidEx>())
            {
                buf = value.value<QUuidEx>().toRfc4122();
                v.sqltype = SQL_TEXT | 1;
                v.sqllen = 16;
            }
            else if (value.metaType() == QMetaType::fromType<QDateTime>())
            {
                buf.resize(sizeof(ISC_TIMESTAMP));
                const ISC_TIMESTAMP ts = db::firebird::toTimeStamp(value.toDateTime());
                memcpy(buf.data(), &ts, sizeof(ts));
                v.sqltype = SQL_TIMESTAMP | 1;
                v.sqllen = sizeof(ISC_TIMESTAMP);
            }
            else
            {
                const QByteArray text = value.toString().toUtf8();
                const short len = short(text.size());
                buf.resize(2 + text.size());
                memcpy(buf.data(), &len, 2);
                memcpy(buf.data() + 2, text.constData(), size_t(text.size()));
                v.sqltype = SQL_VARYING | 1;
                v.sqllen = short(text.size());
            }
            v.sqldata = buf.data();
            v.sqlind = &inInds[size_t(i)];
        }

        // Columns
        std::vector<std::vector<char>> bufs(size_t(out->sqld));
        std::vector<short> inds(size_t(out->sqld));
        for (int i = 0; i < out->sqld; ++i)
        {
            XSQLVAR& v = out->sqlvar[i];
            bufs[size_t(i)].resize(size_t(v.sqllen) + 2);
            v.sqldata = bufs[size_t(i)].data();
            v.sqlind = &inds[size_t(i)];
        }

        isc_dsql_execute(status, &tr, &stmt, SQL_DIALECT_V6, in->sqld > 0 ? in : nullptr);
        bench::checkStatus(status, "execute");

        int rows = 0;
        qint64 sum = 0;
        while (isc_dsql_fetch(status, &stmt, SQL_DIALECT_V6, out) == 0)
        {
            ++rows;
            for (int i = 0; i < out->sqld; ++i)
            {
                const XSQLVAR& v = out->sqlvar[i];
                if ((v.sqltype & 1) && inds[size_t(i)] != 0)
                    continue;
                sum += convert(v);
            }
        }
        bench::checkStatus(status, "fetch");
        isc_dsql_free_statement(status, &stmt, DSQL_drop);
        isc_commit_transaction(status, &tr);
        bench::checkStatus(status, "commit");
        return rows + int(sum & 0);
    }

    // The column as the Qt value the driver gives for it
    qint64 convert(const XSQLVAR& v)
    {
        switch (v.sqltype & ~1)
        {
            case SQL_VARYING:
            {
                short len;
                memcpy(&len, v.sqldata, 2);
                return db::firebird::decodeText(v.sqldata + 2, len, drv->textCodec()).size();
            }
            case SQL_TEXT:
                if (v.sqlsubtype == 1) // OCTETS
                    return QUuid::fromRfc4122(QByteArrayView(v.sqldata, 16)).isNull() ? 0 : 1;
                return db::firebird::decodeText(v.sqldata, v.sqllen, drv->textCodec()).size();
            case SQL_TIMESTAMP:
                return db::firebird::fromTimeStamp(v.sqldata).time().msec();
            case SQL_SHORT:
            {
                short s;
                memcpy(&s, v.sqldata, sizeof(s));
                return s;
            }
            case SQL_LONG:
            {
                ISC_LONG l;
                memcpy(&l, v.sqldata, sizeof(l));
                return l;
            }
            case SQL_INT64:
            {
                ISC_INT64 l;
                memcpy(&l, v.sqldata, sizeof(l));
                return l;
            }
            default:
                return 0;
        }
    }
};

// One kind of a score's lines written as the scoring task writes them
void writeScore(const db::firebird::Driver::Ptr& drv, const QUuidEx& scoreId,
                const QList<QUuidEx>& keys)
{
    db::firebird::Transaction::Ptr transact = db::firebird::createTransact(drv);
    check(transact->begin(), "begin the score's transaction");
    QSqlQuery ins {db::firebird::createResult(transact)};
    check(ins.prepare(scoreUpsert), "prepare the score upsert");
    for (int i = 0; i < keys.count(); ++i)
    {
        sql::bindValue(ins, ":SCORE_ID", scoreId);
        sql::bindValue(ins, ":GKEY", keys[i]);
        sql::bindValue(ins, ":MEE", double(i % 100) / 100.0);
        check(ins.exec(), "score upsert");
    }
    QSqlQuery upd {db::firebird::createResult(transact)};
    check(sql::exec(upd, scoreCopyCodes, scoreId), "copy the codes");
    check(transact->commit(), "commit the score");
}

// --- measurement --------------------------------------------------------------

struct Stats
{
    std::vector<double> ms;

    double percentile(double p)
    {
        std::sort(ms.begin(), ms.end());
        const size_t idx = std::min(ms.size() - 1, size_t(p * double(ms.size() - 1) + 0.5));
        return ms[idx];
    }
};

double timed(const std::function<void()>& func)
{
    QElapsedTimer timer;
    timer.start();
    func();
    return double(timer.nsecsElapsed()) / 1e6;
}

void report(const char* name, Stats& service, Stats& bare, const char* goal)
{
    const double s50 = service.percentile(0.5), s99 = service.percentile(0.99);
    const double b50 = bare.percentile(0.5), b99 = bare.percentile(0.99);
    printf(
        "%-26s service p50 %8.2f ms p99 %8.2f ms | former SQL p50 %8.2f ms p99 %8.2f ms"
        " | ratio %.2f (goal %s)\n",
        name, s50, s99, b50, b99, s50 / b50, goal);
    fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int samples = (argc > 1) ? std::max(3, atoi(argv[1])) : 30;
    const int scale = (argc > 2) ? std::max(1, atoi(argv[2])) : 1;

    bench::BenchDatabase benchDb;
    Database& db = benchDb.database();
    // The same rows under the former indexes, for the former statements
    QElapsedTimer seeding;
    seeding.start();
    Database former {benchDb.server()};
    if (!former.create())
    {
        fprintf(stderr, "%s\n", former.lastError().toUtf8().constData());
        check(false, "create the second database");
    }
    for (const char* index : newIndexes)
        check(former.exec(QString("DROP INDEX %1;").arg(index)), "drop a new index");

    printf("Seeding (server-side)...\n");
    fflush(stdout);
    QStringList scripts;
    for (const char* table : seededTables)
        scripts << QString(switchIndexes).arg("INACTIVE", table);
    scripts << seedScripts(scale);
    for (const char* table : seededTables)
        scripts << QString(switchIndexes).arg("ACTIVE", table);
    for (const QString& script : scripts)
        for (Database* d : {&db, &former})
        {
            if (!d->exec(script))
            {
                fprintf(stderr, "%s\n", d->lastError().toUtf8().constData());
                check(false, "seed");
            }
        }
    // The service folds the event log's tally by user on its hourly clean-up
    check(db.exec("EXECUTE PROCEDURE EVENT_LOG_TALLY_MERGE;"), "fold the event tally");
    printf("Seeded in %.0f s\n", double(seeding.elapsed()) / 1000);
    fflush(stdout);

    Sandbox sandbox;
    Velmara velmara {sandbox};
    velmara.useDatabase(db);
    velmara.config().set("listener.port", freePortForBench());
    velmara.config().set("logger.level", "verbose");
    if (!velmara.start() || !velmara.waitStarted())
    {
        fprintf(stderr, "%s\n%s\n", velmara.log().text().toUtf8().constData(),
                velmara.output().toUtf8().constData());
        check(false, "start velmara");
    }

    test::Client client;
    check(client.connect(velmara.port()), "connect");
    Message::Ptr auth = client.authorizeWeb(velmara.listenerPassword());
    check(!auth.empty() && auth->execStatus() == Message::ExecStatus::Success, "authorize");

    Bare bare;
    bare.drv = db::firebird::Driver::create();
    check(bare.drv->open(former.path(), benchDb.server().user, benchDb.server().password,
                         benchDb.server().host, benchDb.server().port),
          "open the second database");

    // The same bare loop on the service's database
    Bare bareNew;
    bareNew.drv = db::firebird::Driver::create();
    check(bareNew.drv->open(db.path(), benchDb.server().user, benchDb.server().password,
                            benchDb.server().host, benchDb.server().port),
          "open the database");

    struct Case
    {
        const char* name;
        std::function<void()> service;
        std::function<void()> bare;
        const char* goal;
    };

    auto eventCase = [&](const char* name, quint32 offset, bool descend) {
        data::EventLogList request;
        request.filter.userId = benchUser;
        request.filter.descendSort = descend;
        request.paging.limit = 50;
        request.paging.offset = offset;
        const QString page =
            QString(formerEventPage).arg(50).arg(offset).arg(descend ? " DESC" : "");
        const QVariantList values {QVariant::fromValue(benchUser)};
        return Case {name,
                     [&client, request] {
                         Message::Ptr a = client.request(request, 120000);
                         check(!a.empty() && a->execStatus() == Message::ExecStatus::Success,
                               "EventLogList");
                     },
                     [&bare, page, values] {
                         bare.run(page, values);
                         bare.run(formerEventCount, values);
                     },
                     "<= 0.1"};
    };

    std::vector<Case> cases;
    cases.push_back(eventCase("EventLogList page 1", 0, false));
    cases.push_back(eventCase("EventLogList page 1000", 50 * 999, false));
    cases.push_back(eventCase("EventLogList desc page 1", 0, true));
    cases.push_back(eventCase("EventLogList desc p. 1000", 50 * 999, true));

    auto modelCase = [&](const char* name, quint32 offset) {
        data::ModelList request;
        request.paging.limit = 50;
        request.paging.offset = offset;
        const QString page = QString(modelPage).arg(offset);
        return Case {name,
                     [&client, request] {
                         Message::Ptr a = client.request(request, 120000);
                         check(!a.empty() && a->execStatus() == Message::ExecStatus::Success,
                               "ModelList");
                     },
                     [&bare, page] {
                         bare.run(page, {});
                         bare.run(modelCount, {});
                     },
                     "<= 0.3"};
    };
    cases.push_back(modelCase("ModelList limit 50", 0));
    cases.push_back(modelCase("ModelList page 100", 50 * 99));

    // The plain count alone on the new database against the whole former
    // click (page and count): what the event log's tally spares a page, what
    // any page of the models pays for its exact total
    auto floorCase = [&](const char* name, const QString& count, const QVariantList& values,
                         const Case& former) {
        return Case {name, [&bareNew, count, values] { bareNew.run(count, values); }, former.bare,
                     "none: a count alone"};
    };
    cases.push_back(floorCase("plain count, event p. 1", eventCountAlone,
                              {QVariant::fromValue(benchUser)}, cases[0]));
    cases.push_back(floorCase("plain count, event p.1000", eventCountAlone,
                              {QVariant::fromValue(benchUser)}, cases[1]));
    cases.push_back(floorCase("count alone, models", modelCountAlone, {}, cases[4]));
    {
        data::NsiMkbList request;
        request.filter.scoreId = benchScore;
        const QVariantList values {QVariant::fromValue(benchScore)};
        cases.push_back(Case {
            "NsiMkbList of a score",
            [&client, request] {
                Message::Ptr a = client.request(request, 120000);
                check(!a.empty() && a->execStatus() == Message::ExecStatus::Success, "NsiMkbList");
            },
            [&bare, values] { bare.run(formerMkbOfScore, values); }, "<= 0.1"});
    }

    printf("%d samples each, service and former SQL alternating\n", samples);
    fflush(stdout);
    for (Case& c : cases)
    {
        c.service(); // warm-up
        c.bare();
        Stats service, baseline;
        for (int i = 0; i < samples; ++i)
        {
            service.ms.push_back(timed(c.service));
            baseline.ms.push_back(timed(c.bare));
        }
        report(c.name, service, baseline, c.goal);
    }

    // What the list indexes of SCORE_DATA cost the scoring task's writes:
    // the same lines written on both databases, alternating
    {
        const int lines = 100000 / scale;
        for (Database* d : {&db, &former})
            check(d->exec(QString(seedSyncData).arg(lines)), "seed the mirrored lines");
        QList<QUuidEx> keys;
        for (int i = 0; i < lines; ++i)
            keys << QUuidEx(QUuid(QString("d0000000-0000-4000-8000-%1").arg(i, 12, 10, QChar('0'))));

        Stats withIndexes, without;
        for (int round = 0; round < 5; ++round)
        {
            withIndexes.ms.push_back(timed([&] {
                writeScore(bareNew.drv, QUuidEx(QUuid::createUuid()), keys);
            }));
            without.ms.push_back(timed([&] {
                writeScore(bare.drv, QUuidEx(QUuid::createUuid()), keys);
            }));
        }
        const double w50 = withIndexes.percentile(0.5), o50 = without.percentile(0.5);
        printf(
            "Score writes of %d lines     with the list indexes p50 %8.2f ms | without p50 %8.2f ms"
            " | ratio %.2f (goal none: the indexes' cost)\n",
            lines, w50, o50, w50 / o50);
        fflush(stdout);
    }

    client.close();
    bare.drv->close();
    bareNew.drv->close();
    velmara.stop();
    return 0;
}
