#pragma once

// A program that a test or benchmark starts: its output, stop by signal and
// exit code; and a log file that a running program writes, read by polling.
// Started programs die with the process that started them.

#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <functional>

namespace test {
namespace service {

// Runs the event loop for about the time (sockets of the caller live there)
void pause(int ms);

class ChildProcess
{
public:
    ChildProcess() = default;
    ~ChildProcess();

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator= (const ChildProcess&) = delete;

    // Standard error goes to the caller's unless merged into the output
    bool start(const QString& program, const QStringList& args, const QProcessEnvironment& env,
               bool mergeErrors = true);

    qint64 pid() const;
    bool isRunning() const;

    // Sends a signal (SIGTERM, SIGINT, SIGKILL ...)
    bool signal(int sig);

    // True when the program has ended within the time
    bool waitFinished(int timeoutMs);

    // Exit code after a normal end; -1 while running or after a crash
    int exitCode() const;
    bool crashed() const;

    // Everything written to standard output so far (and errors when merged)
    QString output();

    // Complete lines of the output so far
    QStringList outputLines();

    // Waits for an output line holding the text, from line 'from' on; the
    // index of the line or -1
    int waitOutputLine(const QString& text, int timeoutMs, int from = 0);

    // Writes to the program's standard input
    void write(const QByteArray&);

    // SIGKILL and wait
    void kill();

private:
    void readOutput();

    QProcess _process;
    QByteArray _output;
};

// A log file written by another program
class LogFile
{
public:
    LogFile() = default;
    explicit LogFile(const QString& path) : _path(path) {}

    QString path() const { return _path; }
    bool exists() const;

    // The whole file as UTF-8 text (empty when it does not exist)
    QString text() const;
    QStringList lines() const;
    bool contains(const QString& part) const { return text().contains(part); }
    int count(const QString& part) const { return text().count(part); }

    // Polls until the text is in the file; 'stop' ends the wait early
    // (say, when the writer has exited)
    bool waitFor(const QString& part, int timeoutMs, const std::function<bool()>& stop = {}) const;

    // Polls until a line matches; an invalid match when none did in time
    QRegularExpressionMatch waitForMatch(const QRegularExpression&, int timeoutMs,
                                         const std::function<bool()>& stop = {}) const;

    // Removes the file (before a program writes it anew)
    void remove() const;

private:
    QString _path;
};

} // namespace service
} // namespace test
