#include "shared/logger/saver.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace alog {

namespace {

// Descriptor that is closed at scope end
class FileHandle
{
public:
    explicit FileHandle(int fd) : _fd(fd) {}
    ~FileHandle() { if (_fd >= 0) ::close(_fd); }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    int fd() const { return _fd; }
    bool valid() const { return _fd >= 0; }

private:
    int _fd;
};

int openFile(const std::string& path, int flags)
{
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

void writeAll(int fd, std::string& buff)
{
    const char* p = buff.data();
    size_t left = buff.size();
    while (left)
    {
        ssize_t n = ::write(fd, p, left);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            break;
        }
        p += n;
        left -= size_t(n);
    }
    buff.clear();
}

} // namespace

SaverFile::SaverFile(const std::string& name, const std::string& filePath,
                     Level level, bool isContinue)
    : Saver(name, level), _filePath(filePath), _isContinue(isContinue)
{
    if (!_isContinue)
    {
        FileHandle file {openFile(_filePath, O_TRUNC)};
        if (!file.valid())
            throw std::logic_error("Could not open file: " + _filePath);
    }
}

void SaverFile::flushImpl(const MessageList& messages)
{
    if (messages.empty())
        return;

    FileHandle file {openFile(_filePath, O_APPEND)};
    if (!file.valid())
        throw std::logic_error("Could not open file: " + _filePath);

    FilterList filters = this->filters();
    for (Filter* filter : filters)
        filter->removeIdsTimeoutThreads();

    const Level saverLevel = level();
    const int maxLine = maxLineSize();
    std::string textBuff;
    std::string buff;
    buff.reserve(256 * 1024);
    int written = 0;

    for (Message* m : messages)
    {
        if (!m || (m->level > saverLevel))
            continue;
        if (!filters.empty() && skipMessage(*m, filters))
            continue;

        buff.append(m->prefix, strnlen(m->prefix, sizeof(m->prefix)));
        if (saverLevel == Debug2)
            buff.append(m->prefix2, strnlen(m->prefix2, sizeof(m->prefix2)));
        buff.append(m->prefix3, strnlen(m->prefix3, sizeof(m->prefix3)));

        // The text up to its first NUL byte, cut to the maximum line size
        const std::string& text = messageText(*m, textBuff);
        size_t len = strnlen(text.c_str(), text.size());
        if ((maxLine > 0) && (size_t(maxLine) < len))
            len = size_t(maxLine);
        buff.append(text.data(), len);
        buff.push_back('\n');

        if (++written % 500 == 0)
            writeAll(file.fd(), buff);
    }
    writeAll(file.fd(), buff);
}

} // namespace alog
