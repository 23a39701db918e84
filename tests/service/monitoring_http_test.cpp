// The HTTP monitor endpoint of the running service: curl and a raw socket get
// the fixed answer (the head bytes exactly, the compact snapshot document
// with its members in order, a final line feed), whatever the request, and
// the connection is closed; the snapshot comes from the observer.

#include "admin_test_support.h"

#include "commands/monitor.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>

using namespace communication;
using namespace test::service;

namespace {

const QByteArray head =
    "HTTP/1.0 200 Ok\n"
    "Content-Type: application/json; charset=\"utf-8\"\n"
    "\n";

// The member names in the order of the document
const QStringList memberOrder {
    "hardware",   "cpu",         "system",     "process",     "total",          "ram",
    "system",     "process",     "total",      "hdd",         "system",         "process",
    "total",      "processName", "PID",        "nThreads",    "cpuMaxCoreTemp", "software",
    "inWork",     "modelCount",  "scoreCount", "reportCount", "inDeferred",     "modelCount",
    "scoreCount", "reportCount", "errorCount", "dornIsActive"};

class HttpMonitor : public AdminService
{
protected:
    static void SetUpTestSuite()
    {
        startService();
        const QRegularExpressionMatch m = _velmara->log().waitForMatch(
            QRegularExpression("Start listener of connection with params: 127\\.0\\.0\\.1:(\\d+)"),
            10000);
        ASSERT_TRUE(m.hasMatch()) << _velmara->log().text().toStdString();
        _httpPort = quint16(m.captured(1).toUInt());
    }
    static void TearDownTestSuite() { stopService(); }

    // Sends the parts with a pause between them; everything received until
    // the service closed the connection
    static QByteArray exchange(const QList<QByteArray>& parts, bool* closed = nullptr)
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, _httpPort);
        EXPECT_TRUE(socket.waitForConnected(5000));
        for (const QByteArray& part : parts)
        {
            socket.write(part);
            socket.waitForBytesWritten(2000);
            QThread::msleep(100);
        }
        QByteArray received;
        while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(5000))
            received += socket.readAll();
        received += socket.readAll();
        if (closed)
            *closed = (socket.state() == QAbstractSocket::UnconnectedState);
        return received;
    }

    // The answer split into its head and the document, which must read back
    static void checkAnswer(const QByteArray& answer)
    {
        ASSERT_TRUE(answer.startsWith(head)) << answer.toStdString();
        ASSERT_TRUE(answer.endsWith("}\n")) << answer.toStdString();
        const QByteArray json = answer.mid(head.size(), answer.size() - head.size() - 1);
        EXPECT_FALSE(json.contains(' ') && !json.contains("\"processName\":\""));
        EXPECT_FALSE(json.contains('\n'));

        QStringList names;
        QRegularExpression member("\"(\\w+)\":");
        for (auto it = member.globalMatch(QString::fromUtf8(json)); it.hasNext();)
            names.append(it.next().captured(1));
        EXPECT_EQ(names, memberOrder) << json.toStdString();

        data::Monitoring monitoring;
        ASSERT_TRUE(monitoring.fromJson(json)) << json.toStdString();
        EXPECT_EQ(monitoring.toJson(), json);
        EXPECT_TRUE(QRegularExpression("\"cpuMaxCoreTemp\":-?\\d+\\.\\d+").match(json).hasMatch())
            << json.toStdString();
    }

    static inline quint16 _httpPort = {0};
};

} // namespace

TEST_F(HttpMonitor, AnyRequestGetsTheWholeAnswer)
{
    const QList<QList<QByteArray>> requests = {
        {"GET / HTTP/1.0\r\n\r\n"},
        {"x"},
        {"\r\n"},
        // In two segments: answered once, after the first
        {"GET /status HT", "TP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
    };
    for (const QList<QByteArray>& parts : requests)
    {
        bool closed = false;
        const QByteArray answer = exchange(parts, &closed);
        checkAnswer(answer);
        EXPECT_EQ(answer.count("HTTP/1.0 200 Ok"), 1) << parts.join("|").toStdString();
        EXPECT_TRUE(closed);
    }
}

TEST_F(HttpMonitor, CurlReadsTheDocument)
{
    QProcess curl;
    curl.start("curl", {"--silent", "--show-error", "--include", "--http1.0", "--max-time", "10",
                        QString("http://127.0.0.1:%1/monitor").arg(_httpPort)});
    ASSERT_TRUE(curl.waitForFinished(15000));
    ASSERT_EQ(curl.exitCode(), 0) << curl.readAllStandardError().toStdString();
    const QByteArray out = curl.readAllStandardOutput();
    EXPECT_TRUE(out.startsWith("HTTP/1.0 200 Ok")) << out.toStdString();
    EXPECT_TRUE(out.contains("Content-Type: application/json; charset=\"utf-8\""));
    const int body = out.indexOf("{\"hardware\"");
    ASSERT_GT(body, 0) << out.toStdString();
    data::Monitoring monitoring;
    EXPECT_TRUE(monitoring.fromJson(out.mid(body).trimmed()));
}

TEST_F(HttpMonitor, SnapshotOfTheObserver)
{
    // Once the observer has measured: the service's own process, the task
    // and error counts of the fresh database
    data::Monitoring monitoring;
    ASSERT_TRUE(test::waitFor([&] {
        const QByteArray answer = exchange({"GET /"});
        return monitoring.fromJson(answer.mid(head.size()).trimmed())
               && monitoring.hardware.cpu.total == 100 && monitoring.software.errorCount >= 0;
    }));
    EXPECT_EQ(monitoring.hardware.processName, "velmara");
    EXPECT_EQ(qint64(monitoring.hardware.PID), _velmara->process().pid());
    EXPECT_GE(monitoring.hardware.nThreads, 5u);
    EXPECT_GT(monitoring.hardware.ram.total, 0u);
    EXPECT_FALSE(monitoring.software.dornIsActive);

    // The Monitoring command answers with the same kind of snapshot
    Message::Ptr m = Message::create(command::Monitoring, SerializationFormat::Json);
    m->setTag(_client.hashId(), 0);
    Message::Ptr answer = _client.request(m);
    ASSERT_TRUE(isSuccess(answer));
    data::Monitoring viaCommand;
    ASSERT_TRUE(readFromMessage(answer, viaCommand));
    EXPECT_EQ(viaCommand.hardware.PID, monitoring.hardware.PID);
    EXPECT_EQ(viaCommand.hardware.cpu.total, 100u);
}
