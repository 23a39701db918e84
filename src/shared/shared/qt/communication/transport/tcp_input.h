#pragma once

// Incoming bytes of a TCP connection read straight from its descriptor:
// small reads are served from one chunk read ahead, large reads go from the
// network to the caller's memory without a copy in between

#include "shared/defmac.h"

#include <QtGlobal>

#include <memory>

namespace communication {
namespace transport {
namespace tcp {

class Input
{
public:
    // Size of the chunk read ahead; a request at least this large that the
    // chunk cannot serve is read into the caller's memory directly
    static constexpr qint64 ChunkSize = 64 * 1024;

    enum class Result
    {
        Data,    // bytes came
        Nothing, // nothing pending
        End      // end of stream or an error of the connection
    };

    Input() = default;
    DISABLE_DEFAULT_COPY(Input)

    // Bytes read ahead and not yet taken
    qint64 buffered() const { return _end - _pos; }

    // Reads what the network holds behind the bytes read ahead
    Result fill(int fd);

    // Takes up to 'maxSize' bytes read ahead
    qint64 take(char* data, qint64 maxSize);

    // Reads up to 'maxSize' bytes from the network, which must not be
    // behind anything read ahead; 'result' tells why fewer came
    qint64 read(int fd, char* data, qint64 maxSize, Result& result);

    // Drops what was read ahead and the chunk
    void reset();

    // The last read from the network took all it held
    bool drained() const { return _drained; }

private:
    std::unique_ptr<char[]> _chunk;
    qint64 _pos = {0};
    qint64 _end = {0};
    bool _drained = {false};
};

// Bytes the network holds for the descriptor, without reading them
qint64 pendingBytes(int fd);

} // namespace tcp
} // namespace transport
} // namespace communication
