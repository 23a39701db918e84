#pragma once

// Where the report tasks send their progress and content events: the web
// connection, or whatever a test puts in its place

#include "shared/qt/communication/message.h"

#include <functional>

namespace report {

using EventSink = std::function<void(const communication::Message::Ptr&)>;

// Sends to the web server (dropped when none is connected)
EventSink webSink();

} // namespace report
