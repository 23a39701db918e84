/*
 * Implements the file saver. Each batch reopens the file for appending, formats the kept records
 * into one memory buffer and writes that buffer out every 500 lines and at the end. With
 * isContinue false, the constructor empties the file once.
 */
#include "shared/logger/saver.h"
#include "shared/unique_fd.h"

#include <fcntl.h>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace alog {

namespace {

int openFile(const std::string& path, int flags)
{
    int fd;
    do
    {
        // Retries an open that a signal interrupted; the 0666 mode is narrowed by the process
        // umask.
        fd = ::open(path.c_str(), flags | O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Writes out the buffered lines and empties the buffer
void writeBuffer(const UniqueFd& file, std::string& buff)
{
    file.writeAll(buff.data(), buff.size());
    buff.clear();
}

} // namespace

SaverFile::SaverFile(const std::string& name, const std::string& filePath, Level level,
                     bool isContinue)
    : Saver(name, level), _filePath(filePath), _isContinue(isContinue)
{
    if (!_isContinue)
    {
        // Only truncates; the descriptor closes at the end of this block.
        const UniqueFd file {openFile(_filePath, O_TRUNC)};
        if (!file.valid())
            throw std::logic_error("Could not open file: " + _filePath);
    }
}

void SaverFile::flushImpl(const MessageList& messages)
{
    if (messages.empty())
        return;

    // Opening by path for each batch with O_CREAT recreates a file that was deleted or moved away
    // between batches.
    const UniqueFd file {openFile(_filePath, O_APPEND)};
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

        // strnlen bounds each prefix by its array size.
        buff.append(m->prefix, strnlen(m->prefix, sizeof(m->prefix)));
        if (saverLevel == Debug2)
            buff.append(m->prefix2, strnlen(m->prefix2, sizeof(m->prefix2)));
        buff.append(m->prefix3, strnlen(m->prefix3, sizeof(m->prefix3)));

        // The text up to its first NUL byte, cut to the maximum line size
        const std::string& text = messageText(*m, textBuff);
        // With a limit of 5000, a 6000-byte text is cut to 5000 bytes; a NUL at byte 10 cuts it to
        // 10 in any case.
        size_t len = strnlen(text.c_str(), text.size());
        if ((maxLine > 0) && (size_t(maxLine) < len))
            len = size_t(maxLine);
        buff.append(text.data(), len);
        buff.push_back('\n');

        // Bounds memory use: the buffer is written out and emptied every 500 lines.
        if (++written % 500 == 0)
            writeBuffer(file, buff);
    }
    writeBuffer(file, buff);
}

} // namespace alog
