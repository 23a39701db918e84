/*
 * Finds the process's own TCP socket for an attachment. It compares a listing of /proc/self/fd
 * taken earlier with a later one and keeps the one new socket that has the given remote port,
 * holding a duplicate of its descriptor. connectedTo() makes a listing, adopt() compares a fresh
 * listing with the earlier one, shutdown() cuts both directions of the held socket, and release()
 * closes the duplicate. The descriptor is kept in an atomic, so shutdown() on one thread and
 * release() on another each see a whole value.
 */
#include "database/attachment_socket.h"

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace db {
namespace firebird {

namespace {

// Returns -1 for an unconnected descriptor or a family other than IPv4 or IPv6, which never equals
// a port.
int remotePort(int fd)
{
    sockaddr_storage addr {};
    socklen_t len = sizeof(addr);
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return -1;
    if (addr.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(addr).sin_port);
    if (addr.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(addr).sin6_port);
    return -1;
}

ino_t socketInode(int fd)
{
    struct stat st
    {};
    if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode))
        return 0;
    return st.st_ino;
}

} // namespace

AttachmentSocket::~AttachmentSocket()
{
    release();
}

std::map<ino_t, int> AttachmentSocket::connectedTo(int port)
{
    std::map<ino_t, int> sockets;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir)
        return sockets;
    while (const dirent* entry = readdir(dir))
    {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        // Skips names that are not numbers, such as '.' and '..', and the descriptor opendir()
        // holds on the directory itself.
        if (end == entry->d_name || *end != '\0' || fd == dirfd(dir))
            continue;
        const ino_t inode = socketInode(int(fd));
        if (inode != 0 && remotePort(int(fd)) == port)
            sockets.emplace(inode, int(fd));
    }
    closedir(dir);
    return sockets;
}

void AttachmentSocket::adopt(const std::map<ino_t, int>& before, int port)
{
    release();
    int found = -1;
    ino_t foundInode = 0;
    for (const auto& socket : connectedTo(port))
    {
        // Sockets already in the earlier listing belong to other attachments.
        if (before.count(socket.first))
            continue;
        if (found >= 0)
            return; // another thread connected meanwhile: not told apart
        found = socket.second;
        foundInode = socket.first;
    }
    if (found < 0)
        return;
    // The duplicate is ours to close, and it is not passed on to child processes at exec.
    const int fd = fcntl(found, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return;
    // The number may have been closed and reused since the listing. A changed inode means it is no
    // longer the same socket.
    if (socketInode(fd) != foundInode)
    {
        ::close(fd);
        return;
    }
    _fd.store(fd);
}

bool AttachmentSocket::shutdown() const
{
    const int fd = _fd.load();
    if (fd < 0)
        return false;
    ::shutdown(fd, SHUT_RDWR);
    return true;
}

void AttachmentSocket::release()
{
    const int fd = _fd.exchange(-1);
    if (fd >= 0)
        ::close(fd);
}

} // namespace firebird
} // namespace db
