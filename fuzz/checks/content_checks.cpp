// Typed reads of the JSON contents that peers send

#include "checks/support.h"

#include "commands/kivu.h"
#include "commands/sync_data.h"
#include "shared/qt/communication/functions.h"

namespace fuzz {

using namespace communication;

namespace {

// Reads the content into a T as a handler does; what was read, written
// and read again, is written the same
template<typename T>
std::string readAndWriteAgain(Message::Type type, const QByteArray& content, Meter& meter)
{
    // Wraps the content in a binary message under the type's own command, marked successful and
    // JSON, then decodes it the way a received packet is decoded.
    const Message::Ptr m = Message::fromBProto(binaryMessage(T::command(), type,
                                                             Message::ExecStatus::Success,
                                                             SerializationFormat::Json, content));
    T value;
    // The meter counts from here, so only the typed read is weighed against a limit derived from
    // the content's size.
    meter.start();
    const bool read = bool(readFromMessage(m, value));
    const std::string failed = memoryCheck(meter, memoryLimit(size_t(content.size())),
                                           "typed read");
    // A read that fails is no finding by itself: only the memory check can fail then, and an empty
    // text means every check held.
    if (!failed.empty() || !read)
        return failed;

    // The value is written, read into a fresh T and written again; the two writings must hold the
    // same JSON values, compared through sameJson rather than byte by byte.
    const QByteArray written = value.toJson();
    if (written.isEmpty())
        return failure("written form of what was read failed", excerpt(content));
    T again;
    if (!again.fromJson(written))
        return failure("written form does not read", excerpt(written));
    const QByteArray rewritten = again.toJson();
    if (!sameJson(written, rewritten))
        return failure("written form not stable", excerpt(written) + " | " + excerpt(rewritten));
    return std::string();
}

} // namespace

std::string checkContentJson(const QByteArray& input, Meter& meter)
{
    // An empty input has no selector byte and passes.
    if (input.isEmpty())
        return std::string();
    const QByteArray content = input.mid(1);
    // The first byte picks one of five content types by its value modulo 5 (byte 7 gives 2,
    // KivuValidUsers); the rest of the input is the content.
    switch (quint8(input.at(0)) % 5)
    {
        case 0:
            return readAndWriteAgain<data::GetSyncData>(Message::Type::Answer, content, meter);
        case 1:
            return readAndWriteAgain<data::KivuUserAuth>(Message::Type::Command, content, meter);
        case 2:
            return readAndWriteAgain<data::KivuValidUsers>(Message::Type::Command, content, meter);
        case 3:
            return readAndWriteAgain<data::Unknown>(Message::Type::Command, content, meter);
        default:
            return readAndWriteAgain<data::CloseConnection>(Message::Type::Command, content, meter);
    }
}

} // namespace fuzz
