// The observer in the running service: the DornEcho probe while the fund
// server is authorized (the stand-in answering it or not), and the emulation
// mode with its defaults and configured figures.

#include "admin_test_support.h"

#include "commands/monitor.h"

using namespace communication;
using namespace test::service;

namespace {

// Database, the stand-in with the given options, the service
class ObserverService : public ::testing::Test
{
protected:
    // Runs after each test and is also called directly between the EmulationMode cases, so the
    // running check lets a second call pass without stopping anything. The service has to exit
    // with code 0. _dorn is stopped last, and it is stopped whether or not start() ever started
    // it.
    void TearDown() override
    {
        if (_velmara && _velmara->process().isRunning())
        {
            EXPECT_EQ(_velmara->stop(), 0);
        }
        _velmara.reset();
        _dorn.stop();
    }

    // emulation: the "emulation" part of the monitoring section, if any
    void start(bool withDorn, const DornOptions& options = {}, const QString& emulation = {})
    {
        // Replacing the pointer deletes any earlier Velmara. EmulationMode therefore calls
        // TearDown before each new start(), so the earlier service has already stopped.
        _velmara.reset(new Velmara(sandbox()));
        _velmara->useDatabase(database());
        if (withDorn)
        {
            // A failed ASSERT here only returns from start(), not from the test. The test then
            // goes on and fails at a later assertion instead.
            ASSERT_TRUE(_dorn.start(options));
            _velmara->useDorn(_dorn);
        }
        // The emulation text is appended below the line "emulation:", so each of its lines needs
        // four leading spaces to nest under it, as the cases in EmulationMode have.
        if (!emulation.isEmpty())
            _velmara->config().setBlock("monitoring",
                                        "  external:\n"
                                        "    address: 127.0.0.1\n"
                                        "    port: 0\n"
                                        "  emulation:\n"
                                            + emulation);
        ASSERT_TRUE(_velmara->start());
        ASSERT_TRUE(_velmara->waitStarted()) << _velmara->log().text().toStdString();
        ASSERT_TRUE(connectAuthorized(_client, *_velmara));
    }

    // On a refused answer, the failure is recorded but a default-constructed snapshot is still
    // returned. Lambdas passed to waitFor therefore just see an unmet condition and poll again.
    data::Monitoring monitoring()
    {
        Message::Ptr m = Message::create(command::Monitoring, SerializationFormat::Json);
        m->setTag(_client.hashId(), 0);
        Message::Ptr answer = _client.request(m);
        data::Monitoring result;
        EXPECT_TRUE(isSuccess(answer));
        if (isSuccess(answer))
        {
            EXPECT_TRUE(readFromMessage(answer, result));
        }
        return result;
    }

    std::unique_ptr<Velmara> _velmara;
    DornStandin _dorn;
    test::Client _client;
};

} // namespace

TEST_F(ObserverService, AnsweredEchoMakesTheLinkActive)
{
    start(true);
    ASSERT_TRUE(_dorn.waitLine("answer DornAuthorization Success"));

    // One probe per pass (5 s) while the link is authorized
    ASSERT_TRUE(test::waitFor([&] { return _dorn.count("received DornEcho") >= 2; }, 60000))
        << _dorn.lines().join('\n').toStdString();
    // Activity is polled through the command rather than read once, because the flag only changes
    // on a later observer pass.
    ASSERT_TRUE(test::waitFor([&] { return monitoring().software.dornIsActive; }, 30000))
        << _velmara->log().text().toStdString();
}

TEST_F(ObserverService, UnansweredEchoLeavesTheLinkInactive)
{
    DornOptions options;
    options.answerEcho = false;
    start(true, options);
    ASSERT_TRUE(_dorn.waitLine("answer DornAuthorization Success"));
    // Three unanswered probes mean several passes have run with no echo answered, so reading the
    // flag once is enough.
    ASSERT_TRUE(test::waitFor([&] { return _dorn.count("received DornEcho") >= 3; }, 60000))
        << _dorn.lines().join('\n').toStdString();
    const data::Monitoring m = monitoring();
    EXPECT_FALSE(m.software.dornIsActive);
    // A cpu.total of 100 shows the observer has already filled this snapshot, so the false flag is
    // not just a default value.
    EXPECT_EQ(m.hardware.cpu.total, 100u);
}

TEST_F(ObserverService, NoProbeWithoutFundServer)
{
    start(false);
    // The test waits for a measured snapshot first; only then does the false flag show that no
    // probe made the link active.
    ASSERT_TRUE(test::waitFor([&] { return monitoring().hardware.cpu.total == 100; }));
    EXPECT_FALSE(monitoring().software.dornIsActive);
}

TEST_F(ObserverService, EmulationMode)
{
    const struct
    {
        const char* name;
        const char* emulation;
        quint32 cpuSystem;
        qint32 errorCount;
        bool dornActive;
        double temp;
    } cases[] = {
        {"defaults", "    active: true\n", 20, 20, true, 80.0},
        {"configured",
         "    active: true\n"
         "    hardware:\n"
         "      cpu:\n"
         "        system: 33\n"
         "      cpu_max_core_temp: 55.5\n"
         "    software:\n"
         "      error_count: -3\n"
         "      dorn_active: false\n",
         33, -3, false, 55.5},
    };
    // Each case starts its own service and stops it at the end of the loop body. The figures not
    // in the table are the same in both cases, so configured values change only their own fields.
    for (const auto& c : cases)
    {
        start(false, {}, QString::fromUtf8(c.emulation));
        data::Monitoring m;
        ASSERT_TRUE(test::waitFor([&] {
            m = monitoring();
            return m.hardware.cpu.total == 100;
        })) << c.name;
        EXPECT_EQ(m.hardware.cpu.system, c.cpuSystem) << c.name;
        EXPECT_EQ(m.hardware.cpu.process, 80u) << c.name;
        EXPECT_EQ(m.hardware.ram.total, 4000u) << c.name;
        EXPECT_EQ(m.hardware.hdd.process, 4000u) << c.name;
        EXPECT_DOUBLE_EQ(m.hardware.cpuMaxCoreTemp, c.temp) << c.name;
        // Emulated snapshots carry an empty process name and a PID of 0, unlike the measured ones.
        EXPECT_EQ(m.hardware.processName, "") << c.name;
        EXPECT_EQ(m.hardware.PID, 0u) << c.name;
        EXPECT_EQ(m.software.inWork.modelCount, 20u) << c.name;
        EXPECT_EQ(m.software.inDeferred.reportCount, 20u) << c.name;
        EXPECT_EQ(m.software.errorCount, c.errorCount) << c.name;
        EXPECT_EQ(m.software.dornIsActive, c.dornActive) << c.name;
        // Called by hand so that the next case can start a fresh service. gtest calls it again
        // after the test, and then finds nothing running.
        TearDown();
        // Closing the client lets connectAuthorized in the next start() open and authorize a new
        // connection.
        _client.close();
    }
}
