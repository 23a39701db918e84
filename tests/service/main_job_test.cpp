// The main job of the service end to end, as an operator runs it: the web
// server authorizes and a user logs in through marlet; the claims of three
// months are mirrored from the fund-server stand-in; the user learns a model
// on one month and scores the next one; the score goes back to the fund
// server with an agreed checksum; an analytic and a federal report are built,
// the federal one packed into its archive; a threshold crossed gives a mail
// at the SMTP test server; and the monitoring snapshot is served over HTTP.

#include "main_job_support.h"

#include "commands/dorn.h"
#include "commands/kivu.h"
#include "commands/monitor.h"
#include "commands/nsi.h"
#include "commands/notify.h"
#include "commands/report.h"
#include "commands/report_fed.h"
#include "commands/score.h"
#include "commands/sync_data.h"

using namespace communication;
using namespace communication::data;
using namespace test::service;
using test::Client;
using test::SmtpServer;
using test::waitFor;

namespace {

// Claims of the stand-in: three months before the current one
const int claimsPerMonth = 2500;
const int firstMonthBack = 3;
const int lastMonthBack = 1;

// The model learns on the middle month (its F-measure month is the first)
// and scores the last one
const int learnMonthBack = 2;
const int scoreMonthBack = 1;

const char* const mailUser = "robot@example.org";
const char* const mailPassword = "secret";
const char* const mailTo = "ops@example.org";
const char* const mailSubject = "RAM use above the threshold";
const char* const mailText = "The service host uses more memory than set";

class MainJob : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(_db.server().isValid()) << "no Firebird server: VELMARA_TEST_FB_ENV";
        ASSERT_TRUE(_db.create()) << _db.lastError().toStdString();
        ASSERT_TRUE(_db.exec(standingTasksOff())) << _db.lastError().toStdString();
        ASSERT_TRUE(_storeDir.isValid());

        SmtpServer::Options mail;
        mail.user = mailUser;
        mail.password = mailPassword;
        ASSERT_TRUE(_smtp.start(mail));

        ASSERT_TRUE(_marlet.start()) << _marlet.log().text().toStdString();

        DornOptions dorn;
        dorn.claimsFrom = monthStart(firstMonthBack).toString("yyyy-MM");
        dorn.claimsTo = monthStart(lastMonthBack).toString("yyyy-MM");
        dorn.claimsPerMonth = claimsPerMonth;
        dorn.claimsSeed = 21;
        ASSERT_TRUE(_dorn.start(dorn));

