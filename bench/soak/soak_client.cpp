// soak_client: the web server of the soak run. It authorizes at velmara,
// makes the standing periodic learning and scoring tasks hourly, points the
// federal-report trigger at the run's directory and then, every cycle,
// starts the data synchronisation, the learning (the scoring follows each
// successful learning), an analytic report on the newest score and the
// federal report.
// What the service answers and which tasks end is printed, one line each.
//
//   soak_client hash <user-uuid>        prints the user's hash identifier
//   soak_client --port <n> --user <uuid> --minutes <n> --cycle <s> --store-dir <dir>
//
// The web server's password is read from the environment variable
// SOAK_WEB_PASSWORD.

#include "support/protocol_client.h"

#include "commands/commands.h"
#include "commands/hash64.h"
#include "commands/nsi.h"
#include "commands/report.h"
#include "commands/report_fed.h"
#include "commands/task.h"
#include "shared/qt/communication/commands_pool.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QThread>

#include <clocale>
#include <cstdio>

using namespace communication;
using communication::TaskExecStatus;
using communication::TaskMode;
using communication::TaskType;

namespace {

// The soak client reports whatever the service sends
bool anyMessage(const Message::Ptr&)
{
    // Accepting every message lets waitMessage return whatever arrives next, answers and notices
    // alike, so that serve and ask can pass each one to handle.
    return true;
}

// Every line is stamped with the local time and written with one fwrite, then flushed so it shows
// at once even through a pipe, e.g. "12:04:31 soak client: cycle 3".
void say(const QString& line)
{
    const QByteArray text = QDateTime::currentDateTime().toString("hh:mm:ss").toUtf8()
                            + " soak client: " + line.toUtf8() + '\n';
    fwrite(text.constData(), 1, size_t(text.size()), stdout);
    fflush(stdout);
}

QString commandName(const QUuidEx& command)
{
    // Falls back to the command's UUID text when the pool gives no name or an empty one.
    const char* name = command::pool().commandName(command);
    return (name && *name) ? QString::fromLatin1(name) : command.toString();
}

const char* statusName(Message::ExecStatus status)
{
    switch (status)
    {
        case Message::ExecStatus::Success:
            return "Success";
        case Message::ExecStatus::Failed:
            return "Failed";
        case Message::ExecStatus::Error:
            return "Error";
        default:
            return "Unknown";
    }
}

// Used for the progress and content lines; any type not listed prints as "undefined".
const char* taskTypeName(TaskType type)
{
    switch (type)
    {
        case TaskType::SyncData:
            return "sync_data";
        case TaskType::SyncPlan:
            return "sync_plan";
        case TaskType::SendScore:
            return "send_score";
        case TaskType::LearnModel:
            return "learn_model";
        case TaskType::ScoreCalc:
            return "score_calc";
        case TaskType::CreateReport:
            return "create_report";
        case TaskType::CreateReportFed:
            return "create_report_fed";
        case TaskType::ReportFed:
            return "report_fed";
        case TaskType::SyncNsi:
            return "sync_nsi";
        default:
            return "undefined";
    }
}

// Statuses not listed give an empty string, which handle takes as the sign to print nothing for
// that progress notice.
const char* taskStatusName(TaskExecStatus status)
{
    switch (status)
    {
        case TaskExecStatus::Success:
            return "Success";
        case TaskExecStatus::Failed:
            return "Failed";
        case TaskExecStatus::Attempt:
            return "Attempt";
        case TaskExecStatus::Interrupted:
            return "Interrupted";
        case TaskExecStatus::Deffered:
            return "Deffered";
        default:
            return "";
    }
}

// The text of an Error or Failed answer
QString failureText(const Message::Ptr& answer)
{
    // Only Error and Failed answers are read for a description; any other status, or content that
    // cannot be read, gives an empty text, so the printed line ends after the colon.
    if (answer->execStatus() == Message::ExecStatus::Error)
    {
        data::MessageError e;
        if (readFromMessage(answer, e))
            return e.description;
    }
    if (answer->execStatus() == Message::ExecStatus::Failed)
    {
        data::MessageFailed f;
        if (readFromMessage(answer, f))
            return f.description;
    }
    return QString();
}

class SoakClient
{
public:
    // Only stores the settings; nothing is opened until connect is called.
    SoakClient(quint16 port, const QString& password, const QUuid& user, const QString& storeDir)
        : _port(port), _password(password), _user(user), _storeDir(storeDir)
    {}

