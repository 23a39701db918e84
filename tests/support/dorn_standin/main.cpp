// dorn_standin: the fund-server stand-in of the tests (see dorn_standin.h).
//
//   dorn_standin --password <pw> [--port <n>] [--refuse-auth] [--no-echo] [--delay <ms>]
//                [--keepwait <s>] [--no-crcok] [--nsi-size <n>] [--after <inclusive|strict>]
//                [--fault <fault>]...
//                [--claims <file>] [--claims-from <yyyy-MM> --claims-to <yyyy-MM>
//                 [--claims-seed <n>] [--claims-per-month <n>]] [--live-claims <n>]
//
// Without --password the password is taken from the environment variable
// DORN_STANDIN_PASSWORD. The first line on standard output is "port <n>", then one line per event;
// lines on standard input are its script (see Standin::scriptLine). SIGTERM
// or the end of standard input stops it.

#include "dorn_standin.h"
#include "live_claims.h"

#include "claimgen/claim_generator.h"
#include "commands/sync_data.h"
#include "shared/logger/logger.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>

#include <algorithm>
#include <clocale>
#include <memory>
#include <cstdio>
#include <unistd.h>

namespace {

// Lines of standard input handed to the stand-in's script
class StdinReader : public QObject
{
public:
    // Watches the standard input descriptor for readiness instead of blocking the event loop on
    // it.
    explicit StdinReader(dorn::Standin& standin)
        : _standin(standin), _notifier(STDIN_FILENO, QSocketNotifier::Read)
    {
        connect(&_notifier, &QSocketNotifier::activated, this, [this] { read(); });
    }

private:
    void read()
    {
        char buff[4096];
        // Takes only what is available now, possibly part of a line or several lines.
        const ssize_t n = ::read(STDIN_FILENO, buff, sizeof(buff));
        // End of input (0) or a read error stops watching, otherwise the notifier would keep
        // firing, and quits the event loop, which ends the program.
        if (n <= 0)
        {
            _notifier.setEnabled(false);
            QCoreApplication::quit();
            return;
        }
        // An unfinished line stays buffered: "send A\nfau" hands "send A" to the script and keeps
        // "fau" until its newline arrives.
        _buffer.append(buff, qsizetype(n));
        qsizetype end;
        while ((end = _buffer.indexOf('\n')) >= 0)
        {
            _standin.scriptLine(QString::fromUtf8(_buffer.left(end)));
            _buffer.remove(0, end + 1);
        }
    }

    dorn::Standin& _standin;
    QSocketNotifier _notifier;
    QByteArray _buffer;
};

} // namespace

