/*
 * Reads a TCP descriptor directly with non-blocking recv, keeping one 64 KiB chunk read ahead.
 * fill() moves the unread bytes to the front and tops the chunk up, and take() copies out of it.
 * read() sends a remainder of at least a chunk straight into the caller's memory and serves a
 * smaller one through the chunk. _drained records whether the last network read found the network
 * empty, which lets callers skip asking it again.
 */
#include "shared/qt/communication/transport/tcp_input.h"

#include <cerrno>
#include <cstring>

#include <sys/ioctl.h>
#include <sys/socket.h>

namespace communication {
namespace transport {
namespace tcp {

namespace {

// One non-blocking receive
Input::Result receive(int fd, char* data, qint64 maxSize, qint64& got)
{
    // A receive cut short by a signal is retried.
    ssize_t res;
    do
        res = ::recv(fd, data, size_t(maxSize), MSG_DONTWAIT);
    while (res < 0 && errno == EINTR);

    got = 0;
    if (res > 0)
    {
        got = res;
        return Input::Result::Data;
    }
    // An orderly close (0) and any other error both give End; callers never pass a zero size, so 0
    // always means the peer closed.
    if (res < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return Input::Result::Nothing;
    return Input::Result::End;
}

} // namespace

Input::Result Input::fill(int fd)
{
    // The chunk is allocated on first use and freed by reset().
    if (!_chunk)
        _chunk.reset(new char[ChunkSize]);
    if (_pos != 0)
    {
        // What is left moves to the front
        const qint64 left = buffered();
        if (left != 0)
            memmove(_chunk.get(), _chunk.get() + _pos, size_t(left));
        _pos = 0;
        _end = left;
    }
    // A full chunk has no room, so the network is not asked.
    if (_end == ChunkSize)
        return Result::Data;
    if (fd < 0)
        return Result::End;
    qint64 got;
    const Result res = receive(fd, _chunk.get() + _end, ChunkSize - _end, got);
    // A short read means the network held no more at that moment: with 1000 bytes of room and 400
    // received, _drained becomes true, as it also does on End.
    _drained = (res == Result::Nothing) || (got < ChunkSize - _end);
    _end += got;
    return res;
}

qint64 Input::take(char* data, qint64 maxSize)
{
    const qint64 n = qMin(maxSize, buffered());
    if (n <= 0)
        return 0;
    memcpy(data, _chunk.get() + _pos, size_t(n));
    _pos += n;
    return n;
}

qint64 Input::read(int fd, char* data, qint64 maxSize, Result& result)
{
    // Reading the network while bytes are read ahead would place newer bytes before older ones.
    Q_ASSERT(buffered() == 0);
    result = Result::Data;
    qint64 done = 0;
    while (done < maxSize)
    {
        const qint64 want = maxSize - done;
        // For example, with maxSize 100000 the first recv goes directly; if 70000 come, the
        // remaining 30000 go through the chunk, and what the chunk got beyond that stays buffered.
        if (want >= ChunkSize)
        {
            qint64 got = 0;
            result = (fd < 0) ? Result::End : receive(fd, data + done, want, got);
            // Here a short direct read does not set _drained; the loop asks again and only Nothing
            // marks it.
            _drained = (result == Result::Nothing);
            done += got;
        }
        else
        {
            // The chunk is empty here: take() below drains it when it
            // brings less than wanted
            result = fill(fd);
            done += take(data + done, want);
        }
        // Only Data continues the loop; Nothing or End ends it with whatever was read.
        if (result != Result::Data)
            break;
    }
    return done;
}

void Input::reset()
{
    _chunk.reset();
    _pos = 0;
    _end = 0;
    _drained = false;
}

qint64 pendingBytes(int fd)
{
    int count = 0;
    // A bad descriptor or a failing ioctl is reported as 0 pending bytes.
    if (fd < 0 || ::ioctl(fd, FIONREAD, &count) != 0)
        return 0;
    return count;
}

} // namespace tcp
} // namespace transport
} // namespace communication