    // Connects and authorizes, retrying for the time given
    bool connect(int timeoutMs)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs)
        {
            // Each attempt makes a new test::Client, and assigning it destroys the one from the
            // attempt before.
            _client = std::make_unique<test::Client>();
            if (_client->connect(_port))
            {
                const Message::Ptr answer = _client->authorizeWeb(_password);
                // Only a Success answer to the web authorization counts; a reply of any other
                // status leads to another attempt after the pause.
                if (!answer.empty() && answer->execStatus() == Message::ExecStatus::Success)
                {
                    say("authorized as the web server");
                    // Cleared so that the next cycle does not take the silence before this
                    // connection as a reason to connect again.
                    _unanswered = 0;
                    return true;
                }
            }
            // One second between attempts, so a 60000 ms limit allows at most about 60 tries,
            // fewer when connecting itself takes time.
            QThread::msleep(1000);
        }
        say("could not connect to velmara");
        return false;
    }

    // The standing periodic learning and scoring tasks, made hourly, the
    // scoring started by each learning run; the federal-report trigger
    bool setUp()
    {
        data::Task learn;
        data::Task score;
        // Both lists must give a periodic task; if either request fails or its list is empty,
        // set-up stops before anything is edited.
        if (!periodicTask<data::TaskModelList>(learn) || !periodicTask<data::TaskScoreList>(score))
            return false;
        _learnTask = learn.id;
        _scoreTask = score.id;

        learn.userId = _user;
        // Month and day zero with hour 1 make the learning task hourly, and it is due at once.
        learn.regularityMonth = 0;
        learn.regularityDay = 0;
        learn.regularityHour = 1;
        learn.relPeriodDuration = 1;
        learn.nextDateTime = QDateTime::currentDateTime();
        editTask<data::TaskModelEdit>(learn);

        score.userId = _user;
        // The scoring task is made a child of the learning task, with its first own run an hour
        // ahead.
        score.parentId = _learnTask;
        score.runChildTask = true;
        score.regularityMonth = 0;
        score.regularityDay = 0;
        score.regularityHour = 1;
        score.nextDateTime = QDateTime::currentDateTime().addSecs(3600);
        editTask<data::TaskScoreEdit>(score);

        // The federal report is enabled with its next run a day ahead and its archives in the
        // given directory; a failed request ends set-up.
        data::TaskReportFedEdit fed;
        fed.isEnabled = true;
        fed.nextDateTime = QDateTime::currentDateTime().addDays(1);
        fed.storeDir = _storeDir;
        if (!succeeds(fed))
            return false;

        // Sent without waiting; its answer is read later by serve and passed to handle.
        sendBare(command::TaskSyncNsiNow);
        return true;
    }

    // One cycle of work ordered
    void cycle()
    {
        // Each cycle sends three or four commands, and any answer clears the count, so after three
        // silent cycles of three sends each the count reaches 9 and the client connects again.
        if (_unanswered > 8)
        {
            say("no answers: connecting again");
            // When reconnecting fails the cycle is skipped; the count stays high, so the next
            // cycle tries again.
            if (!connect(60000))
                return;
        }
        ++_cycle;
        say(QString("cycle %1").arg(_cycle));
        sendBare(command::TaskSyncDataNow);

        data::TaskStartNow start;
        start.taskId = _learnTask;
        start.userId = _user;
        send(start);

        // Stays null until handle sees the content of a scoring task, so no report is asked for in
        // the cycles before the first score exists.
        if (!_newestScore.isNull())
        {
            data::TaskReportCreate report;
            report.userId = _user;
            report.name = QString("soak report %1").arg(_cycle);
            report.scoreId = _newestScore;
            report.type = ReportType::Lpu;
            report.ranging = ReportRanging::MeeRisk;
            report.present = ReportPresent::Tabular;
            send(report);
        }
        sendBare(command::TaskReportFedNow);
    }

    // Reads and reports what arrives for the time given
    void serve(int ms)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms)
        {
            // Waits in slices of at most one second and at least 1 ms, so the loop ends close to
            // the deadline: with ms 2500 and 2200 elapsed it waits 300 ms.
            const Message::Ptr m = _client->waitMessage(
                anyMessage, int(std::min<qint64>(1000, std::max<qint64>(1, ms - timer.elapsed()))));
            if (!m.empty())
                handle(m);
        }
    }

