#pragma once

// Application object of velmara: the event loop, the timers, the handler
// table and the dispatch of the messages of the web server, the fund server
// and marlet, the peer connections and their authorization

#include "common/connections.h"
#include "route_commands.h"
#include "worker_count.h"

#include "commands/error.h"

#include "shared/qt/communication/func_invoker.h"
#include "shared/qt/communication/functions.h"
#include "shared/qt/communication/message.h"
#include "shared/thread/thread_utils.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QVector>

#include <atomic>
#include <ctime>
#include <utility>

class Application : public QCoreApplication
{
    Q_OBJECT

public:
    // Where a message came from
    enum class Source
    {
        Listener, // the web server's side
        Dorn,     // the fund server's connection
        Kivu,     // marlet's connection
        Internal  // posted inside the service
    };

    Application(int& argc, char** argv, WorkerCount& workers);
    ~Application() override;

    // Database structure version check
    bool init();

    // Aborts the statements of the worker threads and waits for them
    void deinit();

    static bool isStopped() { return _stop; }
    static int exitCode() { return _exitCode; }

    // For the signal handler: notes the signal and raises the stop flag
    static void stopBySignal(int signal);

    // Queued first connection attempts to the fund server and marlet
    void initCheckConnect();

    // Worker threads of the list handlers register here for the stop
    trd::ThreadIdList& threadIds() { return _threadIds; }
    WorkerCount& workers() { return _workers; }

    // Dispatch of a message from a known source (the slot below finds it)
    void dispatch(const communication::Message::Ptr&, Source);

public slots:
    void stop(int exitCode);
    void message(const communication::Message::Ptr&);
    void messageTest(const communication::Message::Ptr&);

    void webSocketConnected(communication::SocketDescriptor);
    void webSocketDisconnected(communication::SocketDescriptor);
    void dornSocketConnected(communication::SocketDescriptor);
    void dornSocketDisconnected(communication::SocketDescriptor);
    void kivuSocketConnected(communication::SocketDescriptor);
    void kivuSocketDisconnected(communication::SocketDescriptor);

    Q_INVOKABLE void checkDornConnect();
    Q_INVOKABLE void checkKivuConnect();

protected:
    void timerEvent(QTimerEvent*) override;

private:
    Source sourceOf(const QObject* sender) const;

    // The message may come from that source at all
    static bool admitted(const communication::Message::Ptr&, Source);

    void configCheck();
    void checkWebAuthorization();
    void validateUsers();

    // A refused or unauthorized web connection is closed on a later tick of
    // the stop timer even when the peer never acknowledges CloseConnection
    void closeLater(communication::SocketDescriptor);
    void checkCloseDeadlines();

    void sendCloseConnection(communication::SocketDescriptor, const QString& description);

    // Reads the content; an unreadable one is answered with json_parse_error
    template<typename T>
    bool readContent(const communication::Message::Ptr&, T& data);

    // Handler registration, one per area (handlers/<area>.cpp)
    void registerConnectHandlers();
    void registerUserHandlers();
    void registerGroupHandlers();
    void registerModelHandlers();
    void registerXgbHandlers();
    void registerNotifyHandlers();
    void registerMonitorHandlers();
    void registerNsiHandlers();

    // Connections (handlers/connect.cpp)
    void command_KivuAuthorization(const communication::Message::Ptr&);
    void command_DornAuthorization(const communication::Message::Ptr&);
    void command_WebAuthorization(const communication::Message::Ptr&);

    // Users and the directory (handlers/users.cpp)
    void command_KivuUserAuth(const communication::Message::Ptr&);
    void command_UserActiveStatus(const communication::Message::Ptr&);
    void command_UserActiveSet(const communication::Message::Ptr&);
    void command_UserResetAuth(const communication::Message::Ptr&);
    void command_UserLogout(const communication::Message::Ptr&);
    void command_KivuChangesNotify(const communication::Message::Ptr&);
    void command_AssignGroup(const communication::Message::Ptr&);
    void command_UserInfo(const communication::Message::Ptr&);
    void command_UserList(const communication::Message::Ptr&);

    // Groups (handlers/groups.cpp)
    void command_GroupCreate(const communication::Message::Ptr&);
    void command_GroupEdit(const communication::Message::Ptr&);
    void command_GroupDelete(const communication::Message::Ptr&);
    void command_GroupInfo(const communication::Message::Ptr&);
    void command_GroupList(const communication::Message::Ptr&);