        _velmara.useDatabase(_db);
        _velmara.useMarlet(_marlet);
        _velmara.useDorn(_dorn);
        _velmara.config().set("dorn.reconnect_timeout", 1);
        _velmara.config().set("marlet.reconnect_timeout", 1);
        _velmara.config().setBlock("monitoring", QString("  external:\n"
                                                         "    address: 127.0.0.1\n"
                                                         "    port: 0\n"
                                                         "  mail_smtp:\n"
                                                         "    address: 127.0.0.1\n"
                                                         "    port: %1\n"
                                                         "    user: \"%2\"\n"
                                                         "    password: \"%3\"\n")
                                                     .arg(_smtp.port())
                                                     .arg(mailUser, mailPassword));
        _velmara.config().setBlock("xgboost", trainingXgboostBlock);
        ASSERT_TRUE(_velmara.start());
        ASSERT_TRUE(_velmara.waitStarted()) << logTail(_velmara.log());
        ASSERT_TRUE(_velmara.waitLog(events::marletAuthorized)) << logTail(_velmara.log());
        ASSERT_TRUE(_velmara.waitLog(events::dornAuthorized)) << logTail(_velmara.log());
    }

    void TearDown() override
    {
        if (HasFailure())
            ADD_FAILURE() << logTail(_velmara.log(), 80) << "\n--- stand-in ---\n"
                          << _dorn.lines()
                                 .mid(qMax(0, int(_dorn.lines().count()) - 30))
                                 .join('\n')
                                 .toStdString();
        _web.close();
        if (_velmara.process().isRunning())
        {
            EXPECT_EQ(_velmara.stop(), 0);
        }
        _marlet.stop();
        _dorn.stop();
        _smtp.stop();
    }

    // As the web server (an administrator)
    template<typename T>
    Message::Ptr request(const T& data, int timeoutMs = test::deadlineMs)
    {
        return _web.request(data, timeoutMs);
    }

    // A command without content as the web server
    Message::Ptr bare(const QUuidEx& commandId)
    {
        Message::Ptr m = Message::create(commandId, SerializationFormat::Json);
        m->setType(Message::Type::Command);
        m->setTag(_web.hashId());
        return _web.request(m);
    }

    // As the logged-in user (tag 0: the hash identifier of the login)
    template<typename T>
    Message::Ptr requestAsUser(const T& data, int timeoutMs = test::deadlineMs)
    {
        Message::Ptr m = createMessage(data);
        m->setTag(_user.hashId);
        return _web.request(m, timeoutMs);
    }

    int count(const QString& sql) { return _db.scalar(sql).trimmed().toInt(); }

    // The content created by the task, told to the web server by its
    // TaskContentCreate event; nil when none came in time
    TaskContentCreate waitContent(const QUuidEx& taskId, int timeoutMs)
    {
        TaskContentCreate content;
        const Message::Ptr m = _web.waitMessage(
            [&](const Message::Ptr& m) {
                return m->command() == command::TaskContentCreate && readFromMessage(m, content)
                       && content.taskId == taskId;
            },
            timeoutMs);
        return m.empty() ? TaskContentCreate() : content;
    }

    // A one-time task of the user, not due by itself: started by TaskStartNow
    Task userTask(const QString& name, int monthBack) const
    {
        Task t;
        t.name = name;
        t.description = "Задача пользователя " + _user.login;
        t.userId = _user.id;
        t.isEnabled = true;
        t.runDateTime = QDateTime::currentDateTime().addDays(1);
        t.nextDateTime = t.runDateTime;
        t.period.begin = monthBegin(monthBack);
        t.period.end = monthEnd(monthBack);
        return t;
    }

    // Orders the task as the user and starts it now; its id, nil on failure
    template<typename Create>
    QUuidEx createAndStart(const Task& task)
    {
        Create order;
        static_cast<Task&>(order) = task;
        const Message::Ptr created = requestAsUser(order);
        EXPECT_TRUE(isSuccess(created)) << errorCode(created).toString().toStdString();
        Create back;
        if (!isSuccess(created) || !readFromMessage(created, back))
            return QUuidEx();
        TaskStartNow start;
        start.taskId = back.id;
        start.userId = _user.id;
        const Message::Ptr answer = requestAsUser(start);
        EXPECT_TRUE(isSuccess(answer)) << errorCode(answer).toString().toStdString();
        return back.id;
    }

    // The outcome of the task's run as the scheduler announces it to the
    // web server (its TaskProgress event after the run; the events while it
    // runs or waits for fund data are no outcome); Running when none came
    // in time
    TaskExecStatus waitOutcome(const QUuidEx& taskId, int timeoutMs)
    {
        TaskProgress progress;
        const Message::Ptr m = _web.waitMessage(
            [&](const Message::Ptr& m) {
                return m->type() == Message::Type::Event && m->command() == command::TaskProgress
                       && readFromMessage(m, progress) && progress.taskId == taskId
                       && progress.taskExecStatus != TaskExecStatus::Running
                       && progress.taskExecStatus != TaskExecStatus::WaitSync;
            },
            timeoutMs);
        return m.empty() ? TaskExecStatus::Running : progress.taskExecStatus;
    }

    // The task's state as the user reads it
    template<typename Info, typename InfoA>
    TaskExecStatus taskStatus(const QUuidEx& taskId)
    {
        Info info;
        info.taskId = taskId;
        info.userId = _user.id;
        InfoA shown;
        return readFromMessage(requestAsUser(info), shown) ? shown.execStatus
                                                           : TaskExecStatus::NotRun;
    }

    Database _db {FirebirdServer::ofTestFixture()};
    QTemporaryDir _storeDir;
    SmtpServer _smtp;
    Marlet _marlet {sandbox()};
    DornStandin _dorn;
    Velmara _velmara {sandbox()};
    Client _web;
    KivuUserAuth _user;
};

} // namespace