private:
    // The first periodic task of the list
    template<typename List>
    bool periodicTask(data::Task& task)
    {
        List list;
        // Only periodic tasks are asked for, and the first item is taken in the order the service
        // lists them.
        list.filter.mode = TaskMode::Periodic;
        const Message::Ptr answer = ask(list);
        List back;
        if (answer.empty() || answer->execStatus() != Message::ExecStatus::Success
            || !readFromMessage(answer, back) || back.items.isEmpty())
        {
            say("no periodic task listed");
            return false;
        }
        task = back.items.first();
        return true;
    }

    // Retried while the task runs (a running task cannot be edited)
    template<typename Edit>
    bool editTask(const data::Task& task)
    {
        Edit edit;
        // Copies the task into the Task part of the edit request, keeping its id and the fields
        // set by setUp.
        static_cast<data::Task&>(edit) = task;
        // Up to 30 tries with 10 s of serving between them, about five minutes, during which
        // arriving notices are still handled.
        for (int attempt = 0; attempt < 30; ++attempt)
        {
            if (succeeds(edit))
            {
                say(QString("task '%1' %2 set up").arg(task.name, task.id.toString()));
                return true;
            }
            serve(10000);
        }
        return false;
    }

    template<typename T>
    bool succeeds(const T& request)
    {
        const Message::Ptr answer = ask(request);
        // No answer within the wait counts as failure, the same as a Failed or Error answer.
        return !answer.empty() && answer->execStatus() == Message::ExecStatus::Success;
    }

    template<typename T>
    Message::Ptr ask(const T& request)
    {
        Message::Ptr m = _client->command(request);
        // Every command carries the user's hash as its tag.
        m->setTag(hash64(_user));
        // Blocks for up to 30 s for this command's answer.
        const Message::Ptr answer = _client->request(m, 30000);
        if (answer.empty())
            say("no answer to " + commandName(m->command()));
        else if (answer->execStatus() != Message::ExecStatus::Success)
            say(QString("%1 answered %2: %3")
                    .arg(commandName(m->command()), statusName(answer->execStatus()),
                         failureText(answer)));
        // Reads with zero wait until skipped() is empty, passing each message to handle, so that
        // notices arriving around the request are reported too.
        while (!_client->skipped().isEmpty())
            handle(_client->waitMessage(anyMessage, 0));
        return answer;
    }

    template<typename T>
    void send(const T& request)
    {
        Message::Ptr m = _client->command(request);
        m->setTag(hash64(_user));
        _client->send(m);
        // The answer is not awaited; it arrives through serve, and handle clears the count.
        ++_unanswered;
    }

    // A command without content
    void sendBare(const QUuidEx& command)
    {
        // Builds a JSON command with no payload, for commands that need no content.
        Message::Ptr m = Message::create(command, SerializationFormat::Json);
        m->setType(Message::Type::Command);
        m->setTag(hash64(_user));
        _client->send(m);
        ++_unanswered;
    }

    void handle(const Message::Ptr& m)
    {
        if (m->type() == Message::Type::Answer)
        {
            // Any answer, successful or not, shows that the service responds, so the count of
            // unanswered sends starts again.
            _unanswered = 0;
            if (m->execStatus() != Message::ExecStatus::Success)
                say(QString("%1 answered %2: %3")
                        .arg(commandName(m->command()), statusName(m->execStatus()),
                             failureText(m)));
            return;
        }
        if (m->command() == command::TaskProgress)
        {
            data::TaskProgress progress;
            if (!readFromMessage(m, progress))
                return;
            const char* status = taskStatusName(progress.taskExecStatus);
            if (*status)
                say(QString("task %1 '%2' %3")
                        .arg(taskTypeName(progress.taskType), progress.taskName, status));

            // The service starts dependent scoring only for tasks of one owner,
            // which the standing tasks (no owner) never are: started here
            if (progress.taskId == _learnTask && progress.taskExecStatus == TaskExecStatus::Success)
            {
                data::TaskStartNow start;
                start.taskId = _scoreTask;
                start.userId = _user;
                // Sent without waiting, because handle is also called from inside ask and must not
                // start a nested request.
                send(start);
            }
            return;
        }
        if (m->command() == command::TaskContentCreate)
        {
            data::TaskContentCreate content;
            if (!readFromMessage(m, content))
                return;
            // Only scoring contents replace the newest score; the next cycle's report is made on
            // it.
            if (content.taskType == TaskType::ScoreCalc)
                _newestScore = content.contentId;
            say(QString("content of %1: %2")
                    .arg(taskTypeName(content.taskType), content.contentId.toString()));
        }
    }

    quint16 _port;
    QString _password;
    QUuid _user;
    QString _storeDir;
    std::unique_ptr<test::Client> _client;
    QUuidEx _learnTask;
    QUuidEx _scoreTask;
    QUuidEx _newestScore;
    // Counts cycles started and numbers the report names.
    int _cycle = {0};
    int _unanswered = {0};
};

} // namespace

