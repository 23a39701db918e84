/*
 * Wraps a non-blocking eventfd that another thread writes to cut short a poll() on a socket.
 * signal() writes only when it finds the waiter's _waiting mark set, clearing it as it goes, so
 * signals sent while nobody waits add nothing. poll() watches the event and the socket together,
 * and drains the event with reset() when it fired.
 */
#include "shared/qt/communication/transport/wakeup.h"

#include <cerrno>
#include <cstdint>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace communication {
namespace transport {

Wakeup::Wakeup()
{
    _fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

Wakeup::~Wakeup()
{
    if (_fd >= 0)
        ::close(_fd);
}

void Wakeup::signal()
{
    if (_fd < 0 || !_waiting.exchange(false))
        return;
    const uint64_t one = 1;
    ssize_t res;
    do
        res = ::write(_fd, &one, sizeof(one));
    while (res < 0 && errno == EINTR);
}

void Wakeup::reset()
{
    if (_fd < 0)
        return;
    uint64_t value;
    ssize_t res;
    do
        res = ::read(_fd, &value, sizeof(value));
    while (res < 0 && errno == EINTR);
}

bool Wakeup::poll(int socket, int msecs)
{
    pollfd fds[2];
    nfds_t count = 0;
    if (_fd >= 0)
    {
        fds[count].fd = _fd;
        fds[count].events = POLLIN;
        fds[count].revents = 0;
        ++count;
    }
    if (socket >= 0)
    {
        fds[count].fd = socket;
        fds[count].events = POLLIN;
        fds[count].revents = 0;
        ++count;
    }
    if (count == 0)
        return false;

    const int res = ::poll(fds, count, msecs);
    // An interrupted poll() counts as a normal wake-up; any other failure gives false.
    if (res < 0)
        return (errno == EINTR);

    // The event is always at fds[0] when _fd is valid, because it is added first.
    if (_fd >= 0 && (fds[0].revents & POLLIN))
        reset();
    return true;
}

} // namespace transport
} // namespace communication
