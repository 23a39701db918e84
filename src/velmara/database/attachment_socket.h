#pragma once

// The TCP socket of one attachment, held on a descriptor of our own, so that
// another thread can cut the attachment off with shutdown(2). The client
// library's own cancel closes its descriptor under a thread that may still be
// about to wait on it; the number can then go to a new socket and that wait
// never ends. A shutdown wakes every wait on the socket and leaves the
// library's descriptor to the library.

#include <sys/types.h>

#include <atomic>
#include <map>

namespace db {
namespace firebird {

class AttachmentSocket
{
public:
    AttachmentSocket() = default;
    ~AttachmentSocket();

    AttachmentSocket(const AttachmentSocket&) = delete;
    AttachmentSocket& operator= (const AttachmentSocket&) = delete;

    // The sockets of the process connected to this remote port: descriptor
    // by inode
    static std::map<ino_t, int> connectedTo(int port);

    // Holds the one socket connected to the port that was not among the
    // earlier ones; nothing when there is not exactly one
    void adopt(const std::map<ino_t, int>& before, int port);

    // Ends both directions of the held socket; false when none is held
    bool shutdown() const;

    // Lets the held socket go (after the detach)
    void release();

private:
    std::atomic<int> _fd = {-1};
};

} // namespace firebird
} // namespace db
