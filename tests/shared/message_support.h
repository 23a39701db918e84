#pragma once

// Helpers of the messaging tests: the printer of bproto byte arrays and the
// log capture.

#include "log_capture.h"

#include "shared/qt/communication/serialization/bproto.h"

#include <gtest/gtest.h>

#include <ostream>

namespace communication {
namespace serialization {
namespace bproto {
inline void PrintTo(const ByteArray& b, std::ostream* os)
{
    *os << '"' << b.toStdString() << '"';
}
} // namespace bproto
} // namespace serialization
} // namespace communication
