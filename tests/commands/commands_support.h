#pragma once

// Helpers of the catalogue and message-type tests

#include "log_capture.h"
#include "test_support.h"

#include "shared/qt/communication/message.h"
#include "shared/qt/quuidex.h"

namespace test {

inline QByteArray content(const communication::Message::Ptr& m)
{
    return QByteArray(m->content().constData(), m->content().size());
}

} // namespace test
