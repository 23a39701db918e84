#pragma once

// The service's application object on 127.0.0.1 for the protocol tests.
// A test program that includes this header runs with its own main (below),
// which creates the Application in place of the plain core application of
// the shared test main.

#include "marlet_appl.h"
#include "marlet_test_support.h"

#include "commands/authorization.h"
#include "commands/error.h"
#include "commands/kivu.h"
#include "shared/qt/communication/transport/tcp.h"

#include <gtest/gtest.h>

#include <clocale>
#include <ctime>

namespace test {

using namespace communication;

// The application object of the test program
inline Application& appl()
{
    return *qobject_cast<Application*>(QCoreApplication::instance());
}

// Base of the protocol tests: the listener on a free port of 127.0.0.1 and
// a clock that the test moves
class ApplTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        if (_port != 0)
            return;
        _port = freePort();
        ASSERT_TRUE(transport::tcp::listener().init(HostPoint(QHostAddress::LocalHost, _port)));
        transport::tcp::listener().setCheckProtocolCompatibility(false);
        appl().connectListener();

        // Queued after the slot of the application: when this runs, the
        // application has listed the connection
        QObject::connect(
            &transport::tcp::listener(), &transport::tcp::Listener::socketConnected, &appl(),
            [](SocketDescriptor) { ++_connected; }, Qt::QueuedConnection);
    }

    void SetUp() override
    {
        _now = std::time(nullptr);
        appl().setClock([] { return _now; });
        _log = LogCapture::attach(alog::Debug, LogCapture::Form::Module);
    }

    void TearDown() override
    {
        _log->detach();
        // Lets the service see the disconnections of this test's clients
        waitFor([] { return appl().unauthorizedSockets().isEmpty(); }, 2000);
    }

    // Connects a client and waits until the service has listed it
    bool connect(Client& client)
    {
        const int before = _connected;
        if (!client.connect(_port))
            return false;
        return waitFor([before] { return _connected > before; });
    }

    // Sends KivuAuthorization and returns the answer
    Message::Ptr authorize(Client& client, const QString& password)
    {
        data::KivuAuthorization authorization;
        authorization.password = password;
        Message::Ptr request = createMessage(authorization);
        client.send(request);
        return client.waitAnswer(request->id());
    }

    // A connected and authorized client
    bool connectAuthorized(Client& client, const QString& password)
    {
        if (!connect(client))
            return false;
        Message::Ptr answer = authorize(client, password);
        return !answer.empty() && answer->execStatus() == Message::ExecStatus::Success;
    }

    // Lets the 1000 ms timer of the service tick at least once
    static void tick()
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 1100)
            pump();
    }

    static quint16 _port;
    static time_t _now;
    static int _connected;
    LogCapture::Ptr _log;
};

inline quint16 ApplTest::_port = 0;
inline time_t ApplTest::_now = 0;
inline int ApplTest::_connected = 0;

} // namespace test

int main(int argc, char** argv)
{
    setlocale(LC_NUMERIC, "C");
    Application appl {argc, argv};
    ::testing::InitGoogleTest(&argc, argv);
    const int res = RUN_ALL_TESTS();
    communication::transport::tcp::listener().close();
    return res;
}
