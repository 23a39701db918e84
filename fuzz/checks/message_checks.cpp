// Packets decoded as binary and JSON messages

#include "checks/support.h"

#include "shared/qt/communication/functions.h"
#include "shared/qt/communication/message_json_frame.h"
#include "shared/qt/communication/transport/base.h"
#include "shared/qt/communication/transport/packet.h"

#include <QDataStream>
#include <QtEndian>

namespace fuzz {

using namespace communication;

namespace {

// The body of a packet as the connection engine hands it to a decoder:
// false when the engine would not decode it (nothing there, or a
// compressed body that does not inflate within the limit)
bool packetBody(const QByteArray& input, Meter& meter, QByteArray& body, std::string& failed)
{
    if (input.size() < 4)
        return false;
    const bool compressed = qFromBigEndian<qint32>(input.constData()) < 0;
    body = input.mid(4);
    if (compressed)
    {
        // Room for what the stream gives, whether it ends well or not
        const size_t output = size_t(referenceInflate(body, PacketLimit).bytes.size());
        QByteArray out;
        meter.start();
        const transport::packet::Uncompress res = transport::packet::uncompress(body, PacketLimit,
                                                                                out);
        failed = memoryCheck(meter, memoryLimit(size_t(input.size())) + 4 * output,
                             "packet inflate");
        if (res != transport::packet::Uncompress::Ok)
            return false;
        body = out;
    }
    return failed.empty() && !body.isEmpty();
}

// What the engine and the handlers read from the message, within the
// memory limit of its content (inflated when it is compressed)
std::string checkReads(const Message::Ptr& m, Meter& meter)
{
    size_t contentSize = size_t(m->content().size());
    if (m->compression() == Message::Compression::Zip)
        contentSize += size_t(referenceInflate(m->content(),
                                               transport::base::Properties::DefaultMaxPacketSize)
                                  .bytes.size());
    meter.start();
    engineReads(m);
    return memoryCheck(meter, memoryLimit(contentSize), "reads of the content");
}

} // namespace

std::string checkMessageBinary(const QByteArray& input, Meter& meter)
{
    QByteArray body;
    std::string failed;
    if (!packetBody(input, meter, body, failed))
        return failed;

    // The engine hands its buffer over
    const QByteArray copy {body.constData(), body.size()};
    meter.start();
    const Message::Ptr m = Message::fromBProto(std::move(body));
    failed = memoryCheck(meter, memoryLimit(size_t(copy.size())), "binary decode");
    if (!failed.empty())
        return failed;

    // The direct decoder reads what the data stream reads
    QDataStream stream {copy};
    serialization::bproto::setupStream(stream);
    const WireFields fields = wireFields(*m);
    const WireFields streamed = wireFields(*Message::fromDataStream(stream));
    if (fields != streamed)
        return failure("direct and stream decoders differ",
                       fields.describe() + " | " + streamed.describe());

    // Written again it reads back the same, in the same bytes both ways
    const QByteArray again = m->toBProto();
    if (again.size() != m->size())
        return failure("size() differs from the encoding",
                       std::to_string(m->size()) + " vs " + std::to_string(again.size()));
    QByteArray viaStream;
    {
        QDataStream out {&viaStream, QIODevice::WriteOnly};
        serialization::bproto::setupStream(out);
        m->toDataStream(out);
    }
    if (viaStream != again)
        return failure("direct and stream encoders differ");
    const Message::Ptr m2 = Message::fromBProto(again);
    if (wireFields(*m2) != fields)
        return failure("binary round trip", fields.describe() + " | " + wireFields(*m2).describe());
    if (m2->toBProto() != again)
        return failure("binary encoding not stable");

    return checkReads(m, meter);
}

std::string checkMessageJson(const QByteArray& input, Meter& meter)
{
    QByteArray body;
    std::string failed;
    if (!packetBody(input, meter, body, failed))
        return failed;

    meter.start();
    const Message::Ptr m = Message::fromJson(body);
    failed = memoryCheck(meter, memoryLimit(size_t(body.size())), "json decode");
    if (!failed.empty())
        return failed;
    const WireFields fields = wireFields(*m);

    // A text the compact reader takes reads the same the general way: a
    // blank inside the content sends it there
    JsonFrame frame;
    if (readCompactJsonFrame(body.constData(), size_t(body.size()), frame) && frame.content)
    {
        QByteArray spaced = body;
        spaced.insert(qsizetype(frame.content - body.constData()) + 1, ' ');
        const WireFields general = wireFields(*Message::fromJson(spaced));
        if (general != fields)
            return failure("compact and general readers differ",
                           fields.describe() + " | " + general.describe());
    }

    // Written again it reads back the same
    const QByteArray again = m->toJson();
    const Message::Ptr m2 = Message::fromJson(again);
    WireFields fields2 = wireFields(*m2);
    if (!sameJson(fields.content, fields2.content)
        || fields.content.isEmpty() != fields2.content.isEmpty())
        return failure("json round trip of the content",
                       excerpt(fields.content) + " | " + excerpt(fields2.content));
    fields2.content = fields.content;
    if (fields2 != fields)
        return failure("json round trip", fields.describe() + " | " + fields2.describe());
    if (!sameJson(m2->toJson(), again))
        return failure("json encoding not stable", excerpt(again));

    return checkReads(m, meter);
}

} // namespace fuzz