    // Models and scores (handlers/models.cpp)
    void command_ModelEdit(const communication::Message::Ptr&);
    void command_ModelDelete(const communication::Message::Ptr&);
    void command_ModelInfo(const communication::Message::Ptr&);
    void command_ModelList(const communication::Message::Ptr&);
    void command_ScoreEdit(const communication::Message::Ptr&);
    void command_ScoreDelete(const communication::Message::Ptr&);
    void command_ScoreInfo(const communication::Message::Ptr&);
    void command_ScoreList(const communication::Message::Ptr&);
    void command_NeedSendScore(const communication::Message::Ptr&);

    // XGBoost parameter sets (handlers/xgb.cpp)
    void command_ModelXgbDelete(const communication::Message::Ptr&);
    void command_ModelXgbInfo(const communication::Message::Ptr&);
    void command_ModelXgbEdit(const communication::Message::Ptr&);
    void command_ModelXgbOption(const communication::Message::Ptr&);

    // Notification addresses and triggers (handlers/notify.cpp)
    void command_NotifyAddressCreate(const communication::Message::Ptr&);
    void command_NotifyAddressEdit(const communication::Message::Ptr&);
    void command_NotifyAddressDelete(const communication::Message::Ptr&);
    void command_NotifyAddressInfo(const communication::Message::Ptr&);
    void command_NotifyAddressList(const communication::Message::Ptr&);
    void command_NotifyTriggerCreate(const communication::Message::Ptr&);
    void command_NotifyTriggerEdit(const communication::Message::Ptr&);
    void command_NotifyTriggerDelete(const communication::Message::Ptr&);
    void command_NotifyTriggerInfo(const communication::Message::Ptr&);
    void command_NotifyTriggerList(const communication::Message::Ptr&);

    // Monitoring and service information (handlers/monitor.cpp)
    void command_ZaphVersion(const communication::Message::Ptr&);
    void command_Monitoring(const communication::Message::Ptr&);
    void command_MonitorThresholdInfo(const communication::Message::Ptr&);
    void command_MonitorThresholdEdit(const communication::Message::Ptr&);
    void command_SendMailDebug(const communication::Message::Ptr&);
    void command_SyncProgress(const communication::Message::Ptr&);

    // Reference lists and the event log, on worker threads (handlers/nsi.cpp)
    void command_NsiVidmpList(const communication::Message::Ptr&);
    void command_NsiProfileList(const communication::Message::Ptr&);
    void command_NsiLpuList(const communication::Message::Ptr&);
    void command_NsiMkbList(const communication::Message::Ptr&);
    void command_EventLogList(const communication::Message::Ptr&);

    // Tasks and reports: one table of the scheduler's handlers (handlers/tasks.cpp,
    // standing.cpp, reports.cpp, reports_fed.cpp), run on its thread
    void registerTaskHandlers();

private:
    static std::atomic_bool _stop;
    static std::atomic_int _exitCode;

    int _stopTimerId = {-1};
    int _dornConTimerId = {-1};
    int _kivuConTimerId = {-1};
    int _webAuthorizTimerId = {-1};
    int _configBaseTimerId = {-1};
    int _garbageTimerId = {-1};

    communication::FunctionInvoker _funcInvoker;
    communication::transport::RouteCommands _kivuRoute;

    time_t _configBaseModify = {0};
    time_t _configLoggerModify = {0};

    trd::ThreadIdList _threadIds;
    WorkerCount& _workers;

    // Ids of the authorization requests sent to the fund server and marlet:
    // only their answers count
    QUuidEx _dornAuthorizId;
    QUuidEx _kivuAuthorizId;

    // Web connections told to close and their close deadline; kept by the
    // connection itself, since a descriptor number is reused by the next one
    QVector<std::pair<communication::transport::base::Socket::Ptr, qint64>> _closingSockets;
    QElapsedTimer _clock;
};

template<typename T>
bool Application::readContent(const communication::Message::Ptr& message, T& data)
{
    const communication::SResult res = communication::readFromMessage(message, data);
    if (res)
        return true;

    // A message of a kind T does not travel in is refused (and logged) by the read
    if (message->type() != communication::Message::Type::Command)
        return false;

    communication::data::MessageError error = communication::error::json_parse_error;
    error.description = res.description();
    communication::Message::Ptr answer = message->cloneForAnswer();
    communication::writeToMessage(error, answer);
    communication::transport::webCon().send(answer);
    return false;
}
