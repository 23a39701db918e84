// Fills SYNC_DATA of a database with generated claims for a range of months.
//
//   ISC_PASSWORD=... claimgen --database /abs/path.fdb --from 2026-01 --to 2026-03
//       [--host 127.0.0.1] [--port 3050] [--user SYSDBA] [--seed 1] [--per-month 2000]
//       [--truth chances.csv]
//
// --truth writes the chance of a defect that each line's outcome was drawn
// from, one line per claim line: GKEY;MEE;EKMP (GKEY as a UUID without
// braces). Without --database only that file is written.
//
// The password is read from the environment (ISC_PASSWORD), never from the
// command line.

#include "claimgen/claim_generator.h"
#include "claimgen/claim_store.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDate>
#include <QFile>

#include <cstdio>

namespace {

// The day is appended, so "2026-03" parses as 1 March. Values such as "2026-13" or extra text
// fail.
bool parseMonth(const QString& text, QDate& month)
{
    month = QDate::fromString(text + "-01", "yyyy-MM-dd");
    return month.isValid();
}

} // namespace

// All arguments are checked before anything is opened. The truth file and database are then
// opened, and months are processed one at a time: generate, store, write chances, report.
int main(int argc, char* argv[])
{
    QCoreApplication app {argc, argv};

    QCommandLineParser parser;
    parser.setApplicationDescription("Fills SYNC_DATA with generated claims");
    parser.addHelpOption();
    parser.addOptions({
        {"database", "Database file on the server", "path"},
        {"host", "Server address", "host", "127.0.0.1"},
        {"port", "Server port", "port", "3050"},
        {"user", "User name", "user", "SYSDBA"},
        {"from", "First month", "yyyy-MM"},
        {"to", "Last month (default: the first)", "yyyy-MM"},
        {"seed", "Generator seed", "n", "1"},
        {"per-month", "Claims per month", "n", "2000"},
        {"truth", "File of the true defect chances per line (GKEY;MEE;EKMP)", "file"},
    });
    // QCommandLineParser::process prints help or an error and exits on --help or an unknown
    // option.
    parser.process(app);

    QDate from, to;
    if (!parseMonth(parser.value("from"), from))
    {
        fprintf(stderr, "claimgen: --from yyyy-MM is required\n");
        return 2;
    }
    // Without --to, only the single --from month is generated.
    if (!parser.isSet("to"))
        to = from;
    else if (!parseMonth(parser.value("to"), to) || to < from)
    {
        fprintf(stderr, "claimgen: --to must be a month not before --from\n");
        return 2;
    }
    // toULongLong rejects a negative seed. toInt accepts negatives, so the count is checked
    // separately.
    bool seedOk = false, countOk = false;
    claimgen::Options options;
    options.seed = parser.value("seed").toULongLong(&seedOk);
    options.claimsPerMonth = parser.value("per-month").toInt(&countOk);
    if (!seedOk || !countOk || options.claimsPerMonth < 0)
    {
        fprintf(stderr, "claimgen: --seed and --per-month take non-negative numbers\n");
        return 2;
    }
    // An empty --database means that only the truth file is written.
    const bool toDatabase = !parser.value("database").isEmpty();
    if (!toDatabase && !parser.isSet("truth"))
    {
        fprintf(stderr, "claimgen: --database or --truth is required\n");
        return 2;
    }

    // The file object exists even without --truth. Whether it is open later decides if chances are
    // collected at all.
    QFile truthFile {parser.value("truth")};
    // Truncate discards any earlier contents.
    if (parser.isSet("truth") && !truthFile.open(QIODevice::WriteOnly | QIODevice::Truncate))
    {
        fprintf(stderr, "claimgen: cannot write %s\n", qPrintable(truthFile.fileName()));
        return 1;
    }

    db::firebird::Driver::Ptr driver;
    if (toDatabase)
    {
        driver = db::firebird::Driver::create();
        if (!driver->open(parser.value("database"), parser.value("user"),
                          QString::fromLocal8Bit(qgetenv("ISC_PASSWORD")), parser.value("host"),
                          parser.value("port").toInt()))
        {
            fprintf(stderr, "claimgen: cannot attach the database\n");
            return 1;
        }
    }

    // Months are compared by their first days, so the loop includes the --to month.
    for (QDate m = from; m <= to; m = m.addMonths(1))
    {
        // The vector stays empty without a truth file, so the write loop below does nothing.
        QVector<claimgen::LineTruth> truth;
        const auto items = claimgen::month(options, m.year(), m.month(),
                                           truthFile.isOpen() ? &truth : nullptr);
        QString error;
        // A failed month ends the run. Months stored before it stay stored, and their chances stay
        // written.
        if (driver
            && !claimgen::store(driver, items, claimgen::periodDate(m.year(), m.month()), &error))
        {
            fprintf(stderr, "claimgen: %s: %s\n", qPrintable(m.toString("yyyy-MM")),
                    qPrintable(error));
            return 1;
        }
        char buf[96];
        for (const claimgen::LineTruth& t : truth)
        {
            const QByteArray key = t.gkey.toString(QUuid::WithoutBraces).toLatin1();
            // %.17g prints enough digits to keep each double exact.
            const int n = snprintf(buf, sizeof(buf), "%s;%.17g;%.17g\n", key.constData(), t.mee,
                                   t.ekmp);
            truthFile.write(buf, n);
        }
        printf("%s: %lld claims\n", qPrintable(m.toString("yyyy-MM")),
               static_cast<long long>(items.size()));
    }
    // Flushed before exit, so a late write failure still gives status 1.
    if (truthFile.isOpen() && !truthFile.flush())
    {
        fprintf(stderr, "claimgen: cannot write %s\n", qPrintable(truthFile.fileName()));
        return 1;
    }
    // Closed only when a database was attached.
    if (driver)
        driver->close();
    return 0;
}
