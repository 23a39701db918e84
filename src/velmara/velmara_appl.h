#pragma once

// Application object of velmara: the event loop, the timers, the handler
// table and the dispatch of the messages of the web server, the fund server
// and marlet, the peer connections and their authorization

#include "connections.h"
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
        Listener,  // the web server's side
        Dorn,      // the fund server's connection
        Kivu,      // marlet's connection
        Internal   // posted inside the service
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

    void registerConnectHandlers();

    void command_KivuAuthorization(const communication::Message::Ptr&);
    void command_DornAuthorization(const communication::Message::Ptr&);
    void command_WebAuthorization(const communication::Message::Ptr&);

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

    // Web connections told to close: (descriptor, close deadline)
    QVector<std::pair<communication::SocketDescriptor, qint64>> _closingSockets;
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

