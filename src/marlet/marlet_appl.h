#pragma once

// Application object of marlet: the timers, the bookkeeping of accepted
// connections, their authorization and the dispatch of received messages

#include "shared/qt/communication/message.h"

#include <QCoreApplication>
#include <QPair>
#include <QString>
#include <QVector>

#include <atomic>
#include <ctime>
#include <functional>

class Application : public QCoreApplication
{
    Q_OBJECT

public:
    // Connections with a deadline in whole seconds since the epoch;
    // a descriptor can occur more than once
    typedef QVector<QPair<communication::SocketDescriptor, time_t>> SocketPair;

    // Current time in whole seconds since the epoch
    typedef std::function<time_t()> Clock;

    Application(int& argc, char** argv);
    ~Application() override = default;

    bool init();

    // Connects the signals of the listener to the slots below
    void connectListener();

    // Connections that have not authorized or are being closed
    communication::SocketDescriptorSet unauthorizedSockets() const;

    // Replaces the system clock (tests)
    void setClock(const Clock& clock) { _clock = clock; }

    static void stop() { _stop = true; }
    static bool isStopped() { return _stop; }
    static int exitCode() { return _exitCode; }

    // For the signal handler: notes the signal and raises the stop flag
    static void stopBySignal(int signal);

public slots:
    void stop(int exitCode);
    void message(const communication::Message::Ptr&);
    void socketConnected(communication::SocketDescriptor);
    void socketDisconnected(communication::SocketDescriptor);
    void updateUserList();

protected:
    void timerEvent(QTimerEvent*) override;

private:
    time_t now() const;
    void checkAuthorizDeadlines(time_t now);
    void checkCloseDeadlines(time_t now);

    bool isUnauthorized(communication::SocketDescriptor) const;
    static void removePairs(SocketPair&, communication::SocketDescriptor);

    void sendCloseConnection(communication::SocketDescriptor, const QString& description);
    void sendAnswer(const communication::Message::Ptr&);

    // Reads the content; a content that cannot be read is answered with
    // json_parse_error, a message of a kind that T does not take is dropped
    template<typename T>
    bool readContent(const communication::Message::Ptr&, T& data);

    void command_Error(const communication::Message::Ptr&);
    void command_KivuAuthorization(const communication::Message::Ptr&);
    void command_KivuUserList(const communication::Message::Ptr&);
    void command_KivuUserAuth(const communication::Message::Ptr&);
    void command_KivuValidUsers(const communication::Message::Ptr&);

private:
    static std::atomic_bool _stop;
    static std::atomic_int _exitCode;

    int _stopTimerId = {-1};
    int _userListTimerId = {-1};

    SocketPair _waitingAuthorizSockets;
    SocketPair _waitingCloseSockets;

    Clock _clock;
};
