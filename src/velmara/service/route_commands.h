#pragma once

// Routing of directory commands between the web server and marlet: a
// command from one end is passed to the other, remembered until its answer
// passes back or it expires

#include "shared/qt/communication/message.h"
#include "shared/qt/communication/transport/base.h"
#include "shared/qt/quuidex.h"

#include <QSet>
#include <QString>
#include <QVector>

#include <ctime>
#include <functional>
#include <utility>

namespace communication {
namespace transport {

class RouteCommands
{
public:
    struct Point
    {
        QString name;
        base::Socket::Ptr socket;

        // (message id, expiry in seconds since the epoch) of the commands that
        // came from this end and wait for their answer
        QVector<std::pair<QUuidEx, quint64>> transferredCommands;
    };

    // Current time in whole seconds since the epoch
    typedef std::function<time_t()> Clock;

    // The routed commands and the names of the two ends (the directory side first)
    void init(const QSet<QUuidEx>& commands, const QString& name1, const QString& name2);

    void setPoint1Socket(const base::Socket::Ptr& socket) { point1.socket = socket; }
    void setPoint2Socket(const base::Socket::Ptr& socket) { point2.socket = socket; }

    // Passes a routed message to the other end; false when the message is not
    // routed or was not passed (the reason is logged and, where it helps, sent
    // back to the sender as an Error)
    bool forwarding(const Message::Ptr&);

    // The answer came from one end and its command from the other end is
    // still waiting (not expired); nothing is changed
    bool awaitsAnswer(const Message::Ptr& answer) const;

    // Replaces the system clock (tests)
    void setClock(const Clock& clock) { _clock = clock; }

    QSet<QUuidEx> commands;
    Point point1;
    Point point2;

private:
    // 1 passed, 0 refused
    int pass(const Message::Ptr&, Point& source, Point& destination, quint64 now);
    void sendError(const Message::Ptr&, Point& source, const QString& description);
    time_t now() const;

private:
    Clock _clock;
};

} // namespace transport
} // namespace communication
