#pragma once

// Sole owner of a file descriptor: closed when the owner goes

#include <unistd.h>
#include <cerrno>
#include <cstddef>

class UniqueFd
{
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : _fd(fd) {}
    ~UniqueFd() { reset(); }

    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator= (const UniqueFd&) = delete;

    UniqueFd(UniqueFd&& other) noexcept : _fd(other.release()) {}
    UniqueFd& operator= (UniqueFd&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }

    int get() const { return _fd; }
    bool valid() const { return _fd >= 0; }

    // Gives the descriptor up without closing it
    int release()
    {
        const int fd = _fd;
        _fd = -1;
        return fd;
    }

    // Closes the descriptor held so far and takes fd
    void reset(int fd = -1)
    {
        if (_fd >= 0)
            ::close(_fd);
        _fd = fd;
    }

    // Closes the descriptor; false when there was none or close() failed
    // (for a file: the written data may be lost)
    bool close()
    {
        const int fd = release();
        return (fd >= 0) && (::close(fd) == 0);
    }

    // Writes the whole buffer, retrying after interrupts and short writes;
    // false at the first other error
    bool writeAll(const void* data, size_t size) const
    {
        const char* p = static_cast<const char*>(data);
        while (size > 0)
        {
            const ssize_t n = ::write(_fd, p, size);
            if (n < 0)
            {
                if (errno == EINTR)
                    continue;
                return false;
            }
            p += n;
            size -= size_t(n);
        }
        return true;
    }

private:
    int _fd = {-1};
};
