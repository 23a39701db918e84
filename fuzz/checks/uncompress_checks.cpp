// Packet and content bodies in the qCompress form, inflated within a limit

#include "checks/support.h"

#include "shared/qt/communication/transport/packet.h"

#include <QtEndian>

namespace fuzz {

using communication::transport::packet::Uncompress;

namespace {

const char* resultName(Uncompress r)
{
    switch (r)
    {
        case Uncompress::Ok:
            return "Ok";
        case Uncompress::Invalid:
            return "Invalid";
        case Uncompress::TooLarge:
            return "TooLarge";
    }
    return "?";
}

// The result the rules give: the announced size is only a hint, the output
// never passes the limit, a stream that fills the limit without ending
// there is too large
Uncompress expected(const Inflated& ref, qint64 limit)
{
    if (!ref.header)
        return Uncompress::Invalid;
    if (qint64(ref.announced) > limit || ref.bytes.size() > limit)
        return Uncompress::TooLarge;
    if (ref.ended)
        return Uncompress::Ok;
    return (ref.bytes.size() == limit) ? Uncompress::TooLarge : Uncompress::Invalid;
}

} // namespace

std::string checkUncompress(const QByteArray& input, Meter& meter)
{
    if (input.size() < 2)
        return std::string();
    // Limits of 1 .. 32768 bytes in steps of one, or up to 4 MiB in steps of 128
    const quint16 word = qFromBigEndian<quint16>(input.constData());
    const qint64 limit = (word & 0x8000) ? 1 + qint64(word & 0x7FFF) * 128 : 1 + qint64(word);
    const QByteArray body = input.mid(2);
    const Inflated ref = referenceInflate(body, limit);

    QByteArray out;
    qint64 announced = -1;
    meter.start();
    const Uncompress res = communication::transport::packet::uncompress(body, limit, out,
                                                                        &announced);
    const std::string failed = memoryCheck(
        meter, memoryLimit(size_t(body.size())) + 4 * size_t(ref.bytes.size()), "inflate");
    if (!failed.empty())
        return failed;

    const Uncompress want = expected(ref, limit);
    if (res != want)
        return failure("result", std::string(resultName(res)) + ", expected " + resultName(want)
                                     + " (limit " + std::to_string(limit) + ", stream gives "
                                     + std::to_string(ref.bytes.size())
                                     + (ref.ended ? " and ends" : " and does not end") + ")");
    if (res == Uncompress::Ok ? (out != ref.bytes) : !out.isEmpty())
        return failure("output", excerpt(out));
    if (ref.header && announced != qint64(ref.announced))
        return failure("announced size", std::to_string(announced));
    return std::string();
}

} // namespace fuzz
