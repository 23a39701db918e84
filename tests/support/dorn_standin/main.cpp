// dorn_standin: the fund-server stand-in of the tests (see dorn_standin.h).
//
//   dorn_standin --password <pw> [--refuse-auth] [--no-echo] [--delay <ms>]
//
// The first line on standard output is "port <n>", then one line per event;
// lines on standard input are its script (see Standin::scriptLine). SIGTERM
// or the end of standard input stops it.

#include "dorn_standin.h"

#include "shared/logger/logger.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <clocale>
#include <cstdio>
#include <unistd.h>

namespace {

// Lines of standard input handed to the stand-in's script
class StdinReader : public QObject
{
public:
    explicit StdinReader(dorn::Standin& standin)
        : _standin(standin), _notifier(STDIN_FILENO, QSocketNotifier::Read)
    {
        connect(&_notifier, &QSocketNotifier::activated, this, [this] {read();});
    }

private:
    void read()
    {
        char buff[4096];
        const ssize_t n = ::read(STDIN_FILENO, buff, sizeof(buff));
        if (n <= 0)
        {
            _notifier.setEnabled(false);
            QCoreApplication::quit();
            return;
        }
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
        {"refuse-auth", "Refuse every DornAuthorization."},
        {"no-echo", "Leave DornEcho unanswered."},
        {"delay", "Delay of every answer, ms.", "ms", "0"},
    });
    parser.process(app);

    dorn::Options options;
    options.password = parser.value("password");
    options.refuseAuthorization = parser.isSet("refuse-auth");
    options.answerEcho = !parser.isSet("no-echo");
    options.answerDelayMs = parser.value("delay").toInt();

    // The transport's own lines go to standard error
    alog::logger().start();
    alog::logger().addSaverStdErr(alog::Info, true);

    int res = 1;
    {
        dorn::Standin standin {options};
        const quint16 port = standin.listen();
        if (port != 0)
        {
            printf("port %u\n", unsigned(port));
            fflush(stdout);
            StdinReader reader {standin};
            res = app.exec();
        }
        standin.close();
    }
    alog::logger().flush();
    alog::logger().waitingFlush();
    alog::logger().stop();
    return res;
}