int main(int argc, char* argv[])
{
    setlocale(LC_NUMERIC, "C");
    QCoreApplication app {argc, argv};

    QCommandLineParser parser;
    parser.setApplicationDescription("Fund-server stand-in of the tests");
    parser.addHelpOption();
    parser.addOptions({
        {"password", "Password that DornAuthorization must carry.", "password"},
        {"port", "Port on 127.0.0.1 (0: chosen by the system).", "port", "0"},
        {"no-script", "Read no script from standard input; run until SIGTERM."},
        {"refuse-auth", "Refuse every DornAuthorization."},
        {"no-echo", "Leave DornEcho unanswered."},
        {"delay", "Delay of every answer, ms.", "ms", "0"},
        {"keepwait", "KeepWaitCommand of that many seconds before each delayed answer.", "s", "0"},
        {"no-crcok", "Answer SupportCommand for SendScoreCrcOk with false."},
        {"nsi-size", "Number of clinics and diagnoses.", "n", "30"},
        {"after", "Lines after a time mark: 'inclusive' (the mark's lines too) or 'strict'.",
         "reading", "inclusive"},
        {"fault", "A fault: <kind>[:<Command|*>[:<times>[:<skip>]]].", "fault"},
        {"claims", "Claim lines: the items of a GetSyncData JSON file.", "file"},
        {"claims-from", "First month of generated claims.", "yyyy-MM"},
        {"claims-to", "Last month of generated claims.", "yyyy-MM"},
        {"claims-seed", "Seed of the generated claims.", "n", "1"},
        {"claims-per-month", "Generated claims per month.", "n", "2000"},
        {"live-claims", "New claims of the current month every minute.", "n", "0"},
    });
    // Handles --help and unknown options itself, exiting before anything below runs.
    parser.process(app);

    dorn::Options options;
    options.password = parser.isSet("password") ? parser.value("password")
                                                : qEnvironmentVariable("DORN_STANDIN_PASSWORD");
    options.refuseAuthorization = parser.isSet("refuse-auth");
    options.answerEcho = !parser.isSet("no-echo");
    // A non-numeric value reads as 0, that is, no delay.
    options.answerDelayMs = parser.value("delay").toInt();
    options.keepWaitSeconds = parser.value("keepwait").toInt();
    options.supportCrcOk = !parser.isSet("no-crcok");
    options.nsiSize = parser.value("nsi-size").toInt();
    const QString after = parser.value("after");
    if (after != "inclusive" && after != "strict")
    {
        fprintf(stderr, "Bad reading of 'after': %s\n", qPrintable(after));
        // Exit code 2 marks a bad command line, here as for faults and the claims options.
        return 2;
    }
    options.strictlyAfter = (after == "strict");
    for (const QString& text : parser.values("fault"))
    {
        const dorn::Fault fault = dorn::Fault::parse(text);
        // Parse yields kind None for bad text, so "none" is refused here too; faults are only
        // cleared through the script.
        if (fault.kind == dorn::Fault::Kind::None)
        {
            fprintf(stderr, "Bad fault: %s\n", qPrintable(text));
            return 2;
        }
        options.faults.append(fault);
    }

    QList<communication::data::DataItem> claims;
    if (parser.isSet("claims"))
    {
        QFile file {parser.value("claims")};
        communication::data::GetSyncData data;
        // The file must both open and parse as a GetSyncData answer; its items join any generated
        // months.
        if (!file.open(QIODevice::ReadOnly) || !data.fromJson(file.readAll()))
        {
            fprintf(stderr, "Bad claims file: %s\n", qPrintable(file.fileName()));
            return 2;
        }
        claims += data.items;
    }
    if (parser.isSet("claims-from"))
    {
        // A month "2024-03" becomes 2024-03-01.
        const QDate from = QDate::fromString(parser.value("claims-from") + "-01", "yyyy-MM-dd");
        QDate to = QDate::fromString(parser.value("claims-to") + "-01", "yyyy-MM-dd");
        // A missing or unreadable --claims-to gives just the first month.
        if (!to.isValid())
            to = from;
        if (!from.isValid() || to < from)
        {
            fprintf(stderr, "Bad months of generated claims\n");
            return 2;
        }
        claimgen::Options generate;
        generate.seed = parser.value("claims-seed").toULongLong();
        generate.claimsPerMonth = parser.value("claims-per-month").toInt();
        // Both ends inclusive: 2024-01 to 2024-03 yields three batches of claims-per-month lines
        // each.
        for (QDate month = from; month <= to; month = month.addMonths(1))
            claims += claimgen::month(generate, month.year(), month.month());
    }

    // The transport's own lines go to standard error
    alog::logger().start();
    alog::logger().addSaverStdErr(alog::Info, true);

    // Stays 1 when listening fails.
    int res = 1;
    {
        dorn::Standin standin {options};
        standin.addClaims(claims);
        // The same seed and monthly count as the generated months, so live lines continue that
        // generator past its last line instead of repeating keys.
        claimgen::Options live;
        live.seed = parser.value("claims-seed").toULongLong();
        live.claimsPerMonth = parser.value("claims-per-month").toInt();
        QDateTime lastMark;
        for (const communication::data::DataItem& line : claims)
            lastMark = std::max(lastMark, line.TIME_MARK);
        dorn::LiveClaims liveClaims {standin, live, lastMark, parser.value("live-claims").toInt()};
        // Does nothing when --live-claims is 0 or less.
        liveClaims.start();
        const quint16 port = standin.listen(quint16(parser.value("port").toUInt()));
        if (port != 0)
        {
            // Flushed at once, so whoever reads standard output learns the port before any other
            // line.
            printf("port %u\n", unsigned(port));
            fflush(stdout);
            std::unique_ptr<StdinReader> reader;
            // Without the reader, the end of standard input does not stop the program.
            if (!parser.isSet("no-script"))
                reader.reset(new StdinReader(standin));
            res = app.exec();
        }
        standin.close();
    }
    alog::logger().flush();
    alog::logger().waitingFlush();
    alog::logger().stop();
    return res;
}
