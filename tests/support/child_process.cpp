/*
 * Starts a program under QProcess for a test, collects its standard output into a buffer that only
 * grows, and lets the test wait for the program to end, for an output line or for text in a log
 * file. Every wait goes through the local poll helper, which keeps the caller's event loop turning
 * between checks so that sockets in the test's thread keep working. Output is read lazily: each
 * accessor calls readOutput first, so _output holds every byte seen so far and line indexes stay
 * stable between calls. LogFile rereads the whole file on every check.
 */
#include "child_process.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <csignal>
#include <sys/prctl.h>

namespace test {
namespace service {

void pause(int ms)
{
    // The wait is cut into short slices so that queued events and socket reads keep being handled;
    // the last slice can overrun the deadline by one round of event processing plus 2 ms.
    QDeadlineTimer deadline {ms};
    while (!deadline.hasExpired())
    {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
}

namespace {

// Polls the condition with the event loop running
bool poll(const std::function<bool()>& done, int timeoutMs, const std::function<bool()>& stop)
{
    QDeadlineTimer deadline {timeoutMs};
    for (;;)
    {
        if (done())
            return true;
        // On a timeout or a stop request the condition is checked once more, so a result that
        // arrived during the last sleep still counts as success.
        if (deadline.hasExpired() || (stop && stop()))
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(10);
    }
}

} // namespace

ChildProcess::~ChildProcess()
{
    kill();
}

bool ChildProcess::start(const QString& program, const QStringList& args,
                         const QProcessEnvironment& env, bool mergeErrors)
{
    _output.clear();
    _process.setProcessEnvironment(env);
    _process.setProcessChannelMode(mergeErrors ? QProcess::MergedChannels
                                               : QProcess::ForwardedErrorChannel);
    // The program must not outlive a test that crashed
    _process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    _process.start(program, args);
    // Returns false if the program did not reach the running state within 10 seconds; _output has
    // been cleared either way.
    return _process.waitForStarted(10000);
}

qint64 ChildProcess::pid() const
{
    return _process.processId();
}

bool ChildProcess::isRunning() const
{
    return _process.state() != QProcess::NotRunning;
}

bool ChildProcess::signal(int sig)
{
    const qint64 id = _process.processId();
    // A pid of 0 means no process, and the check keeps ::kill from signalling the caller's whole
    // process group.
    return id > 0 && ::kill(pid_t(id), sig) == 0;
}

bool ChildProcess::waitFinished(int timeoutMs)
{
    if (!isRunning())
        return true;
    const bool res = poll(
        [this] {
            readOutput();
            // Output is read before the end is tested, so bytes written just before the exit are
            // kept; waitForFinished(0) does not block.
            return _process.waitForFinished(0) || !isRunning();
        },
        timeoutMs, {});
    // One last read collects output that arrived after the final check.
    readOutput();
    return res;
}

int ChildProcess::exitCode() const
{
    // After a crash the exit code has no meaning, so -1 is returned, just as for a running
    // program.
    if (isRunning() || _process.exitStatus() != QProcess::NormalExit)
        return -1;
    return _process.exitCode();
}

bool ChildProcess::crashed() const
{
    return !isRunning() && _process.exitStatus() == QProcess::CrashExit;
}

void ChildProcess::readOutput()
{
    if (isRunning())
        _process.waitForReadyRead(0);
    // readAllStandardOutput empties QProcess's buffer, so the bytes are appended here to keep the
    // full history.
    _output += _process.readAllStandardOutput();
}

QString ChildProcess::output()
{
    readOutput();
    return QString::fromUtf8(_output);
}

QStringList ChildProcess::outputLines()
{
    QStringList lines = output().split('\n');
    // split always yields at least one element, and the last one is the text after the final
    // newline (empty when the output ends with one); for "a\nb" the result is ["a"].
    lines.removeLast(); // the unfinished rest
    return lines;
}

int ChildProcess::waitOutputLine(const QString& text, int timeoutMs, int from)
{
    int found = -1;
    poll(
        [&] {
            const QStringList lines = outputLines();
            // Search starts at from, so a caller can pass a previous result plus one to wait for
            // the next occurrence.
            for (int i = from; i < lines.count(); ++i)
                if (lines[i].contains(text))
                {
                    found = i;
                    return true;
                }
            return false;
        },
        timeoutMs, [this] { return !isRunning(); });
    return found;
}

void ChildProcess::write(const QByteArray& data)
{
    _process.write(data);
    // Blocks for at most one second until the bytes reach the pipe; the result is not checked.
    _process.waitForBytesWritten(1000);
}

void ChildProcess::kill()
{
    if (!isRunning())
        return;
    _process.kill();
    // Waits up to 5 seconds so that the state reads NotRunning afterwards, including when called
    // from the destructor.
    _process.waitForFinished(5000);
}

bool LogFile::exists() const
{
    return QFile::exists(_path);
}

QString LogFile::text() const
{
    QFile file {_path};
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

QStringList LogFile::lines() const
{
    // Empty lines are dropped, including the one after a trailing newline.
    return text().split('\n', Qt::SkipEmptyParts);
}

bool LogFile::waitFor(const QString& part, int timeoutMs, const std::function<bool()>& stop) const
{
    return poll([&] { return contains(part); }, timeoutMs, stop);
}

QRegularExpressionMatch LogFile::waitForMatch(const QRegularExpression& re, int timeoutMs,
                                              const std::function<bool()>& stop) const
{
    QRegularExpressionMatch match;
    poll(
        [&] {
            // The pattern is matched against the whole text, so it may span lines; match keeps the
            // last attempt, which is returned without a match on timeout.
            match = re.match(text());
            return match.hasMatch();
        },
        timeoutMs, stop);
    return match;
}

void LogFile::remove() const
{
    QFile::remove(_path);
}

} // namespace service
} // namespace test
