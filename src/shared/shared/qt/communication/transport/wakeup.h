#pragma once

#include "shared/defmac.h"

#include <atomic>

namespace communication {
namespace transport {

// Event descriptor that one thread raises to end another thread's poll()
class Wakeup
{
public:
    Wakeup();
    ~Wakeup();

    DISABLE_DEFAULT_COPY(Wakeup)

    // Descriptor to poll for reading; -1 when it could not be created
    int descriptor() const { return _fd; }

    // Raises the event when the waiting thread sleeps or is about to;
    // callable from any thread
    void signal();

    // Lowers the event
    void reset();

    // Waits up to 'msecs' until the event is raised or 'socket' (when not
    // negative) has data or is closed. 'idle' is checked after the waiting
    // mark is set, so that a signal() between the caller's checks and the
    // sleep is not lost: the wait is skipped when it returns false.
    // False when poll() itself failed.
    template<typename Idle>
    bool wait(int socket, int msecs, Idle idle)
    {
        _waiting.store(true);
        if (!idle())
        {
            _waiting.store(false);
            return true;
        }
        const bool res = poll(socket, msecs);
        _waiting.store(false);
        return res;
    }
    bool wait(int socket, int msecs)
    {
        return wait(socket, msecs, [] { return true; });
    }

private:
    bool poll(int socket, int msecs);

private:
    int _fd = {-1};
    std::atomic_bool _waiting = {false};
};

} // namespace transport
} // namespace communication
