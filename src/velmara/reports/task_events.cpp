/*
 * Builds the event sink that hands each message to the web connection.
 */
#include "task_events.h"

#include "common/connections.h"

namespace report {

EventSink webSink()
{
    return [](const communication::Message::Ptr& message) {
        communication::transport::webCon().send(message);
    };
}

} // namespace report