TEST_F(MainJob, ClaimsInModelScoreReportsAndMonitoringOut)
{
    // 1. The web server authorizes, a user of the directory logs in
    ASSERT_TRUE(connectAuthorized(_web, _velmara));
    EXPECT_TRUE(waitEventRow(_db, events::webAuthorized));

    const EmulationUser& ivanov = _marlet.users()[1];
    ASSERT_FALSE(ivanov.isAdmin);
    KivuUserAuth login;
    login.login = ivanov.login;
    login.password = ivanov.password;
    const Message::Ptr loggedIn = request(login);
    ASSERT_TRUE(isSuccess(loggedIn));
    ASSERT_TRUE(readFromMessage(loggedIn, _user));
    ASSERT_TRUE(_user.status);
    EXPECT_EQ(_user.sid, ivanov.sid);
    EXPECT_FALSE(_user.id.isNull());
    EXPECT_NE(_user.hashId, 0u);
    EXPECT_TRUE(_user.password.isEmpty());
    EXPECT_EQ(count(QString("SELECT COUNT(*) FROM USERS WHERE ID = %1 AND HASH_ID = %2"
                            " AND LOGIN = '%3' AND IS_ACTIVE = 1")
                        .arg(uuidLiteral(_user.id))
                        .arg(qint64(_user.hashId))
                        .arg(ivanov.login)),
              1);

    // The administrator's settings of the run: a memory threshold mailed to
    // the operator, the store of the federal archives
    NotifyTriggerCreate trigger;
    trigger.name = "Память";
    trigger.type = "ram";
    trigger.threshold = 1;
    trigger.emissionInterval = 1;
    trigger.subject = mailSubject;
    trigger.messageTemplate = mailText;
    const Message::Ptr triggerAnswer = request(trigger);
    ASSERT_TRUE(isSuccess(triggerAnswer));
    NotifyTriggerCreate storedTrigger;
    ASSERT_TRUE(readFromMessage(triggerAnswer, storedTrigger));
    NotifyAddressCreate address;
    address.name = "Дежурный";
    address.email = mailTo;
    address.triggers = {storedTrigger.id};
    ASSERT_TRUE(isSuccess(request(address)));

    TaskReportFedEdit fedSettings;
    fedSettings.isEnabled = false;
    fedSettings.nextDateTime = QDateTime::currentDateTime().addMonths(1);
    fedSettings.storeDir = _storeDir.path();
    ASSERT_TRUE(isSuccess(request(fedSettings)));

    // 2. The reference data of the fund server, then the data synchronisation
    // mirrors the months of the stand-in
    TaskSyncNsiEdit nsiSettings;
    nsiSettings.isEnabled = true;
    nsiSettings.nextDateTime = QDateTime::currentDateTime().addMonths(1);
    ASSERT_TRUE(isSuccess(request(nsiSettings)));
    const Message::Ptr nsiNow = bare(command::TaskSyncNsiNow);
    ASSERT_TRUE(isSuccess(nsiNow)) << errorCode(nsiNow).toString().toStdString();
    ASSERT_TRUE(
        waitEventRow(_db, "Задача 'Регулярная синхронизации справочников НСИ' завершена успешно"));

    TaskSyncDataEdit syncSettings;
    syncSettings.isEnabled = true;
    syncSettings.nextDateTime = QDateTime::currentDateTime().addDays(1);
    syncSettings.attemptLimit = 1;
    syncSettings.relPeriodDuration = firstMonthBack;
    ASSERT_TRUE(isSuccess(request(syncSettings)));
    const Message::Ptr syncNow = bare(command::TaskSyncDataNow);
    ASSERT_TRUE(isSuccess(syncNow)) << errorCode(syncNow).toString().toStdString();

    ASSERT_TRUE(waitEventRow(_db, "Задача 'Регулярная синхронизация данных' завершена успешно",
                             300000));
    for (int back = firstMonthBack; back >= lastMonthBack; --back)
        EXPECT_EQ(count("SELECT COUNT(*) FROM SYNC_DATA WHERE DATE_OT_PER = "
                        + dateSql(monthStart(back))),
                  claimsPerMonth)
            << monthStart(back).toString("MM.yyyy").toStdString();
    EXPECT_EQ(count("SELECT COUNT(*) FROM SYNC_DATA"),
              claimsPerMonth * (firstMonthBack - lastMonthBack + 1));
    EXPECT_GE(_dorn.count("served SyncDataCheck"), firstMonthBack - lastMonthBack + 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM SYNC_PLANNING"), 0);

    // 3. The user learns a model on the middle month
    const QUuidEx learnTask = createAndStart<TaskModelCreate>(userTask("Модель " + _user.login,
                                                                       learnMonthBack));
    ASSERT_FALSE(learnTask.isNull());
    const TaskContentCreate model = waitContent(learnTask, 300000);
    ASSERT_FALSE(model.contentId.isNull()) << "no model of the learning task";
    EXPECT_EQ(model.taskType, TaskType::LearnModel);
    EXPECT_EQ(model.userId, _user.id);
    const QUuidEx modelId = model.contentId;
    EXPECT_EQ(count(QString("SELECT COUNT(*) FROM MODEL WHERE ID = %1 AND TASK_ID = %2"
                            " AND USER_ID = %3 AND PERIOD_BEGIN = %4")
                        .arg(uuidLiteral(modelId), uuidLiteral(learnTask), uuidLiteral(_user.id),
                             dateSql(monthStart(learnMonthBack)))),
              1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM MODEL_DATA WHERE ID = " + uuidLiteral(modelId)
                    + " AND RAW_DATA IS NOT NULL AND F1_MEASURE BETWEEN 0 AND 1"),
              2);
    ASSERT_TRUE(waitEventRow(_db, "Задача 'Обучение' завершена успешно"));
    const QRegularExpression f1Text(
        "^Значение F-меры для (МЭЭ|ЭКМП): (0\\.\\d{3}|1\\.000),"
        " порог \\d\\.\\d{2}$");
    for (const char* kind : {"МЭЭ", "ЭКМП"})
    {
        const QString event = taskEvent(_db, learnTask, QString("Значение F-меры для ") + kind);
        EXPECT_TRUE(f1Text.match(event).hasMatch()) << kind << ": " << event.toStdString();
    }
    EXPECT_EQ(waitOutcome(learnTask, test::deadlineMs), TaskExecStatus::Success);
    EXPECT_EQ((taskStatus<TaskModelInfo, TaskModelInfoA>(learnTask)), TaskExecStatus::Success);
    ModelInfo modelInfo;
    modelInfo.id = modelId;
    const Message::Ptr modelAnswer = requestAsUser(modelInfo);
    ModelInfoA modelShown;
    ASSERT_TRUE(readFromMessage(modelAnswer, modelShown));
    EXPECT_EQ(modelShown.name, "Модель " + _user.login);

    // 4. The user scores the next month with the model
    Task scoreOrder = userTask("Применение " + _user.login, scoreMonthBack);
    scoreOrder.modelId = modelId;
    const QUuidEx scoreTask = createAndStart<TaskScoreCreate>(scoreOrder);
    ASSERT_FALSE(scoreTask.isNull());
    const TaskContentCreate score = waitContent(scoreTask, 300000);
    ASSERT_FALSE(score.contentId.isNull()) << "no score of the scoring task";
    EXPECT_EQ(score.taskType, TaskType::ScoreCalc);
    const QUuidEx scoreId = score.contentId;
    const QString scoreRow = "SCORE_ID = " + uuidLiteral(scoreId);
    EXPECT_EQ(count(QString("SELECT COUNT(*) FROM SCORE WHERE ID = %1 AND MODEL_ID = %2"
                            " AND TASK_ID = %3 AND PERIOD_BEGIN = %4")
                        .arg(uuidLiteral(scoreId), uuidLiteral(modelId), uuidLiteral(scoreTask),
                             dateSql(monthStart(scoreMonthBack)))),
              1);
    // One probability per claim line of the month, both kinds in [0, 1]
    EXPECT_EQ(count("SELECT COUNT(*) FROM SCORE_DATA SC JOIN SYNC_DATA SY ON SY.GKEY = SC.GKEY"
                    " WHERE SC."
                    + scoreRow + " AND SY.DATE_OT_PER = " + dateSql(monthStart(scoreMonthBack))),
              claimsPerMonth);
    EXPECT_EQ(count("SELECT COUNT(*) FROM SCORE_DATA WHERE " + scoreRow), claimsPerMonth);
    EXPECT_EQ(count("SELECT COUNT(*) FROM SCORE_DATA WHERE " + scoreRow
                    + " AND (MEE NOT BETWEEN 0 AND 1 OR EKMP NOT BETWEEN 0 AND 1"
                      " OR MEE IS NULL OR EKMP IS NULL)"),
              0);
    EXPECT_TRUE(waitEventRow(_db, "Задача 'Применение' завершена успешно"));
    EXPECT_EQ(waitOutcome(scoreTask, test::deadlineMs), TaskExecStatus::Success);
    EXPECT_EQ((taskStatus<TaskScoreInfo, TaskScoreInfoA>(scoreTask)), TaskExecStatus::Success);
    EXPECT_EQ(count("SELECT COUNT(*) FROM SYNC_PLANNING"), 0);

    // 5. The user sends the score to the fund server; the checksums agree
    NeedSendScore send;
    send.id = scoreId;
    send.userId = _user.id;
    ASSERT_TRUE(isSuccess(requestAsUser(send)));
    ASSERT_TRUE(waitFor(
        [&] {
            return count("SELECT SEND_STATUS FROM SCORE WHERE ID = " + uuidLiteral(scoreId)) == 3;
        },
        180000));
    const QString scoreText = scoreId.toString(QUuid::WithoutBraces);
    const int claims = count(
        "SELECT COUNT(DISTINCT SY.IDSL) FROM SCORE_DATA SC JOIN SYNC_DATA SY"
        " ON SY.GKEY = SC.GKEY WHERE SC."
        + scoreRow);
    EXPECT_GT(claims, 0);
    EXPECT_EQ(_dorn.count(QString("served SendScore %1 first 1 ").arg(scoreText)), 1);
    EXPECT_EQ(_dorn.count(QString("served SendScoreCheck %1 count %2 ").arg(scoreText).arg(claims)),
              1);
    EXPECT_EQ(_dorn.count(QString("served SendScoreCrcOk %1 true").arg(scoreText)), 1);
    EXPECT_EQ(_dorn.count(QString("served SendScoreCrcOk %1 false").arg(scoreText)), 0);
    EXPECT_TRUE(waitEventRow(_db, "Окончание экспорта применения: " + scoreText));

    // 6. An analytic report of the clinics by MEE risk, read back by the user
    TaskReportCreate report;
    report.name = "Риски МЭЭ по МО";
    report.scoreId = scoreId;
    report.userId = _user.id;
    report.type = ReportType::Lpu;
    report.ranging = ReportRanging::MeeRisk;
    report.present = ReportPresent::Tabular;
    const Message::Ptr reportAnswer = requestAsUser(report);
    ASSERT_TRUE(isSuccess(reportAnswer)) << errorCode(reportAnswer).toString().toStdString();
    TaskReportCreate reportBack;
    ASSERT_TRUE(readFromMessage(reportAnswer, reportBack));
    ASSERT_TRUE(waitFor(
        [&] {
            return count("SELECT EXEC_STATUS FROM REPORT WHERE ID = " + uuidLiteral(reportBack.id))
                   == int(Report::ExecStatus::Success);
        },
        180000));
    ReportData reportData;
    reportData.reportId = reportBack.id;
    reportData.userId = _user.id;
    ReportData reportRows;
    ASSERT_TRUE(readFromMessage(requestAsUser(reportData), reportRows));
    EXPECT_FALSE(reportRows.items.isEmpty());
    EXPECT_EQ(reportRows.items.count(), count("SELECT COUNT(*) FROM REPORT_DATA WHERE REPORT_ID = "
                                              + uuidLiteral(reportBack.id)));
    for (int i = 1; i < reportRows.items.count(); ++i)
        EXPECT_GE(reportRows.items[i - 1].value, reportRows.items[i].value) << i;

    // The federal report of the score, packed into its archive
    TaskReportFedCreate fed;
    fed.name = "Отчет ЦДОРН";
    fed.scoreId = scoreId;
    fed.userId = _user.id;
    fed.isPeriodic = true;
    const Message::Ptr fedAnswer = requestAsUser(fed);
    ASSERT_TRUE(isSuccess(fedAnswer)) << errorCode(fedAnswer).toString().toStdString();
    TaskReportFedCreate fedBack;
    ASSERT_TRUE(readFromMessage(fedAnswer, fedBack));
    ASSERT_FALSE(fedBack.name.isEmpty());
    ASSERT_TRUE(waitFor(
        [&] {
            return count("SELECT EXEC_STATUS FROM REPORT_FED WHERE ID = " + uuidLiteral(fedBack.id))
                   == int(ReportFed::ExecStatus::Success);
        },
        180000))
        << taskEvent(_db, fedBack.taskId, "").toStdString();
    ReportFedInfo fedInfo;
    fedInfo.id = fedBack.id;
    fedInfo.userId = _user.id;
    ReportFedInfoA fedShown;
    ASSERT_TRUE(readFromMessage(requestAsUser(fedInfo), fedShown));
    EXPECT_TRUE(fedShown.xmlData.contains("<FILENAME>" + fedBack.name + "</FILENAME>"));
    EXPECT_TRUE(fedShown.xmlData.contains("<BEGIN>"
                                          + monthStart(scoreMonthBack).toString("yyyy-MM-dd")
                                          + "</BEGIN>"));

    const QString archive = _storeDir.path() + "/" + fedBack.name + ".oms";
    ASSERT_TRUE(QFileInfo::exists(archive)) << archive.toStdString();
    QStringList entries;
    QByteArray xml;
    ASSERT_TRUE(readZip(archive, entries, xml)) << archive.toStdString();
    EXPECT_EQ(entries, QStringList {fedBack.name});
    EXPECT_TRUE(xml.startsWith("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<RP_EXP>"))
        << xml.left(200).toStdString();
    // Its text is plain ASCII: the archived bytes are the stored document
    EXPECT_EQ(xml, fedShown.xmlData.toUtf8());
    EXPECT_TRUE(waitEventRow(
        _db, QString("Отчет %1.oms сохранен в директорию %2").arg(fedBack.name, _storeDir.path())));

    // 7. The memory threshold crossed: a mail at the SMTP server
    ASSERT_TRUE(waitFor(
        [&] {
            for (const QByteArray& m : _smtp.messages())
                if (m.contains(QByteArray("Subject: ") + mailSubject))
                    return true;
            return false;
        },
        300000))
        << _smtp.commands().join('\n').toStdString();
    for (const QByteArray& m : _smtp.messages())
        if (m.contains(QByteArray("Subject: ") + mailSubject))
        {
            EXPECT_TRUE(m.contains(QByteArray("To: <") + mailTo + ">")) << m.toStdString();
            EXPECT_TRUE(m.contains(mailText)) << m.toStdString();
        }
    EXPECT_FALSE(_smtp.records("auth").isEmpty());

    // 8. The monitoring snapshot over HTTP: the service, its fund-server link
    const QRegularExpressionMatch http = _velmara.log().waitForMatch(
        QRegularExpression("Start listener of connection with params: 127\\.0\\.0\\.1:(\\d+)"),
        10000);
    ASSERT_TRUE(http.hasMatch());
    const QByteArray answer = curlMonitor(quint16(http.captured(1).toUInt()));
    ASSERT_TRUE(answer.startsWith("HTTP/1.0 200 Ok")) << answer.toStdString();
    const qsizetype body = answer.indexOf("{\"hardware\"");
    ASSERT_GT(body, 0) << answer.toStdString();
    Monitoring snapshot;
    ASSERT_TRUE(snapshot.fromJson(answer.mid(body).trimmed())) << answer.toStdString();
    EXPECT_EQ(snapshot.hardware.processName, "velmara");
    EXPECT_EQ(qint64(snapshot.hardware.PID), _velmara.process().pid());
    EXPECT_GT(snapshot.hardware.ram.total, 0u);
    EXPECT_TRUE(snapshot.software.dornIsActive);
    // No task of the job failed (waiting for fund data is no error), and the
    // standing learning, scoring and federal report, switched off, never ran
    EXPECT_EQ(count("SELECT COUNT(*) FROM EVENT_LOG E JOIN TASK T ON T.ID = E.TASK_ID"
                    " WHERE T.IS_PERIODIC = 1"
                    " AND T.TASK_TYPE IN ('learn_model', 'score_calc', 'report_fed')"),
              0);
    EXPECT_EQ(snapshot.software.errorCount, 0);
}
