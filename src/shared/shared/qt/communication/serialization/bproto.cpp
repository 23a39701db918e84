/*
 * Implements the byte-array stream form used by the bproto records, and the abort taken when a
 * record has more than 255 versions. The reader clears its target first and fills it in 1 MiB
 * steps, so a large claimed length allocates only as data arrives.
 */
#include "shared/qt/communication/serialization/bproto.h"

#include "shared/logger/logger.h"
#include "shared/qt/logger/logger_operators.h"
#include "shared/prog_abort.h"

#include <QIODevice>

#define log_error_m alog::logger().error(alog_line_location, "BSerialize")

namespace communication {
namespace serialization {
namespace bproto {

QDataStream& operator<< (QDataStream& s, const ByteArray& ba)
{
    return s << static_cast<const QByteArray&>(ba);
}

QDataStream& operator>> (QDataStream& s, ByteArray& ba)
{
    ba.clear();
    quint32 len = 0;
    s >> len;
    // A failed length read or the 0xFFFFFFFF marker leaves ba null.
    if (s.status() != QDataStream::Ok || len == 0xFFFFFFFF)
        return s;

    if (len == 0)
    {
        // Zero gives an empty, non-null array, which keeps empty apart from null.
        ba = QByteArray("", 0);
        return s;
    }

    // Do not reserve memory for a length the data cannot hold
    QIODevice* dev = s.device();
    // A seekable device is checked before any allocation and moved to its end.
    if (dev && !dev->isSequential() && dev->bytesAvailable() < qint64(len))
    {
        dev->seek(dev->size());
        s.setStatus(QDataStream::ReadPastEnd);
        return s;
    }

    const quint32 step = 1024 * 1024;
    quint32 done = 0;
    while (done < len)
    {
        const quint32 chunk = qMin(step, len - done);
        ba.resize(done + chunk);
        const int n = s.readRawData(ba.data() + done, int(chunk));
        if (n != int(chunk))
        {
            ba.clear();
            s.setStatus(QDataStream::ReadPastEnd);
            return s;
        }
        done += chunk;
    }
    return s;
}

namespace detail {

void versionLimitExceeded()
{
    log_error_m << "Limit exceeded on number of versions for b-serialization (255)";
    prog_abort();
}

} // namespace detail
} // namespace bproto
} // namespace serialization
} // namespace communication