int main(int argc, char* argv[])
{
    // Numbers are parsed and printed with '.' as the decimal point, whatever the environment's
    // locale.
    setlocale(LC_NUMERIC, "C");
    QCoreApplication app {argc, argv};

    // Exactly two arguments after the program name select the hash mode; an unreadable UUID gives
    // a null QUuid and exit code 2.
    if (argc == 3 && QByteArray(argv[1]) == "hash")
    {
        const QUuid user {QString::fromLatin1(argv[2])};
        if (user.isNull())
            return 2;
        printf("%lld\n", static_cast<long long>(hash64(user)));
        return 0;
    }

    QCommandLineParser parser;
    parser.setApplicationDescription("Web server of the soak run");
    parser.addHelpOption();
    parser.addOptions({
        {"port", "velmara's web listener on 127.0.0.1.", "n"},
        {"user", "UUID of the user (a row of USERS) acting.", "uuid"},
        {"minutes", "How long to run.", "n", "30"},
        {"cycle", "Seconds between cycles of work.", "s", "300"},
        {"store-dir", "Directory of the federal-report archives.", "dir"},
    });
    parser.process(app);

    // A missing or unreadable port reads as 0 and is refused below; the cast keeps only 16 bits,
    // so 70000 becomes 4464.
    const quint16 port = quint16(parser.value("port").toUInt());
    const QUuid user {parser.value("user")};
    const QString password = qEnvironmentVariable("SOAK_WEB_PASSWORD");
    if (port == 0 || user.isNull() || password.isEmpty() || !parser.isSet("store-dir"))
    {
        fprintf(stderr, "Need --port, --user, --store-dir and SOAK_WEB_PASSWORD\n");
        return 2;
    }
    // Multiplied in 64 bits; the default 30 minutes gives 1,800,000 ms.
    const qint64 runMs = qint64(parser.value("minutes").toInt()) * 60000;
    // Cycles are at least 10 s long; the default 300 gives 300,000 ms.
    const int cycleMs = std::max(10, parser.value("cycle").toInt()) * 1000;

    SoakClient client {port, password, user, parser.value("store-dir")};
    if (!client.connect(60000) || !client.setUp())
    {
        say("set-up failed");
        return 1;
    }

    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < runMs)
    {
        client.cycle();
        // Serves the rest of the cycle or what is left of the run, at least 1 ms: with 1,700,000
        // of 1,800,000 ms gone and 300,000 ms cycles, it serves 100,000 ms.
        client.serve(int(std::min<qint64>(cycleMs, std::max<qint64>(1, runMs - timer.elapsed()))));
    }
    say("done");
    return 0;
}
