// Host points: port range, equality, hash, record and log forms

#include "message_support.h"
#include "test_support.h"

#include "shared/qt/communication/host_point.h"
#include "shared/qt/communication/logger_operators.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace communication;

// Ports outside 1..65535 throw std::logic_error, with a message naming the assigned value. This
// holds in the constructor and in setPort, and a failed setPort leaves the old port in place.
TEST(HostPoint, PortRange)
{
    const QHostAddress addr {"10.1.2.3"};
    for (int port : {0, 65536, -1})
    {
        try
        {
            HostPoint hp {addr, port};
            ADD_FAILURE() << "no exception for " << port;
        }
        catch (std::logic_error& e)
        {
            EXPECT_EQ(std::string(e.what()),
                      "A port must be in interval 1 - 65535. Assigned value: "
                          + std::to_string(port));
        }
    }
    HostPoint hp {addr, 65535};
    EXPECT_EQ(hp.port(), 65535);
    EXPECT_THROW(hp.setPort(0), std::logic_error);
    EXPECT_EQ(hp.port(), 65535);

    // A default-constructed point is null, and reset returns a point to that state.
    EXPECT_TRUE(HostPoint().isNull());
    hp.reset();
    EXPECT_TRUE(hp.isNull());
}

TEST(HostPoint, EqualityHashAndRecord)
{
    const HostPoint a {QHostAddress("10.1.2.3"), 62062};
    const HostPoint b {QHostAddress("10.1.2.3"), 62062};
    const HostPoint c {QHostAddress("10.1.2.3"), 62063};
    // Points with the same address and port compare equal and hash equal, so the Set keeps two of
    // the three.
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    EXPECT_NE(a, c);
    EXPECT_EQ(HostPoint::Set({a, b, c}).count(), 2);

    HostPoint back;
    back.fromRaw(a.toRaw());
    EXPECT_EQ(back, a);
    // toRaw produces a single record, and fromRaw reads it back to an equal point.
    EXPECT_EQ(a.toRaw().count(), 1);

    // fromRaw may give port 0: such a point is not null
    const HostPoint zero {QHostAddress("10.1.2.3"), 1};
    serialization::bproto::RawVector rv = zero.toRaw();
    // The port occupies the record's last two bytes. Zeroing them makes fromRaw accept port 0
    // without the range check, and the point is still not null.
    rv[0].chop(2);
    rv[0].append(QByteArray(2, '\0'));
    HostPoint p;
    p.fromRaw(rv);
    EXPECT_EQ(p.port(), 0);
    EXPECT_FALSE(p.isNull());

    HostPoint untouched = a;
    // An empty record vector leaves the point unchanged.
    untouched.fromRaw(serialization::bproto::RawVector());
    EXPECT_EQ(untouched, a);
}

TEST(HostPoint, LogForm)
{
    test::LogCapture log {alog::Debug};
    // A host point logs as address:port.
    log_error << HostPoint(QHostAddress("10.1.2.3"), 62062);
    EXPECT_EQ(log.takeLines(), std::vector<std::string>({"10.1.2.3:62062"}));
}
